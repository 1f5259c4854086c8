#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// CTest runs the tests that put a window on the X display one at a time (RESOURCE_LOCK display in
// tests/CMakeLists.txt) and tells every other test, through VOSTREL_DISPLAY, that tests in other
// processes use the display meanwhile. A window opened there would race theirs, so the test fails.
inline void expectDisplayHeld()
{
    const auto* state = std::getenv ("VOSTREL_DISPLAY");

    if (state != nullptr && std::strcmp (state, "shared") == 0)
        ADD_FAILURE() << "this test puts a window on the display without holding it: list it among the "
                         "display tests in tests/CMakeLists.txt";
}
