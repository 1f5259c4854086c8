#pragma once

#include <juce_core/juce_core.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wshadow-field-in-constructor")
#include <pluginterfaces/base/funknown.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

namespace vst3entry
{
    // Takes an object that JUCE's factory has just made and answers, as the interface asked for,
    // its audio module behind our guard, or JUCE's own object when it is not the audio module.
    // *obj is null when the object has no such interface.
    Steinberg::tresult wrapAudioModule (Steinberg::FUnknown* created, Steinberg::FIDString interfaceId, void** obj);
}
