#include "ModuleTestSupport.h"

#include <cmath>

using namespace Steinberg;
using namespace moduletest;

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int32 maxBlock = 512;

    // The normalised value of a plain value on a linear range.
    double normalised (double value, double start, double end)    { return (value - start) / (end - start); }

    // The rule for a held 8-bit code: nearest code, halfway cases to even, of the driven sample.
    float heldValueOf (float x)
    {
        const int code = (int) std::nearbyint ((x * 0.5f + 0.5f) * 255.0f);
        return ((float) code / 255.0f) * 2.0f - 1.0f;
    }

    class ChainRig
    {
    public:
        explicit ChainRig (int channels) : numChannels (channels)
        {
            instance = activeInstance (channels, sampleRate, maxBlock);

            for (const auto& info : instance->parameterInfos())
                if ((info.flags & Vst::ParameterInfo::kIsBypass) != 0)
                    bypassId = info.id;
        }

        Channels process (const Channels& input, vst3host::ParameterChanges* changes = nullptr)
        {
            return processThrough (*instance, input, changes);
        }

        std::unique_ptr<vst3host::PluginInstance> instance;
        int numChannels;
        vst3host::ParamID bypassId = 0;
    };

    class ChainThroughTheBundle : public ModuleTest, public ::testing::WithParamInterface<int> {};

    std::string channelsName (const ::testing::TestParamInfo<int>& info)
    {
        return info.param == 1 ? "Mono" : "Stereo";
    }
}

// A steady input, driven at 0 dB, holds one code; the lowpass settles on that code's value.
// Left +0.5 (code 191) and right -0.5 (code 64) also show that the channels stay apart.
TEST_P (ChainThroughTheBundle, SteadyInputSettlesOnTheValueOfItsCode)
{
    ChainRig rig (GetParam());
    vst3host::ParameterChanges changes;
    changes.add (vst3ParameterId ("drive"), 0, 0.0);

    Channels input ((size_t) rig.numChannels, std::vector<float> (maxBlock));
    const float levels[] { 0.5f, -0.5f };

    for (int c = 0; c < rig.numChannels; ++c)
        std::fill (input[(size_t) c].begin(), input[(size_t) c].end(), levels[c]);

    Channels output;

    for (int b = 0; b < 100; ++b)
        output = rig.process (input, b == 0 ? &changes : nullptr);

    for (int c = 0; c < rig.numChannels; ++c)
        EXPECT_NEAR (output[(size_t) c].back(), heldValueOf (levels[c]), 1.0e-5f) << "channel " << c;

    EXPECT_NEAR (heldValueOf (0.5f), 191.0f / 255.0f * 2.0f - 1.0f, 1.0e-7f);
}

// The last point of each queue is the parameter's value for the whole block: with mix 0 the
// output is the input times the output gain, so every sample shows which gain applied.
TEST_P (ChainThroughTheBundle, LastValueOfEachQueueAppliesToTheWholeBlock)
{
    ChainRig rig (GetParam());
    const auto out = vst3ParameterId ("out");
    const auto mix = vst3ParameterId ("mix");

    struct Case
    {
        std::vector<std::pair<int32, double>> outPoints;    // (sample offset, dB)
        float expectedDb;
    };

    const Case cases[] {
        { { { 0, -24.0 }, { 100, 12.0 }, { 200, 0.0 } }, 0.0f },
        { { { 0, 12.0 }, { 255, -12.0 } }, -12.0f },
        { { { 10, 6.0 } }, 6.0f },
    };

    double position = 0.0;

    for (const auto& c : cases)
    {
        vst3host::ParameterChanges changes;
        changes.add (mix, 0, 1.0);
        changes.add (mix, 50, 0.0);

        for (const auto& [offset, dB] : c.outPoints)
            changes.add (out, offset, normalised (dB, -24.0, 12.0));

        const auto input = tones (rig.numChannels, 256, position);
        position += 256;
        const auto output = rig.process (input, &changes);
        const float gain = std::pow (10.0f, c.expectedDb * 0.05f);

        for (int ch = 0; ch < rig.numChannels; ++ch)
            for (size_t i = 0; i < 256; ++i)
                ASSERT_NEAR (output[(size_t) ch][i], input[(size_t) ch][i] * gain, 1.0e-6f * gain)
                    << c.expectedDb << " dB, channel " << ch << ", sample " << i;
    }
}

TEST_P (ChainThroughTheBundle, BypassPassesTheAudioUnchanged)
{
    ChainRig rig (GetParam());
    ASSERT_NE (rig.bypassId, 0u);

    vst3host::ParameterChanges changes;
    changes.add (rig.bypassId, 0, 1.0);
    changes.add (vst3ParameterId ("bit8"), 0, 1.0);
    changes.add (vst3ParameterId ("rate"), 0, normalised (4.0, 1.0, 64.0));

    for (int b = 0; b < 4; ++b)
    {
        const auto input = tones (rig.numChannels, 300, b * 300.0);
        EXPECT_EQ (rig.process (input, b == 0 ? &changes : nullptr), input) << "block " << b;
    }
}

INSTANTIATE_TEST_SUITE_P (Chain, ChainThroughTheBundle, ::testing::Values (1, 2), channelsName);

class BypassState : public ModuleTest {};

// While bypassed the chain does not run: its hold counter, held values, filter, follower and
// envelope stay as they were, so after bypass the output continues exactly as if the
// bypassed blocks had never come.
TEST_F (BypassState, FreezesTheChainAndContinuesWhereItStood)
{
    ChainRig bypassed (2), uninterrupted (2);

    vst3host::ParameterChanges settings;
    settings.add (vst3ParameterId ("rate"), 0, normalised (3.0, 1.0, 64.0));
    settings.add (vst3ParameterId ("envamt"), 0, normalised (3.0, -4.0, 4.0));
    settings.add (vst3ParameterId ("release"), 0, 0.8);

    const auto first = tones (2, 333, 0.0);
    EXPECT_EQ (bypassed.process (first, &settings), uninterrupted.process (first, &settings));

    vst3host::ParameterChanges on;
    on.add (bypassed.bypassId, 0, 1.0);

    for (int b = 0; b < 3; ++b)
    {
        const auto loud = tones (2, 500, 1000.0 * b, 1.0f);
        EXPECT_EQ (bypassed.process (loud, b == 0 ? &on : nullptr), loud) << "bypassed block " << b;
    }

    vst3host::ParameterChanges off;
    off.add (bypassed.bypassId, 0, 0.0);

    const auto after = tones (2, 400, 333.0, 0.3f);
    const auto resumed = bypassed.process (after, &off);
    EXPECT_EQ (resumed, uninterrupted.process (after));
    EXPECT_NE (resumed, after);

    const auto later = tones (2, 512, 733.0, 0.05f);
    EXPECT_EQ (bypassed.process (later), uninterrupted.process (later));
}
