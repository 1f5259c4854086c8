#pragma once

#include <cstddef>

// Whether JUCE's VST3 shell may be given this state: data that ends with the shell's
// "JUCEPrivateData" trailer must hold that trailer within its bytes, with a value tree whose every
// count fits the bytes left and whose depth stays within what the shell's recursive reader
// survives. Data without the trailer's tag goes to the processor whole, as the shell hands it over,
// and is accepted here.
bool isAcceptableShellState (const char* data, std::size_t size);
