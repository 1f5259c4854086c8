/*
 * Checks what a host learns about the plug-in's parameters: their IDs, titles, flags and value
 * texts, the unit with its program list, and the values after a change through the controller or
 * through processing. Expected IDs come from vst3ParameterId applied to the ID strings, and
 * expected texts from the small float helpers, which redo the range arithmetic outside the
 * plug-in. The fixture creates a new instance for each test, so a value set in one test cannot
 * show up in the next. The order of hostParameters matters, because its index is also the index
 * into parameterInfos().
 */
#include "ModuleTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

using namespace Steinberg;
using namespace moduletest;
using Steinberg::Vst::ParamID;

namespace
{
    // `id` is the string that gets hashed into the VST3 ID, `title` is what the host displays;
    // they differ for "bit1" ("bit 1") and "envamt" ("env").
    struct HostParameter
    {
        const char* id;
        const char* title;
    };

    // The 21 parameters in host order; the shell's "Bypass" follows them.
    const HostParameter hostParameters[] {
        { "drive", "drive" },
        { "bit1", "bit 1" }, { "bit2", "bit 2" }, { "bit3", "bit 3" }, { "bit4", "bit 4" },
        { "bit5", "bit 5" }, { "bit6", "bit 6" }, { "bit7", "bit 7" }, { "bit8", "bit 8" },
        { "rate", "rate" },
        { "type", "type" },
        { "cutoff", "cutoff" },
        { "reso", "reso" },
        { "attack", "attack" },
        { "decay", "decay" },
        { "sustain", "sustain" },
        { "release", "release" },
        { "envamt", "env" },
        { "sens", "sens" },
        { "mix", "mix" },
        { "out", "out" },
    };

    // Both numbers are four-character codes; the tests compare them with fourCC ("byps") and
    // fourCC ("prst"), so a mistyped digit fails there.
    constexpr ParamID bypassId = 1652125811;
    constexpr ParamID programListId = 1886548852;

    // JUCE's text for a float parameter's value: the normalised value mapped back through the
    // skewed range in single precision, shown with as many decimals as the interval has (seven
    // when there is none).
    std::string juceFloatText (float start, float end, float skew, int decimals, float normalised)
    {
        auto proportion = normalised;

        // At proportion 0 the skew step is skipped, so the logarithm of zero is never taken and
        // the text is that of `start`. With skew 0.25 a normalised 0.5 becomes 0.5^4 = 0.0625.
        if (skew != 1.0f && proportion > 0.0f)
            proportion = std::exp (std::log (proportion) / skew);

        char text[64];
        std::snprintf (text, sizeof (text), "%.*f", decimals, (double) (start + (end - start) * proportion));
        return text;
    }

    // The inverse of the mapping in juceFloatText: there the proportion is raised to 1 / skew,
    // here to skew. `end` must differ from `start`, and a value below `start` has no real result
    // with a fractional skew.
    float juceNormalised (float start, float end, float skew, float value)
    {
        const auto proportion = (value - start) / (end - start);
        return skew == 1.0f ? proportion : std::pow (proportion, skew);
    }

    // Takes the plain default through the normalised form and back instead of printing it
    // directly, so single-precision rounding shows up in the seven-decimal texts. For drive, 6 /
    // 36 = 0.1667 and 36 * 0.1667 gives "6.0".
    std::string juceFloatDefaultText (float start, float end, float skew, int decimals, float value)
    {
        return juceFloatText (start, end, skew, decimals, juceNormalised (start, end, skew, value));
    }
}

class HostParameters : public InstanceTest {};

TEST_F (HostParameters, TwentyOneParametersInOrderUnderHashedIdsThenBypass)
{
    // Pins the hash helper to a value worked out by hand, 108124, since the IDs in the loop below
    // are compared with that helper's own result.
    EXPECT_EQ (vst3ParameterId ("mix"), (ParamID) ((109 * 31 + 105) * 31 + 120));

    const auto infos = instance->parameterInfos();
    // 21 from the table plus Bypass. It has to be an ASSERT, because the loop indexes `infos` by
    // the table's positions and back() needs an element.
    ASSERT_EQ (infos.size(), 22u);

    for (size_t i = 0; i < std::size (hostParameters); ++i)
    {
        SCOPED_TRACE (hostParameters[i].id);
        EXPECT_EQ (infos[i].id, vst3ParameterId (hostParameters[i].id));
        EXPECT_EQ (infos[i].title, hostParameters[i].title);
        EXPECT_EQ (infos[i].units, "");
        EXPECT_EQ (infos[i].unitId, Vst::kRootUnitId);
        EXPECT_EQ (infos[i].flags, Vst::ParameterInfo::kCanAutomate);
    }

    const auto& bypass = infos.back();
    EXPECT_EQ (bypass.id, bypassId);
    EXPECT_EQ (bypass.id, fourCC ("byps"));
    EXPECT_EQ (bypass.title, "Bypass");
    EXPECT_EQ (bypass.flags, Vst::ParameterInfo::kCanAutomate | Vst::ParameterInfo::kIsBypass);
    EXPECT_EQ (bypass.stepCount, 1);
    EXPECT_EQ (bypass.defaultNormalizedValue, 0.0);

    // The IDs are hashes, so two ID strings could collide; the set drops duplicates and would then
    // end up smaller than `infos`.
    std::set<ParamID> distinct;

    for (const auto& info : infos)
    {
        distinct.insert (info.id);
        EXPECT_NE (info.id, programListId) << "no program-change parameter";
    }

    EXPECT_EQ (distinct.size(), infos.size());
}

TEST_F (HostParameters, DefaultsShowAsJuceShowsThem)
{
    struct Case
    {
        const char* id;
        std::string text;
    };

    // The decimals follow each range's interval, and 7 stands for a range without one. The last
    // three entries have fixed texts and do not go through the float helpers.
    const Case cases[] {
        { "drive",   juceFloatDefaultText (0.0f, 36.0f, 1.0f, 1, 6.0f) },
        { "cutoff",  juceFloatDefaultText (20.0f, 20000.0f, 0.25f, 7, 1200.0f) },
        { "reso",    juceFloatDefaultText (0.5f, 12.0f, 0.5f, 7, 0.707f) },
        { "release", juceFloatDefaultText (0.001f, 4.0f, 0.3f, 7, 0.25f) },
        { "envamt",  juceFloatDefaultText (-4.0f, 4.0f, 1.0f, 2, 0.0f) },
        { "sens",    juceFloatDefaultText (-60.0f, 0.0f, 1.0f, 1, -30.0f) },
        { "bit1",    "on" },
        { "type",    "lp" },
        { "rate",    "1" },
    };

    // Checks the helpers themselves against known texts before they judge the plug-in. The indices
    // mean drive and sens, so a row inserted above either one must move them.
    EXPECT_EQ (cases[0].text, "6.0");
    EXPECT_EQ (cases[5].text, "-30.0");

    const auto infos = instance->parameterInfos();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const auto id = vst3ParameterId (c.id);
        const auto info = std::find_if (infos.begin(), infos.end(), [id] (const auto& i) { return i.id == id; });
        // Stops here when the ID is not found, as the lines below dereference the iterator.
        ASSERT_NE (info, infos.end());
        EXPECT_EQ (instance->valueText (id, info->defaultNormalizedValue), c.text);
        // Nothing has set a value on this instance yet, so the current value has to be the default
        // exactly.
        EXPECT_EQ (instance->normalisedValue (id), info->defaultNormalizedValue);
    }

    EXPECT_EQ (instance->valueText (bypassId, 0.0), "Off");
}

TEST_F (HostParameters, OneRootUnitWithTheFactoryPresetsList)
{
    auto* units = instance->unitInfo();
    ASSERT_NE (units, nullptr);

    ASSERT_EQ (units->getUnitCount(), 1);
    // Zeroed first so that no field is read uninitialised if the call leaves one unwritten.
    Vst::UnitInfo unit {};
    ASSERT_EQ (units->getUnitInfo (0, unit), kResultOk);
    EXPECT_EQ (unit.id, Vst::kRootUnitId);
    EXPECT_EQ (unit.parentUnitId, Vst::kNoParentUnitId);
    EXPECT_EQ (vst3host::toUtf8 (unit.name), "Root Unit");
    EXPECT_EQ (unit.programListId, (Vst::ProgramListID) programListId);

    ASSERT_EQ (units->getProgramListCount(), 1);
    Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultOk);
    EXPECT_EQ (list.id, (Vst::ProgramListID) programListId);
    EXPECT_EQ (list.id, (Vst::ProgramListID) fourCC ("prst"));
    EXPECT_EQ (vst3host::toUtf8 (list.name), "Factory Presets");
    EXPECT_EQ (list.programCount, 1);

    Vst::String128 name;
    // Seeded with a terminated "?" so that a call that reports success without writing a name
    // leaves a mark that the comparison catches.
    name[0] = u'?';
    name[1] = 0;
    ASSERT_EQ (units->getProgramName (list.id, 0, name), kResultOk);
    EXPECT_EQ (vst3host::toUtf8 (name), "");
}

TEST_F (HostParameters, ValueSetThroughTheControllerReadsBack)
{
    const auto cutoff = vst3ParameterId ("cutoff");
    ASSERT_EQ (instance->setNormalisedValue (cutoff, 0.5), kResultOk);
    // 0.5 is exact in single precision as well as double, so an exact comparison holds even if the
    // value passes through a float.
    EXPECT_EQ (instance->normalisedValue (cutoff), 0.5);
    // 20 Hz + 19980 Hz * 0.5^(1 / 0.25)
    EXPECT_EQ (instance->valueText (cutoff, instance->normalisedValue (cutoff)), "1268.7500000");

    const auto bit3 = vst3ParameterId ("bit3");
    ASSERT_EQ (instance->setNormalisedValue (bit3, 0.5), kResultOk);
    EXPECT_EQ (instance->normalisedValue (bit3), 0.5);
    EXPECT_EQ (instance->valueText (bit3, instance->normalisedValue (bit3)), "mute");
}

TEST_F (HostParameters, ValueSetThroughProcessReadsBackThroughTheController)
{
    // The arrangement is set before activation, since VST3 lets it change only while the component
    // is inactive.
    ASSERT_EQ (instance->setBusArrangements ({ Vst::SpeakerArr::kStereo }, { Vst::SpeakerArr::kStereo }), kResultOk);
    instance->activate (48000.0, 256);

    std::vector<float> left (256, 0.0f), right (256, 0.0f), outLeft (256), outRight (256);
    const auto mix = vst3ParameterId ("mix");
    const auto bit8 = vst3ParameterId ("bit8");

    vst3host::ParameterChanges changes;
    changes.add (mix, 0, 0.25);
    changes.add (bit8, 10, 1.0);
    ASSERT_EQ (instance->process (256, { left.data(), right.data() }, { outLeft.data(), outRight.data() }, &changes), kResultOk);

    // Changes the host sends to the processor are the host's to mirror in the controller: the
    // plug-in must not echo them back as edits. A host that syncs the controller from the
    // component then reads the values the processor took.
    for (const auto& edit : instance->componentHandler().edits())
        EXPECT_TRUE (edit.id != mix && edit.id != bit8) << "edit of " << edit.id << " echoed to the host";

    vst3host::MemoryStream state;
    ASSERT_EQ (instance->component()->getState (&state), kResultOk);
    // getState leaves the stream positioned behind what it wrote; without the rewind the
    // controller would start reading at the end.
    state.rewind();
    instance->controller()->setComponentState (&state);

    // 0.25 and 1.0 are exact in single precision, so the trip through the saved state can be
    // compared without a tolerance.
    EXPECT_EQ (instance->normalisedValue (mix), 0.25);
    EXPECT_EQ (instance->normalisedValue (bit8), 1.0);
    EXPECT_EQ (instance->valueText (bit8, instance->normalisedValue (bit8)), "invert");
}
