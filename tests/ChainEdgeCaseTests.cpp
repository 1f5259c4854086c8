/*
 * Drives VostrelProcessor through its parameters and processBlock, and compares the output with
 * models built here or in the shared test support. The early tests work out which 8-bit code each
 * sample should be held at and run those values through ReferenceFilter. The later ones make the
 * gate, follower and envelope visible through the filter sweep, often by comparing two runs that
 * differ in one setting. Most comparisons are exact float equality, so the expected values repeat
 * the arithmetic step by step. Filters and processors carry state, so samples must be fed in
 * stream order, without gaps.
 */
#include "ChainTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>

using namespace processortest;
using namespace chaintest;
using FilterType = juce::dsp::StateVariableTPTFilterType;

namespace
{
    constexpr double testRate = 48000.0;
    constexpr float testCutoff = 5000.0f;
    const float infinity = std::numeric_limits<float>::infinity();
    const float notANumber = std::numeric_limits<float>::quiet_NaN();

    // A processor whose wet path shows the held values plainly: no drive, no sweep, wet only, 0 dB.
    std::unique_ptr<VostrelProcessor> makeTransparent (int channels, double rate = testRate)
    {
        // Mix, output gain, filter type and hold period are left at their defaults, so the tests
        // built on this depend on those defaults being wet only, 0 dB, lowpass and a period of 1.
        auto p = std::make_unique<VostrelProcessor>();
        prepare (*p, rate, channels, 512);
        setParameter (*p, ParamIDs::drive, 0.0f);
        setParameter (*p, ParamIDs::envAmt, 0.0f);
        setParameter (*p, ParamIDs::cutoff, testCutoff);
        return p;
    }

    // Runs `input` through the processor and checks every sample whose input is finite against
    // the reference filter fed with the expected held values (one vector per channel).
    void expectHeldValues (VostrelProcessor& processor, const juce::AudioBuffer<float>& input,
                           const std::vector<std::vector<float>>& held, const std::vector<int>& blockSizes,
                           double rate = testRate)
    {
        // Processing is in place, so a copy is processed and the untouched input stays available
        // as the dry signal.
        auto output = input;
        processInBlocks (processor, output, blockSizes);

        // Cutoff and resonance are read back from the processor rather than taken from constants,
        // so a value altered by the parameter's conversion is the same on both sides of the exact
        // comparison.
        ReferenceFilter reference (rate, input.getNumChannels(), rawValue (processor, ParamIDs::cutoff),
                                   FilterType::lowpass, rawValue (processor, ParamIDs::reso));

        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            for (int ch = 0; ch < input.getNumChannels(); ++ch)
            {
                // The reference filter must be stepped for each sample, including those whose
                // check is skipped below. Otherwise its state would fall behind the processor's
                // and later samples would differ.
                const float wet = reference (ch, held[(size_t) ch][(size_t) i]);
                const float x = input.getSample (ch, i);

                // Infinity or NaN times the dry share of 0 is NaN, so such a sample's output says
                // nothing about the wet path. The samples that follow still show the held value.
                if (std::isfinite (x))
                {
                    // The factors of 1 and 0 spell out mix and output gain in the form wet * mix +
                    // dry * (1 - mix), times gain.
                    ASSERT_EQ (output.getSample (ch, i), (wet * 1.0f + x * 0.0f) * 1.0f) << "channel " << ch << ", sample " << i;
                }
            }
        }
    }

    //==============================================================================
    struct CodeCase
    {
        const char* what;
        float input;
        float driveDb;
        // The 8-bit code, 0 to 255, that the input should become after drive, clamping and
        // rounding.
        int expectedCode;
    };

    class MangleCode : public testing::TestWithParam<CodeCase> {};

    // The tie inputs give u exactly on a half: 126.5 rounds down to 126, 129.5 up to 130.
    const float tieDown = -0x1.0101p-7f;
    // This is the float nearest 4/255, so u is 127.5 + 2 = 129.5. Likewise tieDown is about -2/255
    // and gives 127.5 - 1 = 126.5.
    const float tieUp = 0x1.0101p-6f;
}

TEST_P (MangleCode, CapturedInputBecomesTheCodeOfTheRule)
{
    const auto& c = GetParam();

    // Checks the premise of the two tie cases in float arithmetic. If u missed the half by one
    // step, the case would pass under ordinary rounding and prove nothing about ties. The exact
    // comparison works because c.input is a copy of the same constant.
    if (c.input == tieDown || c.input == tieUp)
    {
        const float u = (c.input * 0.5f + 0.5f) * 255.0f;
        ASSERT_EQ (u - std::floor (u), 0.5f);
    }

    auto processor = makeTransparent (1);
    setParameter (*processor, ParamIDs::drive, c.driveDb);
    // A period of 4 puts captures at samples 0, 4, 8 and 12. The first takes the case's value and
    // the others take silence.
    setParameter (*processor, ParamIDs::rate, 4.0f);

    // The value is captured at sample 0 and held for three more samples of silence, which show
    // it through the filter even when the dry path of sample 0 is not a number.
    juce::AudioBuffer<float> input (1, 16);
    input.clear();
    input.setSample (0, 0, c.input);

    // Silence gives u = 127.5, which rounds to the even code 128, so the held value after the
    // first four samples is code 128 and not zero.
    std::vector<float> held (16, valueOfCode (128));
    std::fill (held.begin(), held.begin() + 4, valueOfCode (c.expectedCode));

    // Blocks of 3 do not line up with the hold period of 4, so the captured value also has to
    // survive a block boundary.
    expectHeldValues (*processor, input, { held }, { 3 });
}

// The code is u = (x * 0.5 + 0.5) * 255 rounded to nearest, with x clamped to -1..1 after drive.
// For 0.5, u is 191.25 and gives 191; for -0.5, u is 63.75 and gives 64. The largest float with 36
// dB of drive overflows to infinity, which must clamp to 255 like any large value. The names
// become part of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P (Chain, MangleCode, testing::Values (
    CodeCase { "PlusHalf",               0.5f,       0.0f, 191 },
    CodeCase { "MinusHalf",             -0.5f,       0.0f,  64 },
    CodeCase { "SilenceIsCode128",       0.0f,       0.0f, 128 },
    CodeCase { "TieRoundsDownToEven",    tieDown,    0.0f, 126 },
    CodeCase { "TieRoundsUpToEven",      tieUp,      0.0f, 130 },
    CodeCase { "PlusOne",                1.0f,       0.0f, 255 },
    CodeCase { "MinusOne",              -1.0f,       0.0f,   0 },
    CodeCase { "AboveOneClamps",         1.5f,       0.0f, 255 },
    CodeCase { "BelowMinusOneClamps",   -7.0f,       0.0f,   0 },
    CodeCase { "DriveSixDb",             0.05f,      6.0f, 140 },   // 0.05 x 1.99526 -> u = 140.22
    CodeCase { "DriveClampsAtTop",       0.2f,      36.0f, 255 },
    CodeCase { "DriveToInfinityClamps",  std::numeric_limits<float>::max(), 36.0f, 255 },
    CodeCase { "PlusInfinityClamps",     infinity,        0.0f, 255 },
    CodeCase { "MinusInfinityClamps",   -infinity,        0.0f,   0 },
    CodeCase { "NotANumberIsSilence",    notANumber,        0.0f, 128 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.what); });

//==============================================================================
namespace
{
    struct BitCase
    {
        const char* what;
        float input;
        BitModes modes;
        // The left channel's code after rounding and then applying the bit modes.
        int expectedCode;
    };

    class BitModesOfTheCode : public testing::TestWithParam<BitCase> {};

    // The list runs from bit 1, worth 1, to bit 8, worth 128. Inverting the last entry therefore
    // turns the silence code 128 into 0, while inverting the first turns it into 129.
    constexpr BitModes allOn { on, on, on, on, on, on, on, on };
    constexpr BitModes allMute { mute, mute, mute, mute, mute, mute, mute, mute };
    constexpr BitModes allInvert { invert, invert, invert, invert, invert, invert, invert, invert };
    constexpr BitModes bit8Invert { on, on, on, on, on, on, on, invert };
    constexpr BitModes bit8Mute { on, on, on, on, on, on, on, mute };
    constexpr BitModes bit1Invert { invert, on, on, on, on, on, on, on };
    constexpr BitModes bit7Invert { on, on, on, on, on, on, invert, on };
    // Exercises both operations in one code: 191 with bit 1 cleared is 190, and flipping bit 2,
    // worth 2, gives 188.
    constexpr BitModes bit1MuteBit2Invert { mute, invert, on, on, on, on, on, on };
}

TEST_P (BitModesOfTheCode, MuteClearsAndInvertFlipsEachBit)
{
    const auto& c = GetParam();

    auto processor = makeTransparent (2);
    setBitModes (*processor, c.modes);
    setParameter (*processor, ParamIDs::rate, 2.0f);

    // Left carries the case; right stays silent, with its own bit-mode result.
    juce::AudioBuffer<float> input (2, 8);
    input.clear();
    input.setSample (0, 0, c.input);

    // Bit modes act on silent captures too, so the resting value depends on the case. With all
    // bits inverted, 128 becomes 127.
    const float silence = valueOfCode (applyBitModes (128, c.modes));
    std::vector<float> left (8, silence), right (8, silence);
    // With a hold period of 2, the capture at sample 0 covers samples 0 and 1. For the NaN cases
    // sample 0 is not compared, so sample 1 is the one that shows the code.
    left[0] = left[1] = valueOfCode (c.expectedCode);

    expectHeldValues (*processor, input, { left, right }, { 8 });
}

// Expected codes follow from 191 for 0.5, 64 for -0.5 and 128 for silence or NaN. Muting bit 8 of
// 191 leaves 63, inverting all its bits gives 255 - 191 = 64, and inverting bit 8 of 64 gives 192.
INSTANTIATE_TEST_SUITE_P (Chain, BitModesOfTheCode, testing::Values (
    BitCase { "SilenceAllOn",             0.0f, allOn,              128 },
    BitCase { "SilenceAllMute",           0.0f, allMute,              0 },
    BitCase { "SilenceBit8Invert",        0.0f, bit8Invert,           0 },
    BitCase { "SilenceAllInvert",         0.0f, allInvert,          127 },
    BitCase { "SilenceBit1Invert",        0.0f, bit1Invert,         129 },
    BitCase { "SilenceBit7Invert",        0.0f, bit7Invert,         192 },
    BitCase { "PlusHalfBit8Mute",         0.5f, bit8Mute,            63 },
    BitCase { "PlusHalfAllInvert",        0.5f, allInvert,           64 },
    BitCase { "PlusHalfAllMute",          0.5f, allMute,              0 },
    BitCase { "PlusHalfBit1MuteBit2Inv",  0.5f, bit1MuteBit2Invert, 188 },
    BitCase { "MinusHalfBit8Invert",     -0.5f, bit8Invert,         192 },
    BitCase { "NotANumberAllInvert",      notANumber,  allInvert,          127 },
    BitCase { "NotANumberBit8Invert",     notANumber,  bit8Invert,           0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.what); });

//==============================================================================
namespace
{
    struct SilenceCase
    {
        const char* what;
        float type;
        float outDb;
        // True where the filter type lets a constant value through, so the output settles at the
        // offset and not at zero.
        bool passesOffset;
    };

    class SilenceOffset : public testing::TestWithParam<SilenceCase> {};
}

// Silence is code 128, +1/255: the lowpass passes that offset, bandpass and highpass remove it.
TEST_P (SilenceOffset, SettlesAtTheHeldOffsetTimesOutputGainOrAtZero)
{
    const auto& c = GetParam();

    // Drive and sweep can stay at their defaults here: zero times any gain is still zero, and a
    // silent input does not open the gate.
    VostrelProcessor processor;
    prepare (processor, testRate, 2, 512);
    setParameter (processor, ParamIDs::type, c.type);
    setParameter (processor, ParamIDs::out, c.outDb);

    // One second of silence gives the filter time to settle, since only the last sample is
    // compared.
    juce::AudioBuffer<float> signal (2, (int) testRate);
    signal.clear();
    processInBlocks (processor, signal, { 512 });

    // The offset is 128 / 255 * 2 - 1 = 1/255, about 0.0039. At +12 dB it is multiplied by about
    // 3.98 and settles near 0.0156.
    const float expected = c.passesOffset ? valueOfCode (128) * gainFromDecibels (rawValue (processor, ParamIDs::out)) : 0.0f;

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_NEAR (signal.getSample (ch, signal.getNumSamples() - 1), expected, 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Chain, SilenceOffset, testing::Values (
    SilenceCase { "Lowpass",           0.0f,  0.0f, true },
    SilenceCase { "LowpassPlus12Db",   0.0f, 12.0f, true },
    SilenceCase { "LowpassMinus24Db",  0.0f, -24.0f, true },
    SilenceCase { "Bandpass",          1.0f,  0.0f, false },
    SilenceCase { "Highpass",          2.0f, 12.0f, false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.what); });

//==============================================================================
namespace
{
    // Every sample its own code, different on each channel, so each capture is visible.
    juce::AudioBuffer<float> distinctCodes (int numSamples)
    {
        juce::AudioBuffer<float> signal (2, numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            // The factor 37 is odd, so 256 samples in a row have 256 different codes. Scaling by
            // 0.999 moves a value by at most about 0.13 of a code step, which takes it off the
            // exact level without changing its code.
            signal.setSample (0, i, valueOfCode ((i * 37 + 11) % 256) * 0.999f);
            // Left and right never share a code at the same index, because 37i + 11 = 53i + 7 has
            // no solution modulo 256. Swapped channels would therefore show up at once.
            signal.setSample (1, i, valueOfCode ((i * 53 + 7) % 256) * 0.999f);
        }

        return signal;
    }

    // Builds the held values that a list of capture positions implies. The positions must be
    // ascending and without duplicates, since the search only moves on when the current entry
    // matches. Samples before the first capture would hold 0.
    std::vector<float> heldFor (const juce::AudioBuffer<float>& input, int ch, const std::vector<int>& captures)
    {
        std::vector<float> held ((size_t) input.getNumSamples());
        float value = 0.0f;
        size_t next = 0;

        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            if (next < captures.size() && captures[next] == i)
            {
                // The gain of 1 stands for 0 dB of drive, so this fits processors made by
                // makeTransparent and not ones with drive set.
                value = valueOfCode (codeOf (input.getSample (ch, i), 1.0f));
                ++next;
            }

            held[(size_t) i] = value;
        }

        return held;
    }

    struct HoldCase
    {
        const char* what;
        int period;
        std::vector<int> blockSizes;
    };

    class HoldPeriod : public testing::TestWithParam<HoldCase> {};
}

// The hold counter runs across blocks: captures fall on every period-th sample of the stream,
// wherever the blocks begin.
TEST_P (HoldPeriod, CapturesEveryPeriodthSampleOfTheStream)
{
    const auto& c = GetParam();

    auto processor = makeTransparent (2);
    setParameter (*processor, ParamIDs::rate, (float) c.period);

    const auto input = distinctCodes (400);
    std::vector<int> captures;

    // Positions count from the start of the stream. With period 3 and blocks of 4, captures fall
    // at 0, 3, 6 and 9 while blocks begin at 0, 4 and 8, so a counter restarted per block would
    // fail.
    for (int i = 0; i < input.getNumSamples(); i += c.period)
        captures.push_back (i);

    expectHeldValues (*processor, input, { heldFor (input, 0, captures), heldFor (input, 1, captures) }, c.blockSizes);
}

INSTANTIATE_TEST_SUITE_P (Chain, HoldPeriod, testing::Values (
    HoldCase { "Period1Blocks1",       1, { 1 } },
    HoldCase { "Period1MixedBlocks",   1, { 7, 33 } },
    HoldCase { "Period3Blocks4",       3, { 4 } },
    HoldCase { "Period3MixedBlocks",   3, { 1, 31, 32, 33, 7 } },
    HoldCase { "Period64Blocks64",    64, { 64 } },
    HoldCase { "Period64MixedBlocks", 64, { 31, 33, 100, 5 } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.what); });

namespace
{
    struct NewPeriodCase
    {
        const char* what;
        int firstPeriod;
        int firstBlock;
        int newPeriod;
        // The first sample captured after the change of period, counted from the start of the
        // stream and not from the second block.
        int firstNewCapture;    // stream position
    };

    class NewHoldPeriod : public testing::TestWithParam<NewPeriodCase> {};
}

// A new period applies from the next block; a counter at or above it returns to 0 at the next
// sample, and the sample after that is captured.
TEST_P (NewHoldPeriod, TakesEffectFromTheNextBlockWithTheCounterWhereItStood)
{
    const auto& c = GetParam();

    auto processor = makeTransparent (2);
    setParameter (*processor, ParamIDs::rate, (float) c.firstPeriod);

    const auto input = distinctCodes (300);
    auto output = input;
    juce::MidiBuffer midi;

    // This buffer and the one called rest are views into output's memory. Both calls process in
    // place, and the result can be read from output as one stream.
    juce::AudioBuffer<float> first (output.getArrayOfWritePointers(), 2, 0, c.firstBlock);
    processor->processBlock (first, midi);
    setParameter (*processor, ParamIDs::rate, (float) c.newPeriod);
    juce::AudioBuffer<float> rest (output.getArrayOfWritePointers(), 2, c.firstBlock, 300 - c.firstBlock);
    processor->processBlock (rest, midi);

    std::vector<int> captures;

    // Captures under the old period stop at the block boundary. The second loop then adds later
    // positions, which keeps the list ascending as heldFor needs.
    for (int i = 0; i < c.firstBlock; i += c.firstPeriod)
        captures.push_back (i);

    for (int i = c.firstNewCapture; i < 300; i += c.newPeriod)
        captures.push_back (i);

    ReferenceFilter reference (testRate, 2, rawValue (*processor, ParamIDs::cutoff));
    const auto left = heldFor (input, 0, captures), right = heldFor (input, 1, captures);

    for (int i = 0; i < 300; ++i)
    {
        ASSERT_EQ (output.getSample (0, i), reference (0, left[(size_t) i])) << "sample " << i;
        ASSERT_EQ (output.getSample (1, i), reference (1, right[(size_t) i])) << "sample " << i;
    }
}

// In From5To2 the last old capture is 5, and samples 5 and 6 bring the counter to 2. Sample 7
// finds it already at the new period and resets it, so 8 is captured. In From2To5 the last old
// capture is 6 and the counter stands at 1, still below 5, so the new period runs from that
// capture: 6 + 5 = 11. From4To64 gives 4 + 64 = 68 in the same way.
INSTANTIATE_TEST_SUITE_P (Chain, NewHoldPeriod, testing::Values (
    NewPeriodCase { "From5To2",   5,  7,  2,  8 },
    NewPeriodCase { "From5To3",   5,  8,  3,  9 },
    NewPeriodCase { "From2To5",   2,  7,  5, 11 },
    NewPeriodCase { "From4To64",  4,  6, 64, 68 },
    NewPeriodCase { "From64To1", 64, 10,  1, 11 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.what); });

//==============================================================================
namespace
{
    juce::AudioBuffer<float> noise (int channels, int numSamples, int seed, float level = 0.8f)
    {
        // The seed fixes the sequence, so repeated runs see identical samples and a failure can be
        // reproduced. Values stay within plus or minus level.
        juce::Random random (seed);
        juce::AudioBuffer<float> signal (channels, numSamples);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < numSamples; ++i)
                signal.setSample (ch, i, level * (random.nextFloat() * 2.0f - 1.0f));

        return signal;
    }
}

TEST (ChainMix, MixZeroGivesTheDryInputTimesOutputGainWhileTheChainAdvances)
{
    // The two processors differ only in mix, and only during the first 1000 samples.
    VostrelProcessor dryFirst, wetThroughout;

    for (auto* p : { &dryFirst, &wetThroughout })
    {
        prepare (*p, testRate, 2, 512);
        setParameter (*p, ParamIDs::rate, 3.0f);
        setParameter (*p, ParamIDs::envAmt, 2.5f);
        setParameter (*p, ParamIDs::out, 3.5f);
    }

    setParameter (dryFirst, ParamIDs::mix, 0.0f);

    const auto first = noise (2, 1000, 1);
    auto a = first, b = first;
    processInBlocks (dryFirst, a, { 100 });
    processInBlocks (wetThroughout, b, { 100 });

    const float gain = gainFromDecibels (rawValue (dryFirst, ParamIDs::out));

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < first.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (ch, i), first.getSample (ch, i) * gain) << "channel " << ch << ", sample " << i;

    // Hold, filter, follower and envelope ran on during the dry block: once wet, both agree.
    setParameter (dryFirst, ParamIDs::mix, 1.0f);
    // Fresh noise is fed to both without preparing them again, so the comparison covers the state
    // left by the first run. The hold counter is part of that: 1000 is not a multiple of 3, so a
    // counter that had stood still would capture at other samples.
    auto c = noise (2, 1000, 2), d = c;
    processInBlocks (dryFirst, c, { 100 });
    processInBlocks (wetThroughout, d, { 100 });
    expectSameSamples (c, d, 2);
}

TEST (ChainChannels, ChannelsBeyondTheSecondAreOnlyMixedAndScaled)
{
    VostrelProcessor fourChannels, stereo;

    for (auto* p : { &fourChannels, &stereo })
    {
        // Both are prepared for two channels although one will be given four, which is the
        // situation under test.
        prepare (*p, testRate, 2, 512);
        setParameter (*p, ParamIDs::mix, 0.25f);
        setParameter (*p, ParamIDs::out, -6.0f);
        setParameter (*p, ParamIDs::envAmt, -3.0f);
    }

    const auto input = noise (4, 700, 3);
    auto output = input;
    processInBlocks (fourChannels, output, { 64 });

    juce::AudioBuffer<float> firstTwo (2, 700);
    firstTwo.copyFrom (0, 0, input, 0, 0, 700);
    firstTwo.copyFrom (1, 0, input, 1, 0, 700);
    processInBlocks (stereo, firstTwo, { 64 });
    // Equality with the plain stereo run shows that channels 3 and 4 do not reach the detector:
    // had they raised or lowered the level, the sweep on the first two channels would differ.
    expectSameSamples (output, firstTwo, 2);

    const float mix = rawValue (fourChannels, ParamIDs::mix);
    const float gain = gainFromDecibels (rawValue (fourChannels, ParamIDs::out));

    for (int ch = 2; ch < 4; ++ch)
    {
        for (int i = 0; i < 700; ++i)
        {
            const float x = input.getSample (ch, i);
            // Here the wet signal is the input itself. The sum is written out because x * mix + x
            // * (1 - mix) can round differently from x in float, and the comparison is exact.
            ASSERT_EQ (output.getSample (ch, i), (x * mix + x * (1.0f - mix)) * gain) << "channel " << ch << ", sample " << i;
        }
    }
}

TEST (ChainEmptyBlocks, BlocksWithoutChannelsOrSamplesChangeNothing)
{
    VostrelProcessor withEmpty, without;

    for (auto* p : { &withEmpty, &without })
    {
        prepare (*p, testRate, 2, 512);
        setParameter (*p, ParamIDs::rate, 3.0f);
        setParameter (*p, ParamIDs::envAmt, 3.0f);
    }

    auto a = noise (2, 100, 4), b = a;
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> firstA (a.getArrayOfWritePointers(), 2, 0, 50);
    withEmpty.processBlock (firstA, midi);

    // This block claims 64 samples but has no channels. With a hold period of 3, counting them
    // would shift the later captures by one sample, since 64 % 3 = 1, and the final comparison
    // would fail.
    juce::AudioBuffer<float> noChannels (0, 64);
    withEmpty.processBlock (noChannels, midi);
    juce::AudioBuffer<float> noSamples (a.getArrayOfWritePointers(), 2, 50, 0);
    withEmpty.processBlock (noSamples, midi);

    juce::AudioBuffer<float> secondA (a.getArrayOfWritePointers(), 2, 50, 50);
    withEmpty.processBlock (secondA, midi);

    // The control run splits the same 100 samples at 50 as well, so the empty calls in between are
    // the one difference.
    processInBlocks (without, b, { 50 });
    expectSameSamples (a, b, 2);
}

//==============================================================================
namespace
{
    // The gate shows through the sweep: a processor whose gate never opens gives exactly what
    // one without sweep gives.
    juce::AudioBuffer<float> runGateProbe (int channels, const juce::AudioBuffer<float>& input, float envAmt, float sensDb)
    {
        VostrelProcessor p;
        prepare (p, testRate, channels, 512);
        setParameter (p, ParamIDs::drive, 0.0f);
        setParameter (p, ParamIDs::cutoff, 1000.0f);
        setParameter (p, ParamIDs::envAmt, envAmt);
        setParameter (p, ParamIDs::sens, sensDb);
        auto output = input;
        processInBlocks (p, output, { 32 });
        return output;
    }

    // Exact comparison over a's channels and samples, so b must be at least as large. One
    // differing sample is enough to prove that the sweep acted.
    bool differs (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            for (int i = 0; i < a.getNumSamples(); ++i)
                if (a.getSample (ch, i) != b.getSample (ch, i))
                    return true;

        return false;
    }

    const float gateThreshold = gainFromDecibels (-30.0f);
    // Half of the opening threshold: -30 dB is about 0.0316, so the gate closes below about
    // 0.0158. The gap keeps a level between the two from switching the gate.
    const float releaseThreshold = 0.5f * gateThreshold;
    // The next float above x, the smallest step that can tell "exceeds" from "reaches".
    float justAbove (float x) { return std::nextafter (x, 2.0f); }

    struct GateOpenCase
    {
        const char* what;
        int channels;
        // Constant sample values for the two channels; right is ignored in the mono cases.
        float left, right;
        bool opens;
    };

    class GateOpening : public testing::TestWithParam<GateOpenCase> {};
}

TEST_P (GateOpening, OpensOnlyWhenTheLevelExceedsTheThreshold)
{
    const auto& c = GetParam();

    juce::AudioBuffer<float> input (c.channels, 2000);

    for (int i = 0; i < 2000; ++i)
    {
        input.setSample (0, i, c.left);

        if (c.channels > 1)
            input.setSample (1, i, c.right);
    }

    // The two runs differ only in sweep amount. While the gate stays shut the envelope is 0 and
    // four octaves of sweep change nothing, so a difference means that the gate opened.
    EXPECT_EQ (differs (runGateProbe (c.channels, input, 4.0f, -30.0f), runGateProbe (c.channels, input, 0.0f, -30.0f)), c.opens);
}

// The stereo level is the mean of the two absolute values. With 2 x threshold on the left and
// silence on the right it lands exactly on the threshold, which must not open the gate; one float
// step more must.
INSTANTIATE_TEST_SUITE_P (Chain, GateOpening, testing::Values (
    GateOpenCase { "MonoAtThreshold",            1, gateThreshold, 0.0f, false },
    GateOpenCase { "MonoJustAbove",              1, justAbove (gateThreshold), 0.0f, true },
    GateOpenCase { "StereoOneChannelCountsHalf", 2, 2.0f * gateThreshold, 0.0f, false },
    GateOpenCase { "StereoOneChannelJustAbove",  2, justAbove (2.0f * gateThreshold), 0.0f, true },
    GateOpenCase { "StereoBothAtThreshold",      2, gateThreshold, -gateThreshold, false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.what); });

namespace
{
    struct GateCloseCase
    {
        const char* what;
        float levelAfterPeak;
        bool closes;
    };

    class GateClosing : public testing::TestWithParam<GateCloseCase> {};
}

// After a peak the follower decays onto a steady level; the gate closes only below the release
// threshold. The reference is a processor with a far lower threshold, whose gate opens on the
// same sample and never closes.
TEST_P (GateClosing, ClosesOnlyWhenTheLevelFallsBelowHalfTheThreshold)
{
    const auto& c = GetParam();

    // Half a second is long enough for the decay. From 0.5 down to the release threshold of about
    // 0.0158 takes 0.05 x ln(31.6), about 0.17 s, after which the follower rests on the steady
    // level.
    juce::AudioBuffer<float> input (1, (int) (0.5 * testRate));

    for (int i = 0; i < input.getNumSamples(); ++i)
        input.setSample (0, i, i < 100 ? 0.5f : c.levelAfterPeak);

    // At -60 dB the release threshold is about 0.0005, far below the steady level, so that gate
    // stays open. Both gates open on sample 0, where 0.5 exceeds either threshold, which leaves
    // the closing as the one possible difference.
    EXPECT_EQ (differs (runGateProbe (1, input, -2.0f, -30.0f), runGateProbe (1, input, -2.0f, -60.0f)), c.closes);
}

INSTANTIATE_TEST_SUITE_P (Chain, GateClosing, testing::Values (
    GateCloseCase { "AtReleaseThreshold",   releaseThreshold, false },
    GateCloseCase { "JustBelow",            std::nextafter (releaseThreshold, 0.0f), true }),
    [] (const auto& testInfo) { return std::string (testInfo.param.what); });

namespace
{
    struct DetectedSample
    {
        const char* what;
        float value;
        // True where the output should equal that of a run with 0 in the sample's place.
        bool countsAsSilence;
    };

    const DetectedSample detectedSamples[] {
        { "PlusInfinity",  infinity,   true },
        { "MinusInfinity", -infinity,  true },
        { "NotANumber",    notANumber, true },
        { "Loud",          4.0f,       false },
    };

    // GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to
    // stay in the same namespace as DetectedSample.
    void PrintTo (const DetectedSample& sample, std::ostream* out)    { *out << sample.what; }

    // Channels, whether the gate is open when the sample comes, and the sample.
    using DetectedSampleCase = std::tuple<int, bool, DetectedSample>;

    class OneDetectedSample : public testing::TestWithParam<DetectedSampleCase> {};

    // Builds names such as StereoOpenGateLoud. The parts must stay alphanumeric, and their
    // combination unique, or GoogleTest rejects the instantiation.
    std::string detectedSampleName (const testing::TestParamInfo<DetectedSampleCase>& info)
    {
        const auto& [channels, gateOpen, sample] = info.param;
        return std::string (channels == 1 ? "Mono" : "Stereo") + (gateOpen ? "OpenGate" : "ClosedGate") + sample.what;
    }
}

// One sample of a tone is replaced, while the gate (threshold 0 dB) is closed or, after a loud
// start, open and about to close. The sample sits between two captures of the hold, so only the
// detector and the dry path see it: a level that is not finite counts as silence, so everything
// after it is what silence there gives, while a finite level above the threshold opens the gate
// or holds it open, and the sweep of four octaves shows it.
TEST_P (OneDetectedSample, CountsAsSilenceUnlessItsLevelIsFinite)
{
    const int channels = std::get<0> (GetParam());
    const bool gateOpen = std::get<1> (GetParam());
    const auto& sample = std::get<2> (GetParam());
    // The position is odd, so with a hold period of 2 the capture misses it, and it lies after the
    // loud first 600 samples.
    const int at = 1001, length = 24000;

    auto run = [&] (float value)
    {
        VostrelProcessor p;
        prepare (p, testRate, channels, 512);
        setParameter (p, ParamIDs::drive, 0.0f);
        setParameter (p, ParamIDs::rate, 2.0f);
        setParameter (p, ParamIDs::cutoff, 300.0f);
        setParameter (p, ParamIDs::envAmt, 4.0f);
        setParameter (p, ParamIDs::sens, 0.0f);

        juce::AudioBuffer<float> signal (channels, length);

        // The loud start peaks near 1.5, above the 0 dB threshold of 1, and opens the gate. The
        // 0.3 tone then lies below the release threshold of 0.5, so the follower decays for some
        // 2000 samples or more before the gate closes, which leaves it open at the replaced
        // sample.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
                signal.setSample (ch, i, (gateOpen && i < 600 ? 1.5f : 0.3f) * (float) std::sin (0.02 * i + ch));

        signal.setSample (0, at, value);
        processInBlocks (p, signal, { 64 });
        return signal;
    };

    ASSERT_EQ (at % 2, 1);
    const auto silent = run (0.0f), replaced = run (sample.value);
    // Guards against an empty success: two silent outputs would also compare as equal.
    ASSERT_GT (silent.getMagnitude (at, length - at), 0.1f) << "the comparison needs a chain that sounds";

    // A NaN that entered the filter or the follower would persist, so the samples after the
    // replaced one are checked for it separately, with a message that names the place.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = at + 1; i < length; ++i)
            ASSERT_TRUE (std::isfinite (replaced.getSample (ch, i))) << "channel " << ch << ", sample " << i;

    bool same = true;

    // The replaced sample itself is left out, because its dry path carries the value straight into
    // the mix. The other channel at that index is still compared.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            if (! (ch == 0 && i == at))
                same = same && replaced.getSample (ch, i) == silent.getSample (ch, i);

    EXPECT_EQ (same, sample.countsAsSilence);
}

INSTANTIATE_TEST_SUITE_P (Chain, OneDetectedSample,
    testing::Combine (testing::Values (1, 2), testing::Bool(), testing::ValuesIn (detectedSamples)),
    detectedSampleName);

//==============================================================================
namespace
{
    class ReleaseTiming : public testing::TestWithParam<double> {};
}

// A full-scale peak, then a quiet tone below the release threshold: the gate closes on the
// sample where the follower, decaying by its factor per sample, first falls below the
// threshold, about 0.21 s later. With one-sample blocks the cutoff shows the envelope at every
// sample, so the first sample that differs from a processor whose gate stays open is the one
// on which the gate closed.
TEST_P (ReleaseTiming, GateClosesWhenTheFollowerHasDecayedBelowTheReleaseThreshold)
{
    const double rate = GetParam();
    const int peakAt = 100;
    // The length of 0.3 s leaves room for the closing, which comes about 0.21 s after the peak at
    // sample 100.
    juce::AudioBuffer<float> input (1, (int) (0.3 * rate));

    // The tone's 0.006 is below the release threshold of about 0.0158, so it cannot hold the
    // follower up before the gate closes. It is still well above the 0.0005 at which the
    // comparison run would close.
    for (int i = 0; i < input.getNumSamples(); ++i)
        input.setSample (0, i, i < peakAt ? 0.0f
                                          : (i == peakAt ? 1.0f : 0.006f * (float) std::sin (0.13 * i)));

    auto run = [&] (float sensDb)
    {
        VostrelProcessor p;
        prepare (p, rate, 1, 512);
        setParameter (p, ParamIDs::drive, 0.0f);
        setParameter (p, ParamIDs::cutoff, 3000.0f);
        setParameter (p, ParamIDs::envAmt, -2.0f);
        setParameter (p, ParamIDs::sens, sensDb);
        auto output = input;
        processInBlocks (p, output, { 1 });
        return output;
    };

    const auto gated = run (-30.0f), stayingOpen = run (-60.0f);

    // The follower's factor per sample for a time constant of 0.05 s. It is rounded to float, and
    // the loop multiplies in float, because the predicted sample must match exactly.
    const auto release = (float) std::exp (-1.0 / (rate * 0.05));
    float follower = 1.0f;
    int expectedClose = peakAt;

    // Starts from 1 at the peak and counts the decays until the value is strictly below the
    // threshold. At exactly the threshold the gate would still be open, hence >=.
    while (follower >= releaseThreshold)
    {
        follower *= release;
        ++expectedClose;
    }

    // Checks the counted time against the closed formula: 0.05 x ln(1 / 0.0158) is about 0.207 s.
    // This catches a mistake in the loop before its result is used to judge the processor.
    EXPECT_NEAR ((expectedClose - peakAt) / rate, 0.05 * std::log (1.0 / releaseThreshold), 1.0e-3);
    EXPECT_NEAR ((expectedClose - peakAt) / rate, 0.21, 0.005);

    // Stays at -1 if the two outputs never part, which then fails the final comparison.
    int firstDifference = -1;

    for (int i = 0; i < input.getNumSamples() && firstDifference < 0; ++i)
        if (gated.getSample (0, i) != stayingOpen.getSample (0, i))
            firstDifference = i;

    EXPECT_EQ (firstDifference, expectedClose);
}

INSTANTIATE_TEST_SUITE_P (Chain, ReleaseTiming, testing::Values (44100.0, 48000.0),
                          [] (const auto& testInfo) { return std::to_string ((int) testInfo.param) + "Hz"; });

//==============================================================================
namespace
{
    enum class Limit { none, floor, ceiling };

    struct SweepCase
    {
        const char* what;
        double rate;
        float cutoff;
        float envAmt;
        // The bound that the case is meant to reach. The test checks this first, so a changed rate
        // or cutoff cannot silently turn a limit case into an ordinary one.
        Limit limit;
    };

    class SweepLimits : public testing::TestWithParam<SweepCase> {};

    juce::AudioBuffer<float> loudTones (double rate, int numSamples)
    {
        // The amplitudes on a channel add up to 0.9, so nothing clips. The phases make the first
        // sample non-zero on both channels, which lets the gate open without delay.
        juce::AudioBuffer<float> signal (2, numSamples);
        const auto w = juce::MathConstants<double>::twoPi / rate;

        for (int i = 0; i < numSamples; ++i)
        {
            signal.setSample (0, i, (float) (0.6 * std::sin (w * 3000.0 * i + 1.0) + 0.3 * std::sin (w * 7100.0 * i + 0.3)));
            signal.setSample (1, i, (float) (0.5 * std::sin (w * 450.0 * i + 0.7) + 0.4 * std::sin (w * 9000.0 * i)));
        }

        return signal;
    }
}

// With sustain 1 and the shortest attack, the envelope stands at 1 by the end of the first
// sub-block, so every sub-block's cutoff is the swept one: 2^envamt times the cutoff, held
// between 20 Hz and 0.45 times the sample rate.
TEST_P (SweepLimits, CutoffIsTheSweptValueHeldBetween20HzAndTheCeiling)
{
    const auto& c = GetParam();

    VostrelProcessor processor;
    prepare (processor, c.rate, 2, 512);
    setParameter (processor, ParamIDs::drive, 0.0f);
    setParameter (processor, ParamIDs::cutoff, c.cutoff);
    setParameter (processor, ParamIDs::envAmt, c.envAmt);
    // An attack of 0.0005 s is 24 samples at 48 kHz and about 22 at 44.1 kHz, both less than the
    // 32 of the first block.
    setParameter (processor, ParamIDs::attack, 0.0005f);
    setParameter (processor, ParamIDs::sustain, 1.0f);

    const float ceiling = (float) (0.45 * c.rate);
    // An envelope of 1 sweeps by the full amount: 1300 Hz up four octaves is 1300 x 16 = 20800 Hz,
    // just under the 21600 Hz ceiling at 48 kHz, while 200 Hz down four is 12.5 Hz and is raised
    // to 20.
    float fc = std::exp2 (rawValue (processor, ParamIDs::envAmt)) * rawValue (processor, ParamIDs::cutoff);
    fc = fc < 20.0f ? 20.0f : (fc > ceiling ? ceiling : fc);

    switch (c.limit)
    {
        case Limit::floor:   EXPECT_EQ (fc, 20.0f); break;
        case Limit::ceiling: EXPECT_EQ (fc, c.rate == 44100.0 ? 19845.0f : 21600.0f); break;
        case Limit::none:    EXPECT_GT (fc, 20.0f); EXPECT_LT (fc, ceiling); break;
    }

    const auto input = loudTones (c.rate, 2048);
    auto output = input;
    processInBlocks (processor, output, { 32 });

    // One fixed cutoff serves for the whole signal because the envelope does not leave 1 once the
    // first block has ended.
    ReferenceFilter reference (c.rate, 2, fc, FilterType::lowpass, rawValue (processor, ParamIDs::reso));

    for (int i = 0; i < input.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (output.getSample (ch, i), reference (ch, valueOfCode (codeOf (input.getSample (ch, i), 1.0f))))
                << "channel " << ch << ", sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Chain, SweepLimits, testing::Values (
    SweepCase { "Top20kAt44k",           44100.0, 20000.0f,  0.0f, Limit::ceiling },
    SweepCase { "Top20kAt48k",           48000.0, 20000.0f,  0.0f, Limit::none },
    SweepCase { "UpFourOctavesAt44k",    44100.0,  2000.0f,  4.0f, Limit::ceiling },
    SweepCase { "UpFourOctavesAt48k",    48000.0,  2000.0f,  4.0f, Limit::ceiling },
    SweepCase { "UpBelowCeilingAt48k",   48000.0,  1300.0f,  4.0f, Limit::none },
    SweepCase { "DownFourOctavesAt44k",  44100.0,   200.0f, -4.0f, Limit::floor },
    SweepCase { "DownFourOctavesAt48k",  48000.0,   200.0f, -4.0f, Limit::floor },
    SweepCase { "DownAboveFloorAt44k",   44100.0,   400.0f, -4.0f, Limit::none }),
    [] (const auto& testInfo) { return std::string (testInfo.param.what); });

//==============================================================================
namespace
{
    struct ReleaseSlopeCase
    {
        const char* what;
        // The sustain set at the first block boundary after the gate closes. It changes the
        // release slope, not the level from which the release began.
        float sustainAfterRelease;
    };

    class ReleaseSlope : public testing::TestWithParam<ReleaseSlopeCase> {};
}

// The envelope's parameters are set at every block, so a release keeps the slope noteOff gave
// it only to the next block boundary; from there it falls by sustain / (release x rate) per
// sample, with the sustain of that block. Sustain 0 ends the release at the boundary.
// With a cutoff of 100 Hz and envamt -4, every envelope value of 0.6 or more gives 20 Hz, so
// the expected cutoffs follow from the release alone.
TEST_P (ReleaseSlope, ReleaseFallsBySustainOverReleaseTimeFromTheNextBlock)
{
    const auto& c = GetParam();
    const double rate = 44100.0;
    const int block = 32;

    VostrelProcessor processor;
    prepare (processor, rate, 1, 512);
    setParameter (processor, ParamIDs::drive, 0.0f);
    setParameter (processor, ParamIDs::cutoff, 100.0f);
    setParameter (processor, ParamIDs::envAmt, -4.0f);
    // Attack and decay together last about 66 samples, so the envelope rests at its sustain long
    // before the loud part ends at sample 4410.
    setParameter (processor, ParamIDs::attack, 0.0005f);
    setParameter (processor, ParamIDs::decay, 0.001f);
    setParameter (processor, ParamIDs::sustain, 0.6f);
    setParameter (processor, ParamIDs::release, 0.25f);

    // Long enough for the slowest case that still falls. The gate closes near 0.27 s, and with
    // sustain 0.2 the fall from 0.6 takes 0.6 / 0.2 x 0.25 = 0.75 s, which ends near 1.02 s.
    juce::AudioBuffer<float> input (1, (int) (1.2 * rate));

    for (int i = 0; i < input.getNumSamples(); ++i)
        input.setSample (0, i, (float) ((i < 4410 ? 0.5 : 0.006) * std::sin (0.07 * i + 1.0)));

    // Where the gate closes, from the follower's rule.
    const auto followerRelease = (float) std::exp (-1.0 / (rate * 0.05));
    float follower = 0.0f;
    bool open = false;
    int closesAt = -1;

    for (int i = 0; i < input.getNumSamples() && closesAt < 0; ++i)
    {
        // The follower jumps up to a higher level at once and otherwise decays by its factor. The
        // sens parameter is not set in this test, so the thresholds below fit only while its
        // default is -30 dB.
        follower = std::max (follower * followerRelease, std::abs (input.getSample (0, i)));

        if (! open && follower > gateThreshold)
            open = true;
        else if (open && follower < releaseThreshold)
            closesAt = i;
    }

    ASSERT_GT (closesAt, 4410);
    // The first block start strictly after the closing sample. A gate closing at 12000, itself a
    // block start, gives 12032, because the parameters of that block were already set when the
    // gate closed.
    const int boundary = (closesAt / block + 1) * block;

    const float sustain = rawValue (processor, ParamIDs::sustain);
    const float releaseTime = rawValue (processor, ParamIDs::release);
    const float cutoff = rawValue (processor, ParamIDs::cutoff);
    const float envAmt = rawValue (processor, ParamIDs::envAmt);

    auto output = input;
    juce::MidiBuffer midi;
    float sustainAfter = sustain;

    for (int start = 0; start < output.getNumSamples(); start += block)
    {
        // The boundary is a multiple of the block size, so this matches exactly once. The new
        // value is set before the block is processed, so it applies from the block's first sample.
        if (start == boundary)
        {
            setParameter (processor, ParamIDs::sustain, c.sustainAfterRelease);
            sustainAfter = rawValue (processor, ParamIDs::sustain);
        }

        juce::AudioBuffer<float> b (output.getArrayOfWritePointers(), 1, start, std::min (block, output.getNumSamples() - start));
        processor.processBlock (b, midi);
    }

    // The envelope from the sustain stage on: one slope from noteOff, another from the boundary.
    const auto noteOffRate = (float) (sustain / (releaseTime * rate));
    const auto boundaryRate = (float) (sustainAfter / (releaseTime * rate));
    // The real envelope passes through attack and decay at the start, but by the end of the first
    // block it lies between 0.6 and 1. There 100 x 2^-2.4 is about 18.9 Hz or lower and is raised
    // to 20, so filling with the sustain level gives the same cutoffs.
    std::vector<float> envelope ((size_t) input.getNumSamples(), sustain);
    float value = sustain;

    // The release takes its first step on the closing sample itself, so the loop begins at
    // closesAt and not one later.
    for (int i = closesAt; i < input.getNumSamples(); ++i)
    {
        const float step = i < boundary ? noteOffRate : boundaryRate;
        // A step of 0, as with sustain 0, ends the release at once and does not freeze the value.
        // The order of these tests and the repeated float subtraction matter, since the cutoffs
        // built from the result are compared exactly through the filter.
        value = (value <= 0.0f || step <= 0.0f) ? 0.0f : value - step;
        value = value <= 0.0f ? 0.0f : value;
        envelope[(size_t) i] = value;
    }

    ReferenceFilter reference (rate, 1, 20.0f, FilterType::lowpass, rawValue (processor, ParamIDs::reso));
    const float ceiling = (float) (0.45 * rate);

    for (int start = 0; start < input.getNumSamples(); start += block)
    {
        const int end = std::min (start + block, input.getNumSamples());
        // The cutoff is set once per block, from the envelope at the block's last sample, and
        // applies to that whole block. The last block can be shorter, hence end - 1.
        float fc = std::exp2 (envelope[(size_t) (end - 1)] * envAmt) * cutoff;
        fc = fc < 20.0f ? 20.0f : (fc > ceiling ? ceiling : fc);
        // Changes the cutoff of the running filter and keeps its state, as the comparison across
        // block boundaries requires.
        reference.filter.setCutoffFrequency (fc);

        for (int i = start; i < end; ++i)
            ASSERT_EQ (output.getSample (0, i), reference (0, valueOfCode (codeOf (input.getSample (0, i), 1.0f))))
                << "sample " << i << ", gate closed at " << closesAt;
    }
}

// From the boundary the slope is proportional to the new sustain: 0.2 falls at a third of the
// speed of 0.6, and 1.0 falls about 1.7 times as fast.
INSTANTIATE_TEST_SUITE_P (Chain, ReleaseSlope, testing::Values (
    ReleaseSlopeCase { "SustainUnchanged", 0.6f },
    ReleaseSlopeCase { "LowerSustainSlowsTheRelease", 0.2f },
    ReleaseSlopeCase { "FullSustainHastensTheRelease", 1.0f },
    ReleaseSlopeCase { "ZeroSustainEndsTheReleaseAtTheBoundary", 0.0f }),
    [] (const auto& testInfo) { return std::string (testInfo.param.what); });
