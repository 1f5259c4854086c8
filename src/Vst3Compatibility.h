#pragma once

#include <juce_core/juce_core.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wshadow-field-in-constructor")
#include <pluginterfaces/base/ipluginbase.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

// The factory's third class, "Plugin Compatibility Class": its object writes the list of plug-ins
// that this one replaces (none) as JSON.
namespace vst3entry
{
    const Steinberg::TUID& compatibilityClassId();
    Steinberg::PClassInfo2 compatibilityClassInfo();

    // A new compatibility object as the interface asked for; *obj is null when it has none.
    Steinberg::tresult createCompatibility (Steinberg::FIDString interfaceId, void** obj);
}
