#pragma once

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace juce
{
    // JUCE's own Linux plug-in client pumps the message queue through this function; there is no
    // public call that runs the queue for a while without modal loops.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// Driving the processor the way the shell does: layout, rate and prepare, parameters through the
// parameter tree, blocks, saved state, and the message thread that runs the tree's timer.
namespace processortest
{
    // Every test that processes audio prepares through this. prepareToPlay alone leaves the
    // processor's own rate at 0: the sweep's ceiling is then 0 Hz and the lowpass silent.
    inline void prepare (VostrelProcessor& processor, double sampleRate, int channels, int maxBlock)
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        processor.setBusesLayout (layout);
        processor.setRateAndBufferSizeDetails (sampleRate, maxBlock);
        processor.prepareToPlay (sampleRate, maxBlock);
    }

    inline juce::RangedAudioParameter& parameter (VostrelProcessor& processor, const juce::String& id)
    {
        auto* p = processor.parameters.getParameter (id);
        jassert (p != nullptr);
        return *p;
    }

    // A value in the parameter's own units, set as a host or the editor would.
    inline void setParameter (juce::RangedAudioParameter& p, float value)
    {
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    inline void setParameter (VostrelProcessor& processor, const juce::String& id, float value)
    {
        setParameter (parameter (processor, id), value);
    }

    // What the chain reads: the parameter's value in its own units.
    inline float rawValue (VostrelProcessor& processor, const juce::String& id)
    {
        return processor.parameters.getRawParameterValue (id)->load();
    }

    // Processes `signal` in place, cut into consecutive blocks of the given sizes (repeated).
    inline void processInBlocks (VostrelProcessor& processor, juce::AudioBuffer<float>& signal,
                                 const std::vector<int>& sizes)
    {
        juce::MidiBuffer midi;
        size_t next = 0;

        for (int start = 0; start < signal.getNumSamples();)
        {
            const int n = juce::jmin (sizes[next++ % sizes.size()], signal.getNumSamples() - start);
            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, n);
            processor.processBlock (block, midi);
            start += n;
        }
    }

    // The first `channels` channels of two signals hold the same samples from `from` on.
    inline void expectSameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
                                   int channels, int from = 0)
    {
        for (int ch = 0; ch < channels; ++ch)
            for (int i = from; i < a.getNumSamples(); ++i)
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "channel " << ch << ", sample " << i;
    }

    // Runs what is queued, and what that queues in turn, until the queue is empty: whatever a
    // change set off asynchronously has then happened, so a check that it did not is meaningful.
    inline void runQueuedMessages()
    {
        while (juce::dispatchNextMessageOnSystemQueue (true)) {}
    }

    //==============================================================================
    inline juce::MemoryBlock saveState (VostrelProcessor& processor)
    {
        juce::MemoryBlock data;
        processor.getStateInformation (data);
        return data;
    }

    inline void loadState (VostrelProcessor& processor, const juce::MemoryBlock& data)
    {
        processor.setStateInformation (data.getData(), (int) data.getSize());
    }

    inline std::string bytesOf (const juce::MemoryBlock& data)
    {
        return { static_cast<const char*> (data.getData()), data.getSize() };
    }

    // The bytes of a committed fixture, by its path under tests/fixtures; fails the running test
    // when it is missing.
    juce::MemoryBlock fixture (const juce::String& path);
}
