#include "Vst3AudioModule.h"
#include "StateTrailerGuard.h"
#include "Vst3RefCounted.h"
#include "Vst3UnitInfo.h"

#include <juce_core/juce_core.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wshadow-field-in-constructor")
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

// The audio module of JUCE 7.0.5's VST3 shell trusts what hosts hand it: the trailer of a state
// (see StateTrailerGuard.h), the counts and arrays of setBusArrangements, the order of the calls
// before process and the data and parameter values of a block. This wrapper stands in front of
// those calls and forwards every other one unchanged.
static_assert (JUCE_VERSION == 0x070005,
               "Written against JUCE 7.0.5's VST3 audio module: check whether this JUCE still needs each guard");

using namespace Steinberg;

namespace
{
    // What an object of one interface answers: itself as FUnknown or as that interface.
    template <typename Interface>
    tresult answerQueryInterface (Interface* object, const TUID queryIid, void** obj)
    {
        if (obj == nullptr)
            return kInvalidArgument;

        if (vst3entry::isSameId (queryIid, FUnknown::iid) || vst3entry::isSameId (queryIid, Interface::iid))
        {
            object->addRef();
            *obj = object;
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    // The bytes of a host's stream, read from its start.
    class ReadOnlyStream final : public vst3entry::RefCounted<IBStream>
    {
    public:
        explicit ReadOnlyStream (const juce::MemoryBlock& source) : data (source) {}

        tresult PLUGIN_API queryInterface (const TUID queryIid, void** obj) override
        {
            return answerOwnInterface (queryIid, obj);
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

    // A host's parameter queue without the points that are no number: the shell would hand such
    // a value to its parameter, and the chain would keep it. Other points keep their order.
    class NanFreeQueue final : public Vst::IParamValueQueue
    {
    public:
        static bool holdsNan (Vst::IParamValueQueue& queue)
        {
            for (int32 index = 0, count = queue.getPointCount(); index < count; ++index)
                if (isNanPoint (queue, index))
                    return true;

            return false;
        }

        void show (Vst::IParamValueQueue& queue) noexcept    { source = &queue; }

        tresult PLUGIN_API queryInterface (const TUID queryIid, void** obj) override
        {
            return answerQueryInterface<Vst::IParamValueQueue> (this, queryIid, obj);
        }

        // Lives as long as the component that owns it; hosts' references do not count.
        uint32 PLUGIN_API addRef() override     { return 1; }
        uint32 PLUGIN_API release() override    { return 1; }

        Vst::ParamID PLUGIN_API getParameterId() override    { return source->getParameterId(); }

        int32 PLUGIN_API getPointCount() override
        {
            int32 kept = 0;

            for (int32 index = 0, count = source->getPointCount(); index < count; ++index)
                if (! isNanPoint (*source, index))
                    ++kept;

            return kept;
        }

        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
        {
            if (index < 0)
                return kInvalidArgument;

            for (int32 sourceIndex = 0, count = source->getPointCount(); sourceIndex < count; ++sourceIndex)
                if (! isNanPoint (*source, sourceIndex) && index-- == 0)
                    return source->getPoint (sourceIndex, sampleOffset, value);

            return kInvalidArgument;
        }

        tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override
        {
            return source->addPoint (sampleOffset, value, index);
        }

    private:
        static bool isNanPoint (Vst::IParamValueQueue& queue, int32 index)
        {
            int32 offset = 0;
            Vst::ParamValue value = 0.0;
            return queue.getPoint (index, offset, value) == kResultOk && std::isnan (value);
        }

        Vst::IParamValueQueue* source = nullptr;
    };

    // A host's parameter changes, whose queues with a point that is no number are shown through
    // a NanFreeQueue. JUCE 7.0.5 reads one queue at a time, all it needs of it before it asks
    // for the next, so one view serves every queue of a block without allocating.
    class NanFreeParameterChanges final : public Vst::IParameterChanges
    {
    public:
        void show (Vst::IParameterChanges& changes) noexcept    { source = &changes; }

        tresult PLUGIN_API queryInterface (const TUID queryIid, void** obj) override
        {
            return answerQueryInterface<Vst::IParameterChanges> (this, queryIid, obj);
        }

        uint32 PLUGIN_API addRef() override     { return 1; }
        uint32 PLUGIN_API release() override    { return 1; }

        int32 PLUGIN_API getParameterCount() override    { return source->getParameterCount(); }

        Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
        {
            auto* queue = source->getParameterData (index);

            if (queue == nullptr || ! NanFreeQueue::holdsNan (*queue))
                return queue;

            view.show (*queue);
            return &view;
        }

        Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
        {
            return source->addParameterData (id, index);
        }

    private:
        Vst::IParameterChanges* source = nullptr;
        NanFreeQueue view;
    };

    // The audio-module object the host receives: JUCE's component behind the guards named at the
    // top of this file. It implements every interface of JUCE's component, so whichever one the
    // host starts from, the guard is in the way; interfaces it does not know (among them JUCE's
    // private processor interface, through which the controller finds its processor) come from
    // JUCE's object.
    class GuardedComponent final : public vst3entry::RefCounted<Vst::IComponent,
                                                     Vst::IAudioProcessor,
                                                     vst3entry::UnitInfoForwarder,
                                                     Vst::IConnectionPoint,
                                                     Vst::IProcessContextRequirements>
    {
    public:
        // Takes JUCE's object and returns the guarded one (or JUCE's own, when it is not the
        // audio module), as the interface the host asked for.
        static tresult wrap (FUnknown* created, FIDString interfaceId, void** obj)
        {
            auto* guarded = new GuardedComponent();
            FUnknown* self = static_cast<Vst::IComponent*> (guarded);
            return vst3entry::answerCreated (guarded->attach (created) ? self : created, self, interfaceId, obj);
        }

        //==============================================================================
        tresult PLUGIN_API queryInterface (const TUID queryIid, void** obj) override
        {
            const auto result = answerOwnInterface (queryIid, obj);
            return result == kNoInterface ? component->queryInterface (queryIid, obj) : result;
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

        tresult PLUGIN_API setActive (TBool state) override
        {
            // Marked inactive before the shell releases the processor, active once it has
            // prepared it: a process call in between is refused.
            if (state == 0)
            {
                active = false;
                return component->setActive (state);
            }

            const auto result = component->setActive (state);
            active = result == kResultOk;
            return result;
        }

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
        tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& setup) override
        {
            // The shell sizes its block buffers for the setup it accepts, active or not.
            const auto result = processor->setupProcessing (setup);

            if (result == kResultOk)
                maxSamplesPerBlock = setup.maxSamplesPerBlock;

            return result;
        }

        tresult PLUGIN_API setProcessing (TBool state) override                      { return processor->setProcessing (state); }

        tresult PLUGIN_API process (Vst::ProcessData& data) override
        {
            auto forwarded = data;

            if (data.inputParameterChanges != nullptr)
            {
                nanFreeChanges.show (*data.inputParameterChanges);
                forwarded.inputParameterChanges = &nanFreeChanges;
            }

            // A parameter flush processes no audio, so the shell takes it in any state.
            if (isParameterFlush (data))
                return processor->process (forwarded);

            // Outside setActive (true) the shell's processor is not prepared for the current
            // arrangement, and it trusts a block's sizes and arrays: such a block only hands on
            // its parameter changes, as a flush would.
            if (! active || ! isProcessable (data))
            {
                forwarded.numSamples = forwarded.numInputs = forwarded.numOutputs = 0;
                forwarded.inputs = forwarded.outputs = nullptr;
                processor->process (forwarded);
                silenceOutputs (data);
                return kNotInitialized;
            }

            return processor->process (forwarded);
        }
        uint32 PLUGIN_API getTailSamples() override                                  { return processor->getTailSamples(); }

        //==============================================================================
        tresult PLUGIN_API connect (Vst::IConnectionPoint* other) override           { return connection->connect (other); }
        tresult PLUGIN_API disconnect (Vst::IConnectionPoint* other) override        { return connection->disconnect (other); }
        tresult PLUGIN_API notify (Vst::IMessage* message) override                  { return connection->notify (message); }

        uint32 PLUGIN_API getProcessContextRequirements() override                   { return contextRequirements->getProcessContextRequirements(); }

    private:
        GuardedComponent() = default;

        // The shell processes audio only when all of these are zero.
        static bool isParameterFlush (const Vst::ProcessData& data) noexcept
        {
            return data.numSamples == 0 && data.numInputs == 0 && data.numOutputs == 0;
        }

        static bool busesAreReadable (const Vst::AudioBusBuffers* buses, int32 count) noexcept
        {
            if (count < 0 || (count > 0 && buses == nullptr))
                return false;

            return std::all_of (buses, buses + count, [] (const auto& bus) { return bus.numChannels >= 0; });
        }

        // The shell copies numSamples into buffers of the set-up size and walks the bus arrays
        // without checking them; other mismatches with its arrangement it answers itself.
        bool isProcessable (const Vst::ProcessData& data) const noexcept
        {
            return data.numSamples >= 0
                && data.numSamples <= maxSamplesPerBlock
                && busesAreReadable (data.inputs, data.numInputs)
                && busesAreReadable (data.outputs, data.numOutputs);
        }

        // Zeros in every output channel the block provides. 64-bit data from a host that set up
        // 32 bits may hold either size of sample, so it is left as it is.
        static void silenceOutputs (Vst::ProcessData& data) noexcept
        {
            if (data.symbolicSampleSize != Vst::kSample32 || data.numSamples < 0 || data.outputs == nullptr)
                return;

            for (int32 busIndex = 0; busIndex < data.numOutputs; ++busIndex)
            {
                auto& bus = data.outputs[busIndex];

                if (bus.channelBuffers32 == nullptr)
                    continue;

                for (int32 channel = 0; channel < bus.numChannels; ++channel)
                {
                    if (auto* samples = bus.channelBuffers32[channel])
                    {
                        std::fill_n (samples, data.numSamples, 0.0f);

                        if (channel < 64)
                            bus.silenceFlags |= uint64 { 1 } << channel;
                    }
                }
            }
        }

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
        Vst::IConnectionPoint* connection = nullptr;
        Vst::IProcessContextRequirements* contextRequirements = nullptr;

        // Set by the host's setup calls, read by process on the audio thread. The shell starts
        // from a setup of 1024 samples.
        std::atomic<bool> active { false };
        std::atomic<int32> maxSamplesPerBlock { 1024 };

        NanFreeParameterChanges nanFreeChanges;
    };
}

namespace vst3entry
{
    tresult wrapAudioModule (FUnknown* created, FIDString interfaceId, void** obj)
    {
        return GuardedComponent::wrap (created, interfaceId, obj);
    }
}
