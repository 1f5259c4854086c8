#pragma once

#include <juce_core/juce_core.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wshadow-field-in-constructor")
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

namespace vst3entry
{
    // The unit and program-list answers of JUCE 7.0.5's shell, which its audio module and its
    // controller both give from the same code: forwarded unchanged but for the two calls on which
    // that code faults. A wrapper lists this among its interfaces and sets `units` to JUCE's.
    class UnitInfoForwarder : public Steinberg::Vst::IUnitInfo
    {
    public:
        Steinberg::int32 PLUGIN_API getUnitCount() override                        { return units->getUnitCount(); }

        Steinberg::tresult PLUGIN_API getUnitInfo (Steinberg::int32 unitIndex, Steinberg::Vst::UnitInfo& info) override
        {
            // The shell looks a group up at unitIndex - 1, which overflows for the lowest index.
            if (unitIndex < 0)
                return Steinberg::kResultFalse;

            return units->getUnitInfo (unitIndex, info);
        }

        Steinberg::int32 PLUGIN_API getProgramListCount() override                 { return units->getProgramListCount(); }

        Steinberg::tresult PLUGIN_API getProgramListInfo (Steinberg::int32 listIndex, Steinberg::Vst::ProgramListInfo& info) override
        {
            return units->getProgramListInfo (listIndex, info);
        }

        Steinberg::tresult PLUGIN_API getProgramName (Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                                      Steinberg::Vst::String128 name) override
        {
            // The shell writes the name, or an empty one, without looking.
            if (name == nullptr)
                return Steinberg::kInvalidArgument;

            return units->getProgramName (listId, programIndex, name);
        }

        Steinberg::tresult PLUGIN_API getProgramInfo (Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                                      Steinberg::Vst::CString attributeId,
                                                      Steinberg::Vst::String128 attributeValue) override
        {
            return units->getProgramInfo (listId, programIndex, attributeId, attributeValue);
        }

        Steinberg::tresult PLUGIN_API hasProgramPitchNames (Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex) override
        {
            return units->hasProgramPitchNames (listId, programIndex);
        }

        Steinberg::tresult PLUGIN_API getProgramPitchName (Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                                           Steinberg::int16 midiPitch, Steinberg::Vst::String128 name) override
        {
            return units->getProgramPitchName (listId, programIndex, midiPitch, name);
        }

        Steinberg::Vst::UnitID PLUGIN_API getSelectedUnit() override               { return units->getSelectedUnit(); }
        Steinberg::tresult PLUGIN_API selectUnit (Steinberg::Vst::UnitID unitId) override { return units->selectUnit (unitId); }

        Steinberg::tresult PLUGIN_API getUnitByBus (Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                                    Steinberg::int32 busIndex, Steinberg::int32 channel,
                                                    Steinberg::Vst::UnitID& unitId) override
        {
            return units->getUnitByBus (type, dir, busIndex, channel, unitId);
        }

        Steinberg::tresult PLUGIN_API setUnitProgramData (Steinberg::int32 listOrUnitId, Steinberg::int32 programIndex,
                                                          Steinberg::IBStream* data) override
        {
            return units->setUnitProgramData (listOrUnitId, programIndex, data);
        }

    protected:
        Steinberg::Vst::IUnitInfo* units = nullptr;
    };
}
