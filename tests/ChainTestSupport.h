#pragma once

#include "PluginProcessor.h"

#include <array>
#include <cmath>
#include <vector>

// Helpers for driving the processor the way the shell does (layout, rate, prepare, parameters
// through the parameter tree) and the chain's rules written out independently of the product.
namespace chaintest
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
    inline void setParameter (VostrelProcessor& processor, const juce::String& id, float value)
    {
        auto& p = parameter (processor, id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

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

    //==============================================================================
    // The rules, written from their description.
    inline float gainFromDecibels (float dB)
    {
        return dB > -100.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f;
    }

    // The 8-bit code of a sample before the bit modes; a driven NaN is silence.
    inline int codeOf (float x, float driveGain)
    {
        const float s = x * driveGain;

        if (std::isnan (s))
            return 128;

        const float v = s < -1.0f ? -1.0f : (s > 1.0f ? 1.0f : s);
        return (int) std::nearbyint ((v * 0.5f + 0.5f) * 255.0f);
    }

    enum BitMode { on = 0, mute = 1, invert = 2 };
    using BitModes = std::array<int, 8>;

    inline int applyBitModes (int code, const BitModes& modes)
    {
        for (int k = 0; k < 8; ++k)
        {
            if (modes[(size_t) k] == mute)
                code &= ~(1 << k);
            else if (modes[(size_t) k] == invert)
                code ^= 1 << k;
        }

        return code;
    }

    inline float valueOfCode (int code)
    {
        return ((float) code / 255.0f) * 2.0f - 1.0f;
    }

    inline void setBitModes (VostrelProcessor& processor, const BitModes& modes)
    {
        for (int k = 1; k <= 8; ++k)
            setParameter (processor, ParamIDs::bit (k), (float) modes[(size_t) (k - 1)]);
    }

    // What channels 0 and 1 must carry with mix 1 and 0 dB out: the held values run through a
    // filter with fixed settings. The filter is the chain's own building block, so the same
    // coefficients give the same numbers.
    struct ReferenceFilter
    {
        ReferenceFilter (double sampleRate, int channels, float cutoff,
                         juce::dsp::StateVariableTPTFilterType type = juce::dsp::StateVariableTPTFilterType::lowpass,
                         float resonance = 0.707f)
        {
            filter.prepare ({ sampleRate, 4096, (juce::uint32) channels });
            filter.setType (type);
            filter.setResonance (resonance);
            filter.setCutoffFrequency (cutoff);
        }

        float operator() (int channel, float held)
        {
            juce::ScopedNoDenormals noDenormals;
            return filter.processSample (channel, held);
        }

        juce::dsp::StateVariableTPTFilter<float> filter;
    };
}
