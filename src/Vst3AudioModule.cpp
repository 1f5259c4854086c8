#include "Vst3AudioModule.h"
#include "StateTrailerGuard.h"
#include "Vst3RefCounted.h"

#include <juce_core/juce_core.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wshadow-field-in-constructor")
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cstring>
#include <limits>

// The audio module of JUCE 7.0.5's VST3 shell trusts what hosts hand it: the trailer of a state
// (see StateTrailerGuard.h) and the counts and arrays of setBusArrangements. This wrapper stands in
// front of those calls and forwards every other one unchanged.
static_assert (JUCE_VERSION == 0x070005,
               "Written against JUCE 7.0.5's VST3 audio module: check whether this JUCE still needs each guard");

using namespace Steinberg;

namespace
{
    // The bytes of a host's stream, read from its start.
    class ReadOnlyStream final : public vst3entry::RefCounted<IBStream>
    {
    public:
        explicit ReadOnlyStream (const juce::MemoryBlock& source) : data (source) {}

        tresult PLUGIN_API queryInterface (const TUID queryIid, void** obj) override
        {
            if (obj == nullptr)
                return kInvalidArgument;

            if (FUnknownPrivate::iidEqual (queryIid, FUnknown::iid) || FUnknownPrivate::iidEqual (queryIid, IBStream::iid))
            {
                addRef();
                *obj = static_cast<IBStream*> (this);
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

        tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
        {
            if (buffer == nullptr || numBytes < 0)
                return kInvalidArgument;

            const auto count = (int32) juce::jmin ((int64) numBytes, size() - position);

            if (count > 0)
                std::memcpy (buffer, data.begin() + position, (size_t) count);

            position += count;

            if (numBytesRead != nullptr)
                *numBytesRead = count;

            return kResultOk;
        }

        tresult PLUGIN_API write (void*, int32, int32* numBytesWritten) override
        {
            if (numBytesWritten != nullptr)
                *numBytesWritten = 0;

            return kResultFalse;
        }

        tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
        {
            if (mode < kIBSeekSet || mode > kIBSeekEnd)
                return kInvalidArgument;

            const auto origin = mode == kIBSeekSet ? 0 : (mode == kIBSeekCur ? position : size());

            if (pos < -origin || pos > size() - origin)
                return kInvalidArgument;

            position = origin + pos;

            if (result != nullptr)
                *result = position;

            return kResultOk;
        }

        tresult PLUGIN_API tell (int64* pos) override
        {
            if (pos == nullptr)
                return kInvalidArgument;

            *pos = position;
            return kResultOk;
        }

    private:
        int64 size() const noexcept     { return (int64) data.getSize(); }

        const juce::MemoryBlock& data;
        int64 position = 0;
    };

    // Reads a host's stream from its start the way JUCE's shell does; false where the shell would
    // find nothing to read.
    bool readWholeStream (IBStream& stream, juce::MemoryBlock& destination)
    {
        if (stream.seek (0, IBStream::kIBSeekSet, nullptr) != kResultTrue)
            return false;

        juce::MemoryOutputStream out (destination, false);
        char buffer[4096];

        for (;;)
        {
            int32 bytesRead = 0;
            const auto status = stream.read (buffer, (int32) sizeof (buffer), &bytesRead);

            if (bytesRead <= 0 || bytesRead > (int32) sizeof (buffer))
                break;

            out.write (buffer, (size_t) bytesRead);

            if (status != kResultTrue || out.getDataSize() >= (size_t) std::numeric_limits<int32>::max())
                break;
        }

        out.flush();
        return destination.getSize() > 0;
    }

    // The audio-module object the host receives: JUCE's component, with setState guarded. It
    // implements every interface of JUCE's component, so whichever one the host starts from, the
    // guard is in the way; interfaces it does not know (among them JUCE's private processor
    // interface, through which the controller finds its processor) come from JUCE's object.
    class GuardedComponent final : public vst3entry::RefCounted<Vst::IComponent,
                                                     Vst::IAudioProcessor,
                                                     Vst::IUnitInfo,
                                                     Vst::IConnectionPoint,
                                                     Vst::IProcessContextRequirements>
    {
    public:
        // Takes JUCE's object and returns the guarded one (or JUCE's own, when it is not the
        // audio module), as the interface the host asked for.
        static tresult wrap (FUnknown* created, FIDString interfaceId, void** obj)
        {
            auto* guarded = new GuardedComponent();
            FUnknown* object = created;

            if (guarded->attach (created))
                object = static_cast<Vst::IComponent*> (guarded);

            // As JUCE's factory answers: the interface, or none.
            const auto result = object->queryInterface (interfaceId, obj);
            guarded->release();

            if (result == kResultOk)
                return kResultOk;

            *obj = nullptr;
            return kNoInterface;
        }

        //==============================================================================
        tresult PLUGIN_API queryInterface (const TUID queryIid, void** obj) override
        {
            if (obj == nullptr)
                return kInvalidArgument;

            const auto provide = [this, obj] (auto* face)
            {
                addRef();
                *obj = face;
                return kResultOk;
            };

            if (FUnknownPrivate::iidEqual (queryIid, FUnknown::iid))                        return provide (static_cast<FUnknown*> (static_cast<Vst::IComponent*> (this)));
            if (FUnknownPrivate::iidEqual (queryIid, IPluginBase::iid))                     return provide (static_cast<IPluginBase*> (this));
            if (FUnknownPrivate::iidEqual (queryIid, Vst::IComponent::iid))                 return provide (static_cast<Vst::IComponent*> (this));
            if (FUnknownPrivate::iidEqual (queryIid, Vst::IAudioProcessor::iid))            return provide (static_cast<Vst::IAudioProcessor*> (this));
            if (FUnknownPrivate::iidEqual (queryIid, Vst::IUnitInfo::iid))                  return provide (static_cast<Vst::IUnitInfo*> (this));
            if (FUnknownPrivate::iidEqual (queryIid, Vst::IConnectionPoint::iid))           return provide (static_cast<Vst::IConnectionPoint*> (this));
            if (FUnknownPrivate::iidEqual (queryIid, Vst::IProcessContextRequirements::iid)) return provide (static_cast<Vst::IProcessContextRequirements*> (this));

            return component->queryInterface (queryIid, obj);
        }

        //==============================================================================
        tresult PLUGIN_API setState (IBStream* state) override
        {
            juce::MemoryBlock data;

            // Where the shell would find nothing to read it answers for itself.
            if (state == nullptr || ! readWholeStream (*state, data))
                return component->setState (state);

            if (! isAcceptableShellState (static_cast<const char*> (data.getData()), data.getSize()))
                return kResultFalse;

            auto* copy = new ReadOnlyStream (data);
            const auto result = component->setState (copy);
            copy->release();
            return result;
        }

        tresult PLUGIN_API getState (IBStream* state) override                       { return component->getState (state); }
        tresult PLUGIN_API initialize (FUnknown* context) override                   { return component->initialize (context); }
        tresult PLUGIN_API terminate() override                                      { return component->terminate(); }
        tresult PLUGIN_API getControllerClassId (TUID classId) override              { return component->getControllerClassId (classId); }
        tresult PLUGIN_API setIoMode (Vst::IoMode mode) override                     { return component->setIoMode (mode); }
        int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection dir) override { return component->getBusCount (type, dir); }

        tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
        {
            return component->getBusInfo (type, dir, index, bus);
        }

        tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo& inInfo, Vst::RoutingInfo& outInfo) override
        {
            return component->getRoutingInfo (inInfo, outInfo);
        }

        tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override
        {
            return component->activateBus (type, dir, index, state);
        }

        tresult PLUGIN_API setActive (TBool state) override                          { return component->setActive (state); }

        //==============================================================================
        tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns,
                                               Vst::SpeakerArrangement* outputs, int32 numOuts) override
        {
            if (numIns < 0 || numOuts < 0 || (numIns > 0 && inputs == nullptr) || (numOuts > 0 && outputs == nullptr))
                return kInvalidArgument;

            // JUCE 7.0.5 answers more arrangements than buses with `return false`, which a host
            // reads as kResultOk, and applies none of them.
            if (numIns > component->getBusCount (Vst::kAudio, Vst::kInput)
                || numOuts > component->getBusCount (Vst::kAudio, Vst::kOutput))
                return kResultFalse;

            return processor->setBusArrangements (inputs, numIns, outputs, numOuts);
        }

        tresult PLUGIN_API getBusArrangement (Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr) override
        {
            return processor->getBusArrangement (dir, index, arr);
        }

        tresult PLUGIN_API canProcessSampleSize (int32 symbolicSampleSize) override  { return processor->canProcessSampleSize (symbolicSampleSize); }
        uint32 PLUGIN_API getLatencySamples() override                               { return processor->getLatencySamples(); }
        tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& setup) override       { return processor->setupProcessing (setup); }
        tresult PLUGIN_API setProcessing (TBool state) override                      { return processor->setProcessing (state); }
        tresult PLUGIN_API process (Vst::ProcessData& data) override                 { return processor->process (data); }
        uint32 PLUGIN_API getTailSamples() override                                  { return processor->getTailSamples(); }

        //==============================================================================
        int32 PLUGIN_API getUnitCount() override                                     { return units->getUnitCount(); }
        tresult PLUGIN_API getUnitInfo (int32 unitIndex, Vst::UnitInfo& info) override { return units->getUnitInfo (unitIndex, info); }
        int32 PLUGIN_API getProgramListCount() override                              { return units->getProgramListCount(); }

        tresult PLUGIN_API getProgramListInfo (int32 listIndex, Vst::ProgramListInfo& info) override
        {
            return units->getProgramListInfo (listIndex, info);
        }

        tresult PLUGIN_API getProgramName (Vst::ProgramListID listId, int32 programIndex, Vst::String128 name) override
        {
            return units->getProgramName (listId, programIndex, name);
        }

        tresult PLUGIN_API getProgramInfo (Vst::ProgramListID listId, int32 programIndex,
                                           Vst::CString attributeId, Vst::String128 attributeValue) override
        {
            return units->getProgramInfo (listId, programIndex, attributeId, attributeValue);
        }

        tresult PLUGIN_API hasProgramPitchNames (Vst::ProgramListID listId, int32 programIndex) override
        {
            return units->hasProgramPitchNames (listId, programIndex);
        }

        tresult PLUGIN_API getProgramPitchName (Vst::ProgramListID listId, int32 programIndex,
                                                int16 midiPitch, Vst::String128 name) override
        {
            return units->getProgramPitchName (listId, programIndex, midiPitch, name);
        }

        Vst::UnitID PLUGIN_API getSelectedUnit() override                            { return units->getSelectedUnit(); }
        tresult PLUGIN_API selectUnit (Vst::UnitID unitId) override                  { return units->selectUnit (unitId); }

        tresult PLUGIN_API getUnitByBus (Vst::MediaType type, Vst::BusDirection dir, int32 busIndex,
                                         int32 channel, Vst::UnitID& unitId) override
        {
            return units->getUnitByBus (type, dir, busIndex, channel, unitId);
        }

        tresult PLUGIN_API setUnitProgramData (int32 listOrUnitId, int32 programIndex, IBStream* data) override
        {
            return units->setUnitProgramData (listOrUnitId, programIndex, data);
        }

        //==============================================================================
        tresult PLUGIN_API connect (Vst::IConnectionPoint* other) override           { return connection->connect (other); }
        tresult PLUGIN_API disconnect (Vst::IConnectionPoint* other) override        { return connection->disconnect (other); }
        tresult PLUGIN_API notify (Vst::IMessage* message) override                  { return connection->notify (message); }

        uint32 PLUGIN_API getProcessContextRequirements() override                   { return contextRequirements->getProcessContextRequirements(); }

    private:
        GuardedComponent() = default;

        ~GuardedComponent() override
        {
            for (auto* face : std::initializer_list<FUnknown*> { contextRequirements, connection, units, processor, component })
                if (face != nullptr)
                    face->release();
        }

        bool attach (FUnknown* created)
        {
            return created->queryInterface (Vst::IComponent::iid, reinterpret_cast<void**> (&component)) == kResultOk
                && created->queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor)) == kResultOk
                && created->queryInterface (Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units)) == kResultOk
                && created->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&connection)) == kResultOk
                && created->queryInterface (Vst::IProcessContextRequirements::iid, reinterpret_cast<void**> (&contextRequirements)) == kResultOk;
        }

        Vst::IComponent* component = nullptr;
        Vst::IAudioProcessor* processor = nullptr;
        Vst::IUnitInfo* units = nullptr;
        Vst::IConnectionPoint* connection = nullptr;
        Vst::IProcessContextRequirements* contextRequirements = nullptr;
    };
}

namespace vst3entry
{
    tresult wrapAudioModule (FUnknown* created, FIDString interfaceId, void** obj)
    {
        return GuardedComponent::wrap (created, interfaceId, obj);
    }
}
