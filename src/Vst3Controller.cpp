#include "Vst3Controller.h"
#include "Vst3RefCounted.h"
#include "Vst3UnitInfo.h"

#include <juce_core/juce_core.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wshadow-field-in-constructor")
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstchannelcontextinfo.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cmath>

// The edit controller of JUCE 7.0.5's VST3 shell, on the SDK 3.7.2's EditController, trusts two
// things hosts hand it: the index of getParameterInfo (the SDK's parameter list indexes with
// `at`, so an index outside it throws through the interface and ends the host) and the values
// of setParamNormalized and of a value's text (JUCE clamps a value to [0, 1], which lets NaN
// through to the parameter, and from there into the audio). This wrapper stands in front of those
// calls and forwards every other one unchanged.
static_assert (JUCE_VERSION == 0x070005,
               "Written against JUCE 7.0.5's VST3 controller: check whether this JUCE still needs each guard");

using namespace Steinberg;

namespace
{
    // The controller object the host receives. It implements every interface that hosts ask
    // JUCE's controller for, so whichever one the host starts from, the guard is in the way;
    // interfaces it does not know (among them JUCE's private controller interface, through which
    // the audio module finds its controller) come from JUCE's object.
    class GuardedController final : public vst3entry::RefCounted<Vst::IEditController,
                                                      Vst::IEditController2,
                                                      Vst::IConnectionPoint,
                                                      Vst::IMidiMapping,
                                                      vst3entry::UnitInfoForwarder,
                                                      Vst::ChannelContext::IInfoListener>
    {
    public:
        static tresult wrap (FUnknown* created, FIDString interfaceId, void** obj)
        {
            auto* guarded = new GuardedController();
            FUnknown* self = static_cast<Vst::IEditController*> (guarded);
            return vst3entry::answerCreated (guarded->attach (created) ? self : created, self, interfaceId, obj);
        }

        //==============================================================================
        tresult PLUGIN_API queryInterface (const TUID queryIid, void** obj) override
        {
            const auto result = answerOwnInterface (queryIid, obj);
            return result == kNoInterface ? controller->queryInterface (queryIid, obj) : result;
        }

        //==============================================================================
        tresult PLUGIN_API getParameterInfo (int32 paramIndex, Vst::ParameterInfo& info) override
        {
            // Outside the list the SDK's `at` throws; after terminate the list is empty.
            if (! juce::isPositiveAndBelow (paramIndex, controller->getParameterCount()))
                return kInvalidArgument;

            return controller->getParameterInfo (paramIndex, info);
        }

        tresult PLUGIN_API setParamNormalized (Vst::ParamID id, Vst::ParamValue value) override
        {
            // JUCE clamps values outside [0, 1] and infinities; NaN passes its clamp.
            if (std::isnan (value))
                return kInvalidArgument;

            return controller->setParamNormalized (id, value);
        }

        tresult PLUGIN_API getParamValueByString (Vst::ParamID id, Vst::TChar* string, Vst::ParamValue& valueNormalized) override
        {
            // A text that reads as NaN ("nan") comes back from JUCE as NaN.
            auto value = valueNormalized;
            const auto result = controller->getParamValueByString (id, string, value);

            if (result == kResultTrue && ! std::isfinite (value))
                return kResultFalse;

            valueNormalized = value;
            return result;
        }

        tresult PLUGIN_API initialize (FUnknown* context) override                   { return controller->initialize (context); }
        tresult PLUGIN_API terminate() override                                      { return controller->terminate(); }
        tresult PLUGIN_API setComponentState (IBStream* state) override              { return controller->setComponentState (state); }
        tresult PLUGIN_API setState (IBStream* state) override                       { return controller->setState (state); }
        tresult PLUGIN_API getState (IBStream* state) override                       { return controller->getState (state); }
        int32 PLUGIN_API getParameterCount() override                                { return controller->getParameterCount(); }

        tresult PLUGIN_API getParamStringByValue (Vst::ParamID id, Vst::ParamValue valueNormalized, Vst::String128 string) override
        {
            return controller->getParamStringByValue (id, valueNormalized, string);
        }

        Vst::ParamValue PLUGIN_API normalizedParamToPlain (Vst::ParamID id, Vst::ParamValue valueNormalized) override
        {
            return controller->normalizedParamToPlain (id, valueNormalized);
        }

        Vst::ParamValue PLUGIN_API plainParamToNormalized (Vst::ParamID id, Vst::ParamValue plainValue) override
        {
            return controller->plainParamToNormalized (id, plainValue);
        }

        Vst::ParamValue PLUGIN_API getParamNormalized (Vst::ParamID id) override      { return controller->getParamNormalized (id); }
        tresult PLUGIN_API setComponentHandler (Vst::IComponentHandler* handler) override { return controller->setComponentHandler (handler); }
        IPlugView* PLUGIN_API createView (FIDString name) override                   { return controller->createView (name); }

        //==============================================================================
        tresult PLUGIN_API setKnobMode (Vst::KnobMode mode) override                 { return controller2->setKnobMode (mode); }
        tresult PLUGIN_API openHelp (TBool onlyCheck) override                       { return controller2->openHelp (onlyCheck); }
        tresult PLUGIN_API openAboutBox (TBool onlyCheck) override                   { return controller2->openAboutBox (onlyCheck); }

        //==============================================================================
        tresult PLUGIN_API connect (Vst::IConnectionPoint* other) override           { return connection->connect (other); }
        tresult PLUGIN_API disconnect (Vst::IConnectionPoint* other) override        { return connection->disconnect (other); }
        tresult PLUGIN_API notify (Vst::IMessage* message) override                  { return connection->notify (message); }

        //==============================================================================
        tresult PLUGIN_API getMidiControllerAssignment (int32 busIndex, int16 channel, Vst::CtrlNumber midiControllerNumber,
                                                        Vst::ParamID& id) override
        {
            return midiMapping->getMidiControllerAssignment (busIndex, channel, midiControllerNumber, id);
        }

        //==============================================================================
        tresult PLUGIN_API setChannelContextInfos (Vst::IAttributeList* list) override { return infoListener->setChannelContextInfos (list); }

    private:
        GuardedController() = default;

        ~GuardedController() override
        {
            for (auto* face : std::initializer_list<FUnknown*> { infoListener, units, midiMapping, connection, controller2, controller })
                if (face != nullptr)
                    face->release();
        }

        bool attach (FUnknown* created)
        {
            return created->queryInterface (Vst::IEditController::iid, reinterpret_cast<void**> (&controller)) == kResultOk
                && created->queryInterface (Vst::IEditController2::iid, reinterpret_cast<void**> (&controller2)) == kResultOk
                && created->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&connection)) == kResultOk
                && created->queryInterface (Vst::IMidiMapping::iid, reinterpret_cast<void**> (&midiMapping)) == kResultOk
                && created->queryInterface (Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units)) == kResultOk
                && created->queryInterface (Vst::ChannelContext::IInfoListener::iid, reinterpret_cast<void**> (&infoListener)) == kResultOk;
        }

        Vst::IEditController* controller = nullptr;
        Vst::IEditController2* controller2 = nullptr;
        Vst::IConnectionPoint* connection = nullptr;
        Vst::IMidiMapping* midiMapping = nullptr;
        Vst::ChannelContext::IInfoListener* infoListener = nullptr;
    };
}

namespace vst3entry
{
    bool isController (FUnknown* created)
    {
        Vst::IEditController* controller = nullptr;

        if (created->queryInterface (Vst::IEditController::iid, reinterpret_cast<void**> (&controller)) != kResultOk
            || controller == nullptr)
            return false;

        controller->release();
        return true;
    }

    tresult wrapController (FUnknown* created, FIDString interfaceId, void** obj)
    {
        return GuardedController::wrap (created, interfaceId, obj);
    }
}
