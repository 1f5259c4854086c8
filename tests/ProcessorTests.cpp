/*
 * Checks what the processor shows a host before any audio runs: its parameters, its bus layouts
 * and its fixed answers. The parameter tests hold JUCE's objects against parameterTable, whose
 * rows are spelled out here, and valueAt recomputes the expected values in double precision so
 * that expectTextAt can judge the displayed text. The ParameterLayout tests run once per table
 * row, while the plain tests pin points worked out by hand. Each test makes its own processor, so
 * a parameter changed in one test can't affect another.
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
    // Selects the JUCE parameter class a row must have, how valueAt rounds, and how the text is
    // compared.
    enum class Kind { floating, choice, integer };

    // One expected row. Range, step and default are in the parameter's own units; an interval of 0
    // on a floating row means no step, and choices stays empty unless the kind is choice.
    struct ParameterCase
    {
        // Position in the host's list: it indexes getParameters() and must equal
        // getParameterIndex(), so inserting a row means renumbering those after it.
        int index;
        const char* id;
        const char* name;
        Kind kind;
        float start, end, interval, skew, defaultValue;
        juce::StringArray choices;
    };

    // Must stay above parameterTable: globals in one file are initialised in order, and the table
    // copies this array while it is built.
    const juce::StringArray bitChoices { "on", "mute", "invert" };

    // Ids and display names differ in places: "envamt" shows as "env", and "bit1" as "bit 1" with
    // a space.
    const std::vector<ParameterCase> parameterTable {
        {  0, "drive",   "drive",   Kind::floating, 0.0f, 36.0f, 0.1f, 1.0f, 6.0f, {} },
        {  1, "bit1",    "bit 1",   Kind::choice,   0.0f, 2.0f, 1.0f, 1.0f, 0.0f, bitChoices },
        {  2, "bit2",    "bit 2",   Kind::choice,   0.0f, 2.0f, 1.0f, 1.0f, 0.0f, bitChoices },
        {  3, "bit3",    "bit 3",   Kind::choice,   0.0f, 2.0f, 1.0f, 1.0f, 0.0f, bitChoices },
        {  4, "bit4",    "bit 4",   Kind::choice,   0.0f, 2.0f, 1.0f, 1.0f, 0.0f, bitChoices },
        {  5, "bit5",    "bit 5",   Kind::choice,   0.0f, 2.0f, 1.0f, 1.0f, 0.0f, bitChoices },
        {  6, "bit6",    "bit 6",   Kind::choice,   0.0f, 2.0f, 1.0f, 1.0f, 0.0f, bitChoices },
        {  7, "bit7",    "bit 7",   Kind::choice,   0.0f, 2.0f, 1.0f, 1.0f, 0.0f, bitChoices },
        {  8, "bit8",    "bit 8",   Kind::choice,   0.0f, 2.0f, 1.0f, 1.0f, 0.0f, bitChoices },
        {  9, "rate",    "rate",    Kind::integer,  1.0f, 64.0f, 1.0f, 1.0f, 1.0f, {} },
        { 10, "type",    "type",    Kind::choice,   0.0f, 2.0f, 1.0f, 1.0f, 0.0f, { "lp", "bp", "hp" } },
        { 11, "cutoff",  "cutoff",  Kind::floating, 20.0f, 20000.0f, 0.0f, 0.25f, 1200.0f, {} },
        { 12, "reso",    "reso",    Kind::floating, 0.5f, 12.0f, 0.0f, 0.5f, 0.707f, {} },
        { 13, "attack",  "attack",  Kind::floating, 0.0005f, 2.0f, 0.0f, 0.3f, 0.005f, {} },
        { 14, "decay",   "decay",   Kind::floating, 0.001f, 2.0f, 0.0f, 0.3f, 0.2f, {} },
        { 15, "sustain", "sustain", Kind::floating, 0.0f, 1.0f, 0.0f, 1.0f, 0.6f, {} },
        { 16, "release", "release", Kind::floating, 0.001f, 4.0f, 0.0f, 0.3f, 0.25f, {} },
        { 17, "envamt",  "env",     Kind::floating, -4.0f, 4.0f, 0.01f, 1.0f, 0.0f, {} },
        { 18, "sens",    "sens",    Kind::floating, -60.0f, 0.0f, 0.1f, 1.0f, -30.0f, {} },
        { 19, "mix",     "mix",     Kind::floating, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, {} },
        { 20, "out",     "out",     Kind::floating, -24.0f, 12.0f, 0.1f, 1.0f, 0.0f, {} },
    };

    // The value a normalised position stands for: start + (end - start) * p^(1 / skew), on the step.
    double valueAt (const ParameterCase& c, double proportion)
    {
        // For "cutoff" at 0.5 the exponent is 1 / 0.25 = 4, so v = 20 + 19980 / 16 = 1268.75.
        // "rate" at 0.5 gives 1 + 63 * 0.5 = 32.5, which the rounding below turns into 32.
        double v = c.start + ((double) c.end - c.start) * std::pow (proportion, 1.0 / c.skew);

        // Choices and whole numbers round halfway cases to even; float steps never meet one here.
        if (c.kind != Kind::floating)
            v = std::nearbyint (v);
        else if (c.interval > 0.0f)
            v = c.start + c.interval * std::round ((v - c.start) / c.interval);

        // Snapping can overshoot the end, because 0.1f is slightly more than 0.1: 360 steps of it
        // put "drive" at about 36.0000005, which is brought back to 36.
        return std::min (std::max (v, (double) c.start), (double) c.end);
    }

    // Choices show their names, whole numbers their digits, and a float parameter its value in
    // fixed notation with as many decimals as its step has, or 7 without a step.
    void expectTextAt (const ParameterCase& c, const juce::RangedAudioParameter& param, float proportion)
    {
        // The text has to come back uncut, since the float branch counts its decimals.
        const auto text = param.getText (proportion, 0);
        const double v = valueAt (c, proportion);

        if (c.kind == Kind::choice)
        {
            // The cast loses nothing: valueAt has already rounded choices to a whole number within
            // the range, so it is a valid index.
            EXPECT_EQ (text, c.choices[(int) v]);
        }
        else if (c.kind == Kind::integer)
        {
            EXPECT_EQ (text, juce::String ((int) v));
        }
        else
        {
            // Exact comparison works because the table's steps are the same float literals. A row
            // with another step, such as 0.5f, would fall through to 7 decimals and need its own
            // case here.
            const int decimals = c.interval == 0.1f ? 1 : (c.interval == 0.01f ? 2 : 7);
            // "10.8" has length 4 and its point at index 2, giving 4 - 2 - 1 = 1 decimal. Without
            // a point indexOfChar returns -1, and the whole length is counted.
            EXPECT_EQ (text.length() - text.indexOfChar ('.') - 1, decimals) << text;
            // Allows single-precision error plus half a unit of the last decimal shown: for
            // "drive" at 10.8 that is 0.0000108 + 0.05.
            EXPECT_NEAR (text.getDoubleValue(), v, std::abs (v) * 1.0e-6 + 0.5 * std::pow (10.0, -decimals)) << text;
        }
    }

    // GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
    // ParameterCase; without it a failure would print the row as raw bytes.
    void PrintTo (const ParameterCase& c, std::ostream* os)     { *os << c.id; }

    // GoogleTest builds a new fixture object for each test and row, so the defaults are read from
    // an untouched processor.
    class ParameterLayout : public ::testing::TestWithParam<ParameterCase>
    {
    protected:
        VostrelProcessor processor;
    };
}

TEST (ParameterLayoutOrder, HoldsTwentyOneDistinctIdsInHostOrder)
{
    VostrelProcessor processor;
    const auto& params = processor.getParameters();
    // Fatal on a mismatch, so the loop doesn't go on to index a list of another length.
    ASSERT_EQ (params.size(), (int) parameterTable.size());

    std::set<juce::String> ids;

    for (const auto& c : parameterTable)
    {
        // The host's list holds the base class, which has no string id; the cast gives null for a
        // parameter of another type.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[c.index]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), c.id);
        EXPECT_FALSE (p->getParameterID().containsChar (' '));
        ids.insert (p->getParameterID());
    }

    // The set drops duplicates, so an id used twice would leave it smaller than the table.
    EXPECT_EQ (ids.size(), parameterTable.size());
}

TEST_P (ParameterLayout, MatchesTheTable)
{
    const auto& c = GetParam();
    auto* param = processor.parameters.getParameter (c.id);
    ASSERT_NE (param, nullptr);

    EXPECT_EQ (param->getParameterIndex(), c.index);
    // 100 is the maximum length, well above the longest name, so nothing is cut off.
    EXPECT_EQ (param->getName (100), c.name);
    EXPECT_EQ (param->getLabel(), "");
    EXPECT_TRUE (param->isAutomatable());
    EXPECT_FALSE (param->isMetaParameter());
    EXPECT_FALSE (param->isOrientationInverted());
    EXPECT_EQ (param->getCategory(), juce::AudioProcessorParameter::genericParameter);
    EXPECT_EQ (param->getVersionHint(), 1);

    const auto& range = param->getNormalisableRange();
    EXPECT_FLOAT_EQ (range.start, c.start);
    EXPECT_FLOAT_EQ (range.end, c.end);
    EXPECT_FLOAT_EQ (range.skew, c.skew);
    EXPECT_FALSE (range.symmetricSkew);

    // The step is compared for floating rows alone; for the other kinds the class is checked, and
    // for choices also the list of names and the starting index.
    switch (c.kind)
    {
        case Kind::floating:
            EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (param), nullptr);
            EXPECT_FLOAT_EQ (range.interval, c.interval);
            break;
        case Kind::choice:
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param);
            ASSERT_NE (choice, nullptr);
            EXPECT_EQ (choice->choices, c.choices);
            EXPECT_EQ (choice->getIndex(), 0);
            break;
        }
        case Kind::integer:
            EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (param), nullptr);
            break;
    }

    // The raw value behind the handle is the default in the parameter's own units.
    const float defaultValue = range.convertFrom0to1 (param->getDefaultValue());
    // The tolerance is relative: 0.0012 for the "cutoff" default of 1200, but 0 for a default of
    // 0, which must therefore match exactly.
    EXPECT_NEAR (defaultValue, c.defaultValue, std::abs (c.defaultValue) * 1.0e-6f);
    EXPECT_NEAR (processor.parameters.getRawParameterValue (c.id)->load(), c.defaultValue, std::abs (c.defaultValue) * 1.0e-6f);
}

TEST_P (ParameterLayout, ShowsValueTextsFromItsRange)
{
    const auto& c = GetParam();
    auto* param = processor.parameters.getParameter (c.id);
    ASSERT_NE (param, nullptr);

    // Both ends, the middle and a point off the centre: 0.3 puts a three-way choice at 0.6, which
    // must show the name at index 1.
    for (float proportion : { 0.0f, 0.3f, 0.5f, 1.0f })
    {
        // Adds the proportion to any failure reported inside expectTextAt, which doesn't know
        // which pass of the loop called it.
        SCOPED_TRACE (proportion);
        expectTextAt (c, *param, proportion);
    }
}

// Test names may hold only letters, digits and underscores and must be unique, so the id serves
// here; a display name such as "bit 1" would be rejected.
INSTANTIATE_TEST_SUITE_P (Parameters, ParameterLayout, ::testing::ValuesIn (parameterTable),
                          [] (const auto& testInfo) { return std::string (testInfo.param.id); });

TEST (ParameterLayoutValues, MatchTheirNamedPoints)
{
    VostrelProcessor processor;
    auto valueOf = [&] (const char* id, float proportion)
    {
        return processor.parameters.getParameterRange (id).convertFrom0to1 (proportion);
    };

    // A skew below 1 gives the low end more of the travel: half way up is 1268.75 Hz, not the
    // 10010 of a linear range.
    EXPECT_FLOAT_EQ (valueOf ("cutoff", 0.5f), 20.0f + 19980.0f / 16.0f);
    // The inverse direction: (1180 / 19980) to the power 0.25 is about 0.493.
    EXPECT_NEAR (processor.parameters.getParameterRange ("cutoff").convertTo0to1 (1200.0f), 0.493f, 0.001f);
    // Skew 0.5 squares the position: 0.5 + 11.5 * 0.25 = 3.375.
    EXPECT_FLOAT_EQ (valueOf ("reso", 0.5f), 3.375f);
    EXPECT_NEAR (valueOf ("attack", 0.5f), 0.1989f, 0.0001f);
    EXPECT_NEAR (valueOf ("release", 0.5f), 0.3978f, 0.0001f);
    EXPECT_FLOAT_EQ (valueOf ("sens", 0.5f), -30.0f);
    EXPECT_FLOAT_EQ (valueOf ("out", 0.5f), -6.0f);
    EXPECT_FLOAT_EQ (valueOf ("rate", 0.0f), 1.0f);
    EXPECT_FLOAT_EQ (valueOf ("rate", 1.0f), 64.0f);
}

TEST (ParameterLayoutValues, SnapClampAndSelectChoicesFromHostValues)
{
    VostrelProcessor processor;
    auto& params = processor.parameters;

    // The rows use linear ranges, so a position is (value - start) / (end - start): for "sens",
    // 17.07 / 60 stands for -42.93, which snaps to -42.9.
    struct Case { const char* id; float normalised; float raw; };
    const Case cases[] {
        { "bit3", 0.5f, 1.0f },               // "mute"
        { "bit3", 1.0f, 2.0f },               // "invert"
        { "type", 0.5f, 1.0f },               // "bp"
        { "drive", 12.34f / 36.0f, 12.3f },   // steps of 0.1
        { "envamt", (1.234f + 4.0f) / 8.0f, 1.23f },
        { "sens", 17.07f / 60.0f, -42.9f },
        { "out", 24.04f / 36.0f, 0.0f },
        { "mix", 0.123456f, 0.123456f },      // no step
    };

    for (const auto& c : cases)
    {
        params.getParameter (c.id)->setValueNotifyingHost (c.normalised);
        // Neighbouring floats near 42.9 lie about 0.0000038 apart, so this leaves room for
        // rounding while still telling a snapped value from an unsnapped one.
        EXPECT_NEAR (params.getRawParameterValue (c.id)->load(), c.raw, 1.0e-5f) << c.id << " at " << c.normalised;
    }
}

TEST (ParameterHandles, FollowTheirParameterAtOnce)
{
    VostrelProcessor processor;
    // Fetched before the change on purpose: the same pointer must show the new value with no
    // message loop run in between, and a later lookup must return the same address.
    auto* handle = processor.parameters.getRawParameterValue ("mix");

    processor.parameters.getParameter ("mix")->setValueNotifyingHost (0.25f);
    EXPECT_FLOAT_EQ (handle->load(), 0.25f);
    EXPECT_EQ (processor.parameters.getRawParameterValue ("mix"), handle);
}

//==============================================================================
namespace
{
    using Set = juce::AudioChannelSet;

    // An empty vector means no bus at all, whereas Set::disabled() is a bus that exists with no
    // channels; both forms appear in the cases.
    struct LayoutCase
    {
        const char* name;
        std::vector<Set> inputs, outputs;
        bool accepted;
    };

    juce::AudioProcessor::BusesLayout makeLayout (const LayoutCase& c)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.addArray (c.inputs.data(), (int) c.inputs.size());
        layout.outputBuses.addArray (c.outputs.data(), (int) c.outputs.size());
        return layout;
    }
}

TEST (BusLayouts, AcceptOnlyMatchingMonoOrStereo)
{
    // The discrete layouts have the same channel counts as mono and stereo yet must be refused, so
    // comparing counts alone would not pass.
    const LayoutCase cases[] {
        { "mono to mono",            { Set::mono() },   { Set::mono() },   true },
        { "stereo to stereo",        { Set::stereo() }, { Set::stereo() }, true },
        { "mono to stereo",          { Set::mono() },   { Set::stereo() }, false },
        { "stereo to mono",          { Set::stereo() }, { Set::mono() },   false },
        { "disabled input",          { Set::disabled() }, { Set::stereo() }, false },
        { "no input bus",            {},                { Set::stereo() }, false },
        { "disabled output",         { Set::stereo() }, { Set::disabled() }, false },
        { "both disabled",           { Set::disabled() }, { Set::disabled() }, false },
        { "no buses",                {},                {},                false },
        { "two discrete channels",   { Set::discreteChannels (2) }, { Set::discreteChannels (2) }, false },
        { "one discrete channel",    { Set::discreteChannels (1) }, { Set::discreteChannels (1) }, false },
        { "5.1 on both sides",       { Set::create5point1() }, { Set::create5point1() }, false },
        { "LCR on both sides",       { Set::createLCR() }, { Set::createLCR() }, false },
    };

    // One processor serves every row, because the check asks about a layout without applying it.
    VostrelProcessor processor;

    for (const auto& c : cases)
        EXPECT_EQ (processor.checkBusesLayoutSupported (makeLayout (c)), c.accepted) << c.name;
}

TEST (BusLayouts, DefaultToOneEnabledStereoBusEachWay)
{
    VostrelProcessor processor;
    // True asks for the input side, false for the output side. These are fatal because the buses
    // are dereferenced below.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);

    const auto* input = processor.getBus (true, 0);
    const auto* output = processor.getBus (false, 0);
    EXPECT_EQ (input->getName(), "input");
    EXPECT_EQ (output->getName(), "output");
    EXPECT_EQ (input->getCurrentLayout(), Set::stereo());
    EXPECT_EQ (output->getCurrentLayout(), Set::stereo());
    EXPECT_TRUE (input->isEnabled());
    EXPECT_TRUE (output->isEnabled());
    EXPECT_FALSE (processor.canAddBus (true));
    EXPECT_FALSE (processor.canRemoveBus (false));
}

TEST (HostFacingAnswers, DescribeAnAudioEffectWithOneFixedProgram)
{
    VostrelProcessor processor;
    EXPECT_EQ (processor.getName(), "vostrel");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    // The processor offers no bypass of its own; the frozen states keep the shell's "Bypass" in
    // their trailer.
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
    EXPECT_EQ (processor.getLatencySamples(), 0);

    EXPECT_EQ (processor.getNumPrograms(), 1);
    // 3 lies outside the single program, and the current index must stay 0; likewise the rename
    // below must leave the name empty.
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    processor.changeProgramName (0, "renamed");
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_EQ (processor.getProgramName (7), "");
}

TEST (HostFacingAnswers, MakeANewEditorOnEveryCall)
{
    VostrelProcessor processor;
    // createEditor hands ownership to the caller. Both editors are declared after the processor,
    // so they are destroyed before the object they refer to.
    std::unique_ptr<juce::AudioProcessorEditor> first (processor.createEditor());
    std::unique_ptr<juce::AudioProcessorEditor> second (processor.createEditor());

    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    // Both are still alive here, so differing addresses prove two objects rather than reused
    // memory.
    EXPECT_NE (first.get(), second.get());
    EXPECT_EQ (first->getAudioProcessor(), &processor);
    EXPECT_EQ (second->getAudioProcessor(), &processor);
}
