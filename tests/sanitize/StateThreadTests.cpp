// Saved state across threads, run under ThreadSanitizer: the host saves and restores on its UI
// thread (here the message thread, which also runs the parameter tree's timer) while the audio
// thread processes blocks and a third thread automates parameters.
#include "../ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <thread>

using namespace processortest;

namespace
{
    // A whole block: its frame, its text parsing as one "state" element, and a child with an
    // "id" and a number for every parameter.
    void expectWhole (const juce::MemoryBlock& data)
    {
        const auto* bytes = static_cast<const char*> (data.getData());
        ASSERT_GT (data.getSize(), 9u);
        ASSERT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) data.getSize() - 9);

        const auto xml = juce::parseXML (juce::String::fromUTF8 (bytes + 8, (int) data.getSize() - 9));
        ASSERT_NE (xml, nullptr);
        ASSERT_TRUE (xml->hasTagName ("state"));
        EXPECT_EQ (xml->getNumChildElements(), 21);

        for (auto* child : xml->getChildIterator())
        {
            EXPECT_TRUE (child->hasAttribute ("id"));
            EXPECT_TRUE (std::isfinite (child->getDoubleAttribute ("value")));
        }
    }
}

TEST (StateThreads, SaveAndRestoreWhileProcessingAndAutomating)
{
    VostrelProcessor processor;
    prepare (processor, 48000.0, 2, 256);

    const auto defaults = saveState (processor);

    VostrelProcessor other;

    for (auto* p : other.getParameters())
        p->setValueNotifyingHost (0.75f);

    const auto edited = saveState (other);

    std::atomic<bool> stop { false };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random random (1);

        while (! stop)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

            processor.processBlock (buffer, midi);
        }
    });

    std::thread automation ([&]
    {
        const auto parameters = processor.getParameters();
        juce::Random random (2);

        while (! stop)
            parameters[random.nextInt (parameters.size())]->setValueNotifyingHost (random.nextFloat());
    });

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (3);

    for (int round = 0; std::chrono::steady_clock::now() < end; ++round)
    {
        expectWhole (saveState (processor));

        const auto& next = (round % 2 == 0) ? edited : defaults;
        loadState (processor, next);
        runQueuedMessages();
    }

    stop = true;
    audio.join();
    automation.join();

    expectWhole (saveState (processor));
}
