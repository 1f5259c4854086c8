/*
 * Feeds the processor pseudo-random noise and checks two things: that processBlock takes no lock
 * and requests no memory beyond the dry copy's growth, and that its output stays finite and within
 * outputBound. Signals come from bursts with fixed seeds and are processed in place, so the bounds
 * tests keep an untouched copy of the input for expectSound to compare against. For the counts,
 * processProbed puts a RealtimeProbe around one processBlock call, so whatever a test prepares has
 * to happen before it. The probe has a test of its own, since one that counted nothing would let
 * the zero-count checks pass.
 */
#include "ChainTestSupport.h"
#include "RealtimeProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <thread>

using namespace processortest;
using namespace chaintest;

namespace
{
    // The filter's largest gain for any input within +-1 is the sum of its impulse response,
    // below 17 at the highest resonance for every type and cutoff; twice that leaves room for
    // the sweep. With the dry path and +12 dB out, nothing sound comes near the bound, while a
    // garbage sample (the fault this guards against) is millions of times full scale.
    const float outputBound = juce::Decibels::decibelsToGain (12.0f) * (2.0f * 17.0f + 1.0f);

    // White noise whose level changes in steps, the same on all channels. Equal seeds give equal
    // signals, so a failure shows up again on the next run.
    juce::AudioBuffer<float> bursts (int channels, int numSamples, int seed)
    {
        juce::Random random (seed);
        juce::AudioBuffer<float> signal (channels, numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            // The level holds for 2400 samples at a time: 0.2 from sample 0, 1.0 from 2400, 0.001
            // from 4800, and 0.2 again from 7200. A signal needs at least 7200 samples to pass
            // through all three.
            const float level = (i / 2400) % 3 == 2 ? 0.001f : ((i / 2400) % 3 == 1 ? 1.0f : 0.2f);

            for (int ch = 0; ch < channels; ++ch)
                signal.setSample (ch, i, level * (random.nextFloat() * 2.0f - 1.0f));
        }

        return signal;
    }

    // Every output sample whose input was a number is finite and within the bound.
    void expectSound (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, const std::string& what)
    {
        // ASSERT_TRUE returns from this helper at the first bad sample, so a broken output is
        // reported once and not once per sample. The calling test carries on.
        for (int ch = 0; ch < output.getNumChannels(); ++ch)
        {
            for (int i = 0; i < output.getNumSamples(); ++i)
            {
                if (! std::isfinite (input.getSample (ch, i)))
                    continue;

                const float y = output.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (y) && std::abs (y) <= outputBound)
                    << what << ": channel " << ch << ", sample " << i << " is " << y;
            }
        }
    }

    void processProbed (VostrelProcessor& processor, juce::AudioBuffer<float>& block, int& allocations, int& locks)
    {
        // The MIDI buffer is made before the probe so that its construction cannot count, and both
        // totals are read while the probe still lives.
        juce::MidiBuffer midi;
        RealtimeProbe probe;
        processor.processBlock (block, midi);
        allocations = probe.allocations();
        locks = probe.locks();
    }

    volatile void* escape = nullptr;
}

TEST (RealtimeProbe, CountsHeapRequestsAndLocksOfItsOwnThreadOnly)
{
    std::mutex mutex;
    juce::CriticalSection section;

    // Another thread, started beforehand, allocates and locks while the probe lives.
    std::atomic<int> stage { 0 };
    // Starting a thread requests memory on the calling thread, so this has to come before the
    // probe. The stage then goes from 0 to 1 (this thread has finished its own counts) to 2 (the
    // other thread has allocated and locked).
    std::thread other ([&]
    {
        while (stage.load() == 0)
            std::this_thread::yield();

        {
            const std::lock_guard<std::mutex> guard (mutex);
            escape = new std::vector<int> (100);
            delete static_cast<std::vector<int>*> (const_cast<void*> (escape));
        }

        stage = 2;
    });

    {
        RealtimeProbe probe;

        auto* object = new int (3);
        escape = object;
        delete object;
        void* block = std::malloc (64);
        escape = block;
        std::free (block);
        // One for new and one for malloc: releasing memory does not count, and a new that forwards
        // to malloc must not count twice.
        EXPECT_EQ (probe.allocations(), 2);

        {
            const std::lock_guard<std::mutex> guard (mutex);
            const juce::ScopedLock scoped (section);
        }

        // The std::mutex and the CriticalSection count once each; unlocking adds nothing. Both are
        // released before stage 1, so the other thread can take the mutex.
        EXPECT_EQ (probe.locks(), 2);

        stage = 1;

        while (stage.load() != 2)
            std::this_thread::yield();

        EXPECT_EQ (probe.allocations(), 2);
        EXPECT_EQ (probe.locks(), 2);
    }

    // The checks above are EXPECTs and not ASSERTs: an early return would skip this join, and
    // destroying a joinable thread ends the whole process.
    other.join();
}

//==============================================================================
namespace
{
    class RealtimeProcessing : public testing::TestWithParam<int> {};

    void heavySettings (VostrelProcessor& processor)
    {
        setParameter (processor, ParamIDs::rate, 1.0f);
        setParameter (processor, ParamIDs::envAmt, 4.0f);
        setParameter (processor, ParamIDs::reso, 12.0f);
        setParameter (processor, ParamIDs::bit (3), (float) invert);
    }
}

TEST_P (RealtimeProcessing, NoAllocationOrLockForBlocksUpToThePreparedSize)
{
    const int channels = GetParam();

    VostrelProcessor processor;
    prepare (processor, 48000.0, channels, 512);
    heavySettings (processor);

    auto signal = bursts (channels, 48000, 1);
    juce::Random random (5);
    const std::vector<int> sizes { 512, 1, 7, 31, 32, 33, 64, 500, 512, 2, 300 };

    // The eleven sizes add up to 1994 samples, so 48000 samples take 24 full rounds (47856
    // samples) and one last block, cut from 512 to the remaining 144. The parameter index is drawn
    // from 0 to 20.
    for (int start = 0, b = 0; start < signal.getNumSamples(); ++b)
    {
        // Parameter changes happen between blocks, outside the probe, as a host's would.
        processor.getParameters()[random.nextInt (21)]->setValueNotifyingHost (random.nextFloat());

        const int n = std::min (sizes[(size_t) b % sizes.size()], signal.getNumSamples() - start);
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), channels, start, n);

        // Starting from -1 means that a count which was not filled in cannot pass for zero.
        int allocations = -1, locks = -1;
        processProbed (processor, block, allocations, locks);
        ASSERT_EQ (allocations, 0) << "block " << b << " of " << n << " samples";
        ASSERT_EQ (locks, 0) << "block " << b << " of " << n << " samples";
        start += n;
    }
}

INSTANTIATE_TEST_SUITE_P (Realtime, RealtimeProcessing, testing::Values (1, 2),
                          [] (const auto& testInfo) { return testInfo.param == 1 ? std::string ("Mono") : std::string ("Stereo"); });

namespace
{
    struct GrowthStep
    {
        int channels;
        int samples;
        int expectedAllocations;
    };
}

// The dry copy requests memory only when a block needs more of it (channels x samples) than it
// already holds.
TEST (RealtimeGrowth, DryCopyGrowsOnceForALargerBlockAndNeverAfter)
{
    VostrelProcessor processor;
    prepare (processor, 48000.0, 2, 512);

    // Room is measured as a product and stays at the largest reached. Preparing gives 2 x 512 =
    // 1024; 2 x 1024 = 2048 grows it, 3 x 1024 = 3072 grows it again, and 3 x 800 = 2400 then
    // fits. After 2 x 4096 = 8192, going back to 3 x 1024 needs nothing new.
    const std::vector<GrowthStep> steps {
        { 2,  512, 0 },
        { 2, 1024, 1 },
        { 2, 1024, 0 },
        { 2,  700, 0 },
        { 2,    1, 0 },
        { 2, 1024, 0 },
        { 3, 1024, 1 },     // more channels than the copy holds room for
        { 3,  800, 0 },
        { 2, 1024, 0 },
        { 2, 4096, 1 },
        { 3, 1024, 0 },
        { 2, 4096, 0 },
    };

    for (size_t s = 0; s < steps.size(); ++s)
    {
        auto block = bursts (steps[s].channels, steps[s].samples, (int) s);
        int allocations = -1, locks = -1;
        processProbed (processor, block, allocations, locks);
        EXPECT_EQ (allocations, steps[s].expectedAllocations) << "step " << s;
        EXPECT_EQ (locks, 0) << "step " << s;
    }
}

//==============================================================================
TEST (RealtimeBounds, OutputIsFiniteAndBoundedWithEveryParameterAtEitherEnd)
{
    for (double rate : { 44100.0, 192000.0 })
    {
        for (int index = 0; index < 21; ++index)
        {
            for (float end : { 0.0f, 1.0f })
            {
                // A new processor for each of the 2 x 21 x 2 runs keeps the other parameters at
                // their defaults and carries no filter or envelope state over from the run before.
                VostrelProcessor processor;
                prepare (processor, rate, 2, 256);
                auto* p = processor.getParameters()[index];
                p->setValueNotifyingHost (end);

                const auto input = bursts (2, 9600, index);
                auto output = input;
                processInBlocks (processor, output, { 256 });
                expectSound (input, output, (p->getName (20) + " at " + juce::String (end) + ", " + juce::String (rate) + " Hz").toStdString());
            }
        }
    }
}

TEST (RealtimeBounds, OutputIsFiniteAndBoundedWithAllParametersAtRandomEnds)
{
    juce::Random random (11);

    for (int combination = 0; combination < 40; ++combination)
    {
        VostrelProcessor processor;
        prepare (processor, 48000.0, 2, 256);

        // 21 parameters with two ends each make 2097152 combinations, so 40 are drawn. The seed is
        // fixed, and the number in the message names the same combination on each run.
        for (auto* p : processor.getParameters())
            p->setValueNotifyingHost (random.nextBool() ? 1.0f : 0.0f);

        const auto input = bursts (2, 9600, combination);
        auto output = input;
        processInBlocks (processor, output, { 256 });
        expectSound (input, output, "combination " + std::to_string (combination));
    }
}

TEST (RealtimeBounds, OutputIsFiniteAndBoundedUnderRandomChangesBetweenBlocks)
{
    juce::Random random (12);

    for (int channels : { 1, 2 })
    {
        VostrelProcessor processor;
        prepare (processor, 96000.0, channels, 512);

        const auto input = bursts (channels, 96000 * 3, channels);
        auto output = input;
        juce::MidiBuffer midi;

        for (int start = 0; start < output.getNumSamples();)
        {
            // Between none and five changes per block. About three in ten go to an end of the
            // range, which a uniform draw would hardly hit.
            for (int n = random.nextInt (6); --n >= 0;)
            {
                const auto pick = random.nextFloat();
                processor.getParameters()[random.nextInt (21)]->setValueNotifyingHost (pick < 0.3f ? (float) random.nextBool() : random.nextFloat());
            }

            // Sizes run from 1 to 700, so some blocks exceed the prepared 512 and make the
            // processor cope with more than it was told to expect.
            const int n = std::min (1 + random.nextInt (700), output.getNumSamples() - start);
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), channels, start, n);
            processor.processBlock (block, midi);
            start += n;
        }

        expectSound (input, output, std::to_string (channels) + " channels");
    }
}

//==============================================================================
namespace
{
    // The text in what also becomes the test's name, so it may hold only letters and digits. The
    // largest float is itself finite, so expectSound checks the outputs at those positions too,
    // unlike those of the other three values; a drive of 36 dB is a gain of about 63, which takes
    // it past the float range.
    struct BadInputCase
    {
        const char* what;
        float value;
        float driveDb;
    };

    class BadInput : public testing::TestWithParam<BadInputCase> {};
}

// Samples that are not numbers or are infinite, scattered through the input: the mangler makes
// codes of them (128 and the clamped ends), so the held values and the filter stay finite and
// every later sample is sound. Afterwards silence settles at the offset of code 128.
TEST_P (BadInput, HeldValuesAndFilterStayFiniteAndTheChainRecovers)
{
    const auto& c = GetParam();

    for (float rate : { 1.0f, 7.0f })
    {
        VostrelProcessor processor;
        prepare (processor, 48000.0, 2, 512);
        setParameter (processor, ParamIDs::drive, c.driveDb);
        setParameter (processor, ParamIDs::rate, rate);

        // The bad values go into input before it is copied to output, because expectSound decides
        // from input which positions to skip.
        auto input = bursts (2, 24000, 3);
        juce::Random random (4);

        for (int i = 0; i < 200; ++i)
            input.setSample (random.nextInt (2), random.nextInt (24000), c.value);

        juce::AudioBuffer<float> silence (2, 48000);
        silence.clear();

        auto output = input;
        processInBlocks (processor, output, { 64 });
        expectSound (input, output, c.what);
        processInBlocks (processor, silence, { 512 });

        // Checked on the last sample of one second of silence. A NaN left in a recursive filter
        // would still be there, and it fails EXPECT_NEAR.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (silence.getSample (ch, 47999), valueOfCode (128), 1.0e-6f) << c.what << ", channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (Realtime, BadInput, testing::Values (
    BadInputCase { "NotANumber",        std::numeric_limits<float>::quiet_NaN(), 6.0f },
    BadInputCase { "PlusInfinity",      std::numeric_limits<float>::infinity(), 6.0f },
    BadInputCase { "MinusInfinity",    -std::numeric_limits<float>::infinity(), 6.0f },
    BadInputCase { "DrivenToInfinity",  std::numeric_limits<float>::max(), 36.0f }),
    [] (const auto& testInfo) { return std::string (testInfo.param.what); });
