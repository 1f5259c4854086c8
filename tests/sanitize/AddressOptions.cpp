// Linked into the test executables of the address tree (VOSTREL_SANITIZE=address): the sanitizers'
// options for every run of them, however it is started, and the libraries LeakSanitizer must see.
#include <dlfcn.h>

#include <initializer_list>

extern "C" const char* __asan_default_options();
extern "C" const char* __ubsan_default_options();

// Any report ends the process with an error, so the test that made it fails. The environment's
// ASAN_OPTIONS and UBSAN_OPTIONS still override these.
extern "C" const char* __asan_default_options()
{
    return "halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1";
}

extern "C" const char* __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1";
}

namespace
{
    // JUCE opens the X libraries at run time and closes them when its last window system goes.
    // Their caches stay referenced from their own data, which LeakSanitizer stops scanning once a
    // library is unmapped: every cache would be reported as a leak, from an unknown module. Held
    // here for the whole run, they are scanned as long as they live.
    struct KeepLoaded
    {
        KeepLoaded()
        {
            for (const auto* name : { "libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1",
                                      "libXrender.so.1", "libXrandr.so.2" })
                dlopen (name, RTLD_LAZY | RTLD_NODELETE);
        }
    };

    const KeepLoaded keepLoaded;
}
