/*
 * Checks the processor's output bit for bit against a plain model of the same signal chain. A
 * generated signal is copied, and both copies are cut into the same blocks: the model processes
 * one in place, the processor the other. Parameters move only between blocks, and the model reads
 * them just before each block runs, so both sides work from the same values. The follower, gate,
 * envelope, filter and hold state carry over from block to block, so one early difference can
 * spread through the rest of the signal.
 */
#include "ChainTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace processortest;
using namespace chaintest;

namespace
{
    // Every raw value the chain reads, as the block will see it.
    struct ChainSettings
    {
        float drive, rate, type, cutoff, reso, attack, decay, sustain, release, envAmt, sens, mix, out;
        std::array<float, 8> bits;

        static ChainSettings readFrom (VostrelProcessor& p)
        {
            ChainSettings s {};
            s.drive   = rawValue (p, ParamIDs::drive);
            s.rate    = rawValue (p, ParamIDs::rate);
            s.type    = rawValue (p, ParamIDs::type);
            s.cutoff  = rawValue (p, ParamIDs::cutoff);
            s.reso    = rawValue (p, ParamIDs::reso);
            s.attack  = rawValue (p, ParamIDs::attack);
            s.decay   = rawValue (p, ParamIDs::decay);
            s.sustain = rawValue (p, ParamIDs::sustain);
            s.release = rawValue (p, ParamIDs::release);
            s.envAmt  = rawValue (p, ParamIDs::envAmt);
            s.sens    = rawValue (p, ParamIDs::sens);
            s.mix     = rawValue (p, ParamIDs::mix);
            s.out     = rawValue (p, ParamIDs::out);

            // Bit parameters are numbered from 1 and the array from 0, so bit 1 lands in bits[0]
            // and bit 8 in bits[7].
            for (int k = 1; k <= 8; ++k)
                s.bits[(size_t) (k - 1)] = rawValue (p, ParamIDs::bit (k));

            return s;
        }
    };

    // The chain written plainly, sample by sample, from its rules. Only the envelope and the
    // filter are the framework's, because the chain is defined in terms of them.
    class ChainModel
    {
    public:
        ChainModel (double rate, int channels) : sampleRate (rate)
        {
            filter.prepare ({ sampleRate, 4096, (juce::uint32) channels });
            filter.reset();
            envelope.setSampleRate (sampleRate);
            envelope.reset();
            // Per-sample factor for a 50 ms release: at 48000 Hz the level falls to about 37 %
            // after 2400 samples. It is computed in double and rounded to float once; rounding
            // elsewhere could change the last bit.
            followerRelease = (float) std::exp (-1.0 / (sampleRate * 0.05));
        }

        void process (juce::AudioBuffer<float>& block, const ChainSettings& s)
        {
            juce::ScopedNoDenormals noDenormals;

            const int numChannels = block.getNumChannels();
            const int numSamples = block.getNumSamples();

            if (numChannels == 0 || numSamples == 0)
                return;

            const float driveGain = gainFromDecibels (s.drive);
            BitModes modes;

            for (size_t k = 0; k < 8; ++k)
                modes[k] = (int) s.bits[k];

            // The cast drops the fraction, so 3.9 holds for 3 samples. The lower limit of 1 means
            // a fresh sample is taken every time.
            const int holdPeriod = std::max (1, (int) s.rate);
            const int typeIndex = (int) s.type;

            envelope.setParameters ({ s.attack, s.decay, s.sustain, s.release });
            filter.setResonance (s.reso);
            filter.setType (typeIndex == 1 ? juce::dsp::StateVariableTPTFilterType::bandpass
                                           : typeIndex == 2 ? juce::dsp::StateVariableTPTFilterType::highpass
                                                            : juce::dsp::StateVariableTPTFilterType::lowpass);

            // The wet signal overwrites the block, so the input of every channel is saved first
            // for the final mix.
            std::vector<std::vector<float>> dry ((size_t) numChannels);

            for (int ch = 0; ch < numChannels; ++ch)
                dry[(size_t) ch].assign (block.getReadPointer (ch), block.getReadPointer (ch) + numSamples);

            const float gateThreshold = gainFromDecibels (s.sens);
            // The gate closes at half the level that opens it. With a threshold of 0.1 it opens
            // above 0.1 and closes below 0.05; in between it keeps its state, so a level hovering
            // near the threshold doesn't retrigger the envelope.
            const float releaseThreshold = 0.5f * gateThreshold;
            // Keeps the cutoff below half the sample rate, for example at 19845 Hz for 44100 Hz.
            const float ceiling = (float) (0.45 * sampleRate);
            const float detectorChannels = (float) std::min (numChannels, 2);

            auto mangle = [&] (float x) { return valueOfCode (applyBitModes (codeOf (x, driveGain), modes)); };

            // Pieces are counted from the start of the block, not of the signal: a block of 33
            // gives pieces of 32 and 1. The output therefore depends on the block sizes, and the
            // model must get the same blocks as the processor.
            for (int start = 0; start < numSamples; start += 32)
            {
                const int end = std::min (numSamples, start + 32);
                float envelopeValue = 0.0f;

                for (int i = start; i < end; ++i)
                {
                    // The detector reads the raw input, so this loop has to finish the piece
                    // before the second loop overwrites it.
                    float sum = std::fabs (block.getSample (0, i));

                    if (numChannels > 1)
                        sum = sum + std::fabs (block.getSample (1, i));

                    // A level that is not finite counts as 0.
                    float level = sum / detectorChannels * driveGain;

                    // An infinite level would otherwise stay in the follower for good, since
                    // infinity times the release factor is still infinity, and the gate could
                    // never close.
                    if (! std::isfinite (level))
                        level = 0.0f;

                    // Rises at once to a louder level and falls exponentially after it.
                    followerLevel = std::max (followerLevel * followerRelease, level);

                    if (! gateOpen && followerLevel > gateThreshold)
                    {
                        gateOpen = true;
                        envelope.noteOn();
                    }
                    else if (gateOpen && followerLevel < releaseThreshold)
                    {
                        gateOpen = false;
                        envelope.noteOff();
                    }

                    // Advances once per sample even while the gate is closed, and after the gate
                    // decision, so a note on or off already affects this sample. Only the last
                    // value of the piece is used below.
                    envelopeValue = envelope.getNextSample();
                }

                // The envelope moves the cutoff in octaves: a value of 0.5 with an amount of 2
                // doubles it, and a value of 0 leaves it as set.
                float fc = std::pow (2.0f, envelopeValue * s.envAmt) * s.cutoff;

                if (fc < 20.0f)
                    fc = 20.0f;
                else if (fc > ceiling)
                    fc = ceiling;

                filter.setCutoffFrequency (fc);

                for (int i = start; i < end; ++i)
                {
                    // Both channels share one counter and so are sampled at the same instant. With
                    // a period of 3, samples 0, 3 and 6 are taken.
                    if (holdCounter == 0)
                    {
                        held[0] = mangle (block.getSample (0, i));

                        if (numChannels > 1)
                            held[1] = mangle (block.getSample (1, i));
                    }

                    // The comparison is >= because the period can shrink between blocks: a counter
                    // at 7 with a new period of 3 goes straight back to 0.
                    holdCounter = holdCounter + 1 >= holdPeriod ? 0 : holdCounter + 1;

                    // The filter runs on every sample, including repeats of a held value. Channels
                    // past the second are not written here and still contain their input.
                    for (int ch = 0; ch < std::min (numChannels, 2); ++ch)
                        block.setSample (ch, i, filter.processSample (ch, held[(size_t) ch]));
                }
            }

            const float dryGain = 1.0f - s.mix;
            const float outGain = gainFromDecibels (s.out);

            // The output gain applies to dry and wet alike. Even with a mix of 1, an infinite dry
            // sample times 0 gives NaN, so such input still reaches the output.
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < numSamples; ++i)
                    block.setSample (ch, i, (block.getSample (ch, i) * s.mix + dry[(size_t) ch][(size_t) i] * dryGain) * outGain);
        }

    private:
        double sampleRate;
        juce::dsp::StateVariableTPTFilter<float> filter;
        juce::ADSR envelope;
        float followerLevel = 0.0f, followerRelease = 0.0f;
        bool gateOpen = false;
        int holdCounter = 0;
        // Kept between blocks because a hold period can span a block boundary.
        std::array<float, 2> held {};
    };

    // Drum-like bursts of partials and noise at levels from far below the gate to beyond full
    // scale, each followed by a quiet gap long enough for the gate to close.
    juce::AudioBuffer<float> makeSignal (double sampleRate, int channels, double seconds)
    {
        juce::Random random (20261231);
        juce::AudioBuffer<float> signal (channels, (int) (seconds * sampleRate));
        const auto twoPi = juce::MathConstants<double>::twoPi;

        for (int start = 0; start < signal.getNumSamples();)
        {
            const bool burst = (start / 7) % 2 == 0 || random.nextFloat() < 0.3f;
            // Bursts last 40 to 190 ms, gaps 150 to 450 ms.
            const int length = (int) (sampleRate * (burst ? 0.04 + 0.15 * random.nextDouble()
                                                           : 0.15 + 0.3 * random.nextDouble()));
            // Multiplying two random numbers makes quiet bursts more frequent than loud ones, with
            // peaks of the level just above 1.3. About half the gaps are fully silent.
            const float level = burst ? 0.002f + 1.3f * random.nextFloat() * random.nextFloat()
                                      : (random.nextBool() ? 0.0f : 0.003f * random.nextFloat());
            const double freq = 40.0 + 2000.0 * random.nextDouble();

            for (int i = 0; i < length && start + i < signal.getNumSamples(); ++i)
            {
                const auto t = i / sampleRate;
                const auto decay = burst ? std::exp (-t * 12.0) : 1.0;

                for (int ch = 0; ch < channels; ++ch)
                {
                    // The first partial is 1 % higher on the second channel, so the channels
                    // differ.
                    const auto tone = std::sin (twoPi * freq * (1.0 + 0.01 * ch) * t) + 0.5 * std::sin (twoPi * freq * 2.7 * t);
                    const auto noise = random.nextDouble() * 2.0 - 1.0;
                    signal.setSample (ch, start + i, (float) (level * decay * (0.6 * tone + 0.4 * noise)));
                }
            }

            start += length;
        }

        // A few samples that are infinite or not numbers, wherever they fall.
        const float nonFinite[] { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN() };

        for (int n = 0; n < 9; ++n)
            signal.setSample (random.nextInt (channels), random.nextInt (signal.getNumSamples()), nonFinite[n % 3]);

        return signal;
    }

    // Moves a few parameters, anywhere in their ranges and sometimes to their ends.
    void changeSomeParameters (VostrelProcessor& processor, juce::Random& random)
    {
        auto& parameters = processor.getParameters();

        for (int n = 1 + random.nextInt (3); --n >= 0;)
        {
            auto* p = parameters[random.nextInt (parameters.size())];
            const auto pick = random.nextFloat();
            // Values are normalised to 0..1. About one change in ten goes to the lower end, one in
            // ten to the upper end.
            p->setValueNotifyingHost (pick < 0.1f ? 0.0f : (pick < 0.2f ? 1.0f : random.nextFloat()));
        }
    }

    struct ModelCase
    {
        double sampleRate;
        int channels;
        const char* name;
        std::vector<int> blockSizes;    // empty: random sizes
    };

    std::string caseName (const testing::TestParamInfo<ModelCase>& info)
    {
        // Gives names such as Stereo_48000Hz_Blocks7. GoogleTest needs them unique and free of
        // characters such as a decimal point, hence the cast to int.
        return std::string (info.param.channels == 1 ? "Mono" : "Stereo") + "_"
             + std::to_string ((int) info.param.sampleRate) + "Hz_" + info.param.name;
    }

    std::vector<ModelCase> allCases()
    {
        // Sizes 31, 32 and 33 sit on either side of the 32-sample piece.
        const std::vector<std::pair<const char*, std::vector<int>>> patterns {
            { "Blocks1", { 1 } }, { "Blocks7", { 7 } }, { "Blocks31", { 31 } }, { "Blocks32", { 32 } },
            { "Blocks33", { 33 } }, { "Blocks64", { 64 } }, { "Blocks512", { 512 } }, { "Blocks4096", { 4096 } },
            { "RandomBlocks", {} }
        };

        std::vector<ModelCase> cases;

        for (auto rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
            for (int channels : { 1, 2 })
                for (auto& [name, sizes] : patterns)
                    cases.push_back ({ rate, channels, name, sizes });

        return cases;
    }

    class ChainAgainstModel : public testing::TestWithParam<ModelCase> {};
}

// The model and the chain do the same single-precision operations in the same order, so the
// output must agree to the bit, through gate events, clipping, samples that are not finite,
// every hold period and parameter changes at block boundaries.
TEST_P (ChainAgainstModel, OutputIsBitIdenticalOverALongSignalWithParameterChanges)
{
    const auto& param = GetParam();
    // Some cases send blocks longer than this, up to 4096 samples.
    const int maxBlock = 512;

    VostrelProcessor processor;
    prepare (processor, param.sampleRate, param.channels, maxBlock);
    ChainModel model (param.sampleRate, param.channels);

    auto signal = makeSignal (param.sampleRate, param.channels, 1.2);
    auto expected = signal;

    juce::Random schedule (7);
    // A generator of its own, so drawing block sizes doesn't disturb the sequence of parameter
    // changes.
    juce::Random sizes (99);
    juce::MidiBuffer midi;
    int nextChange = 0;
    int blocks = 0;

    for (int start = 0; start < signal.getNumSamples(); ++blocks)
    {
        if (start >= nextChange)
        {
            changeSomeParameters (processor, schedule);
            // The next change is due 10 to 90 ms later but waits for a block start. Blocks of 4096
            // at 44100 Hz last about 93 ms, so there each block gets one.
            nextChange = start + (int) (param.sampleRate * (0.01 + 0.08 * schedule.nextDouble()));
        }

        const int size = param.blockSizes.empty() ? 1 + sizes.nextInt (1500) : param.blockSizes[0];
        const int n = std::min (size, signal.getNumSamples() - start);

        // Both buffers refer to the existing samples without copying, so processing writes
        // straight into signal and expected.
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), param.channels, start, n);
        juce::AudioBuffer<float> modelBlock (expected.getArrayOfWritePointers(), param.channels, start, n);

        model.process (modelBlock, ChainSettings::readFrom (processor));
        processor.processBlock (block, midi);
        start += n;
    }

    ASSERT_GT (blocks, 1);

    for (int ch = 0; ch < param.channels; ++ch)
    {
        for (int i = 0; i < signal.getNumSamples(); ++i)
        {
            const float got = signal.getSample (ch, i), want = expected.getSample (ch, i);

            // Comparing bytes lets identical NaNs match, which == would reject, and tells 0 from
            // -0, which == would accept. The first mismatch ends the test.
            if (std::memcmp (&got, &want, sizeof (float)) != 0)
                FAIL() << "channel " << ch << ", sample " << i << ": chain " << got << ", model " << want;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Chain, ChainAgainstModel, testing::ValuesIn (allCases()), caseName);
