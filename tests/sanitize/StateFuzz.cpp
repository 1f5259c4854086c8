// Feeds arbitrary bytes to both readers of saved state: the processor's setStateInformation
// in-process, and the audio module's IComponent::setState through the built bundle, loaded by our
// host the way a host restores a project. A crash, a sanitizer report, a hang (libFuzzer's -timeout) or an
// accepted state that leaves a parameter out of its range or not finite is a finding.
#include "PluginProcessor.h"

#include <Vst3Host.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
    [[noreturn]] void finding (const char* what, const juce::String& detail = {})
    {
        std::fprintf (stderr, "state fuzz finding: %s %s\n", what, detail.toRawUTF8());
        std::abort();
    }

    struct InProcess
    {
        InProcess()
        {
            processor.getStateInformation (defaultState);
        }

        void run (const uint8_t* data, size_t size)
        {
            processor.setStateInformation (data, (int) std::min<size_t> (size, 0x7fffffff));

            for (auto* p : processor.getParameters())
            {
                auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
                const auto value = processor.parameters.getRawParameterValue (parameter->paramID)->load();
                const auto& range = parameter->getNormalisableRange();

                if (! std::isfinite (value) || value < range.start || value > range.end)
                    finding ("in-process parameter out of range:", parameter->paramID + " = " + juce::String (value));
            }

            processor.setStateInformation (defaultState.getData(), (int) defaultState.getSize());
        }

        VostrelProcessor processor;
        juce::MemoryBlock defaultState;
    };

    // The module's audio class. Its id is handed over at an 8-byte boundary: the SDK's iidEqual,
    // which the factory compares class ids with, reads them as 64-bit words, and on an id that is
    // not aligned for them UBSan would stop the run before any state is read.
    std::unique_ptr<vst3host::PluginInstance> makeInstance (std::shared_ptr<vst3host::Module> module)
    {
        for (const auto& info : module->classes())
        {
            if (info.category == kVstAudioEffectClass)
            {
                alignas (8) const auto audioClass = info.cid;
                return vst3host::PluginInstance::create (std::move (module), audioClass);
            }
        }

        finding ("no audio class in", VOSTREL_VST3_MODULE);
    }

    // The component and its controller as a host makes, connects and restores them.
    struct ThroughShell
    {
        ThroughShell()
            : instance (makeInstance (vst3host::Module::load (VOSTREL_VST3_MODULE))),
              defaultState (instance->getState())
        {
            for (const auto& info : instance->parameterInfos())
                parameterIds.push_back (info.id);
        }

        void run (const uint8_t* data, size_t size)
        {
            if (instance->setState ({ data, data + size }) == Steinberg::kResultTrue)
            {
                for (const auto id : parameterIds)
                {
                    const auto value = instance->normalisedValue (id);

                    if (! std::isfinite (value) || value < 0.0 || value > 1.0)
                        finding ("shell parameter out of range:", juce::String (id) + " = " + juce::String (value));
                }
            }

            instance->setState (defaultState);
        }

        std::unique_ptr<vst3host::PluginInstance> instance;
        std::vector<std::uint8_t> defaultState;
        std::vector<vst3host::ParamID> parameterIds;
    };

    // Built once and kept for the whole run, so their allocations are never taken for leaks.
    struct Harness
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        InProcess inProcess;
        ThroughShell throughShell;
    };

    Harness* harness = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    harness = new Harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    harness->inProcess.run (data, size);
    harness->throughShell.run (data, size);
    return 0;
}
