#include "Vst3Compatibility.h"
#include "Vst3RefCounted.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wshadow-field-in-constructor")
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/vsttypes.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

// JUCE 7.0.5's VST3 client registers no compatibility class, and its SDK (3.7.2) has no
// compatibility interface; this object is what later SDKs and JUCE versions give hosts.
static_assert (JUCE_VERSION == 0x070005,
               "Written for JUCE 7.0.5, which lacks the compatibility class: check whether this JUCE provides it");

using namespace Steinberg;

// The compatibility interface of later VST3 SDKs, under the name they give it; the SDK that
// JUCE 7 bundles lacks it.
namespace Steinberg
{
    class IPluginCompatibility : public FUnknown
    {
    public:
        virtual tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) = 0;
        static const FUID iid;
    };

    const FUID IPluginCompatibility::iid (0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6);
}

namespace
{
    const FUID classId (0xABCDEF01, 0xC0DEF00D, JucePlugin_ManufacturerCode, JucePlugin_PluginCode);

    class PluginCompatibility final : public vst3entry::RefCounted<IPluginCompatibility>
    {
    public:
        tresult PLUGIN_API queryInterface (const TUID queryIid, void** obj) override
        {
            return answerOwnInterface (queryIid, obj);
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
}

namespace vst3entry
{
    const TUID& compatibilityClassId()
    {
        return classId.toTUID();
    }

    PClassInfo2 compatibilityClassInfo()
    {
        return PClassInfo2 (classId.toTUID(),
                            PClassInfo::kManyInstances,
                            "Plugin Compatibility Class",
                            JucePlugin_Name,
                            0,
                            "",
                            JucePlugin_Manufacturer,
                            JucePlugin_VersionString,
                            kVstVersionString);
    }

    tresult createCompatibility (FIDString interfaceId, void** obj)
    {
        auto* compatibility = new PluginCompatibility();
        const auto result = compatibility->queryInterface (interfaceId, obj);
        compatibility->release();
        return result;
    }
}
