#pragma once

#include <juce_core/juce_core.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wshadow-field-in-constructor")
#include <pluginterfaces/base/funknown.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

namespace vst3entry
{
    // True when an object that JUCE's factory has just made is its edit controller.
    bool isController (Steinberg::FUnknown* created);

    // Takes the controller that JUCE's factory has just made and answers it behind our guard, as
    // the interface asked for; *obj is null when it has no such interface.
    Steinberg::tresult wrapController (Steinberg::FUnknown* created, Steinberg::FIDString interfaceId, void** obj);
}
