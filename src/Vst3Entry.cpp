// The module's VST3 entry point. JUCE 7's own factory (renamed to juceInnerGetPluginFactory by
// the build) registers only the audio module and the controller; this layer wraps it in a
// factory that adds the plug-in compatibility class, makes a new factory object per call, and
// checks the host's arguments before JUCE sees them (JUCE indexes its class list unchecked and
// writes through the output pointer before testing it).
#undef GetPluginFactory

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <atomic>
#include <cstring>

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

    template <typename Interface>
    class RefCounted : public Interface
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
                return inner->createInstance (cid, interfaceId, obj);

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
