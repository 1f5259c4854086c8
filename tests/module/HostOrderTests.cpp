/*
 * Checks what the plug-in does when a host calls it in the wrong order or hands it broken data.
 * Blocks sent while inactive, or with impossible sizes or pointers, must be refused with
 * kNotInitialized, after which the instance must play as if it had never seen them. The yardstick
 * is nearly always freshOutput(), which runs the same input through a new, properly activated
 * instance, and sameAudio(), which accepts no difference at all. RawBlock builds the process data
 * by hand so that a test can spoil single fields and then see which output samples were written.
 * Later tests cover parameter points that are no number, and index or null arguments to the
 * component's unit interface.
 */
#include "ModuleTestSupport.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Steinberg;
using namespace moduletest;
namespace Arr = Steinberg::Vst::SpeakerArr;

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int32 maxBlock = 64;

    // Guards the comparisons: two silent signals are equal as well, so a test that only compared
    // them would pass on a plug-in that plays nothing. One sample above 0.001 in any channel is
    // enough.
    bool isAudible (const Channels& signal)
    {
        for (const auto& channel : signal)
            for (auto sample : channel)
                if (std::abs (sample) > 1.0e-3f)
                    return true;

        return false;
    }

    // The same samples, bit for bit; on a difference, where the first one is.
    ::testing::AssertionResult sameAudio (const std::vector<Channels>& actual, const std::vector<Channels>& expected)
    {
        if (actual.size() != expected.size())
            return ::testing::AssertionFailure() << actual.size() << " blocks, expected " << expected.size();

        for (size_t b = 0; b < actual.size(); ++b)
        {
            if (actual[b].size() != expected[b].size())
                return ::testing::AssertionFailure() << "block " << b << " has " << actual[b].size() << " channels";

            // Whole channels are compared first and samples are searched only in a channel that
            // differs. A NaN never equals itself, so a NaN in either signal counts as a
            // difference, and the negated == in the inner loop finds its position.
            for (size_t c = 0; c < actual[b].size(); ++c)
                if (actual[b][c] != expected[b][c])
                    for (size_t i = 0; i < actual[b][c].size(); ++i)
                        if (! (actual[b][c][i] == expected[b][c][i]))
                            return ::testing::AssertionFailure() << "block " << b << ", channel " << c << ", sample " << i << ": "
                                                                 << actual[b][c][i] << ", expected " << expected[b][c][i];
        }

        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult sameAudio (const Channels& actual, const Channels& expected)
    {
        // Wrapped as one block each, so a difference is reported as lying in block 0.
        return sameAudio (std::vector<Channels> { actual }, std::vector<Channels> { expected });
    }

    // What a plug-in set up and activated in the proper order makes of its first blocks.
    std::vector<Channels> freshOutput (const std::vector<Channels>& inputs,
                                       const std::vector<vst3host::ParameterChanges*>& changes = {})
    {
        // The first input decides between mono and stereo, so inputs must hold at least one block
        // with the channel count of all the others. The list of changes may be shorter than the
        // inputs: with three inputs and { nullptr, &valid }, the second block gets the change and
        // the other two get none.
        auto instance = activeInstance ((int) inputs[0].size(), sampleRate, maxBlock);
        std::vector<Channels> outputs;

        for (size_t b = 0; b < inputs.size(); ++b)
            outputs.push_back (processThrough (*instance, inputs[b], b < changes.size() ? changes[b] : nullptr));

        return outputs;
    }

    //==============================================================================
    // One input and one output bus built by hand, as a host hands them over whatever it called
    // before. Every channel lies between guard samples that the plug-in must not touch, and
    // output samples start as a value that no processing writes.
    class RawBlock
    {
    public:
        // Guard length in samples, on each side of a channel. A block of 64 samples is stored as
        // 64 + 64 + 64 = 192 floats, and the plug-in gets a pointer to the 65th.
        static constexpr size_t guard = 64;
        // Exactly representable as a float, so the checks can compare with ==.
        static constexpr float untouched = 1234.5f;

        // Members are initialised in the order of their declaration, so length must stay declared
        // before outputStorage, whose size is computed from it. The bus structures point into this
        // object's own vectors, so a block has to be used where it was built: a copy would still
        // point at the buffers of the original.
        RawBlock (int numChannels, int32 numSamples)
            : length ((size_t) numSamples),
              inputs (tones (numChannels, numSamples)),
              outputStorage ((size_t) numChannels, std::vector<float> (length + 2 * guard, untouched))
        {
            for (size_t c = 0; c < (size_t) numChannels; ++c)
            {
                inputPointers.push_back (inputs[c].data());
                outputPointers.push_back (outputStorage[c].data() + guard);
            }

            inputBus.numChannels = outputBus.numChannels = numChannels;
            inputBus.channelBuffers32 = inputPointers.data();
            outputBus.channelBuffers32 = outputPointers.data();

            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = numSamples;
            data.numInputs = data.numOutputs = 1;
            data.inputs = &inputBus;
            data.outputs = &outputBus;
        }

        // Open to the tests, which overwrite single fields after construction to make a block that
        // the plug-in must refuse.
        Vst::ProcessData data;
        Vst::AudioBusBuffers inputBus, outputBus;

        /** Every output sample of the block is 0 and flagged silent; nothing else was written. */
        void expectSilenced() const
        {
            // Channels are counted from the storage and not from the bus, because the bus fields
            // are what a test may have spoilt.
            for (size_t c = 0; c < outputStorage.size(); ++c)
            {
                SCOPED_TRACE ("channel " + std::to_string (c));
                const auto& channel = outputStorage[c];
                EXPECT_TRUE (std::all_of (channel.begin() + guard, channel.begin() + (long) (guard + length),
                                          [] (float x) { return x == 0.0f; }));
                // One bit per channel, the lowest for channel 0: a silent stereo block needs the
                // masks 1 and 2 both set.
                EXPECT_NE (outputBus.silenceFlags & (std::uint64_t { 1 } << c), 0u);
            }

            expectGuardsIntact();
        }

        // Stricter than the guard check: the block's own samples must still hold the start value
        // too, and no silence flag may be set. This is for blocks whose output the plug-in has no
        // sound way to address.
        void expectOutputsUntouched() const
        {
            for (const auto& channel : outputStorage)
                EXPECT_TRUE (std::all_of (channel.begin(), channel.end(), [] (float x) { return x == untouched; }));

            EXPECT_EQ (outputBus.silenceFlags, 0u);
        }

        void expectGuardsIntact() const
        {
            for (const auto& channel : outputStorage)
            {
                EXPECT_TRUE (std::all_of (channel.begin(), channel.begin() + guard, [] (float x) { return x == untouched; }));
                EXPECT_TRUE (std::all_of (channel.end() - guard, channel.end(), [] (float x) { return x == untouched; }));
            }
        }

    private:
        size_t length;
        Channels inputs, outputStorage;
        std::vector<float*> inputPointers, outputPointers;
    };

    // Callers keep the result in a local variable because setupProcessing() takes its argument by
    // non-const reference, to which a temporary cannot bind.
    Vst::ProcessSetup setupFor (int32 maxSamplesPerBlock)
    {
        return { Vst::kRealtime, Vst::kSample32, maxSamplesPerBlock, sampleRate };
    }
}

//==============================================================================
class ProcessOutOfOrder : public InstanceTest
{
protected:
    // A stereo block now is refused with silence; activated in the proper order, the plug-in
    // then plays as one that never saw it.
    void expectRefusedUntilActivated()
    {
        // The caller leaves the instance set up but not active. The refusal is checked first, then
        // activation and one block of audio show that the refused call left nothing behind in the
        // instance.
        RawBlock block (2, maxBlock);
        EXPECT_EQ (instance->processor()->process (block.data), kNotInitialized);
        block.expectSilenced();

        instance->activate (sampleRate, maxBlock);
        const auto input = tones (2, maxBlock, 100.0);
        EXPECT_TRUE (sameAudio (processThrough (*instance, input), freshOutput ({ input })[0]));
    }
};

// Only setupProcessing() has been called here, so the plug-in knows the block size but has not
// been activated.
TEST_F (ProcessOutOfOrder, BeforeSetActiveIsRefusedWithSilenceAndTheProperOrderStillWorks)
{
    auto setup = setupFor (maxBlock);
    ASSERT_EQ (instance->processor()->setupProcessing (setup), kResultOk);
    expectRefusedUntilActivated();
}

// The instance has already played in mono, so whatever it prepared then was for one channel. The
// two-channel block comes after the new arrangement but before the next activation, when that
// earlier preparation no longer fits.
TEST_F (ProcessOutOfOrder, AfterDeactivatingAndANewArrangementIsRefusedWithSilence)
{
    ASSERT_EQ (instance->setBusArrangements ({ Arr::kMono }, { Arr::kMono }), kResultOk);
    instance->activate (sampleRate, maxBlock);
    processThrough (*instance, tones (1, maxBlock));
    instance->deactivate();
    ASSERT_EQ (instance->setBusArrangements ({ Arr::kStereo }, { Arr::kStereo }), kResultOk);
    expectRefusedUntilActivated();
}

// A block the plug-in did not set up for writes no guess of the host's buffers: 64-bit data
// from a host that set up 32 bits may hold either size of sample.
TEST_F (ProcessOutOfOrder, SixtyFourBitDataWhileInactiveIsRefusedAndLeftAlone)
{
    auto setup = setupFor (maxBlock);
    ASSERT_EQ (instance->processor()->setupProcessing (setup), kResultOk);

    RawBlock block (2, maxBlock);
    // Only the declared sample size changes; the buffers still hold floats. Were the plug-in to
    // write 64 doubles per channel, they would take 512 bytes: the block's 256 and the 256 of the
    // guard behind it. The write would stay inside the storage and be seen by the check.
    block.data.symbolicSampleSize = Vst::kSample64;
    EXPECT_EQ (instance->processor()->process (block.data), kNotInitialized);
    block.expectOutputsUntouched();
}

// A refused block still hands its parameter changes on, as a parameter flush does, so the
// first processed block is the one a host that sent them there gets.
TEST_F (ProcessOutOfOrder, ParameterChangesOfARefusedBlockReachTheParameters)
{
    // The change travels only with the refused block. The block after activation carries none, so
    // a cutoff of 0.3 can be heard there only if the refused call passed it on.
    const auto cutoff = vst3ParameterId ("cutoff");
    vst3host::ParameterChanges changes;
    changes.add (cutoff, 0, 0.3);

    auto setup = setupFor (maxBlock);
    ASSERT_EQ (instance->processor()->setupProcessing (setup), kResultOk);
    RawBlock block (2, maxBlock);
    block.data.inputParameterChanges = &changes;
    EXPECT_EQ (instance->processor()->process (block.data), kNotInitialized);

    instance->activate (sampleRate, maxBlock);
    const auto input = tones (2, maxBlock, 100.0);
    const auto output = processThrough (*instance, input);
    EXPECT_TRUE (sameAudio (output, freshOutput ({ input }, { &changes })[0]));
    // Shows that the cutoff change is audible in this input. Without this, the comparison above
    // would also hold if the change had been dropped on both sides.
    EXPECT_FALSE (sameAudio (output, freshOutput ({ input })[0]));
}

//==============================================================================
class UnsafeBlockWhileActive : public ModuleTest
{
protected:
    // One way to break a block: numSamples is the count that the block claims, spoil damages
    // further fields, and silenced tells whether the outputs must come back as zeros or stay as
    // they were.
    struct Case
    {
        const char* what;
        int32 numSamples;
        std::function<void (RawBlock&)> spoil;
        bool silenced;
    };

    static void expectRefusedAndHarmless (const Case& c)
    {
        SCOPED_TRACE (c.what);
        auto instance = activeInstance (2, sampleRate, maxBlock);
        // A negative count cannot size the buffers, since it would turn into a huge size_t, so
        // those cases get storage for maxBlock samples and only claim the negative number. Counts
        // that are too large get real storage of that size: for 4 * maxBlock, all 256 samples must
        // come back silent.
        RawBlock block (2, c.numSamples < 0 ? maxBlock : c.numSamples);
        block.data.numSamples = c.numSamples;
        c.spoil (block);

        EXPECT_EQ (instance->processor()->process (block.data), kNotInitialized);

        if (c.silenced)
            block.expectSilenced();
        else
            block.expectOutputsUntouched();

        // Nothing of the refused block reached the chain.
        const auto input = tones (2, maxBlock, 100.0);
        // The same instance goes on playing without being activated again, so a state change made
        // by the refused block would show up here.
        EXPECT_TRUE (sameAudio (processThrough (*instance, input), freshOutput ({ input })[0]));
    }
};

TEST_F (UnsafeBlockWhileActive, IsRefusedWithSilenceAndLeavesTheChainAsItWas)
{
    const auto nothing = [] (RawBlock&) {};

    // Silence is expected where the output side is still fully described, as with a bad input bus
    // or too many samples. Where the sample count, the output buses or their channel count make no
    // sense, there is no telling what to clear, and the output must stay untouched.
    const Case cases[] {
        { "more samples than set up",          4 * maxBlock, nothing, true },
        { "one sample more than set up",       maxBlock + 1, nothing, true },
        { "a negative sample count",           -1,           nothing, false },
        { "a negative input bus count",        maxBlock,     [] (RawBlock& b) { b.data.numInputs = -1; }, true },
        { "a negative output bus count",       maxBlock,     [] (RawBlock& b) { b.data.numOutputs = -1; }, false },
        { "no input buses behind the count",   maxBlock,     [] (RawBlock& b) { b.data.inputs = nullptr; }, true },
        { "no output buses behind the count",  maxBlock,     [] (RawBlock& b) { b.data.outputs = nullptr; }, false },
        { "a negative input channel count",    maxBlock,     [] (RawBlock& b) { b.inputBus.numChannels = -2; }, true },
        { "a negative output channel count",   maxBlock,     [] (RawBlock& b) { b.outputBus.numChannels = -2; }, false },
    };

    for (const auto& c : cases)
        expectRefusedAndHarmless (c);
}

// The limit is that of the latest setup, not the largest one seen: after 64 and then 32 samples, a
// block of 64 is refused although this instance once accepted that size.
TEST_F (UnsafeBlockWhileActive, AFullBlockAfterASetupForLessIsRefused)
{
    auto instance = activeInstance (2, sampleRate, maxBlock);
    instance->deactivate();
    auto smaller = setupFor (maxBlock / 2);
    ASSERT_EQ (instance->processor()->setupProcessing (smaller), kResultOk);
    // Activated directly on the component because instance->activate() takes a block size of its
    // own, while this test needs the smaller setup to stay in force.
    ASSERT_EQ (instance->component()->setActive (true), kResultOk);

    RawBlock block (2, maxBlock);
    EXPECT_EQ (instance->processor()->process (block.data), kNotInitialized);
    block.expectSilenced();
    EXPECT_EQ (instance->component()->setActive (false), kResultOk);
}

//==============================================================================
// A point that is no number is skipped; the queue's other points, and the other queues, apply
// as they would without it. Every parameter, the shell's bypass among them, is tried.
class NanParameterPoint : public ModuleTest {};

TEST_F (NanParameterPoint, NeverReachesAParameterAndLaterValuesApplyAsOnAFreshInstance)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // The starts 0, 64 and 128 are multiples of the block length, so the three blocks form one
    // unbroken tone and a jump in the output cannot come from the input.
    const std::vector<Channels> inputs { tones (2, maxBlock, 0.0), tones (2, maxBlock, 64.0), tones (2, maxBlock, 128.0) };
    const auto parameters = vst3host::PluginInstance::create (module())->parameterInfos();
    ASSERT_FALSE (parameters.empty());

    for (const auto& parameter : parameters)
    {
        SCOPED_TRACE (parameter.title);

        // The first block carries only the NaN, the second a valid 0.5 for the same parameter, the
        // third nothing. A NaN that got into the parameter or into the filter state behind it
        // would still be heard in the later blocks.
        vst3host::ParameterChanges noNumber, valid;
        noNumber.add (parameter.id, 0, nan);
        valid.add (parameter.id, 0, 0.5);

        auto instance = activeInstance (2, sampleRate, maxBlock);
        std::vector<Channels> outputs;
        outputs.push_back (processThrough (*instance, inputs[0], &noNumber));
        outputs.push_back (processThrough (*instance, inputs[1], &valid));
        outputs.push_back (processThrough (*instance, inputs[2]));

        // The fresh instance gets no change in its first block, where the other one got the NaN,
        // so equality means that the NaN had no effect at all.
        const auto expected = freshOutput (inputs, { nullptr, &valid });
        EXPECT_TRUE (sameAudio (outputs, expected));
        EXPECT_TRUE (allFinite (outputs[2]));
        EXPECT_TRUE (isAudible (expected[2]));
    }
}

TEST_F (NanParameterPoint, OnlyThePointIsSkipped)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto infinity = std::numeric_limits<double>::infinity();
    const auto cutoff = vst3ParameterId ("cutoff");
    const auto mix = vst3ParameterId ("mix");

    struct Case
    {
        const char* what;
        // Pairs of sample offset and value for the cutoff. The first list is sent to the plug-in,
        // and the second is the list without bad points that must sound the same.
        std::vector<std::pair<int32, double>> points, samePointsAs;
    };

    // The last point of a queue is the value for the block; values beyond [0, 1] clamp.
    const Case cases[] {
        { "after a value",        { { 0, 0.3 }, { 32, nan } },           { { 0, 0.3 } } },
        { "before a value",       { { 0, nan }, { 10, 0.3 } },           { { 10, 0.3 } } },
        { "between values",       { { 0, 0.8 }, { 5, nan }, { 9, 0.3 } }, { { 0, 0.8 }, { 9, 0.3 } } },
        { "every point",          { { 0, nan }, { 5, nan } },            {} },
        { "infinity clamps",      { { 0, infinity } },                   { { 0, 1.0 } } },
        { "below zero clamps",    { { 0, -infinity } },                  { { 0, 0.0 } } },
    };

    const auto input = tones (2, maxBlock, 0.0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        vst3host::ParameterChanges given, expected;
        // A second queue with a valid value goes into both sets, which shows that a bad point in
        // the cutoff queue does not cost the mix its change.
        given.add (mix, 0, 0.75);
        expected.add (mix, 0, 0.75);

        for (const auto& [offset, value] : c.points)
            given.add (cutoff, offset, value);

        // For "every point" this list is empty, so the expected set has no cutoff queue at all: a
        // queue of nothing but NaN must act as if it had not been sent. For "after a value", the
        // NaN comes last, yet the 0.3 from offset 0 must remain the block's value.
        for (const auto& [offset, value] : c.samePointsAs)
            expected.add (cutoff, offset, value);

        auto instance = activeInstance (2, sampleRate, maxBlock);
        const auto output = processThrough (*instance, input, &given);
        EXPECT_TRUE (sameAudio (output, freshOutput ({ input }, { &expected })[0]));
        EXPECT_TRUE (isAudible (output));
    }
}

TEST_F (NanParameterPoint, IsSkippedInAParameterFlushToo)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    vst3host::ParameterChanges noNumber;
    noNumber.add (vst3ParameterId ("cutoff"), 0, nan);

    auto instance = activeInstance (2, sampleRate, maxBlock);
    // A default ProcessData has no buses and no samples, which is how a host sends parameters
    // without audio. Such a call succeeds, unlike a refused block, so the NaN has to be filtered
    // on this path as well.
    Vst::ProcessData flush;
    flush.inputParameterChanges = &noNumber;
    EXPECT_EQ (instance->processor()->process (flush), kResultOk);

    const auto input = tones (2, maxBlock, 0.0);
    EXPECT_TRUE (sameAudio (processThrough (*instance, input), freshOutput ({ input })[0]));
}

//==============================================================================
class ComponentIndexCalls : public InstanceTest
{
protected:
    // Null if the component does not offer the interface, so each test asserts on it before use.
    vst3host::Ptr<Vst::IUnitInfo> units() const    { return vst3host::queryInterface<Vst::IUnitInfo> (instance->component()); }
};

TEST_F (ComponentIndexCalls, UnitIndicesBelowZeroAreRefused)
{
    auto unitInfo = units();
    ASSERT_NE (unitInfo, nullptr);

    // The two ends of the negative range: the value next to the valid index 0, and the smallest
    // one.
    for (const int32 index : { -1, std::numeric_limits<int32>::min() })
    {
        SCOPED_TRACE (index);
        Vst::UnitInfo info {};
        EXPECT_EQ (unitInfo->getUnitInfo (index, info), kResultFalse);
    }

    // The valid index still works, so the refusals above come from the index and not from a call
    // that always fails.
    Vst::UnitInfo root {};
    EXPECT_EQ (unitInfo->getUnitInfo (0, root), kResultOk);
    EXPECT_EQ (root.id, Vst::kRootUnitId);
}

TEST_F (ComponentIndexCalls, AProgramNameIntoNoTextIsAnInvalidArgument)
{
    auto unitInfo = units();
    ASSERT_NE (unitInfo, nullptr);
    Vst::ProgramListInfo list {};
    ASSERT_EQ (unitInfo->getProgramListInfo (0, list), kResultOk);

    EXPECT_EQ (unitInfo->getProgramName (list.id, 0, nullptr), kInvalidArgument);

    // The same list and program with a real buffer succeed, so the null text alone caused the
    // error.
    Vst::String128 name { 'x', 0 };
    EXPECT_EQ (unitInfo->getProgramName (list.id, 0, name), kResultOk);
}

TEST_F (ComponentIndexCalls, EveryInterfaceOfTheAudioModuleIsTheGuardedObject)
{
    // An interface answered by JUCE's object instead would let the host around the guards.
    auto* component = instance->component();

    // The smart pointers are temporaries that live until the end of the whole call, so the raw
    // pointers taken from them are still held while they are compared.
    expectTheSameObject (component, {
        vst3host::queryInterface<IPluginBase> (component).get(),
        vst3host::queryInterface<Vst::IAudioProcessor> (component).get(),
        vst3host::queryInterface<Vst::IUnitInfo> (component).get(),
        vst3host::queryInterface<Vst::IConnectionPoint> (component).get(),
        vst3host::queryInterface<Vst::IProcessContextRequirements> (component).get(),
    });
}
