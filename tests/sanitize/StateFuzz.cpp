// Feeds arbitrary bytes to both readers of saved state: the processor's setStateInformation
// in-process, and the audio module's IComponent::setState through the built bundle, the way a
// host restores a project. A crash, a sanitizer report, a hang (libFuzzer's -timeout) or an
// accepted state that leaves a parameter out of its range or not finite is a finding.
#include "PluginProcessor.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wshadow-field-in-constructor")
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Steinberg;

namespace
{
    [[noreturn]] void finding (const char* what, const juce::String& detail = {})
    {
        std::fprintf (stderr, "state fuzz finding: %s %s\n", what, detail.toRawUTF8());
        std::abort();
    }

    // A host's memory stream over a byte vector.
    class ByteStream final : public IBStream
    {
    public:
        ByteStream() = default;
        ByteStream (const void* data, size_t size) : bytes (static_cast<const char*> (data), static_cast<const char*> (data) + size) {}

        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            if (FUnknownPrivate::iidEqual (iid, FUnknown_iid) || FUnknownPrivate::iidEqual (iid, IBStream_iid))
            {
                addRef();
                *obj = this;
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

        // Lives on the stack; the plug-in may take references but must give them back.
        uint32 PLUGIN_API addRef() override    { return (uint32) ++refs; }
        uint32 PLUGIN_API release() override   { return (uint32) --refs; }

        tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
        {
            const auto count = (int32) std::max<int64> (0, std::min<int64> (numBytes, (int64) bytes.size() - position));

            if (count > 0)
                std::memcpy (buffer, bytes.data() + position, (size_t) count);

            position += count;

            if (numBytesRead != nullptr)
                *numBytesRead = count;

            return kResultOk;
        }

        tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
        {
            bytes.resize ((size_t) position);
            bytes.insert (bytes.end(), static_cast<const char*> (buffer), static_cast<const char*> (buffer) + numBytes);
            position += numBytes;

            if (numBytesWritten != nullptr)
                *numBytesWritten = numBytes;

            return kResultOk;
        }

        tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
        {
            const auto target = (mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) bytes.size()) + pos;

            if (target < 0 || target > (int64) bytes.size())
                return kInvalidArgument;

            position = target;

            if (result != nullptr)
                *result = position;

            return kResultOk;
        }

        tresult PLUGIN_API tell (int64* pos) override
        {
            *pos = position;
            return kResultOk;
        }

        std::vector<char> bytes;
        std::atomic<int> refs { 1 };

    private:
        int64 position = 0;
    };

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

    template <typename Interface>
    Interface* query (FUnknown* object, const TUID iid)
    {
        void* result = nullptr;

        if (object == nullptr || object->queryInterface (iid, &result) != kResultOk)
            finding ("missing interface");

        return static_cast<Interface*> (result);
    }

    struct ThroughShell
    {
        ThroughShell()
        {
            module = dlopen (VOSTREL_VST3_MODULE, RTLD_NOW | RTLD_LOCAL);

            if (module == nullptr)
                finding ("cannot load", dlerror());

            using ModuleEntry = bool (*) (void*);
            using GetFactory = IPluginFactory* (*)();

            if (auto entry = reinterpret_cast<ModuleEntry> (dlsym (module, "ModuleEntry")); entry == nullptr || ! entry (module))
                finding ("ModuleEntry failed");

            factory = reinterpret_cast<GetFactory> (dlsym (module, "GetPluginFactory")) ();

            TUID componentCid {}, controllerCid {};

            for (int32 i = 0; i < factory->countClasses(); ++i)
            {
                PClassInfo info;
                factory->getClassInfo (i, &info);

                if (std::strcmp (info.category, kVstAudioEffectClass) == 0)
                    std::memcpy (componentCid, info.cid, sizeof (TUID));
                else if (std::strcmp (info.category, kVstComponentControllerClass) == 0)
                    std::memcpy (controllerCid, info.cid, sizeof (TUID));
            }

            if (factory->createInstance (componentCid, Vst::IComponent_iid, reinterpret_cast<void**> (&component)) != kResultOk
                || factory->createInstance (controllerCid, Vst::IEditController_iid, reinterpret_cast<void**> (&controller)) != kResultOk)
                finding ("cannot create the plug-in");

            component->initialize (nullptr);
            controller->initialize (nullptr);

            auto* componentPoint = query<Vst::IConnectionPoint> (component, Vst::IConnectionPoint_iid);
            auto* controllerPoint = query<Vst::IConnectionPoint> (controller, Vst::IConnectionPoint_iid);
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
            componentPoint->release();
            controllerPoint->release();

            component->getState (&defaultState);
        }

        void run (const uint8_t* data, size_t size)
        {
            ByteStream state (data, size);

            if (component->setState (&state) == kResultTrue)
            {
                ByteStream forController (data, size);
                controller->setComponentState (&forController);

                for (int32 i = 0; i < controller->getParameterCount(); ++i)
                {
                    Vst::ParameterInfo info {};
                    controller->getParameterInfo (i, info);
                    const auto value = controller->getParamNormalized (info.id);

                    if (! std::isfinite (value) || value < 0.0 || value > 1.0)
                        finding ("shell parameter out of range:", juce::String (info.id) + " = " + juce::String (value));
                }
            }

            ByteStream reset (defaultState.bytes.data(), defaultState.bytes.size());
            component->setState (&reset);
        }

        void* module = nullptr;
        IPluginFactory* factory = nullptr;
        Vst::IComponent* component = nullptr;
        Vst::IEditController* controller = nullptr;
        ByteStream defaultState;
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
