# Compiler flags for a sanitizer tree of its own, set before any target exists so that JUCE's
# modules, the plug-in and the bundle are all instrumented. Needs clang.
if(VOSTREL_SANITIZE STREQUAL "fuzz")
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(VOSTREL_SANITIZE STREQUAL "address")
    # The whole suite, in-process and through the bundle: any report ends the test that made it.
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(VOSTREL_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
else()
    message(FATAL_ERROR "VOSTREL_SANITIZE must be \"fuzz\", \"address\" or \"thread\", not \"${VOSTREL_SANITIZE}\"")
endif()
