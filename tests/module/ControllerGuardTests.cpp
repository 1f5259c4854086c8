#include "ModuleTestSupport.h"

#include <pluginterfaces/vst/ivstchannelcontextinfo.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>

#include <climits>
#include <cmath>
#include <limits>
#include <optional>

using namespace Steinberg;
using namespace moduletest;

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int32 blockSize = 256;

    bool anyNonZero (const Channels& channels)
    {
        for (const auto& channel : channels)
            for (auto x : channel)
                if (x != 0.0f)
                    return true;

        return false;
    }

    constexpr auto quietNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr auto infinity = std::numeric_limits<double>::infinity();

    class ControllerGuard : public InstanceTest {};
    class ControllerGuardAudio : public ModuleTest {};
}

TEST_F (ControllerGuard, ParameterInfoOutsideTheListIsAnInvalidArgumentAndTheHostGoesOn)
{
    // Without the guard the SDK's std::out_of_range leaves through the interface: a host that does
    // not catch it ends in std::terminate (this runner catches it and fails the test).
    auto* controller = instance->controller();
    const auto count = controller->getParameterCount();
    ASSERT_GT (count, 0);

    for (const auto index : { -1, count, count + 1, INT_MIN, INT_MAX })
    {
        SCOPED_TRACE (index);
        Vst::ParameterInfo info {};
        info.id = 12345;
        EXPECT_EQ (controller->getParameterInfo (index, info), kInvalidArgument);
        EXPECT_EQ (info.id, 12345u);
    }

    Vst::ParameterInfo last {};
    EXPECT_EQ (controller->getParameterInfo (count - 1, last), kResultOk);
    EXPECT_NE (last.flags & Vst::ParameterInfo::kIsBypass, 0);
}

TEST_F (ControllerGuard, ATerminatedControllerDescribesNoParameters)
{
    // terminate empties the SDK's list, whose `at` then throws for every index.
    auto* controller = instance->controller();
    ASSERT_EQ (controller->terminate(), kResultOk);
    ASSERT_EQ (controller->getParameterCount(), 0);

    Vst::ParameterInfo info {};
    EXPECT_EQ (controller->getParameterInfo (0, info), kInvalidArgument);
}

TEST_F (ControllerGuardAudio, NaNValuesAreRefusedAndTheNextBlockIsAsWithoutThem)
{
    auto reference = activeInstance (2, sampleRate, blockSize);
    auto probed = activeInstance (2, sampleRate, blockSize);

    // Before the first block the shell is not playing, so a controller value reaches the
    // processor at once.
    for (const auto& info : probed->parameterInfos())
    {
        SCOPED_TRACE (info.title);
        const auto before = probed->normalisedValue (info.id);

        for (const auto nan : { quietNaN, -quietNaN })
        {
            EXPECT_EQ (probed->setNormalisedValue (info.id, nan), kInvalidArgument);
            EXPECT_EQ (probed->normalisedValue (info.id), before);
        }
    }

    const auto input = tones (2, blockSize);
    const auto expected = processThrough (*reference, input);
    const auto output = processThrough (*probed, input);

    ASSERT_TRUE (anyNonZero (expected));
    EXPECT_TRUE (allFinite (output));
    EXPECT_EQ (output, expected);
}

TEST_F (ControllerGuard, ValuesOutsideTheRangeAndInfinitiesStillClamp)
{
    struct Case
    {
        double value, clamped;
    };

    const Case cases[] { { 2.0, 1.0 }, { -1.0, 0.0 }, { 1.0e300, 1.0 }, { infinity, 1.0 }, { -infinity, 0.0 } };

    for (const auto* id : { "cutoff", "bit3", "rate" })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (id) + " at " + std::to_string (c.value));
            EXPECT_EQ (instance->setNormalisedValue (vst3ParameterId (id), c.value), kResultOk);
            EXPECT_EQ (instance->normalisedValue (vst3ParameterId (id)), c.clamped);
        }
    }
}

TEST_F (ControllerGuard, TextIsRefusedOnlyWhenItsValueIsNoNumber)
{
    struct Case
    {
        const char* id;
        std::u16string text;
        tresult result;
        std::optional<double> value;    // none: the host's variable is left as it was
    };

    const Case cases[] {
        { "drive",  u"nan",   kResultFalse, std::nullopt },
        { "drive",  u"NaN",   kResultFalse, std::nullopt },
        { "cutoff", u"-nan",  kResultFalse, std::nullopt },
        { "mix",    u"nan",   kResultFalse, std::nullopt },
        // Outside the range and infinite texts clamp, as values do.
        { "drive",  u"inf",   kResultTrue, 1.0 },
        { "drive",  u"-inf",  kResultTrue, 0.0 },
        { "mix",    u"1e9",   kResultTrue, 1.0 },
        // 18 dB of 0 to 36 dB; a quarter of 0 to 1.
        { "drive",  u"18.0",  kResultTrue, 0.5 },
        { "mix",    u"0.25",  kResultTrue, 0.25 },
        // A choice that the text does not name reads as the first choice: a number, so kept.
        { "bit1",   u"nan",   kResultTrue, 0.0 },
    };

    constexpr double untouched = 0.375;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " \"" + std::string (c.text.begin(), c.text.end()) + "\"");
        auto text = c.text;
        auto value = untouched;
        EXPECT_EQ (instance->controller()->getParamValueByString (vst3ParameterId (c.id), reinterpret_cast<Vst::TChar*> (text.data()), value),
                   c.result);
        EXPECT_EQ (value, c.value.value_or (untouched));
    }

    // JUCE's range asserts on a NaN it is asked to normalise, before the guard sees the result;
    // nothing else may assert.
    for (const auto& line : takeBundleAssertions())
        EXPECT_NE (line.find ("juce_NormalisableRange.h"), std::string::npos) << line;
}

TEST_F (ControllerGuard, UnknownIdsAndIndicesNeedNoGuardAndAreAnsweredAsTheSdkAnswers)
{
    auto* controller = instance->controller();

    // The 'prst' program list and JUCE's MIDI controller range ('mdm\0') are IDs of the shell
    // that name no parameter here.
    for (const Vst::ParamID id : { 0u, 0x70727374u, 0x6d636d00u, 0x7fffffffu, 0xffffffffu })
    {
        SCOPED_TRACE (id);
        Vst::String128 text {};
        std::u16string one = u"1";
        auto value = 0.375;

        EXPECT_EQ (controller->getParamStringByValue (id, 0.5, text), kResultFalse);
        EXPECT_EQ (controller->getParamValueByString (id, reinterpret_cast<Vst::TChar*> (one.data()), value), kResultFalse);
        EXPECT_EQ (value, 0.375);
        EXPECT_EQ (controller->normalizedParamToPlain (id, 0.25), 0.25);
        EXPECT_EQ (controller->plainParamToNormalized (id, 0.75), 0.75);
        EXPECT_EQ (controller->getParamNormalized (id), 0.0);
        EXPECT_EQ (controller->setParamNormalized (id, 0.5), kResultFalse);
    }

    // No MIDI input, so no controller is assigned, whatever the bus, channel or number.
    auto midiMapping = vst3host::queryInterface<Vst::IMidiMapping> (controller);
    ASSERT_NE (midiMapping, nullptr);

    for (const auto busIndex : { -1, 0, 1, INT_MAX })
        for (const auto channel : std::initializer_list<int16> { -1, 0, 16, 32767 })
            for (const auto number : std::initializer_list<Vst::CtrlNumber> { -1, 0, 7, (Vst::CtrlNumber) Vst::kCountCtrlNumber, 32767 })
            {
                Vst::ParamID assigned = 12345;
                EXPECT_EQ (midiMapping->getMidiControllerAssignment (busIndex, channel, number, assigned), kResultFalse);
                EXPECT_EQ (assigned, 12345u);
            }

    // Units are looked up in a bounds-checked list.
    for (const auto index : { -1, 1, INT_MAX, INT_MIN })
    {
        Vst::UnitInfo unit {};
        EXPECT_EQ (instance->unitInfo()->getUnitInfo (index, unit), kResultFalse) << index;
    }

    EXPECT_EQ (controller->createView (nullptr), nullptr);
    EXPECT_EQ (controller->createView ("no such view"), nullptr);
}

TEST_F (ControllerGuard, EveryInterfaceOfTheControllerIsTheGuardedObject)
{
    auto* controller = instance->controller();

    const std::vector<FUnknown*> faces {
        vst3host::queryInterface<IPluginBase> (controller).get(),
        vst3host::queryInterface<Vst::IEditController2> (controller).get(),
        vst3host::queryInterface<Vst::IConnectionPoint> (controller).get(),
        vst3host::queryInterface<Vst::IMidiMapping> (controller).get(),
        vst3host::queryInterface<Vst::IUnitInfo> (controller).get(),
        vst3host::queryInterface<Vst::ChannelContext::IInfoListener> (controller).get(),
    };

    expectTheSameObject (controller, faces);

    for (size_t i = 0; i < faces.size(); ++i)
    {
        SCOPED_TRACE (i);
        ASSERT_NE (faces[i], nullptr);

        auto fromFace = vst3host::queryInterface<Vst::IEditController> (faces[i]);
        ASSERT_NE (fromFace, nullptr);
        Vst::ParameterInfo info {};
        EXPECT_EQ (fromFace->getParameterInfo (-1, info), kInvalidArgument);
    }
}

TEST_F (ControllerGuardAudio, TheAudioModuleStillFindsItsControllerThroughTheGuard)
{
    // While the host plays, the shell keeps controller values from the processor (the host's
    // queues carry them); it knows it plays only when its audio module has found its controller.
    auto reference = activeInstance (2, sampleRate, blockSize);
    auto probed = activeInstance (2, sampleRate, blockSize);
    const auto input = tones (2, blockSize);

    processThrough (*reference, input);
    processThrough (*probed, input);

    const auto mix = vst3ParameterId ("mix");
    ASSERT_EQ (probed->setNormalisedValue (mix, 0.0), kResultOk);
    EXPECT_EQ (probed->normalisedValue (mix), 0.0);

    const auto expected = processThrough (*reference, input);
    EXPECT_NE (expected, input);
    EXPECT_EQ (processThrough (*probed, input), expected);
}
