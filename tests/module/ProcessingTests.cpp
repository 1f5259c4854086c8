/*
 * Checks how the plug-in negotiates its buses and whether it then processes audio in the layout it
 * ended up with. The parameterised test requests each entry of `layouts`, reads the arrangements
 * back and hands the resulting channel count to processSomeBlocks, which activates the instance,
 * runs the blocks and deactivates it. The remaining tests cover requests that do not fit the bus
 * count, malformed arguments, the bus counts and the sample size. Arrangements are set while the
 * instance is inactive, before processSomeBlocks activates it.
 */
#include "ModuleTestSupport.h"

#include <cmath>
#include <limits>

using namespace Steinberg;
using namespace moduletest;
namespace Arr = Steinberg::Vst::SpeakerArr;

namespace
{
    // Each vector holds one arrangement per bus, so a single entry is one bus, whatever its
    // channel count. `accepted` selects which set of expectations the test applies.
    struct Layout
    {
        const char* name;
        std::vector<Vst::SpeakerArrangement> inputs, outputs;
        bool accepted;
    };

    // GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
    // instead of the raw bytes of the struct.
    void PrintTo (const Layout& layout, std::ostream* out)    { *out << layout.name; }

    const Layout layouts[] {
        { "MonoInMonoOut",          { Arr::kMono },    { Arr::kMono },    true },
        { "StereoInStereoOut",      { Arr::kStereo },  { Arr::kStereo },  true },
        { "MonoInStereoOut",        { Arr::kMono },    { Arr::kStereo },  false },
        { "StereoInMonoOut",        { Arr::kStereo },  { Arr::kMono },    false },
        { "DisabledInStereoOut",    { Arr::kEmpty },   { Arr::kStereo },  false },
        { "StereoInDisabledOut",    { Arr::kStereo },  { Arr::kEmpty },   false },
        { "FivePointOneBothSides",  { Arr::k51 },      { Arr::k51 },      false },
        { "QuadBothSides",          { Arr::k40Music }, { Arr::k40Music }, false },
        { "SevenPointOneBothSides", { Arr::k71Music }, { Arr::k71Music }, false },
    };

    // Processes blocks of several sizes (a zero-sample block only carries parameters, as hosts
    // send them) and checks that every output sample was written with a finite value.
    void processSomeBlocks (vst3host::PluginInstance& instance, int numChannels)
    {
        // Both the buffer length and the maximum announced to the plug-in; a block size added to
        // the list below must not exceed it.
        constexpr int32 maxBlock = 512;
        std::vector<std::vector<float>> in ((size_t) numChannels, std::vector<float> (maxBlock));
        std::vector<std::vector<float>> out ((size_t) numChannels, std::vector<float> (maxBlock));
        // These point into the vectors above, which therefore must not be resized while blocks are
        // processed.
        std::vector<float*> inputs, outputs;

        for (int c = 0; c < numChannels; ++c)
        {
            inputs.push_back (in[(size_t) c].data());
            outputs.push_back (out[(size_t) c].data());
        }

        instance.activate (48000.0, maxBlock);
        double phase = 0.0;

        for (const int32 blockSize : { 512, 0, 1, 17, 256, 512 })
        {
            SCOPED_TRACE (blockSize);

            for (auto& channel : in)
                for (int32 i = 0; i < blockSize; ++i)
                    channel[(size_t) i] = 0.5f * (float) std::sin (phase + 0.06 * i);

            // Carries the sine on across blocks: after 512 samples the phase is 0.06 * 512 =
            // 30.72, where the next block with samples starts. The empty block adds nothing.
            phase += 0.06 * blockSize;

            // NaN marks samples as unwritten: one the plug-in skips stays NaN and fails the
            // isfinite check, whereas a zero would pass for silence.
            for (auto& channel : out)
                std::fill (channel.begin(), channel.end(), std::numeric_limits<float>::quiet_NaN());

            // The empty block must succeed too; its sample loops do not run, so this result is its
            // only check.
            ASSERT_EQ (instance.process (blockSize, inputs, outputs), kResultOk);

            for (auto& channel : out)
                for (int32 i = 0; i < blockSize; ++i)
                    ASSERT_TRUE (std::isfinite (channel[(size_t) i])) << "sample " << i;
        }

        instance.deactivate();
    }
}

class BusArrangement : public InstanceTest, public ::testing::WithParamInterface<Layout> {};

// A refused arrangement may leave the plug-in on the nearest layout it supports (the VST3 rule
// for kResultFalse); the host reads back what it settled on and processes in that.
TEST_P (BusArrangement, AcceptedLayoutsApplyAndRefusedOnesSettleOnASupportedOne)
{
    const auto& layout = GetParam();
    const auto result = instance->setBusArrangements (layout.inputs, layout.outputs);
    const auto inputs = instance->busArrangements (Vst::kInput);
    const auto outputs = instance->busArrangements (Vst::kOutput);

    if (layout.accepted)
    {
        EXPECT_EQ (result, kResultOk);
        EXPECT_EQ (inputs, layout.inputs);
        EXPECT_EQ (outputs, layout.outputs);
    }
    else
    {
        EXPECT_EQ (result, kResultFalse);
        // Guards inputs[0] below; with `outputs` equal to `inputs`, the output side has one bus as
        // well.
        ASSERT_EQ (inputs.size(), 1u);
        EXPECT_EQ (inputs, outputs);
        EXPECT_TRUE (inputs[0] == Arr::kMono || inputs[0] == Arr::kStereo) << inputs[0];
    }

    // The channel count comes from what was read back, not from the request, so a refused 5.1
    // layout is still processed, in one or two channels.
    processSomeBlocks (*instance, inputs[0] == Arr::kMono ? 1 : 2);
}

// The lambda turns the layout's name into part of the test's name, so names in `layouts` must be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P (Layouts, BusArrangement, ::testing::ValuesIn (layouts),
                          [] (const auto& info) { return std::string (info.param.name); });

class Buses : public InstanceTest {};

TEST_F (Buses, MoreArrangementsThanBusesAreRefusedAndChangeNothing)
{
    EXPECT_EQ (instance->setBusArrangements ({ Arr::kStereo, Arr::kStereo }, { Arr::kMono, Arr::kMono }), kResultFalse);
    // Here only the output side has one arrangement too many; the valid mono input must not be
    // applied on its own.
    EXPECT_EQ (instance->setBusArrangements ({ Arr::kMono }, { Arr::kMono, Arr::kMono }), kResultFalse);
    // Still stereo although both requests contained mono: unlike a refused layout for the right
    // number of buses, these must not move the plug-in to another one.
    EXPECT_EQ (instance->busArrangements (Vst::kInput), (std::vector<Vst::SpeakerArrangement> { Arr::kStereo }));
    EXPECT_EQ (instance->busArrangements (Vst::kOutput), (std::vector<Vst::SpeakerArrangement> { Arr::kStereo }));
    processSomeBlocks (*instance, 2);
}

TEST_F (Buses, ArrangementsWithoutTheirArraysAreInvalidArguments)
{
    // Calls the interface directly, because a vector cannot express a missing array or a negative
    // count.
    auto* processor = instance->processor();
    Vst::SpeakerArrangement stereo = Arr::kStereo;

    EXPECT_EQ (processor->setBusArrangements (nullptr, 1, &stereo, 1), kInvalidArgument);
    EXPECT_EQ (processor->setBusArrangements (&stereo, 1, nullptr, 1), kInvalidArgument);
    EXPECT_EQ (processor->setBusArrangements (&stereo, -1, &stereo, 1), kInvalidArgument);
    EXPECT_EQ (instance->busArrangements (Vst::kOutput), (std::vector<Vst::SpeakerArrangement> { Arr::kStereo }));
}

TEST_F (Buses, OneAudioBusEachWayAndNoEventBuses)
{
    EXPECT_EQ (instance->component()->getBusCount (Vst::kAudio, Vst::kInput), 1);
    EXPECT_EQ (instance->component()->getBusCount (Vst::kAudio, Vst::kOutput), 1);
    EXPECT_EQ (instance->component()->getBusCount (Vst::kEvent, Vst::kInput), 0);
    EXPECT_EQ (instance->component()->getBusCount (Vst::kEvent, Vst::kOutput), 0);
}

TEST_F (Buses, OffersOnlyThirtyTwoBitProcessing)
{
    // kResultTrue and kResultOk are the same value in the VST3 SDK, so the name only marks this as
    // a yes-or-no question.
    EXPECT_EQ (instance->processor()->canProcessSampleSize (Vst::kSample32), kResultTrue);
    EXPECT_EQ (instance->processor()->canProcessSampleSize (Vst::kSample64), kResultFalse);
}
