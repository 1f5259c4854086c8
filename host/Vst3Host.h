#pragma once

// A small VST3 host, written on the SDK's interfaces alone, that loads a bundle the way a
// Linux host does. Tests and tools use it to see a plug-in from the outside.
//
//   auto module   = vst3host::Module::load ("vostrel.vst3");          // dlopen, ModuleEntry, GetPluginFactory
//   auto instance = vst3host::PluginInstance::create (module);         // component + controller, initialised and connected
//   instance->setBusArrangements ({ stereo }, { stereo });
//   instance->activate (48000.0, 512);                                 // setupProcessing, setActive, setProcessing
//   instance->process (512, inputs, outputs, &changes);
//
// Errors: a step the host cannot go past (no bundle, a missing entry point, a refused
// initialize) throws vst3host::Error, whose message names the step and the plug-in's answer.
// Calls whose refusal is an ordinary answer (setBusArrangements, process, setState …) return
// the plug-in's tresult instead.
//
// Lifetimes: a PluginInstance keeps its Module loaded; destroy a View before its instance.
// Objects the host hands to the plug-in by pointer (streams, parameter changes, the handler,
// the frame) belong to the host: their reference counts are kept but never delete them.

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstattributes.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vst3host
{
    using Steinberg::tresult;
    using Steinberg::int32;
    using Steinberg::uint32;
    using Steinberg::Vst::ParamID;
    using Steinberg::Vst::ParamValue;
    using Steinberg::Vst::SpeakerArrangement;

    template <typename Interface>
    using Ptr = Steinberg::IPtr<Interface>;

    /** A step the host could not complete; what() names the step and the answer. */
    class Error : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    /** "kResultOk", "kInvalidArgument" … or the number for a value the SDK does not name. */
    std::string resultName (tresult result);

    /** UTF-8 of a zero-terminated UTF-16 text of at most maxLength units. */
    std::string toUtf8 (const Steinberg::char16* text, size_t maxLength = 128);

    using ClassId = std::array<std::uint8_t, 16>;

    ClassId toClassId (const Steinberg::TUID tuid);

    /** The 16 bytes in storage order as 32 upper-case hex digits. */
    std::string toHex (const ClassId& id);

    /** Asks `object` for an interface; null when it has none. */
    template <typename Interface>
    Ptr<Interface> queryInterface (Steinberg::FUnknown* object)
    {
        Interface* result = nullptr;

        if (object != nullptr
            && object->queryInterface (Interface::iid, reinterpret_cast<void**> (&result)) == Steinberg::kResultOk
            && result != nullptr)
            return Steinberg::owned (result);

        return {};
    }

    //==============================================================================
    struct FactoryInfo
    {
        std::string vendor, url, email;
        int32 flags = 0;
    };

    /** A class as the factory describes it: from getClassInfo2 where the factory has it. */
    struct ClassInfo
    {
        int32 index = 0;
        ClassId cid {};
        int32 cardinality = 0;
        std::string category, name;
        uint32 classFlags = 0;
        std::string subCategories, vendor, version, sdkVersion;
    };

    /** A loaded module: dlopen, ModuleEntry and one GetPluginFactory call; the reverse on destruction. */
    class Module
    {
    public:
        /** `path` is a .vst3 bundle (its Contents/<arch>-linux/<name>.so is loaded) or a .so itself. */
        static std::shared_ptr<Module> load (const std::string& path);

        ~Module();

        Module (const Module&) = delete;
        Module& operator= (const Module&) = delete;

        const std::string& libraryPath() const noexcept       { return library; }

        /** The factory the host got when it loaded the module. */
        Steinberg::IPluginFactory* factory() const noexcept   { return mainFactory.get(); }

        /** Calls GetPluginFactory again; the result may be null. */
        Ptr<Steinberg::IPluginFactory> callGetPluginFactory() const;

        /** An exported symbol of the module, or null. */
        void* findSymbol (const char* name) const noexcept;

        FactoryInfo factoryInfo() const;
        std::vector<ClassInfo> classes() const;

    private:
        Module() = default;

        void* handle = nullptr;
        bool entered = false;
        std::string library;
        Ptr<Steinberg::IPluginFactory> mainFactory;
    };

    //==============================================================================
    /** An IBStream over bytes in memory, readable and writable, that counts the write calls. */
    class MemoryStream final : public Steinberg::IBStream,
                               public Steinberg::ISizeableStream
    {
    public:
        MemoryStream() = default;
        explicit MemoryStream (std::vector<std::uint8_t> initialData) : bytes (std::move (initialData)) {}

        const std::vector<std::uint8_t>& data() const noexcept    { return bytes; }
        int64_t position() const noexcept                          { return cursor; }
        int writeCalls() const noexcept                            { return numWriteCalls; }
        void rewind() noexcept                                     { cursor = 0; }

        tresult PLUGIN_API queryInterface (const Steinberg::TUID targetIid, void** obj) override;
        uint32 PLUGIN_API addRef() override    { return ++refCount; }
        uint32 PLUGIN_API release() override   { return --refCount; }

        tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override;
        tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override;
        tresult PLUGIN_API seek (Steinberg::int64 pos, int32 mode, Steinberg::int64* result) override;
        tresult PLUGIN_API tell (Steinberg::int64* pos) override;
        tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override;
        tresult PLUGIN_API setStreamSize (Steinberg::int64 size) override;

    private:
        std::vector<std::uint8_t> bytes;
        int64_t cursor = 0;
        int numWriteCalls = 0;
        std::atomic<uint32> refCount { 1 };
    };

    //==============================================================================
    /** One parameter's points for one block. */
    class ParamValueQueue final : public Steinberg::Vst::IParamValueQueue
    {
    public:
        explicit ParamValueQueue (ParamID id) : paramId (id) {}

        tresult PLUGIN_API queryInterface (const Steinberg::TUID targetIid, void** obj) override;
        uint32 PLUGIN_API addRef() override    { return 1; }
        uint32 PLUGIN_API release() override   { return 1; }

        ParamID PLUGIN_API getParameterId() override    { return paramId; }
        int32 PLUGIN_API getPointCount() override       { return (int32) points.size(); }
        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, ParamValue& value) override;
        tresult PLUGIN_API addPoint (int32 sampleOffset, ParamValue value, int32& index) override;

    private:
        ParamID paramId;
        std::vector<std::pair<int32, ParamValue>> points;
    };

    /** Parameter changes for one block, in or out. */
    class ParameterChanges final : public Steinberg::Vst::IParameterChanges
    {
    public:
        /** Adds a point (sample offset within the block, normalised value) to the parameter's queue. */
        void add (ParamID id, int32 sampleOffset, ParamValue value);
        void clear() noexcept    { queues.clear(); }

        /** The points the plug-in or the host put in for `id`, in order. */
        std::vector<std::pair<int32, ParamValue>> pointsFor (ParamID id);

        tresult PLUGIN_API queryInterface (const Steinberg::TUID targetIid, void** obj) override;
        uint32 PLUGIN_API addRef() override    { return 1; }
        uint32 PLUGIN_API release() override   { return 1; }

        int32 PLUGIN_API getParameterCount() override    { return (int32) queues.size(); }
        Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override;
        Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const ParamID& id, int32& index) override;

    private:
        std::vector<std::unique_ptr<ParamValueQueue>> queues;
    };

    //==============================================================================
    /** Records what the controller tells the host. JUCE calls it from its own message thread
        too, so every member is safe to use from any thread. */
    class ComponentHandler final : public Steinberg::Vst::IComponentHandler
    {
    public:
        struct Edit
        {
            enum class Kind { begin, perform, end };
            Kind kind;
            ParamID id;
            ParamValue value;    // perform only
        };

        std::vector<Edit> edits() const;
        std::vector<int32> restartFlags() const;
        void clear();

        /** Waits until a restartComponent call carries every bit of `flags`. */
        bool waitForRestart (int32 flags, std::chrono::milliseconds timeout) const;

        tresult PLUGIN_API queryInterface (const Steinberg::TUID targetIid, void** obj) override;
        uint32 PLUGIN_API addRef() override    { return 1; }
        uint32 PLUGIN_API release() override   { return 1; }

        tresult PLUGIN_API beginEdit (ParamID id) override;
        tresult PLUGIN_API performEdit (ParamID id, ParamValue valueNormalized) override;
        tresult PLUGIN_API endEdit (ParamID id) override;
        tresult PLUGIN_API restartComponent (int32 flags) override;

    private:
        mutable std::mutex lock;
        mutable std::condition_variable restarted;
        std::vector<Edit> recordedEdits;
        std::vector<int32> recordedRestarts;
    };

    /** The host context given to initialize: a name, and IMessage / IAttributeList objects on
        request so that a component and its controller can talk through messages. */
    class HostApplication final : public Steinberg::Vst::IHostApplication
    {
    public:
        tresult PLUGIN_API queryInterface (const Steinberg::TUID targetIid, void** obj) override;
        uint32 PLUGIN_API addRef() override    { return 1; }
        uint32 PLUGIN_API release() override   { return 1; }

        tresult PLUGIN_API getName (Steinberg::Vst::String128 name) override;
        tresult PLUGIN_API createInstance (Steinberg::TUID cid, Steinberg::TUID interfaceId, void** obj) override;
    };

    //==============================================================================
    /** The host's UI loop on Linux: plug-ins register file descriptors and timers with it (through
        the frame of an attached view), and the host dispatches them when it is pumped. There is
        one per process, because JUCE attaches all its descriptors to the first loop it meets.
        Pump it from the thread that attached the view. */
    class RunLoop final : public Steinberg::Linux::IRunLoop
    {
    public:
        static RunLoop& get();

        /** Dispatches ready descriptors and due timers for `milliseconds`; 0 dispatches what is ready now. */
        void pump (int milliseconds);

        /** Pumps until `done` is true (checked between dispatches) or the time is up; returns `done()`. */
        bool pumpUntil (const std::function<bool()>& done, int timeoutMilliseconds);

        size_t numEventHandlers() const;
        size_t numTimers() const;

        tresult PLUGIN_API queryInterface (const Steinberg::TUID targetIid, void** obj) override;
        uint32 PLUGIN_API addRef() override    { return 1; }
        uint32 PLUGIN_API release() override   { return 1; }

        tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler* handler, Steinberg::Linux::FileDescriptor fd) override;
        tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler* handler) override;
        tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler* handler, Steinberg::Linux::TimerInterval milliseconds) override;
        tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler* handler) override;

    private:
        RunLoop() = default;
        void dispatchOnce (int timeoutMilliseconds);

        struct FdEntry    { Steinberg::Linux::IEventHandler* handler; int fd; };
        struct TimerEntry { Steinberg::Linux::ITimerHandler* handler; std::chrono::milliseconds interval; std::chrono::steady_clock::time_point due; };

        mutable std::mutex lock;
        std::vector<FdEntry> fds;
        std::vector<TimerEntry> timers;
    };

    inline void pumpRunLoop (int milliseconds)    { RunLoop::get().pump (milliseconds); }

    /** The frame given to a view: records resize requests and offers the RunLoop. */
    class PlugFrame final : public Steinberg::IPlugFrame
    {
    public:
        std::vector<Steinberg::ViewRect> resizeRequests() const;

        tresult PLUGIN_API queryInterface (const Steinberg::TUID targetIid, void** obj) override;
        uint32 PLUGIN_API addRef() override    { return 1; }
        uint32 PLUGIN_API release() override   { return 1; }

        tresult PLUGIN_API resizeView (Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;

    private:
        mutable std::mutex lock;
        std::vector<Steinberg::ViewRect> requests;
    };

    /** An editor view from the controller's createView ("editor"), with its frame set. */
    class View
    {
    public:
        explicit View (Ptr<Steinberg::IPlugView> plugView);
        ~View();    // removed() if attached, setFrame (nullptr), release

        View (const View&) = delete;
        View& operator= (const View&) = delete;

        Steinberg::IPlugView* get() const noexcept    { return view.get(); }
        PlugFrame& frame() noexcept                    { return plugFrame; }

        bool supportsX11() const;
        /** Attaches the view to an X11 window (its id) of the caller's; pump the RunLoop afterwards
            so that the plug-in's UI runs. Install a non-fatal X error handler first: a JUCE
            plug-in installs none of its own, and on a bare X server (Xvfb) it sets properties
            with atoms the server lacks, on which Xlib's default handler exits the process. */
        tresult attach (unsigned long parentWindow);
        tresult remove();
        bool isAttached() const noexcept               { return attached; }
        Steinberg::ViewRect size() const;

    private:
        Ptr<Steinberg::IPlugView> view;
        PlugFrame plugFrame;
        bool attached = false;
    };

    //==============================================================================
    struct ParameterInfo
    {
        ParamID id = 0;
        std::string title, shortTitle, units;
        int32 stepCount = 0;
        ParamValue defaultNormalizedValue = 0;
        Steinberg::Vst::UnitID unitId = 0;
        int32 flags = 0;
    };

    struct BusInfo
    {
        Steinberg::Vst::MediaType mediaType = 0;
        Steinberg::Vst::BusDirection direction = 0;
        int32 channelCount = 0;
        std::string name;
        Steinberg::Vst::BusType busType = 0;
        uint32 flags = 0;
    };

    /** One plug-in instance: its component (with IAudioProcessor) and its controller, made,
        initialised and connected as a host does; destruction stops processing, disconnects and
        terminates them in reverse order. */
    class PluginInstance
    {
    public:
        /** The module's first "Audio Module Class". */
        static std::unique_ptr<PluginInstance> create (std::shared_ptr<Module> module);
        static std::unique_ptr<PluginInstance> create (std::shared_ptr<Module> module, const ClassId& componentClass);

        ~PluginInstance();

        PluginInstance (const PluginInstance&) = delete;
        PluginInstance& operator= (const PluginInstance&) = delete;

        Steinberg::Vst::IComponent* component() const noexcept           { return comp.get(); }
        Steinberg::Vst::IAudioProcessor* processor() const noexcept      { return audioProcessor.get(); }
        Steinberg::Vst::IEditController* controller() const noexcept     { return editController.get(); }
        /** Null when the controller offers no IUnitInfo. */
        Steinberg::Vst::IUnitInfo* unitInfo() const noexcept             { return units.get(); }
        ComponentHandler& componentHandler() noexcept                    { return handler; }
        HostApplication& hostApplication() noexcept                      { return host; }
        ClassId controllerClassId() const noexcept                       { return controllerCid; }

        std::vector<BusInfo> busInfos (Steinberg::Vst::MediaType, Steinberg::Vst::BusDirection) const;

        /** The plug-in's answer to IAudioProcessor::setBusArrangements. */
        tresult setBusArrangements (std::vector<SpeakerArrangement> inputs, std::vector<SpeakerArrangement> outputs);
        std::vector<SpeakerArrangement> busArrangements (Steinberg::Vst::BusDirection) const;

        /** setupProcessing (realtime, 32-bit), activateBus for every audio bus, setActive (true),
            setProcessing (true). Throws Error naming the step that was refused. */
        void activate (double sampleRate, int32 maxBlockSize);
        /** setProcessing (false), setActive (false); nothing when not active. */
        void deactivate();
        bool isActive() const noexcept    { return active; }

        /** Processes one block: `inputs` and `outputs` are the channels of the main buses (other
            buses get silent scratch channels). The context's project time advances by the block.
            Throws Error when not active, or for more samples or other channel counts than prepared. */
        tresult process (int32 numSamples,
                         const std::vector<float*>& inputs,
                         const std::vector<float*>& outputs,
                         Steinberg::Vst::IParameterChanges* inputChanges = nullptr);

        /** What the plug-in wrote to the output parameter changes of the last block. */
        ParameterChanges& outputParameterChanges() noexcept    { return outputChanges; }
        Steinberg::Vst::ProcessContext& processContext() noexcept    { return context; }

        std::vector<ParameterInfo> parameterInfos() const;
        /** The controller's text for a normalised value; throws Error when refused. */
        std::string valueText (ParamID id, ParamValue normalised) const;
        ParamValue normalisedValue (ParamID id) const;
        tresult setNormalisedValue (ParamID id, ParamValue normalised);

        /** The component's state; throws Error when refused. */
        std::vector<std::uint8_t> getState() const;
        /** Gives the component the state and, as hosts do, the controller too (setComponentState,
            whose answer hosts ignore); returns the component's answer. */
        tresult setState (const std::vector<std::uint8_t>& state);
        std::vector<std::uint8_t> getControllerState() const;
        tresult setControllerState (const std::vector<std::uint8_t>& state);

        /** createView ("editor"); throws Error when the controller gives none. */
        std::unique_ptr<View> createView();

    private:
        PluginInstance() = default;
        void setUp (const ClassId& componentClass);
        void tearDown() noexcept;

        std::shared_ptr<Module> module;
        HostApplication host;
        ComponentHandler handler;
        Ptr<Steinberg::Vst::IComponent> comp;
        Ptr<Steinberg::Vst::IAudioProcessor> audioProcessor;
        Ptr<Steinberg::Vst::IEditController> editController;
        Ptr<Steinberg::Vst::IUnitInfo> units;
        Ptr<Steinberg::Vst::IConnectionPoint> componentConnection, controllerConnection;
        ClassId controllerCid {};
        bool componentInitialised = false, controllerInitialised = false, connected = false;
        bool active = false, processing = false;

        Steinberg::Vst::ProcessContext context {};
        ParameterChanges outputChanges;
        std::vector<std::vector<float>> scratch;
        std::vector<std::vector<float*>> inputChannels, outputChannels;
        std::vector<Steinberg::Vst::AudioBusBuffers> inputBuses, outputBuses;
        int32 maxBlock = 0;
    };
}
