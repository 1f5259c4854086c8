/*
 * Turns a loaded module into a running effect: it creates the component and its controller,
 * connects them, and wraps bus, parameter, state and audio calls. create runs setUp and, if that
 * throws, tearDown, which the destructor also calls. Bus arrangements are chosen first, then
 * activate allocates buffers from them, process runs blocks, and deactivate stops. Flags such as
 * active, connected and componentInitialised record how far things got, so undoing covers just
 * what was done. Some calls turn a bad result into an exception through check, while others hand
 * the tresult back for the caller to judge.
 */
#include "Vst3Host.h"

#include <cstring>

using namespace Steinberg;

namespace vst3host
{
    namespace
    {
        void check (tresult result, const std::string& step)
        {
            if (result != kResultOk)
                throw Error (step + ": " + resultName (result));
        }

        // An arrangement is a bit mask with one bit per speaker. The loop clears the lowest set
        // bit each time, so stereo goes 0b11, 0b10, 0 and counts 2, while an empty arrangement
        // counts 0.
        int32 channelCount (SpeakerArrangement arrangement)
        {
            int32 count = 0;

            for (; arrangement != 0; arrangement &= arrangement - 1)
                ++count;

            return count;
        }
    }

    std::unique_ptr<PluginInstance> PluginInstance::create (std::shared_ptr<Module> module)
    {
        if (module == nullptr)
            throw Error ("no module");

        // Takes the first class in the audio effect category; controller classes have another
        // category and are passed over. The vector behind info lives until the loop ends, so
        // info.cid stays valid although module is moved away in the call.
        for (const auto& info : module->classes())
            if (info.category == kVstAudioEffectClass)
                return create (std::move (module), info.cid);

        throw Error (module->libraryPath() + " has no \"" kVstAudioEffectClass "\"");
    }

    std::unique_ptr<PluginInstance> PluginInstance::create (std::shared_ptr<Module> module, const ClassId& componentClass)
    {
        if (module == nullptr)
            throw Error ("no module");

        std::unique_ptr<PluginInstance> instance (new PluginInstance());
        // The instance shares ownership of the module, so the library stays loaded at least as
        // long as the objects created from it here.
        instance->module = std::move (module);

        try
        {
            instance->setUp (componentClass);
        }
        catch (...)
        {
            // The destructor calls tearDown again during unwinding; that second run finds cleared
            // flags and null pointers and does nothing.
            instance->tearDown();
            throw;
        }

        return instance;
    }

    PluginInstance::~PluginInstance()
    {
        // Runs before the members are destroyed, so the plug-in's objects are released while the
        // module member still holds the library.
        tearDown();
    }

    // Leaves the plug-in created, initialised and synchronised but inactive. Each flag is set
    // right after the step it stands for, so tearDown can be called after a failure at any point.
    void PluginInstance::setUp (const ClassId& componentClass)
    {
        auto* factory = module->factory();
        void* made = nullptr;

        check (factory->createInstance (reinterpret_cast<FIDString> (componentClass.data()), Vst::IComponent::iid, &made),
               "createInstance of the component " + toHex (componentClass));

        // Checked separately because a factory can report success and still leave the pointer
        // null.
        if (made == nullptr)
            throw Error ("createInstance of the component gave no object");

        comp = owned (static_cast<Vst::IComponent*> (made));
        audioProcessor = queryInterface<Vst::IAudioProcessor> (comp.get());

        if (audioProcessor == nullptr)
            throw Error ("the component offers no IAudioProcessor");

        check (comp->initialize (&host), "IComponent::initialize");
        // Not reached when initialize fails, so terminate is not called on a component that never
        // initialised.
        componentInitialised = true;

        // A single-object plug-in is its own controller; otherwise the component names it.
        editController = queryInterface<Vst::IEditController> (comp.get());

        if (editController == nullptr)
        {
            // This branch handles a controller that is a separate object. When one object plays
            // both parts, controllerInitialised stays false and terminate reaches it once, through
            // the component.
            TUID cid {};
            check (comp->getControllerClassId (cid), "IComponent::getControllerClassId");
            controllerCid = toClassId (cid);

            // Cleared because it still holds the component; otherwise a factory that succeeded
            // without writing a pointer would slip past the null check below.
            made = nullptr;
            check (factory->createInstance (cid, Vst::IEditController::iid, &made),
                   "createInstance of the controller " + toHex (controllerCid));

            if (made == nullptr)
                throw Error ("createInstance of the controller gave no object");

            editController = owned (static_cast<Vst::IEditController*> (made));
            check (editController->initialize (&host), "IEditController::initialize");
            controllerInitialised = true;

            componentConnection = queryInterface<Vst::IConnectionPoint> (comp.get());
            controllerConnection = queryInterface<Vst::IConnectionPoint> (editController.get());

            // The link is optional: if either side has no connection point, both run without one.
            if (componentConnection != nullptr && controllerConnection != nullptr)
            {
                check (componentConnection->connect (controllerConnection.get()), "IConnectionPoint::connect (component to controller)");
                // Set between the two calls, so that if the second connect fails, tearDown still
                // disconnects the first.
                connected = true;
                check (controllerConnection->connect (componentConnection.get()), "IConnectionPoint::connect (controller to component)");
            }
        }

        // The plug-in gets a plain pointer to a member of this instance, which is why tearDown
        // resets the handler to null before letting the controller go.
        check (editController->setComponentHandler (&handler), "IEditController::setComponentHandler");
        units = queryInterface<Vst::IUnitInfo> (editController.get());

        // The controller starts from the component's state, as hosts synchronise them.
        MemoryStream state;

        // Not passed to check, since a component without readable state can still run; the
        // controller then keeps its own defaults. The controller's answer is not examined either.
        if (comp->getState (&state) == kResultOk)
        {
            // getState leaves the position behind the last written byte, so without this the
            // controller would find nothing to read.
            state.rewind();
            editController->setComponentState (&state);
        }
    }

    // Undoes setUp in reverse: stop processing, disconnect, drop the handler, terminate the
    // controller and then the component, and release the pointers last. Results are ignored
    // because there is no way back from here.
    void PluginInstance::tearDown() noexcept
    {
        deactivate();

        if (connected)
        {
            componentConnection->disconnect (controllerConnection.get());
            controllerConnection->disconnect (componentConnection.get());
            connected = false;
        }

        if (editController != nullptr)
            editController->setComponentHandler (nullptr);

        if (controllerInitialised)
            editController->terminate();

        if (componentInitialised)
            comp->terminate();

        // Resetting flags and pointers is what makes a repeated call harmless.
        controllerInitialised = componentInitialised = false;
        componentConnection = controllerConnection = nullptr;
        units = nullptr;
        editController = nullptr;
        audioProcessor = nullptr;
        comp = nullptr;
    }

    //==============================================================================
    std::vector<BusInfo> PluginInstance::busInfos (Vst::MediaType type, Vst::BusDirection direction) const
    {
        std::vector<BusInfo> result;
        const auto count = comp->getBusCount (type, direction);

        for (int32 index = 0; index < count; ++index)
        {
            Vst::BusInfo info {};
            check (comp->getBusInfo (type, direction, index, info), "IComponent::getBusInfo (" + std::to_string (index) + ")");
            result.push_back ({ info.mediaType, info.direction, info.channelCount, toUtf8 (info.name), info.busType, info.flags });
        }

        return result;
    }

    // The lists are taken by value because the interface wants pointers to non-const elements. The
    // raw result is returned, since a refusal is a normal answer. Call it before activate, which
    // sizes the buffers from the arrangements in force at that time.
    tresult PluginInstance::setBusArrangements (std::vector<SpeakerArrangement> inputs, std::vector<SpeakerArrangement> outputs)
    {
        return audioProcessor->setBusArrangements (inputs.data(), (int32) inputs.size(), outputs.data(), (int32) outputs.size());
    }

    // Asks the plug-in instead of remembering what was requested, as it may have settled on
    // something else.
    std::vector<SpeakerArrangement> PluginInstance::busArrangements (Vst::BusDirection direction) const
    {
        std::vector<SpeakerArrangement> result;
        const auto count = comp->getBusCount (Vst::kAudio, direction);

        for (int32 index = 0; index < count; ++index)
        {
            SpeakerArrangement arrangement = 0;
            check (audioProcessor->getBusArrangement (direction, index, arrangement),
                   "IAudioProcessor::getBusArrangement (" + std::to_string (index) + ")");
            result.push_back (arrangement);
        }

        return result;
    }

    // The order follows the VST3 rules: sample size and setup are agreed and buses switched on
    // while the component is inactive, then setActive, then setProcessing. Calling it twice
    // without deactivate throws.
    void PluginInstance::activate (double sampleRate, int32 maxBlockSize)
    {
        if (active)
            throw Error ("activate: already active");

        check (audioProcessor->canProcessSampleSize (Vst::kSample32), "IAudioProcessor::canProcessSampleSize (32-bit)");

        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlockSize, sampleRate };
        check (audioProcessor->setupProcessing (setup), "IAudioProcessor::setupProcessing");

        // Only audio buses are switched on; event buses are left alone.
        for (auto direction : { Vst::kInput, Vst::kOutput })
            for (int32 index = 0; index < comp->getBusCount (Vst::kAudio, direction); ++index)
                check (comp->activateBus (Vst::kAudio, direction, index, true), "IComponent::activateBus");

        // Buffers for every bus, sized from the arrangements the plug-in settled on.
        const auto inputArrangements = busArrangements (Vst::kInput);
        const auto outputArrangements = busArrangements (Vst::kOutput);
        maxBlock = maxBlockSize;
        // Earlier buffers and pointer lists are thrown away, so a new activation can change the
        // block size or channel counts.
        scratch.clear();
        inputChannels.assign (inputArrangements.size(), {});
        outputChannels.assign (outputArrangements.size(), {});
        inputBuses.assign (inputArrangements.size(), {});
        outputBuses.assign (outputArrangements.size(), {});

        // For each channel it adds one zeroed buffer of maxBlock samples and a null placeholder.
        // The placeholders are filled once both directions are prepared.
        const auto prepare = [this] (const std::vector<SpeakerArrangement>& arrangements,
                                     std::vector<std::vector<float*>>& channels,
                                     std::vector<Vst::AudioBusBuffers>& buses)
        {
            for (size_t bus = 0; bus < arrangements.size(); ++bus)
            {
                for (int32 c = 0; c < channelCount (arrangements[bus]); ++c)
                {
                    scratch.emplace_back ((size_t) maxBlock, 0.0f);
                    channels[bus].push_back (nullptr);
                }

                buses[bus].numChannels = (int32) channels[bus].size();
            }
        };

        prepare (inputArrangements, inputChannels, inputBuses);
        prepare (outputArrangements, outputChannels, outputBuses);

        // Scratch storage is fixed now, so its channel pointers can be handed out.
        size_t next = 0;

        // Hands out one buffer per placeholder. With stereo in and out, scratch holds four
        // buffers: 0 and 1 go to the input bus, 2 and 3 to the output bus.
        for (auto* channels : { &inputChannels, &outputChannels })
            for (auto& bus : *channels)
                for (auto& channel : bus)
                    channel = scratch[next++].data();

        // Clearing the context puts the song position back to 0. The plug-in then sees a transport
        // playing at 120 BPM in 4/4.
        context = {};
        context.sampleRate = sampleRate;
        context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid | Vst::ProcessContext::kTimeSigValid;
        context.tempo = 120.0;
        context.timeSigNumerator = 4;
        context.timeSigDenominator = 4;

        check (comp->setActive (true), "IComponent::setActive (true)");
        // Set before setProcessing is tried, so that if it fails, deactivate still switches the
        // component off.
        active = true;

        // Hosts go on when setProcessing is not implemented: the call is optional for plug-ins.
        const auto processingResult = audioProcessor->setProcessing (true);

        if (processingResult != kResultOk && processingResult != kNotImplemented)
            throw Error ("IAudioProcessor::setProcessing (true): " + resultName (processingResult));

        processing = true;
    }

    // Stops processing before deactivating, the reverse of activate. With neither flag set it
    // makes no call, so tearDown can use it at any time.
    void PluginInstance::deactivate()
    {
        if (processing)
            audioProcessor->setProcessing (false);

        if (active)
            comp->setActive (false);

        processing = active = false;
    }

    // Runs one block through the plug-in. Inputs and outputs hold one pointer per channel of the
    // first bus, each with room for numSamples samples. A null inputChanges means that no
    // parameter changes in this block.
    tresult PluginInstance::process (int32 numSamples,
                                     const std::vector<float*>& inputs,
                                     const std::vector<float*>& outputs,
                                     Vst::IParameterChanges* inputChanges)
    {
        if (! active)
            throw Error ("process: the plug-in is not active");

        // The scratch buffers hold maxBlock samples and the plug-in was set up for that limit, so
        // a longer block would overrun them. Zero samples are accepted.
        if (numSamples < 0 || numSamples > maxBlock)
            throw Error ("process: " + std::to_string (numSamples) + " samples, more than the " + std::to_string (maxBlock) + " prepared");

        // Puts the caller's pointers into bus 0; further buses, such as a side chain, keep their
        // scratch buffers from activate. With no bus in a direction the given channels are
        // ignored.
        const auto bind = [] (const std::vector<float*>& given,
                                        std::vector<std::vector<float*>>& channels,
                                        std::vector<Vst::AudioBusBuffers>& buses)
        {
            for (size_t bus = 0; bus < buses.size(); ++bus)
            {
                auto& pointers = channels[bus];

                if (bus == 0)
                {
                    // The copy below writes into a list of fixed size, so the counts must match
                    // exactly.
                    if (given.size() != pointers.size())
                        throw Error ("process: " + std::to_string (given.size()) + " channels given for a bus of "
                                     + std::to_string (pointers.size()));

                    std::copy (given.begin(), given.end(), pointers.begin());
                }

                buses[bus].channelBuffers32 = pointers.data();
                // Cleared for each block, because the plug-in may have set flags on its outputs
                // last time and a set bit marks a channel as silent.
                buses[bus].silenceFlags = 0;
            }
        };

        bind (inputs, inputChannels, inputBuses);
        bind (outputs, outputChannels, outputBuses);
        // What the plug-in reports through outputChanges therefore belongs to the latest block
        // alone.
        outputChanges.clear();

        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numInputs = (int32) inputBuses.size();
        data.numOutputs = (int32) outputBuses.size();
        // A direction without buses is passed as a null pointer with a count of 0.
        data.inputs = inputBuses.empty() ? nullptr : inputBuses.data();
        data.outputs = outputBuses.empty() ? nullptr : outputBuses.data();
        data.inputParameterChanges = inputChanges;
        data.outputParameterChanges = &outputChanges;
        data.processContext = &context;

        const auto result = audioProcessor->process (data);
        // Both positions move on whatever the result was: after blocks of 512 and 488 samples they
        // stand at 1000.
        context.projectTimeSamples += numSamples;
        context.continousTimeSamples += numSamples;
        return result;
    }

    //==============================================================================
    std::vector<ParameterInfo> PluginInstance::parameterInfos() const
    {
        std::vector<ParameterInfo> result;
        const auto count = editController->getParameterCount();

        for (int32 index = 0; index < count; ++index)
        {
            Vst::ParameterInfo info {};
            check (editController->getParameterInfo (index, info), "IEditController::getParameterInfo (" + std::to_string (index) + ")");
            result.push_back ({ info.id, toUtf8 (info.title), toUtf8 (info.shortTitle), toUtf8 (info.units),
                                info.stepCount, info.defaultNormalizedValue, info.unitId, info.flags });
        }

        return result;
    }

    // The plug-in does the formatting, so the text may carry a unit or be a word. The normalised
    // value runs from 0 to 1.
    std::string PluginInstance::valueText (ParamID id, ParamValue normalised) const
    {
        Vst::String128 text {};
        check (editController->getParamStringByValue (id, normalised, text),
               "IEditController::getParamStringByValue (" + std::to_string (id) + ")");
        return toUtf8 (text);
    }

    ParamValue PluginInstance::normalisedValue (ParamID id) const
    {
        return editController->getParamNormalized (id);
    }

    // Changes the controller alone. For the audio to follow, the same value has to reach process
    // in its parameter changes.
    tresult PluginInstance::setNormalisedValue (ParamID id, ParamValue normalised)
    {
        return editController->setParamNormalized (id, normalised);
    }

    //==============================================================================
    std::vector<std::uint8_t> PluginInstance::getState() const
    {
        MemoryStream stream;
        check (comp->getState (&stream), "IComponent::getState");
        return stream.data();
    }

    // The controller gets the new state only after the component accepted it, so a rejected state
    // leaves the two in agreement.
    tresult PluginInstance::setState (const std::vector<std::uint8_t>& state)
    {
        MemoryStream stream (state);
        const auto result = comp->setState (&stream);

        if (result == kResultOk)
        {
            // A second stream is needed because the component has already moved the position of
            // the first while reading.
            MemoryStream forController (state);
            editController->setComponentState (&forController);
        }

        return result;
    }

    // The controller's own state, separate from the component state that getState returns.
    std::vector<std::uint8_t> PluginInstance::getControllerState() const
    {
        MemoryStream stream;
        check (editController->getState (&stream), "IEditController::getState");
        return stream.data();
    }

    tresult PluginInstance::setControllerState (const std::vector<std::uint8_t>& state)
    {
        MemoryStream stream (state);
        return editController->setState (&stream);
    }

    std::unique_ptr<View> PluginInstance::createView()
    {
        auto* view = editController->createView (Vst::ViewType::kEditor);

        if (view == nullptr)
            throw Error ("IEditController::createView (\"editor\") gave no view");

        // createView hands over a reference, which owned takes on without adding another.
        return std::make_unique<View> (owned (view));
    }
}
