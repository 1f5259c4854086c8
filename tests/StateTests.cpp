/*
 * Saves and loads the processor's state in memory and compares the outcome with bytes and texts
 * made apart from the code under test. A block is four magic bytes, a little-endian 32-bit length,
 * the XML text and a zero byte. Many tests take the default state's text, alter one piece of it,
 * frame it with block or rawBlock and load it. Where a load must be refused, an EditedProcessor is
 * compared with a Snapshot taken before; where it must succeed, parameters are read back and the
 * state is saved again. Saving also brings the tree up to date with the parameters, so the place
 * of a save within a test matters.
 */
#include "ProcessorTestSupport.h"
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

// The saved state in-process: the block's exact bytes, the read tests, the restore rules and the
// guards in front of JUCE's parser. Expected bytes come from committed fixtures that
// tests/fixtures/state/generate.py writes from the format's rules.

using namespace processortest;

namespace
{
    juce::MemoryBlock stateFixture (const char* name)
    {
        return fixture (juce::String ("state/") + name);
    }

    // The block as the format lays it out, built here rather than by the code under test.
    juce::MemoryBlock block (const juce::String& text, juce::uint32 lengthField, bool finalZero = true)
    {
        // The length field is passed apart from the text so that a case can make the two disagree.
        // With matching values, "<state/>" gives 4 + 4 + 8 + 1 = 17 bytes and a length field of 8.
        juce::MemoryOutputStream out;
        out.write ("VC2!", 4);
        out.writeInt ((int) lengthField);
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());

        if (finalZero)
            out.writeByte (0);

        return out.getMemoryBlock();
    }

    // The length counts UTF-8 bytes, not characters, and leaves out the final zero.
    juce::MemoryBlock block (const juce::String& text)
    {
        return block (text, (juce::uint32) text.getNumBytesAsUTF8());
    }

    // For texts that are not UTF-8, which a juce::String cannot hold.
    juce::MemoryBlock rawBlock (const std::string& text)
    {
        juce::MemoryOutputStream out;
        out.write ("VC2!", 4);
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    // Skips the 8 header bytes and drops the final zero, 9 bytes in all. The data must be a
    // complete block of at least 9 bytes whose text ends one byte before the data does, as saved
    // blocks and the default fixture do.
    juce::String textOf (const juce::MemoryBlock& data)
    {
        return juce::String::fromUTF8 (static_cast<const char*> (data.getData()) + 8, (int) data.getSize() - 9);
    }

    juce::String defaultText()
    {
        return textOf (stateFixture ("default.bin"));
    }

    // The default state's text with one parameter's value text replaced.
    juce::String withValue (juce::String text, const juce::String& id, const juce::String& value)
    {
        // Looks for the id directly followed by the value, as in id="drive" value="6.0", and
        // replaces what stands between the value's quotes. The id must occur in the text in that
        // form: indexOf gives -1 otherwise, and a wrong place would be edited. With duplicate ids
        // the first one is changed.
        const auto prefix = "id=\"" + id + "\" value=\"";
        const auto start = text.indexOf (prefix) + prefix.length();
        const auto end = text.indexOfChar (start, '"');
        return text.replaceSection (start, end - start, value);
    }

    // Every parameter's value and the tree as text: what "nothing changed" means.
    struct Snapshot
    {
        // A ValueTree is a reference to shared data, so the member tree does not preserve the old
        // contents; it preserves the identity, and holding it keeps the old data alive. The text
        // is what records the contents at this moment.
        explicit Snapshot (VostrelProcessor& processor)
            : tree (processor.parameters.state), treeText (processor.parameters.state.toXmlString())
        {
            for (auto* p : processor.getParameters())
                values.push_back (p->getValue());
        }

        juce::ValueTree tree;
        juce::String treeText;
        std::vector<float> values;
    };

    // Three checks, because each sees something the others miss: == on trees compares identity and
    // so finds a replacement with equal contents, the text finds an edit in place, and the values
    // find a parameter that moved without its tree following.
    void expectUnchanged (VostrelProcessor& processor, const Snapshot& before)
    {
        const Snapshot after (processor);
        EXPECT_TRUE (after.tree == before.tree) << "the tree was replaced";
        EXPECT_EQ (after.treeText, before.treeText);
        EXPECT_EQ (after.values, before.values);
    }

    // A processor moved away from its defaults, with its tree up to date, so that a restore
    // that should not happen would show.
    struct EditedProcessor
    {
        EditedProcessor()
        {
            setParameter (processor, "drive", 12.0f);
            setParameter (processor, "cutoff", 3000.0f);
            setParameter (processor, "bit3", 2.0f);
            // Without this save the three values could still be waiting to be written to the tree,
            // and their arrival after a Snapshot would look like a change made by the load.
            saveState (processor);
        }

        VostrelProcessor processor;
    };

    // Counts value changes and ignores gestures. It has to be removed from each parameter before
    // it goes out of scope, as the parameters keep a plain pointer to it.
    struct CountingListener final : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override     { ++changes; }
        void parameterGestureChanged (int, bool) override    {}
        int changes = 0;
    };
}

//==============================================================================
TEST (SavedState, DefaultStateIsTheFixtureByteForByte)
{
    VostrelProcessor processor;
    const auto expected = stateFixture ("default.bin");
    const auto state = saveState (processor);

    EXPECT_EQ (bytesOf (state), bytesOf (expected));
}

TEST (SavedState, BlockFramesOneLineOfXmlWithItsLengthAndAZeroByte)
{
    VostrelProcessor processor;
    setParameter (processor, "drive", 12.3f);
    const auto state = saveState (processor);
    const auto* bytes = static_cast<const unsigned char*> (state.getData());

    // Has to be an ASSERT: the lines below read the header and subtract 9 from an unsigned size,
    // which would wrap on a shorter block.
    ASSERT_GT (state.getSize(), 9u);
    EXPECT_EQ (std::string ((const char*) bytes, 4), "VC2!");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) state.getSize() - 9);
    EXPECT_EQ (bytes[state.getSize() - 1], 0);

    const auto text = textOf (state);
    // The declaration is followed by a space and not by a line break, which keeps the text on one
    // line.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <state><PARAM id=\"attack\" value=\""));
    EXPECT_TRUE (text.endsWith ("</state>"));
    EXPECT_FALSE (text.containsAnyOf ("\r\n\t"));
    EXPECT_EQ (text.indexOfChar (0), -1) << "the zero byte is not part of the text";
}

TEST (SavedState, ValueTextsFollowTheWritersRule)
{
    // The format's examples: the float a parameter holds, widened to double, as the XML writer
    // turns it into text.
    const struct { const char* id; float value; const char* text; } cases[] = {
        { "sustain", 0.6f,     "0.6000000238418579" },
        { "mix",     0.25f,    "0.25" },
        { "mix",     0.2f,     "0.2000000029802322" },
        { "mix",     0.005f,   "0.004999999888241291" },
        { "mix",     0.00001f, "9.999999747378752e-6" },
        { "drive",   12.3f,    "12.30000019073486" },
        { "sens",    -30.0f,   "-30.0" },
        { "rate",    64.0f,    "64.0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id + juce::String (" ") + c.text);
        VostrelProcessor processor;
        setParameter (processor, c.id, c.value);
        // Exact equality is meant here. Were the value snapped to a neighbouring float, the
        // expected digits would belong to another number: 0.6f widened to double is
        // 0.60000002384..., and the text shows those digits and not 0.6.
        ASSERT_EQ (rawValue (processor, c.id), c.value);
        EXPECT_TRUE (textOf (saveState (processor)).contains ("<PARAM id=\"" + juce::String (c.id) + "\" value=\"" + c.text + "\"/>"));
    }

    // No parameter reaches a million; the same writer turns it into text for any property.
    juce::ValueTree tree ("state");
    tree.setProperty ("v", 1.0e6, nullptr);
    EXPECT_EQ (tree.createXml()->getStringAttribute ("v"), "1.0e6");
}

TEST (SavedState, TheExamplesFixtureRestoresAndIsWrittenBackUnchanged)
{
    VostrelProcessor processor;
    const auto examples = stateFixture ("examples.bin");
    loadState (processor, examples);

    // The texts carry enough digits to lead back to exactly the same float, hence EXPECT_EQ with
    // no tolerance. That is also what lets the next save reproduce the bytes.
    EXPECT_EQ (rawValue (processor, "sustain"), 0.6f);
    EXPECT_EQ (rawValue (processor, "drive"), 12.3f);
    EXPECT_EQ (rawValue (processor, "mix"), 0.2f);
    EXPECT_EQ (bytesOf (saveState (processor)), bytesOf (examples));
}

//==============================================================================
TEST (SavedState, EachFailingReadTestLeavesEverythingAsItWas)
{
    // The drive of 30 differs both from the default 6 and from the 12 of an EditedProcessor, so a
    // load that went through by mistake would be seen.
    const auto good = withValue (defaultText(), "drive", "30.0");
    const auto goodBytes = (juce::uint32) good.getNumBytesAsUTF8();

    auto reversedMagic = block (good);
    std::memcpy (reversedMagic.getData(), "!2CV", 4);

    // Offset 8 is the first byte of the text. The length field still gives the full size, yet read
    // as a C string the text is empty.
    auto firstTextByteZero = block (good);
    static_cast<char*> (firstTextByteZero.getData())[8] = 0;

    // Each case breaks one rule. Eight bytes is one short of the smallest block, header plus zero.
    // With its top bit set, the length is negative as a signed int. Cutting 9 bytes takes off
    // "</state>", which has 8, and the ">" of the last child, so the XML ends in the middle of a
    // tag.
    const struct { const char* name; juce::MemoryBlock data; } cases[] = {
        { "eight bytes",              juce::MemoryBlock ("VC2!\x05\0\0\0", 8) },
        { "no bytes",                 juce::MemoryBlock() },
        { "magic in another order",   reversedMagic },
        { "length field 0",           block (good, 0) },
        { "length field top bit set", block (good, 0x80000000u | goodBytes) },
        { "text cut by the length",   block (good, goodBytes - 9) },
        { "empty text",               firstTextByteZero },
        { "parse error",              block (good.replace ("</state>", "")) },
        { "root tag other than state", block (good.replace ("<state>", "<stat>").replace ("</state>", "</stat>")) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditedProcessor edited;
        const Snapshot before (edited.processor);
        loadState (edited.processor, c.data);
        expectUnchanged (edited.processor, before);
    }
}

TEST (SavedState, AcceptedOdditiesStillRestore)
{
    const auto good = withValue (defaultText(), "drive", "30.0");
    const auto goodBytes = (juce::uint32) good.getNumBytesAsUTF8();
    const auto withoutDeclaration = good.fromFirstOccurrenceOf ("?> ", false, false);

    // The nine bytes come after the final zero, so the length field does not cover them.
    auto extraBytes = block (good);
    extraBytes.append ("\x01\x02garbage", 9);

    // A length field of goodBytes + 1 takes in the final zero as well, and one of goodBytes + 1000
    // reaches past the end of the data; both still read the same text. Replacing "state>" alters
    // the opening and the closing tag together, so the root still matches.
    const struct { const char* name; juce::MemoryBlock data; const char* rootTag; } cases[] = {
        { "no declaration",              block (withoutDeclaration),                                   "state" },
        { "line breaks and indentation", block (good.replace ("><", ">\r\n    <")),                    "state" },
        { "root tag in capitals",        block (good.replace ("state>", "STATE>")),                    "STATE" },
        { "length field beyond the data", block (good, goodBytes + 1000),                               "state" },
        { "length field one short of the zero", block (good, goodBytes + 1),                           "state" },
        { "no final zero",               block (good, goodBytes, false),                               "state" },
        { "bytes behind the block",      extraBytes,                                                   "state" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VostrelProcessor processor;
        loadState (processor, c.data);
        EXPECT_EQ (rawValue (processor, "drive"), 30.0f);
        // The child must follow the root tag directly, which also shows that the line breaks and
        // indentation were not kept in the tree. The root keeps the spelling it was loaded with.
        EXPECT_TRUE (textOf (saveState (processor)).contains ("<" + juce::String (c.rootTag) + "><PARAM id=\"attack\""));
    }
}

TEST (SavedState, ValuesAreClampedSnappedAndReadAsNumbers)
{
    // Snapping counts steps from the start of the range: for envamt, -1.234 lies 276.6 steps of
    // 0.01 above -4, which rounds to 277 and gives -1.23. Values outside the range end at its
    // nearer end, so 1e3 for out becomes 12, and infinities do the same.
    const struct { const char* id; const char* text; float expected; } cases[] = {
        { "cutoff", "50000",   20000.0f },
        { "cutoff", "10",      20.0f },
        { "cutoff", "fast",    20.0f },    // no number: 0, then clamped
        { "bit3",   "1.6",     2.0f },     // "invert"
        { "bit3",   "0.4",     0.0f },
        { "rate",   "7.7",     8.0f },
        { "drive",  "12.34",   12.3f },    // steps of 0.1 from 0
        { "envamt", "-1.234",  -1.23f },   // steps of 0.01 from -4
        { "mix",    "0.123",   0.123f },   // no snapping
        { "out",    "1e3",     12.0f },
        { "cutoff", "1e99999999999",    20000.0f }, // beyond what JUCE's reader takes
        { "cutoff", "-2e+0099999999999", 20.0f },
        { "cutoff", "1e4294967297",     20000.0f }, // not 1e1, as an exponent wrapped at 32 bits

        { "mix",    "5e-99999999999",   0.0f },
        { "drive",  "inf",     36.0f },
        { "drive",  "-inf",    0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id + juce::String (" = ") + c.text);
        VostrelProcessor processor;
        loadState (processor, block (withValue (defaultText(), c.id, c.text)));

        // The tolerance grows with the expected value, because float spacing does: 0.02 at 20000,
        // but one millionth at 0.123.
        EXPECT_NEAR (rawValue (processor, c.id), c.expected, 1.0e-6f * std::max (1.0f, std::abs (c.expected)));
    }
}

TEST (SavedState, NotANumberKeepsTheParameterWhereItStands)
{
    for (const auto* text : { "nan", "NaN", "-nan", " nan(0x1)" })
    {
        SCOPED_TRACE (text);
        EditedProcessor edited;
        auto& processor = edited.processor;
        const auto cutoff = rawValue (processor, "cutoff");

        // The cutoff and bit3 get the text that is not a number, while mix gets a valid 0.25. The
        // drive comes from the default text, so it should go from the edited 12 to 6 and show that
        // the load was not refused as a whole.
        auto state = withValue (withValue (defaultText(), "cutoff", text), "mix", "0.25");
        state = withValue (state, "bit3", text);
        loadState (processor, block (state));

        EXPECT_EQ (rawValue (processor, "cutoff"), cutoff);
        EXPECT_EQ (rawValue (processor, "bit3"), 2.0f);
        EXPECT_EQ (rawValue (processor, "mix"), 0.25f) << "the rest of the block still applies";
        EXPECT_EQ (rawValue (processor, "drive"), 6.0f);

        // The child takes the value that the parameter holds; the next save writes it.
        const auto saved = textOf (saveState (processor));
        // The expected text is made from the value read before the load, so the check holds
        // whatever float the parameter settled on when it was set to 3000.
        EXPECT_TRUE (saved.contains ("<PARAM id=\"cutoff\" value=\"" + juce::var ((double) cutoff).toString() + "\"/>")) << saved;
        EXPECT_TRUE (saved.contains ("<PARAM id=\"bit3\" value=\"2.0\"/>"));
    }
}

TEST (SavedState, NotANumberAfterAnEarlierChildKeepsWhatThatChildSet)
{
    VostrelProcessor processor;
    // The added child comes last, after the original drive child, which is set to 20 below.
    // Children apply in order, so the value to keep is 20 and not the 6 the parameter had before
    // the load.
    const auto text = defaultText().replace ("</state>", "<PARAM id=\"drive\" value=\"nan\"/></state>");
    loadState (processor, block (withValue (text, "drive", "20.0")));

    EXPECT_EQ (rawValue (processor, "drive"), 20.0f);
}

TEST (SavedState, MissingChildrenAndValuesTakeTheirDefaults)
{
    // The replaced text has to match the fixture to the letter; otherwise nothing would be removed
    // and the cases below would load a complete state.
    const auto withoutDrive = defaultText().replace ("<PARAM id=\"drive\" value=\"6.0\"/>", "");

    {
        SCOPED_TRACE ("no child for drive, drive elsewhere");
        EditedProcessor edited;
        loadState (edited.processor, block (withoutDrive));
        EXPECT_EQ (rawValue (edited.processor, "drive"), 6.0f);
        // The drive moved from 12 to its default 6, and that change gave the new child a value. It
        // stands last because the missing child is appended to those that were loaded.
        EXPECT_TRUE (textOf (saveState (edited.processor)).endsWith ("<PARAM id=\"drive\" value=\"6.0\"/></state>"));
    }

    {
        SCOPED_TRACE ("no child for drive, drive already at 6");
        VostrelProcessor processor;
        saveState (processor);
        loadState (processor, block (withoutDrive));
        // The drive already stood at its default, so nothing changed and the appended child has no
        // value attribute. The first real change, to 7, adds it.
        EXPECT_TRUE (textOf (saveState (processor)).endsWith ("<PARAM id=\"drive\"/></state>"));

        setParameter (processor, "drive", 7.0f);
        EXPECT_TRUE (textOf (saveState (processor)).endsWith ("<PARAM id=\"drive\" value=\"7.0\"/></state>"));
    }

    {
        SCOPED_TRACE ("child for drive without a value");
        EditedProcessor edited;
        loadState (edited.processor, block (defaultText().replace ("<PARAM id=\"drive\" value=\"6.0\"/>", "<PARAM id=\"drive\"/>")));
        EXPECT_EQ (rawValue (edited.processor, "drive"), 6.0f);
    }

    {
        SCOPED_TRACE ("only a root");
        EditedProcessor edited;
        loadState (edited.processor, block ("<state/>"));
        EXPECT_EQ (rawValue (edited.processor, "drive"), 6.0f);
        EXPECT_EQ (rawValue (edited.processor, "bit3"), 0.0f);
        // A root with no children is filled up with one child for each of the 21 parameters,
        // beginning with attack.
        EXPECT_EQ (edited.processor.parameters.state.getNumChildren(), 21);
        EXPECT_EQ (edited.processor.parameters.state.getChild (0).getProperty ("id").toString(), "attack");
    }
}

TEST (SavedState, DuplicateIdsLetTheLaterChildWinAndBothAreKept)
{
    VostrelProcessor processor;
    const auto text = defaultText().replace ("</state>", "<PARAM id=\"drive\" value=\"24.0\"/></state>");
    loadState (processor, block (text));

    EXPECT_EQ (rawValue (processor, "drive"), 24.0f);
    const auto saved = textOf (saveState (processor));
    // The first child keeps its loaded text 6.0 although the parameter stands at 24. A save does
    // not bring duplicates into line, so loading the result again lets the last child win once
    // more.
    EXPECT_TRUE (saved.contains ("<PARAM id=\"drive\" value=\"6.0\"/>"));
    EXPECT_TRUE (saved.endsWith ("<PARAM id=\"drive\" value=\"24.0\"/></state>"));
}

TEST (SavedState, ForeignContentStaysInTheTreeAndIsWrittenBack)
{
    VostrelProcessor processor;
    // Puts in an extra attribute, a root property, an unknown element with an escaped ampersand,
    // an id that differs only in its capital, and a child with another tag. The last still sets
    // mix to 0.5, while "Drive" leaves drive at 6.
    auto text = defaultText().replace ("<PARAM id=\"out\" value=\"0.0\"/>", "<PARAM id=\"out\" value=\"0.0\" colour=\"red\"/>")
                             .replace ("<state>", "<state version=\"7\"><note text=\"a &amp; b\"/><PARAM id=\"Drive\" value=\"3.0\"/>")
                             .replace ("<PARAM id=\"mix\" value=\"1.0\"/>", "<knob id=\"mix\" value=\"0.5\"/>");
    loadState (processor, block (text));

    EXPECT_EQ (rawValue (processor, "mix"), 0.5f) << "a child of another tag takes its parameter";
    EXPECT_EQ (rawValue (processor, "drive"), 6.0f) << "ids compare with letter case";
    EXPECT_EQ (textOf (saveState (processor)).fromFirstOccurrenceOf ("?> ", false, false),
               text.fromFirstOccurrenceOf ("?> ", false, false));
}

TEST (SavedState, LoadedTextsStayUntilTheirParameterChanges)
{
    VostrelProcessor processor;
    const auto text = withValue (withValue (defaultText(), "drive", "6"), "cutoff", "50000");
    // 50000 is clamped to 20000, so with the cutoff already there the load moves nothing, just as
    // "6" equals the default drive. Without a change there is no reason to rewrite a text, and the
    // saved state still says 50000 and 6 rather than 6.0.
    setParameter (processor, "cutoff", 20000.0f);
    saveState (processor);
    loadState (processor, block (text));

    const auto saved = textOf (saveState (processor));
    EXPECT_TRUE (saved.contains ("<PARAM id=\"drive\" value=\"6\"/>"));
    EXPECT_TRUE (saved.contains ("<PARAM id=\"cutoff\" value=\"50000\"/>"));

    // A real change replaces the loaded text with the writer's own form.
    setParameter (processor, "drive", 7.0f);
    EXPECT_TRUE (textOf (saveState (processor)).contains ("<PARAM id=\"drive\" value=\"7.0\"/>"));
}

TEST (SavedState, RestoringTheCurrentStateSendsNoChange)
{
    EditedProcessor edited;
    // Taking the state from the same processor means that each value in it equals what its
    // parameter holds; a notification would therefore come from the load itself and not from a
    // difference.
    const auto state = saveState (edited.processor);

    CountingListener listener;

    for (auto* p : edited.processor.getParameters())
        p->addListener (&listener);

    loadState (edited.processor, state);

    for (auto* p : edited.processor.getParameters())
        p->removeListener (&listener);

    EXPECT_EQ (listener.changes, 0);
    EXPECT_EQ (bytesOf (saveState (edited.processor)), bytesOf (state));
}

TEST (SavedState, RoundTripBetweenTwoInstances)
{
    VostrelProcessor first, second;
    setParameter (first, "drive", 12.3f);
    setParameter (first, "bit8", 1.0f);
    setParameter (first, "rate", 17.0f);
    setParameter (first, "type", 2.0f);
    setParameter (first, "cutoff", 440.0f);
    setParameter (first, "release", 1.5f);
    setParameter (first, "envamt", -2.5f);

    const auto state = saveState (first);
    loadState (second, state);

    EXPECT_EQ (bytesOf (saveState (second)), bytesOf (state));

    for (auto* p : first.getParameters())
    {
        // The paramID belongs to RangedAudioParameter, while getParameters gives the base type.
        // The result is used unchecked, so each parameter of the processor has to be of that kind.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        EXPECT_EQ (rawValue (second, ranged->paramID), rawValue (first, ranged->paramID)) << ranged->paramID;
    }
}

TEST (SavedState, RestoreLeavesTheSignalChainRunning)
{
    // Two processors run the same signal; one restores its own state between two blocks. The
    // restore comes where every part of the running state shows in what follows: the gate open
    // on a follower that is decaying towards the release threshold, the envelope in its decay and
    // sweeping the cutoff, the resonant filter ringing, a hold period half done. Anything the
    // restore touched would make the rest differ.
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256, restoreAt = 11 * blockSize, length = 40 * blockSize;
    constexpr int holdPeriod = 7;
    // restoreAt is 11 x 256 = 2816, which is 402 periods of 7 plus 2 samples. Another block size
    // or period could put the restore on the edge of a period, where a restarted hold counter
    // would go unnoticed.
    static_assert (restoreAt % holdPeriod != 0, "the restore must come inside a hold period");

    VostrelProcessor restored, untouched;

    for (auto* p : { &restored, &untouched })
    {
        prepare (*p, rate, 2, blockSize);
        setParameter (*p, "drive", 0.0f);
        setParameter (*p, "sens", -12.0f);
        setParameter (*p, "rate", (float) holdPeriod);
        setParameter (*p, "cutoff", 400.0f);
        setParameter (*p, "reso", 6.0f);
        setParameter (*p, "envamt", 3.0f);
        setParameter (*p, "attack", 0.002f);
        setParameter (*p, "decay", 1.0f);
        setParameter (*p, "sustain", 0.2f);
        setParameter (*p, "release", 0.5f);
    }

    // Saved after the settings above and from the same processor, so the later load changes no
    // parameter and any difference in sound comes from the restore as such.
    const auto state = saveState (restored);

    // 50 ms far above the gate's threshold (-12 dB), then a tone below its release threshold:
    // the gate stays open at the restore and closes a little later.
    juce::AudioBuffer<float> input (2, length);

    // 0.8 is about -2 dB and 0.1 is -20 dB, on either side of the threshold of -12. The loud part
    // ends at sample 2400, which is 416 samples before the restore. The channels differ in
    // frequency and phase, so a mix-up between them would show.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            input.setSample (ch, i, (i < 2400 ? 0.8f : 0.1f) * (float) std::sin (0.05 * (ch + 1) * i + ch));

    auto a = input, b = input;
    juce::MidiBuffer midi;

    for (int start = 0; start < length; start += blockSize)
    {
        // The load happens before the twelfth block and for one processor only. Both have by then
        // processed the same 2816 samples.
        if (start == restoreAt)
            loadState (restored, state);

        juce::AudioBuffer<float> blockA (a.getArrayOfWritePointers(), 2, start, blockSize);
        juce::AudioBuffer<float> blockB (b.getArrayOfWritePointers(), 2, start, blockSize);
        restored.processBlock (blockA, midi);
        untouched.processBlock (blockB, midi);
    }

    // The comparison means something only if the chain sounds after the restore.
    EXPECT_GT (b.getMagnitude (restoreAt, length - restoreAt), 0.05f);

    expectSameSamples (a, b, 2, restoreAt);
}

//==============================================================================
namespace
{
    // ` a0="0" a1="1" …`: distinct attributes for one element.
    juce::String attributes (int count)
    {
        // The count goes up to 131072. A stream appends to its buffer, whereas joining Strings
        // would copy the whole text again for each attribute.
        juce::MemoryOutputStream text;

        for (int i = 0; i < count; ++i)
            text << " a" << i << "=\"" << i << "\"";

        return text.toString();
    }
}

// States that JUCE 7.0.5's parser cannot survive: refused whole, in bounded time.
TEST (DamagedState, RefusedBeforeJucesParserSeesIt)
{
    // The depth counts the elements inside the root, so deep (64) nests 65 levels, the first
    // number that is refused. The next test shows that 64 levels still load.
    const auto good = defaultText();
    const auto deep = [] (int depth) { return "<state>" + juce::String::repeatedString ("<a>", depth) + "</state>"; };

    // Limits are tried one step beyond (65 levels, 257 attributes) and far beyond (200000 levels,
    // 131072 attributes). Other cases place the trouble where a plain scan for tags could pass
    // over it: inside an unknown entity, behind a malformed character, or at the very end of the
    // text.
    const struct { const char* name; juce::MemoryBlock data; } cases[] = {
        { "processing instruction in an element",    stateFixture ("damaged-processing-instruction.bin") },
        { "processing instruction behind an overlong '?'", stateFixture ("damaged-hidden-processing-instruction.bin") },
        { "processing instruction between children", block (good.replace ("<PARAM id=\"mix\"", "<?pi?><PARAM id=\"mix\"")) },
        { "nesting a thousand deep",                 stateFixture ("damaged-deep-nesting.bin") },
        { "nesting 200000 deep",                     block (deep (200000)) },
        { "nesting 65 deep",                         block (deep (64)) },
        { "nesting hidden in an unknown entity",     block ("<state>&" + juce::String::repeatedString ("<a>", 200) + ";</state>") },
        { "a DTD entity that names itself",          stateFixture ("damaged-dtd-entity.bin") },
        { "a character reference cut by the text's end", stateFixture ("damaged-character-reference-at-end.bin") },
        { "a lead byte at the text's end, not UTF-8", stateFixture ("damaged-not-utf8.bin") },
        { "bytes that are not UTF-8",                rawBlock ("<state><a>\xff</a></state>") },
        { "references without a ';'",                stateFixture ("damaged-unterminated-entities.bin") },
        { "a megabyte of references without a ';'",  block ("<state>" + juce::String::repeatedString ("&", 1 << 20)) },
        { "an attribute's reference without a ';'",  block ("<state><a b=\"&amp\"/></state>") },
        { "a lead byte at the text's end",           rawBlock ("<state>\xf0") },
        { "257 attributes on one element",           block ("<state" + attributes (257) + "/>") },
        { "a megabyte of attributes on one element", block ("<state" + attributes (1 << 17) + "/>") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditedProcessor edited;
        const Snapshot before (edited.processor);
        // A load that hangs is as much a failure here as one that changes something, and the
        // comparison below would not be reached, so the call runs under the watchdog.
        runWithWatchdog ("setStateInformation", [&] { loadState (edited.processor, c.data); });
        expectUnchanged (edited.processor, before);
    }
}

TEST (DamagedState, NothingTheProcessorWritesIsRefused)
{
    // Deepest nesting and most attributes allowed, and every character the writer escapes.
    const auto nested = defaultText().replace ("</state>", juce::String::repeatedString ("<a>", 63) + juce::String::repeatedString ("</a>", 63)
                                                               + "<b" + attributes (256) + "/></state>");

    VostrelProcessor processor;
    // Sits exactly on both limits: 63 elements inside the root make 64 levels, and b has 256
    // attributes. The drive of 30 differs from the default 6 and so proves that the load went
    // through.
    loadState (processor, block (withValue (nested, "drive", "30.0")));
    EXPECT_EQ (rawValue (processor, "drive"), 30.0f);
    EXPECT_EQ (processor.parameters.state.getChildWithName ("b").getNumProperties(), 256);

    // Unescaped, "<?x?>" would read as a processing instruction, which is refused on loading; the
    // writer has to escape it. The two last bytes are one accented letter in UTF-8, which is why
    // the literal goes through CharPointer_UTF8 and not through String's plain char constructor.
    processor.parameters.state.setProperty ("note", juce::String (juce::CharPointer_UTF8 ("<?x?> & \"quoted\" 'single' \xc3\xa9")), nullptr);
    const auto written = saveState (processor);

    VostrelProcessor second;
    loadState (second, written);
    EXPECT_EQ (rawValue (second, "drive"), 30.0f);
    EXPECT_EQ (second.parameters.state.getProperty ("note").toString(), processor.parameters.state.getProperty ("note").toString());
    // Saving what was loaded gives the same bytes, so escaping and reading back undo each other,
    // and the limits hold for a state that has been through the processor twice.
    EXPECT_EQ (bytesOf (saveState (second)), bytesOf (written));
}
