// The test display (Xvfb) runs no window manager, so the server lacks the ICCCM atoms WM_PROTOCOLS
// and WM_STATE. JUCE 7.0.5 looks them up without creating them and, when it makes and places a
// window, sets and reads properties with atom 0: a BadAtom error, whose default handler ends the
// process. Any window manager creates these atoms; here the tests do it, before JUCE opens its own connection. The connection stays open for
// the whole run: Xvfb resets, forgetting its atoms, when its last client leaves.

#include <dlfcn.h>

#include <initializer_list>

namespace
{
    struct Display;

    class WindowManagerAtoms
    {
    public:
        WindowManagerAtoms()
        {
            // libX11 is loaded the way JUCE loads it, so the tests link nothing more.
            x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

            if (x11 == nullptr)
                return;

            auto openDisplay = reinterpret_cast<Display* (*) (const char*)> (dlsym (x11, "XOpenDisplay"));
            auto internAtom = reinterpret_cast<unsigned long (*) (Display*, const char*, int)> (dlsym (x11, "XInternAtom"));
            closeDisplay = reinterpret_cast<int (*) (Display*)> (dlsym (x11, "XCloseDisplay"));

            if (openDisplay == nullptr || internAtom == nullptr || closeDisplay == nullptr)
                return;

            display = openDisplay (nullptr);

            if (display != nullptr)
                for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_STATE" })
                    internAtom (display, name, 0);
        }

        ~WindowManagerAtoms()
        {
            if (display != nullptr)
                closeDisplay (display);

            if (x11 != nullptr)
                dlclose (x11);
        }

    private:
        void* x11 = nullptr;
        Display* display = nullptr;
        int (*closeDisplay) (Display*) = nullptr;
    };

    const WindowManagerAtoms windowManagerAtoms;
}
