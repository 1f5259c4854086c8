// The module's VST3 entry point. JUCE 7's own factory (renamed to juceInnerGetPluginFactory by
// the build) registers only the audio module and the controller; this layer wraps it in a
// factory that adds the plug-in compatibility class, makes a new factory object per call, and
// checks the host's arguments before JUCE sees them (JUCE indexes its class list unchecked and
// writes through the output pointer before testing it).
#undef GetPluginFactory

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

// The SDK's headers shadow a field in a constructor; that is theirs, not ours.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wshadow-field-in-constructor")
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <pluginterfaces/vst/vsttypes.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <atomic>
#include <cstring>
#include <limits>

using namespace Steinberg;

extern "C" IPluginFactory* PLUGIN_API juceInnerGetPluginFactory();

namespace
{
    // The compatibility interface of later VST3 SDKs; the SDK that JUCE 7 bundles lacks it.
    class IPluginCompatibility : public FUnknown
    {
    public:
        virtual tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) = 0;
        static const FUID iid;
    };

    const FUID IPluginCompatibility::iid (0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6);

    const FUID compatibilityClassId (0xABCDEF01, 0xC0DEF00D, JucePlugin_ManufacturerCode, JucePlugin_PluginCode);

    constexpr const char* compatibilityCategory = "Plugin Compatibility Class";

    bool isNullIid (FIDString interfaceId)
    {
        static constexpr char zero[sizeof (TUID)] {};
        return std::memcmp (interfaceId, zero, sizeof (TUID)) == 0;
    }

    // One count for an object, whichever of its interfaces the host holds it by.
    template <typename... Interfaces>
    class RefCounted : public Interfaces...
    {
    public:
        uint32 PLUGIN_API addRef() override   { return (uint32) ++refCount; }

        uint32 PLUGIN_API release() override
        {
            const auto remaining = --refCount;

            if (remaining == 0)
                delete this;

            return (uint32) remaining;
        }

    protected:
        virtual ~RefCounted() = default;

    private:
        std::atomic<int32> refCount { 1 };
    };

    class PluginCompatibility final : public RefCounted<IPluginCompatibility>
    {
    public:
        tresult PLUGIN_API queryInterface (const TUID queryIid, void** obj) override
        {
            if (obj == nullptr)
                return kInvalidArgument;

            if (FUnknownPrivate::iidEqual (queryIid, FUnknown::iid)
                || FUnknownPrivate::iidEqual (queryIid, IPluginCompatibility::iid))
            {
                addRef();
                *obj = static_cast<IPluginCompatibility*> (this);
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

        tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) override
        {
            if (stream == nullptr)
                return kInvalidArgument;

            const juce::ScopedJuceInitialiser_GUI libraryInitialiser;

            // A processor lives only for this call, to name the plug-ins that this one replaces.
            // JUCE 7's client extensions carry no such list, and the processor has none: the
            // description is an empty array.
            auto processor = juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_VST3);
            const juce::Array<juce::var> entries;

            juce::MemoryOutputStream json;
            juce::JSON::writeToStream (json, juce::var (entries), true);

            const auto result = stream->write (const_cast<void*> (json.getData()), (int32) json.getDataSize(), nullptr);
            processor.reset();
            return result;
        }
    };

    //==============================================================================
    // The shell's trailer behind the processor's block: 8 zero bytes, a value tree, its size as a
    // 64-bit little-endian number, then this tag.
    constexpr const char trailerTag[] = "JUCEPrivateData";
    constexpr size_t trailerTagSize = sizeof (trailerTag) - 1;
    constexpr size_t trailerSizeField = 8;
    constexpr size_t trailerZeroBytes = 8;

    // Deeper than anything the shell writes (a flat tree), shallow enough for JUCE's recursive reader.
    constexpr int maxTreeDepth = 64;

    // Walks a value tree in the form juce::ValueTree::writeToStream writes, moving through the bytes
    // exactly as juce::ValueTree::readFromStream and juce::var::readFromStream read them, and tells
    // whether every read stays inside the bytes, every count could be held by the bytes left, and
    // nothing on the way would make JUCE assert.
    class ValueTreeCheck
    {
    public:
        static bool isWellFormed (const char* data, size_t size)
        {
            ValueTreeCheck check (reinterpret_cast<const uint8*> (data), size);
            bool valid = false;
            return check.readTree (0, valid);
        }

    private:
        ValueTreeCheck (const uint8* data, size_t size) : next (data), left (size) {}

        bool skip (size_t numBytes) noexcept
        {
            if (numBytes > left)
                return false;

            next += numBytes;
            left -= numBytes;
            return true;
        }

        // InputStream::readString: bytes up to a zero byte, read as UTF-8.
        bool readString (size_t& length) noexcept
        {
            const auto* end = static_cast<const uint8*> (std::memchr (next, 0, left));

            if (end == nullptr)
                return false;

            length = (size_t) (end - next);

            if (! juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (next), (int) length))
                return false;

            return skip (length + 1);
        }

        // InputStream::readCompressedInt: a byte holding the sign and the number of bytes (at most
        // 4), then the magnitude, little-endian. Counts are never negative.
        bool readCount (size_t& count) noexcept
        {
            if (left == 0)
                return false;

            const auto sizeByte = *next;
            skip (1);
            const auto numBytes = (size_t) (sizeByte & 0x7f);

            if (numBytes > 4 || numBytes > left)
                return false;

            uint32 magnitude = 0;

            for (size_t i = 0; i < numBytes; ++i)
                magnitude |= (uint32) next[i] << (8 * i);

            skip (numBytes);

            const auto value = (int64) (int32) magnitude;
            const auto signedValue = (sizeByte & 0x80) != 0 ? -value : value;

            if (signedValue < 0 || signedValue > std::numeric_limits<int32>::max())
                return false;

            count = (size_t) signedValue;
            return true;
        }

        bool readVar (int depth)
        {
            size_t numBytes = 0;

            if (! readCount (numBytes) || numBytes > left)
                return false;

            if (numBytes == 0)
                return true;

            const auto marker = *next;
            skip (1);

            switch (marker)
            {
                case 1:  return skip (4);                   // int
                case 2:  case 3:  return true;              // bool
                case 4:  case 6:  return skip (8);          // double, int64
                case 5:                                     // string, with its terminator
                {
                    const auto* text = reinterpret_cast<const char*> (next);
                    const auto length = strnlen (text, numBytes - 1);
                    return juce::CharPointer_UTF8::isValidString (text, (int) length) && skip (numBytes - 1);
                }
                case 7:                                     // array
                {
                    size_t count = 0;

                    if (depth == maxTreeDepth || ! readCount (count) || count > left)
                        return false;

                    for (size_t i = 0; i < count; ++i)
                        if (! readVar (depth + 1))
                            return false;

                    return true;
                }
                default: return skip (numBytes - 1);        // binary, and markers JUCE skips
            }
        }

        // A tree whose type is empty ends its parent's children, as in JUCE's reader.
        bool readTree (int depth, bool& valid)
        {
            size_t typeLength = 0;

            if (! readString (typeLength))
                return false;

            valid = typeLength > 0;

            if (! valid)
                return true;

            // Smallest property: a one-character name, its terminator and an empty value.
            size_t numProperties = 0;

            if (! readCount (numProperties) || numProperties > left / 3)
                return false;

            for (size_t i = 0; i < numProperties; ++i)
            {
                size_t nameLength = 0;

                if (! readString (nameLength) || nameLength == 0 || ! readVar (depth))
                    return false;
            }

            // Smallest child: a one-character type, its terminator and two empty counts.
            size_t numChildren = 0;

            if (! readCount (numChildren) || numChildren > left / 4)
                return false;

            if (numChildren > 0 && depth == maxTreeDepth)
                return false;

            for (size_t i = 0; i < numChildren; ++i)
            {
                bool childValid = false;

                if (! readTree (depth + 1, childValid))
                    return false;

                if (! childValid)
                    break;
            }

            return true;
        }

        const uint8* next;
        size_t left;
    };

    // Whether the shell may be given this state. JUCE 7.0.5's trailer reader
    // (JuceVST3Component::setStateInformation) trusts the trailer's size field, so a size larger
    // than the data makes it read outside the data, and its ValueTree::readFromData trusts the counts
    // inside the tree, so a count of 2^31 runs for minutes or asks for gigabytes. Data without the
    // tag goes to the processor whole, as JUCE hands it over.
    bool isAcceptableState (const char* data, size_t size)
    {
        if (size < trailerTagSize + trailerSizeField
            || std::memcmp (data + size - trailerTagSize, trailerTag, trailerTagSize) != 0)
            return true;

        const auto fixedPart = trailerZeroBytes + trailerSizeField + trailerTagSize;

        if (size < fixedPart)
            return false;

        const auto treeSize = juce::ByteOrder::littleEndianInt64 (data + size - trailerTagSize - trailerSizeField);

        if (treeSize > size - fixedPart)
            return false;

        return treeSize == 0
            || ValueTreeCheck::isWellFormed (data + size - trailerTagSize - trailerSizeField - treeSize, (size_t) treeSize);
    }

    // The bytes of a host's stream, read from its start.
    class ReadOnlyStream final : public RefCounted<IBStream>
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
    class GuardedComponent final : public RefCounted<Vst::IComponent,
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

            if (! isAcceptableState (static_cast<const char*> (data.getData()), data.getSize()))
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

    // JUCE's class-creation result, with its audio module behind the guard.
    tresult createGuardedInstance (IPluginFactory& inner, FIDString cid, FIDString interfaceId, void** obj)
    {
        FUnknown* created = nullptr;
        const auto result = inner.createInstance (cid, FUnknown::iid, reinterpret_cast<void**> (&created));

        if (result != kResultOk || created == nullptr)
            return result == kResultOk ? kNoInterface : result;

        const auto wrapped = GuardedComponent::wrap (created, interfaceId, obj);
        created->release();
        return wrapped;
    }

    class PluginFactory final : public RefCounted<IPluginFactory3>
    {
    public:
        explicit PluginFactory (IPluginFactory* innerFactory)
            : inner (innerFactory)
        {
            inner->queryInterface (IPluginFactory3::iid, reinterpret_cast<void**> (&inner3));
            innerClassCount = inner->countClasses();
        }

        ~PluginFactory() override
        {
            if (inner3 != nullptr)
                inner3->release();

            inner->release();
        }

        tresult PLUGIN_API queryInterface (const TUID queryIid, void** obj) override
        {
            if (obj == nullptr)
                return kInvalidArgument;

            if (FUnknownPrivate::iidEqual (queryIid, FUnknown::iid)
                || FUnknownPrivate::iidEqual (queryIid, IPluginFactory::iid)
                || FUnknownPrivate::iidEqual (queryIid, IPluginFactory2::iid)
                || FUnknownPrivate::iidEqual (queryIid, IPluginFactory3::iid))
            {
                addRef();
                *obj = static_cast<IPluginFactory3*> (this);
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

        tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
        {
            return info != nullptr ? inner->getFactoryInfo (info) : kInvalidArgument;
        }

        int32 PLUGIN_API countClasses() override    { return innerClassCount + 1; }

        tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
        {
            if (info == nullptr || ! isValidIndex (index))
                return kInvalidArgument;

            if (index < innerClassCount)
                return inner->getClassInfo (index, info);

            *info = PClassInfo (compatibilityClassId.toTUID(), PClassInfo::kManyInstances,
                                compatibilityCategory, JucePlugin_Name);
            return kResultOk;
        }

        tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
        {
            if (info == nullptr || ! isValidIndex (index) || inner3 == nullptr)
                return kInvalidArgument;

            if (index < innerClassCount)
                return inner3->getClassInfo2 (index, info);

            fillCompatibilityInfo (*info);
            return kResultOk;
        }

        tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
        {
            if (info == nullptr || ! isValidIndex (index) || inner3 == nullptr)
                return kInvalidArgument;

            if (index < innerClassCount)
                return inner3->getClassInfoUnicode (index, info);

            PClassInfo2 info2;
            fillCompatibilityInfo (info2);
            info->fromAscii (info2);
            return kResultOk;
        }

        tresult PLUGIN_API createInstance (FIDString cid, FIDString interfaceId, void** obj) override
        {
            if (obj == nullptr)
                return kInvalidArgument;

            *obj = nullptr;

            if (cid == nullptr || interfaceId == nullptr || isNullIid (interfaceId))
                return kInvalidArgument;

            if (! FUnknownPrivate::iidEqual (cid, compatibilityClassId.toTUID()))
                return createGuardedInstance (*inner, cid, interfaceId, obj);

            auto* compatibility = new PluginCompatibility();
            const auto result = compatibility->queryInterface (interfaceId, obj);
            compatibility->release();
            return result;
        }

        tresult PLUGIN_API setHostContext (FUnknown* context) override
        {
            return inner3 != nullptr ? inner3->setHostContext (context) : kNotImplemented;
        }

    private:
        bool isValidIndex (int32 index) const noexcept     { return index >= 0 && index <= innerClassCount; }

        static void fillCompatibilityInfo (PClassInfo2& info)
        {
            info = PClassInfo2 (compatibilityClassId.toTUID(),
                                PClassInfo::kManyInstances,
                                compatibilityCategory,
                                JucePlugin_Name,
                                0,
                                "",
                                JucePlugin_Manufacturer,
                                JucePlugin_VersionString,
                                kVstVersionString);
        }

        IPluginFactory* inner = nullptr;
        IPluginFactory3* inner3 = nullptr;
        int32 innerClassCount = 0;
    };
}

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    auto* inner = juceInnerGetPluginFactory();
    return inner != nullptr ? new PluginFactory (inner) : nullptr;
}
