#include "EditorTestSupport.h"

#include <map>
#include <thread>

using namespace editor_test;
using namespace processortest;

namespace
{
    enum class Kind { slider, label, bit, box };

    // The editor's children from back to front. Sliders are named by the parameter they are bound
    // to, labels by their caption, bit buttons by their component name.
    struct ChildRow
    {
        Kind kind;
        const char* text;
        juce::Rectangle<int> bounds;
    };

    const ChildRow childTable[] {
        { Kind::slider, "drive",   { 24,  62,  72, 90 } },
        { Kind::label,  "drive",   { 24,  152, 72, 18 } },
        { Kind::slider, "rate",    { 106, 62,  72, 90 } },
        { Kind::label,  "rate",    { 106, 152, 72, 18 } },
        { Kind::slider, "cutoff",  { 404, 62,  72, 90 } },
        { Kind::label,  "cutoff",  { 404, 152, 72, 18 } },
        { Kind::slider, "reso",    { 486, 62,  72, 90 } },
        { Kind::label,  "reso",    { 486, 152, 72, 18 } },
        { Kind::slider, "attack",  { 24,  188, 72, 90 } },
        { Kind::label,  "attack",  { 24,  278, 72, 18 } },
        { Kind::slider, "decay",   { 106, 188, 72, 90 } },
        { Kind::label,  "decay",   { 106, 278, 72, 18 } },
        { Kind::slider, "sustain", { 188, 188, 72, 90 } },
        { Kind::label,  "sustain", { 188, 278, 72, 18 } },
        { Kind::slider, "release", { 270, 188, 72, 90 } },
        { Kind::label,  "release", { 270, 278, 72, 18 } },
        { Kind::slider, "envamt",  { 352, 188, 72, 90 } },
        { Kind::label,  "env",     { 352, 278, 72, 18 } },
        { Kind::slider, "sens",    { 434, 188, 72, 90 } },
        { Kind::label,  "sens",    { 434, 278, 72, 18 } },
        { Kind::slider, "mix",     { 516, 188, 72, 90 } },
        { Kind::label,  "mix",     { 516, 278, 72, 18 } },
        { Kind::slider, "out",     { 598, 188, 72, 90 } },
        { Kind::label,  "out",     { 598, 278, 72, 18 } },
        { Kind::bit,    "bit1",    { 188, 95,  24, 24 } },
        { Kind::bit,    "bit2",    { 214, 95,  24, 24 } },
        { Kind::bit,    "bit3",    { 240, 95,  24, 24 } },
        { Kind::bit,    "bit4",    { 266, 95,  24, 24 } },
        { Kind::bit,    "bit5",    { 292, 95,  24, 24 } },
        { Kind::bit,    "bit6",    { 318, 95,  24, 24 } },
        { Kind::bit,    "bit7",    { 344, 95,  24, 24 } },
        { Kind::bit,    "bit8",    { 370, 95,  24, 24 } },
        { Kind::label,  "bits",    { 188, 152, 206, 18 } },
        { Kind::box,    "type",    { 568, 94,  64, 26 } },
        { Kind::label,  "type",    { 568, 152, 64, 18 } },
    };

    constexpr int numChildren = (int) std::size (childTable);
    constexpr int firstBitChild = 24;
    constexpr int typeBoxChild = 33;

    int knobChild (const juce::String& paramId)
    {
        for (int i = 0; i < numChildren; ++i)
            if (childTable[i].kind == Kind::slider && paramId == childTable[i].text)
                return i;

        jassertfalse;
        return -1;
    }

    class EditorTest : public ::testing::Test
    {
    protected:
        void openEditor()
        {
            editor.reset (processor.createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
        }

        void SetUp() override   { openEditor(); }

        juce::Component& child (int index)          { return *editor->getChildComponent (index); }
        juce::Slider& knob (const juce::String& id) { return dynamic_cast<juce::Slider&> (child (knobChild (id))); }
        juce::Button& bitButton (int bitNumber)     { return dynamic_cast<juce::Button&> (child (firstBitChild + bitNumber - 1)); }
        juce::ComboBox& typeBox()                   { return dynamic_cast<juce::ComboBox&> (child (typeBoxChild)); }

        int indexOf (const juce::String& id)        { return parameter (processor, id).getParameterIndex(); }

        VostrelProcessor processor;
        EditorPtr editor;
    };

    // For the tests that click and drag: the editor gets a window of its own, so that mouse events
    // can go through its peer.
    class EditorOnScreenTest : public EditorTest
    {
    protected:
        void SetUp() override
        {
            EditorTest::SetUp();
            showOffScreen (*editor);
            mouse = std::make_unique<Mouse> (*editor);
        }

        std::unique_ptr<Mouse> mouse;
    };

    // Begin, one change to `normalised`, end, all on one parameter: one complete gesture.
    void expectOneGesture (const std::vector<HostLog::Event>& events, int index, float normalised)
    {
        ASSERT_EQ (events.size(), 3u);
        EXPECT_EQ (events[0].kind, HostLog::Kind::begin);
        EXPECT_EQ (events[1].kind, HostLog::Kind::change);
        EXPECT_EQ (events[2].kind, HostLog::Kind::end);

        for (const auto& e : events)
            EXPECT_EQ (e.index, index);

        EXPECT_FLOAT_EQ (events[1].value, normalised);
    }
}

//==============================================================================
TEST_F (EditorTest, IsAFixed720By320VostrelEditor)
{
    EXPECT_NE (dynamic_cast<VostrelEditor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getWidth(), 720);
    EXPECT_EQ (editor->getHeight(), 320);
    EXPECT_FALSE (editor->isResizable());
}

TEST_F (EditorTest, HasItsThirtyFiveChildrenInOrderWithTheirTextsAndBounds)
{
    ASSERT_EQ (editor->getNumChildComponents(), numChildren);

    for (int i = 0; i < numChildren; ++i)
    {
        const auto& row = childTable[i];
        auto& c = child (i);
        SCOPED_TRACE ("child " + std::to_string (i) + " (" + row.text + ")");

        EXPECT_TRUE (c.isVisible());
        EXPECT_EQ (c.getBounds(), row.bounds);

        switch (row.kind)
        {
            case Kind::slider:
            {
                auto* s = dynamic_cast<juce::Slider*> (&c);
                ASSERT_NE (s, nullptr);
                EXPECT_EQ (s->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
                EXPECT_EQ (s->getTextBoxPosition(), juce::Slider::NoTextBox);

                // Bound to its parameter: same range ends and the parameter's current value.
                auto& p = parameter (processor, row.text);
                EXPECT_DOUBLE_EQ (s->getMinimum(), p.convertFrom0to1 (0.0f));
                EXPECT_DOUBLE_EQ (s->getMaximum(), p.convertFrom0to1 (1.0f));
                EXPECT_NEAR (s->getValue(), p.convertFrom0to1 (p.getValue()), 1.0e-4);
                break;
            }

            case Kind::label:
            {
                auto* l = dynamic_cast<juce::Label*> (&c);
                ASSERT_NE (l, nullptr);
                EXPECT_EQ (l->getText(), row.text);
                EXPECT_EQ (l->getJustificationType(), juce::Justification::centred);
                EXPECT_FLOAT_EQ (l->getFont().getHeight(), 12.0f);
                EXPECT_FALSE (l->isEditable());
                break;
            }

            case Kind::bit:
            {
                auto* b = dynamic_cast<BitButton*> (&c);
                ASSERT_NE (b, nullptr);
                EXPECT_EQ (b->getName(), row.text);
                EXPECT_EQ (b->getButtonText(), juce::String (row.text).getLastCharacters (1));
                break;
            }

            case Kind::box:
                EXPECT_NE (dynamic_cast<juce::ComboBox*> (&c), nullptr);
                break;
        }
    }
}

TEST_F (EditorTest, NoTwoChildrenOverlap)
{
    for (int i = 0; i < editor->getNumChildComponents(); ++i)
        for (int j = i + 1; j < editor->getNumChildComponents(); ++j)
            EXPECT_FALSE (child (i).getBounds().intersects (child (j).getBounds()))
                << "children " << i << " and " << j;
}

TEST_F (EditorTest, LayoutDoesNotFollowTheEditorsSize)
{
    std::vector<juce::Rectangle<int>> before;

    for (auto* c : editor->getChildren())
        before.push_back (c->getBounds());

    editor->setSize (800, 400);

    for (int i = 0; i < editor->getNumChildComponents(); ++i)
        EXPECT_EQ (child (i).getBounds(), before[(size_t) i]);
}

TEST_F (EditorTest, TypeBoxHoldsTheFilterTypesInChoiceOrder)
{
    auto& box = typeBox();
    const std::pair<const char*, int> items[] { { "lp", 1 }, { "bp", 2 }, { "hp", 3 } };

    ASSERT_EQ (box.getNumItems(), 3);

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (box.getItemText (i), items[i].first);
        EXPECT_EQ (box.getItemId (i), items[i].second);
    }

    EXPECT_EQ (box.getSelectedId(), 1);
}

TEST_F (EditorTest, KnobsUseJuceRotaryDefaults)
{
    for (const auto& row : childTable)
    {
        if (row.kind != Kind::slider)
            continue;

        const auto rotary = knob (row.text).getRotaryParameters();
        EXPECT_FLOAT_EQ (rotary.startAngleRadians, 1.2f * juce::MathConstants<float>::pi) << row.text;
        EXPECT_FLOAT_EQ (rotary.endAngleRadians, 2.8f * juce::MathConstants<float>::pi) << row.text;
        EXPECT_TRUE (rotary.stopAtEnd) << row.text;
    }
}

//==============================================================================
// The look: the 14 colours it sets, and a sample of those it must leave at JUCE's dark scheme.
TEST (MonoLook, SetsThePaletteColours)
{
    const std::pair<int, juce::uint32> table[] {
        { juce::Slider::textBoxTextColourId,              0xff141414 },
        { juce::Slider::textBoxOutlineColourId,           0x00000000 },
        { juce::ComboBox::backgroundColourId,             0xfff6f5f2 },
        { juce::ComboBox::outlineColourId,                0xffd8d5ce },
        { juce::ComboBox::textColourId,                   0xff141414 },
        { juce::ComboBox::arrowColourId,                  0xff141414 },
        { juce::PopupMenu::backgroundColourId,            0xfff6f5f2 },
        { juce::PopupMenu::textColourId,                  0xff141414 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xffd8d5ce },
        { juce::PopupMenu::highlightedTextColourId,       0xff141414 },
        { juce::Label::textColourId,                      0xff8a877f },
        { juce::BubbleComponent::backgroundColourId,      0xfff6f5f2 },
        { juce::BubbleComponent::outlineColourId,         0xff141414 },
        // Dark text for the knobs' value bubble, which the look fills with paper.
        { juce::TooltipWindow::textColourId,              0xff141414 },
    };

    MonoLook look;

    for (const auto& [id, argb] : table)
        EXPECT_EQ (look.findColour (id).getARGB(), argb) << std::hex << "colour ID 0x" << id;
}

TEST (MonoLook, LeavesEveryOtherColourAtTheDarkScheme)
{
    const int untouched[] {
        juce::Slider::backgroundColourId, juce::Slider::thumbColourId, juce::Slider::trackColourId,
        juce::Slider::rotarySliderFillColourId, juce::Slider::rotarySliderOutlineColourId,
        juce::Slider::textBoxBackgroundColourId, juce::Slider::textBoxHighlightColourId,
        juce::Label::backgroundColourId, juce::Label::outlineColourId,
        juce::Label::textWhenEditingColourId,
        juce::ComboBox::buttonColourId, juce::ComboBox::focusedOutlineColourId,
        juce::PopupMenu::headerTextColourId,
        juce::TooltipWindow::backgroundColourId, juce::TooltipWindow::outlineColourId,
        juce::ResizableWindow::backgroundColourId,
        juce::TextEditor::backgroundColourId, juce::TextEditor::textColourId,
        juce::TextButton::buttonColourId, juce::TextButton::textColourOffId,
        juce::ScrollBar::thumbColourId, juce::CaretComponent::caretColourId,
    };

    MonoLook look;
    const juce::LookAndFeel_V4 darkScheme;

    for (const auto id : untouched)
        EXPECT_EQ (look.findColour (id), darkScheme.findColour (id)) << std::hex << "colour ID 0x" << id;
}

TEST_F (EditorTest, EveryChildDrawsWithTheEditorsLookAndCarriesNoColoursOfItsOwn)
{
    auto* look = dynamic_cast<MonoLook*> (&editor->getLookAndFeel());
    ASSERT_NE (look, nullptr);

    const int paletteIds[] {
        juce::Slider::textBoxTextColourId, juce::Slider::rotarySliderFillColourId,
        juce::ComboBox::backgroundColourId, juce::ComboBox::textColourId, juce::Label::textColourId,
    };

    for (auto* c : editor->getChildren())
    {
        EXPECT_EQ (&c->getLookAndFeel(), look) << c->getName();

        for (const auto id : paletteIds)
            EXPECT_FALSE (c->isColourSpecified (id)) << c->getName();
    }
}

//==============================================================================
TEST_F (EditorOnScreenTest, ClicksStepABitThroughOnMuteInvertAsOneGestureEach)
{
    HostLog log (processor);
    auto& bit3 = parameter (processor, "bit3");
    const std::pair<int, float> steps[] { { 1, 0.5f }, { 2, 1.0f }, { 0, 0.0f } };

    for (const auto& [mode, normalised] : steps)
    {
        log.clear();
        mouse->click (centreOf (bitButton (3)));

        SCOPED_TRACE ("to mode " + std::to_string (mode));
        expectOneGesture (log.events(), indexOf ("bit3"), normalised);
        EXPECT_EQ ((int) bit3.convertFrom0to1 (bit3.getValue()), mode);
    }
}

TEST_F (EditorOnScreenTest, EachBitButtonChangesItsOwnBitOnly)
{
    HostLog log (processor);

    for (int bitNumber = 1; bitNumber <= 8; ++bitNumber)
    {
        log.clear();
        mouse->click (centreOf (bitButton (bitNumber)));

        SCOPED_TRACE ("bit " + std::to_string (bitNumber));
        expectOneGesture (log.events(), indexOf ("bit" + juce::String (bitNumber)), 0.5f);
    }
}

TEST_F (EditorOnScreenTest, ABitButtonStepsOnFromAModeTheHostSet)
{
    auto& bit5 = parameter (processor, "bit5");
    setParameter (bit5, 2.0f);

    HostLog log (processor);
    mouse->click (centreOf (bitButton (5)));

    expectOneGesture (log.events(), indexOf ("bit5"), 0.0f);
}

TEST_F (EditorOnScreenTest, AKnobDragIsOneGestureAndShowsTheValueBubbleMeanwhile)
{
    auto& slider = knob ("drive");
    auto& drive = parameter (processor, "drive");
    HostLog log (processor);

    // Drags follow the mouse absolutely: 250 pixels cover the whole range, up and right add.
    const auto start = centreOf (slider);
    mouse->move (start);
    mouse->press (start);

    for (int dy = 10; dy <= 50; dy += 10)
        mouse->dragTo (start.translated (0.0f, (float) -dy));

    EXPECT_NE (slider.getCurrentPopupDisplay(), nullptr);
    EXPECT_EQ (editor->getNumChildComponents(), numChildren + 1);
    EXPECT_EQ (slider.getCurrentPopupDisplay()->getParentComponent(), editor.get());

    mouse->release (start.translated (0.0f, -50.0f));

    const auto events = log.events();
    ASSERT_GE (events.size(), 3u);
    EXPECT_EQ (events.front().kind, HostLog::Kind::begin);
    EXPECT_EQ (events.back().kind, HostLog::Kind::end);
    EXPECT_EQ (log.count (HostLog::Kind::begin), 1);
    EXPECT_EQ (log.count (HostLog::Kind::end), 1);

    for (const auto& e : events)
        EXPECT_EQ (e.index, indexOf ("drive"));

    const auto expected = 6.0f + 50.0f / 250.0f * 36.0f;
    EXPECT_NEAR (drive.convertFrom0to1 (drive.getValue()), expected, 0.051f);

    EXPECT_EQ (slider.getCurrentPopupDisplay(), nullptr);
    EXPECT_EQ (editor->getNumChildComponents(), numChildren);
}

TEST_F (EditorOnScreenTest, HoveringOverAKnobShowsNoBubbleAndSendsNothing)
{
    HostLog log (processor);
    auto& slider = knob ("mix");

    mouse->move (centreOf (slider));
    mouse->move (centreOf (slider).translated (5.0f, 5.0f));
    runQueuedMessages();

    EXPECT_EQ (slider.getCurrentPopupDisplay(), nullptr);
    EXPECT_TRUE (log.events().empty());
}

TEST_F (EditorOnScreenTest, DoubleClickOnCutoffReturnsItToItsDefault)
{
    auto& cutoff = parameter (processor, "cutoff");
    setParameter (cutoff, 5000.0f);

    HostLog log (processor);
    mouse->doubleClick (centreOf (knob ("cutoff")));

    EXPECT_NEAR (cutoff.convertFrom0to1 (cutoff.getValue()), 1200.0f, 0.01f);
    EXPECT_NEAR (knob ("cutoff").getValue(), 1200.0, 0.01);
    EXPECT_EQ (log.count (HostLog::Kind::begin), log.count (HostLog::Kind::end));
}

TEST_F (EditorTest, ChoosingBpSetsTypeToChoiceOneAsOneGesture)
{
    HostLog log (processor);

    // What the box's menu does on a choice: select by ID, with an asynchronous notification.
    typeBox().setSelectedId (2);
    ASSERT_TRUE (pumpUntil ([&] { return log.count (HostLog::Kind::end) > 0; }));

    expectOneGesture (log.events(), indexOf ("type"), 0.5f);
    auto& type = parameter (processor, "type");
    EXPECT_EQ ((int) type.convertFrom0to1 (type.getValue()), 1);
}

//==============================================================================
// Host changes: every control follows its parameter, and nothing goes back to the host.
TEST_F (EditorTest, HostChangesMoveEveryKnobWithNothingSentBack)
{
    HostLog log (processor);

    for (const auto& row : childTable)
    {
        if (row.kind != Kind::slider)
            continue;

        auto& p = parameter (processor, row.text);
        log.clear();
        p.setValueNotifyingHost (0.3f);

        SCOPED_TRACE (row.text);
        EXPECT_NEAR (knob (row.text).getValue(), p.convertFrom0to1 (p.getValue()), 1.0e-4);
        const auto events = log.events();
        ASSERT_EQ (events.size(), 1u);
        EXPECT_EQ (events[0].kind, HostLog::Kind::change);
    }
}

TEST_F (EditorTest, HostChangeOfTypeSelectsItsItemWithNothingSentBack)
{
    HostLog log (processor);
    setParameter (processor, "type", 2.0f);

    // The queue is empty when the wait ends, so an echo to the host would have been sent by then.
    EXPECT_TRUE (pumpUntil ([&] { return typeBox().getSelectedId() == 3; }));
    EXPECT_EQ (log.events().size(), 1u);
}

TEST_F (EditorTest, AutomationFromTheAudioThreadReachesTheKnobOnTheMessageThread)
{
    HostLog log (processor);
    auto& mix = parameter (processor, "mix");

    std::thread audioThread ([&] { mix.setValueNotifyingHost (0.25f); });
    audioThread.join();

    EXPECT_TRUE (pumpUntil ([&] { return std::abs (knob ("mix").getValue() - 0.25) < 1.0e-6; }));
    EXPECT_EQ (log.events().size(), 1u);
}

TEST_F (EditorTest, AStateRestoreMovesTheControlsWithNoGestures)
{
    juce::MemoryBlock saved;
    {
        VostrelProcessor other;
        setParameter (other, "cutoff", 3000.0f);
        setParameter (other, "type", 1.0f);
        setParameter (other, "bit2", 1.0f);
        saved = saveState (other);
    }

    HostLog log (processor);
    loadState (processor, saved);
    pumpUntil ([&] { return std::abs (knob ("cutoff").getValue() - 3000.0) < 0.01 && typeBox().getSelectedId() == 2; });

    EXPECT_NEAR (knob ("cutoff").getValue(), 3000.0, 0.01);
    EXPECT_EQ (typeBox().getSelectedId(), 2);
    EXPECT_EQ (log.count (HostLog::Kind::begin), 0);
    EXPECT_EQ (log.count (HostLog::Kind::end), 0);
}

//==============================================================================
TEST_F (EditorTest, AReopenedEditorShowsTheCurrentValues)
{
    editor.reset();
    EXPECT_EQ (processor.getActiveEditor(), nullptr);

    setParameter (processor, "cutoff", 440.0f);
    setParameter (processor, "type", 2.0f);
    setParameter (processor, "sens", -12.0f);

    openEditor();

    EXPECT_NEAR (knob ("cutoff").getValue(), 440.0, 0.01);
    EXPECT_NEAR (knob ("sens").getValue(), -12.0, 0.01);
    EXPECT_EQ (typeBox().getSelectedId(), 3);
}

TEST_F (EditorTest, AClosedEditorLeavesNothingListeningToTheParameters)
{
    // A change from another thread leaves an update pending for the message thread; closing the
    // editor must drop it along with every listener.
    std::thread audioThread ([&] { parameter (processor, "mix").setValueNotifyingHost (0.5f); });
    audioThread.join();

    editor.reset();
    HostLog log (processor);

    // A dangling listener would be called here, on freed memory.
    for (auto* p : processor.getParameters())
        p->setValueNotifyingHost (p->getValue() > 0.5f ? 0.0f : 1.0f);

    std::thread laterAutomation ([&] { parameter (processor, "drive").setValueNotifyingHost (0.75f); });
    laterAutomation.join();
    runQueuedMessages();

    // Only the changes themselves reach the host: no control echoes them back.
    EXPECT_EQ (log.count (HostLog::Kind::change), processor.getParameters().size() + 1);
    EXPECT_EQ (log.count (HostLog::Kind::begin), 0);

    // And a second editor on the same processor works as the first did.
    openEditor();
    EXPECT_NEAR (knob ("drive").getValue(), parameter (processor, "drive").convertFrom0to1 (0.75f), 1.0e-4);
}

// The editor closed while the mouse is pressed in it: the window that would have had the release
// is gone, yet every gesture the host saw begin ends, no value changes, and the next editor takes
// its first press as a press.
namespace
{
    enum class Press { knobDragHeld, knobDragReleased, bitButtonHeld };

    struct ClosingCase
    {
        const char* name;
        Press press;
        int gestures;    // begun, and ended, on "drive" by the time the editor has gone
    };

    void PrintTo (const ClosingCase& c, std::ostream* os)    { *os << c.name; }

    class EditorClosedWhilePressed : public EditorOnScreenTest,
                                     public ::testing::WithParamInterface<ClosingCase>
    {
    protected:
        // Drags a knob by `pixels` upwards, which adds pixels / 250 of its travel. The press comes
        // first, with no move to the knob before it.
        void dragKnob (const juce::String& id, float pixels, bool release)
        {
            const auto start = centreOf (knob (id));
            mouse->press (start);
            mouse->dragTo (start.translated (0.0f, -pixels / 2.0f));
            mouse->dragTo (start.translated (0.0f, -pixels));

            if (release)
                mouse->release (start.translated (0.0f, -pixels));
        }

        std::vector<float> values()
        {
            std::vector<float> result;

            for (auto* p : processor.getParameters())
                result.push_back (p->getValue());

            return result;
        }
    };

    const ClosingCase closingCases[] {
        { "midKnobDrag",      Press::knobDragHeld,     1 },
        { "afterAKnobDrag",   Press::knobDragReleased, 1 },
        { "bitButtonHeld",    Press::bitButtonHeld,    0 },
    };
}

TEST_P (EditorClosedWhilePressed, EndsTheHostsGesturesChangesNothingAndFreesTheMouse)
{
    const auto& c = GetParam();
    HostLog log (processor);

    if (c.press == Press::bitButtonHeld)
    {
        mouse->move (centreOf (bitButton (3)));
        mouse->press (centreOf (bitButton (3)));
    }
    else
    {
        dragKnob ("drive", 30.0f, c.press == Press::knobDragReleased);
    }

    const auto beforeClosing = values();
    editor.reset();

    EXPECT_EQ (log.count (HostLog::Kind::begin), c.gestures);
    EXPECT_EQ (log.count (HostLog::Kind::end), c.gestures);

    for (const auto& e : log.events())
        EXPECT_EQ (e.index, indexOf ("drive"));

    EXPECT_EQ (values(), beforeClosing);
    EXPECT_FALSE (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown());

    openEditor();
    showOffScreen (*editor);
    mouse = std::make_unique<Mouse> (*editor);
    log.clear();

    auto& drive = knob ("drive");
    const auto startProportion = drive.valueToProportionOfLength (drive.getValue());
    dragKnob ("drive", 50.0f, false);
    EXPECT_EQ (log.count (HostLog::Kind::begin), 1);

    mouse->release (centreOf (drive).translated (0.0f, -50.0f));
    EXPECT_EQ (log.count (HostLog::Kind::end), 1);
    EXPECT_NEAR (drive.valueToProportionOfLength (drive.getValue()), startProportion + 50.0 / 250.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P (Closing, EditorClosedWhilePressed, ::testing::ValuesIn (closingCases),
                          [] (const auto& test) { return std::string (test.param.name); });

// As JUCE's Windows shell does: the window goes first, and no release reaches the knob.
TEST_F (EditorOnScreenTest, AKnobDragEndsWithTheEditorAlsoWhenItsWindowWentFirst)
{
    HostLog log (processor);
    auto& drive = parameter (processor, "drive");
    const auto start = centreOf (knob ("drive"));

    mouse->press (start);
    mouse->dragTo (start.translated (0.0f, -30.0f));
    const auto value = drive.getValue();

    mouse.reset();
    editor->removeFromDesktop();
    editor.reset();

    EXPECT_EQ (log.count (HostLog::Kind::begin), 1);
    EXPECT_EQ (log.count (HostLog::Kind::end), 1);
    EXPECT_EQ (log.events().back().kind, HostLog::Kind::end);
    EXPECT_EQ (drive.getValue(), value);
}

namespace
{
    // Records the children of a component in the order in which they are deleted, by their index
    // among its children beforehand, and whether each was still its child when it went.
    class DeletionOrder final : public juce::ComponentListener
    {
    public:
        explicit DeletionOrder (juce::Component& p) : parent (p)
        {
            for (auto* c : parent.getChildren())
            {
                indices[c] = parent.getIndexOfChildComponent (c);
                c->addComponentListener (this);
            }
        }

        void componentBeingDeleted (juce::Component& c) override
        {
            order.push_back (indices[&c]);
            stillChildren = stillChildren && c.getParentComponent() == &parent;
        }

        std::vector<int> order;
        bool stillChildren = true;

    private:
        juce::Component& parent;
        std::map<juce::Component*, int> indices;
    };
}

TEST_F (EditorTest, ClosingDestroysTheChildrenFromFrontToBackWithTheKnobsLastToFirst)
{
    DeletionOrder deletion (*editor);
    editor.reset();

    // The reverse of the order of adding: the type caption and box, the bits caption, bit 8 to
    // bit 1, then the knobs from "out" to "drive", each caption before its knob.
    std::vector<int> expected;

    for (int i = numChildren - 1; i >= 0; --i)
        expected.push_back (i);

    EXPECT_EQ (deletion.order, expected);
    EXPECT_TRUE (deletion.stillChildren);
}

//==============================================================================
namespace
{
    // The same editor with one more knob, for a parameter the tree does not hold.
    class EditorWithStrayKnob : public VostrelEditor
    {
    public:
        explicit EditorWithStrayKnob (VostrelProcessor& p) : VostrelEditor (p)
        {
            addKnob ("nosuch", "nosuch");
        }
    };

    // Captures what JUCE logs (its assertions among it) while it lives.
    class LogCapture final : public juce::Logger
    {
    public:
        LogCapture() : previous (juce::Logger::getCurrentLogger())  { juce::Logger::setCurrentLogger (this); }
        ~LogCapture() override                                         { juce::Logger::setCurrentLogger (previous); }

        void logMessage (const juce::String& message) override     { messages.add (message); }

        juce::StringArray messages;

    private:
        juce::Logger* previous;
    };
}

TEST (EditorKnob, AKnobForAMissingParameterShowsButChangesNothing)
{
    VostrelProcessor processor;
    std::unique_ptr<EditorWithStrayKnob> strayEditor;
    {
        // JUCE's attachment flags an unknown ID in Debug builds, and only that.
        LogCapture log;
        strayEditor = std::make_unique<EditorWithStrayKnob> (processor);

        for (const auto& message : log.messages)
            EXPECT_TRUE (message.contains ("juce_AudioProcessorValueTreeState.cpp")) << message;

       #if JUCE_DEBUG && JUCE_LOG_ASSERTIONS
        EXPECT_EQ (log.messages.size(), 1);
       #endif
    }
    auto& editor = *strayEditor;

    ASSERT_EQ (editor.getNumChildComponents(), numChildren + 2);
    auto* slider = dynamic_cast<juce::Slider*> (editor.getChildComponent (numChildren));
    auto* label = dynamic_cast<juce::Label*> (editor.getChildComponent (numChildren + 1));
    ASSERT_NE (slider, nullptr);
    ASSERT_NE (label, nullptr);
    EXPECT_TRUE (slider->isVisible());
    EXPECT_TRUE (label->isVisible());
    EXPECT_EQ (label->getText(), "nosuch");

    std::vector<float> before;

    for (auto* p : processor.getParameters())
        before.push_back (p->getValue());

    HostLog log (processor);
    slider->setValue (slider->getMaximum(), juce::sendNotificationSync);
    runQueuedMessages();

    EXPECT_DOUBLE_EQ (slider->getValue(), slider->getMaximum());
    EXPECT_TRUE (log.events().empty());

    for (int i = 0; i < processor.getParameters().size(); ++i)
        EXPECT_EQ (processor.getParameters()[i]->getValue(), before[(size_t) i]);
}
