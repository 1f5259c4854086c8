#pragma once

#include "ProcessorTestSupport.h"

#include <array>
#include <cmath>
#include <vector>

// The chain's rules written out from their description, independently of the product.
namespace chaintest
{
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
            processortest::setParameter (processor, ParamIDs::bit (k), (float) modes[(size_t) (k - 1)]);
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
