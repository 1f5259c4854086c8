#include "PluginEditor.h"

namespace
{
    namespace Palette
    {
        const juce::Colour paper     { 0xfff6f5f2 };
        const juce::Colour ink       { 0xff141414 };
        const juce::Colour lightGrey { 0xffd8d5ce };
        const juce::Colour midGrey   { 0xff8a877f };
    }

    juce::Font plainFont (float height)
    {
        return juce::Font (height, juce::Font::plain);
    }
}

//==============================================================================
MonoLook::MonoLook()
{
    setColour (juce::Slider::textBoxTextColourId,                   Palette::ink);
    setColour (juce::Slider::textBoxOutlineColourId,                juce::Colours::transparentBlack);
    setColour (juce::ComboBox::backgroundColourId,                  Palette::paper);
    setColour (juce::ComboBox::outlineColourId,                     Palette::lightGrey);
    setColour (juce::ComboBox::textColourId,                        Palette::ink);
    setColour (juce::ComboBox::arrowColourId,                       Palette::ink);
    setColour (juce::PopupMenu::backgroundColourId,                 Palette::paper);
    setColour (juce::PopupMenu::textColourId,                       Palette::ink);
    setColour (juce::PopupMenu::highlightedBackgroundColourId,      Palette::lightGrey);
    setColour (juce::PopupMenu::highlightedTextColourId,            Palette::ink);
    setColour (juce::Label::textColourId,                           Palette::midGrey);
    setColour (juce::BubbleComponent::backgroundColourId,           Palette::paper);
    setColour (juce::BubbleComponent::outlineColourId,              Palette::ink);

    // The knobs' value bubble draws its text in this colour on the paper fill above; the dark
    // scheme's white would be unreadable there.
    setColour (juce::TooltipWindow::textColourId,                   Palette::ink);
}

void MonoLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                 float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                 juce::Slider&)
{
    const auto bounds = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (7.0f);
    const auto radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) / 2.0f;
    const auto centre = bounds.getCentre();
    const juce::PathStrokeType stroke (2.0f);

    juce::Path track;
    track.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (Palette::lightGrey);
    g.strokePath (track, stroke);

    const auto valueAngle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    juce::Path valueArc;
    valueArc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, rotaryStartAngle, valueAngle, true);
    g.setColour (Palette::ink);
    g.strokePath (valueArc, stroke);

    // Not clamped at 0: on a tiny knob the pointer still shows, reaching across the centre.
    juce::Path pointer;
    pointer.startNewSubPath (centre.getPointOnCircumference (radius - 7.0f, valueAngle));
    pointer.lineTo (centre.getPointOnCircumference (radius, valueAngle));
    g.strokePath (pointer, stroke);
}

//==============================================================================
BitButton::BitButton (juce::RangedAudioParameter& parameter, int bitNumber)
    : juce::Button ("bit" + juce::String (bitNumber)),
      param (parameter)
{
    setButtonText (juce::String (bitNumber));

    attachment = std::make_unique<juce::ParameterAttachment> (param, [this] (float) { repaint(); }, nullptr);
    attachment->sendInitialUpdate();

    onClick = [this]
    {
        // Always a different mode, so every click is exactly one gesture with one change.
        const auto next = (getModeIndex() + 1) % 3;
        attachment->setValueAsCompleteGesture ((float) next);
    };
}

BitButton::~BitButton() = default;

int BitButton::getModeIndex() const
{
    return (int) param.convertFrom0to1 (param.getValue());
}

void BitButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto square = getLocalBounds().toFloat().reduced (1.5f);
    auto digitColour = Palette::ink;

    switch (getModeIndex())
    {
        case 0:
            g.setColour (Palette::ink);
            g.fillRect (square);
            digitColour = Palette::paper;
            break;

        case 1:
            g.setColour (Palette::lightGrey);
            g.fillRect (square);
            digitColour = Palette::midGrey;
            break;

        default:
            g.setColour (Palette::ink);
            g.drawRect (square, 1.5f);
            digitColour = Palette::ink;
            break;
    }

    g.setColour (digitColour);
    g.setFont (plainFont (11.0f));
    g.drawText (getButtonText(), getLocalBounds().toFloat(), juce::Justification::centred, true);
}

//==============================================================================
VostrelEditor::VostrelEditor (VostrelProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p)
{
    // Installed before any child exists, so every child draws with it through its parent.
    setLookAndFeel (&look);

    addKnob (ParamIDs::drive,   "drive");
    addKnob (ParamIDs::rate,    "rate");
    addKnob (ParamIDs::cutoff,  "cutoff");
    addKnob (ParamIDs::reso,    "reso");
    addKnob (ParamIDs::attack,  "attack");
    addKnob (ParamIDs::decay,   "decay");
    addKnob (ParamIDs::sustain, "sustain");
    addKnob (ParamIDs::release, "release");
    addKnob (ParamIDs::envAmt,  "env");
    addKnob (ParamIDs::sens,    "sens");
    addKnob (ParamIDs::mix,     "mix");
    addKnob (ParamIDs::out,     "out");

    for (int bitNumber = 1; bitNumber <= ParamIDs::numBits; ++bitNumber)
    {
        auto* parameter = processorRef.parameters.getParameter (ParamIDs::bit (bitNumber));

        // The parameter layout always holds bit1 to bit8.
        jassert (parameter != nullptr);

        if (parameter == nullptr)
            continue;

        addAndMakeVisible (bitButtons.add (std::make_unique<BitButton> (*parameter, bitNumber)));
    }

    bitsLabel.setText ("bits", juce::dontSendNotification);
    bitsLabel.setJustificationType (juce::Justification::centred);
    bitsLabel.setFont (plainFont (12.0f));
    addAndMakeVisible (bitsLabel);

    // In the order of the parameter's choices: the attachment maps item positions, not IDs.
    typeBox.addItem ("lp", 1);
    typeBox.addItem ("bp", 2);
    typeBox.addItem ("hp", 3);
    addAndMakeVisible (typeBox);

    // Made after the items, since it selects the current value's item at once.
    typeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
        processorRef.parameters, ParamIDs::type, typeBox);

    typeLabel.setText ("type", juce::dontSendNotification);
    typeLabel.setJustificationType (juce::Justification::centred);
    typeLabel.setFont (plainFont (12.0f));
    addAndMakeVisible (typeLabel);

    // Last: the size change calls resized, which needs every child.
    setSize (720, 320);
}

VostrelEditor::~VostrelEditor()
{
    // The base component must not refer to the look once the members are gone.
    setLookAndFeel (nullptr);

    endMousePress();
}

// Once the editor's window has gone, the release of a press that began in it reaches nothing, yet
// JUCE's mouse state is global: the host would keep a knob's edit open, and the next editor would
// take its first press for the rest of this one. So the press ends here, while the controls and
// their attachments still exist, and changes no parameter.
void VostrelEditor::endMousePress()
{
    // A knob drag is a gesture the host has seen begin. Slider::mouseUp ignores its event's
    // details; ending the drag here leaves none for the slider's destructor to end unheard.
    for (auto& knob : knobs)
    {
        auto& slider = knob->slider;

        if (slider.getThumbBeingDragged() < 0)
            continue;

        const auto now = juce::Time::getCurrentTime();
        slider.mouseUp ({ juce::Desktop::getInstance().getMainMouseSource(), {},
                          juce::ModifierKeys::currentModifiers.withoutMouseButtons(),
                          juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                          juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                          juce::MouseInputSource::defaultTiltY, &slider, &slider, now, {}, now, 1, true });
    }

    for (const auto& source : juce::Array<juce::MouseInputSource> (juce::Desktop::getInstance().getMouseSources()))
    {
        auto* target = source.getComponentUnderMouse();

        if (! source.isDragging() || target == nullptr || ! (target == this || isParentOf (target)))
            continue;

        // A button takes a release after its press for a click.
        if (auto* button = dynamic_cast<juce::Button*> (target))
            button->setState (juce::Button::buttonNormal);

        // No window will report this release: JUCE is to record the mouse button as up...
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withoutMouseButtons();

        // ...and the release goes in through the window while there is one, outside it so that it
        // opens nothing where it lands (a combo box opens its menu on a release over it).
        if (auto* peer = getPeer())
            peer->handleMouseEvent (source.getType(), { -1.0f, -1.0f }, juce::ModifierKeys::currentModifiers,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis(), {}, source.getIndex());
    }
}

void VostrelEditor::addKnob (const juce::String& paramId, const juce::String& labelText)
{
    auto knob = std::make_unique<Knob>();

    knob->slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob->slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    knob->slider.setPopupDisplayEnabled (true, false, this, 2000);
    addAndMakeVisible (knob->slider);

    knob->label.setText (labelText, juce::dontSendNotification);
    knob->label.setJustificationType (juce::Justification::centred);
    knob->label.setFont (plainFont (12.0f));
    addAndMakeVisible (knob->label);

    knob->attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        processorRef.parameters, paramId, knob->slider);

    knobs.push_back (std::move (knob));
}

void VostrelEditor::paint (juce::Graphics& g)
{
    g.fillAll (Palette::paper);

    g.setColour (Palette::ink);
    g.setFont (plainFont (16.0f));
    g.drawText ("vostrel", juce::Rectangle<float> (24.0f, 16.0f, 200.0f, 24.0f),
                juce::Justification::centredLeft, true);

    g.setColour (Palette::midGrey);
    g.setFont (plainFont (11.0f));
    g.drawText ("8-bit mangler / adsr filter sweep",
                juce::Rectangle<float> ((float) (getWidth() - 264), 16.0f, 240.0f, 24.0f),
                juce::Justification::centredRight, true);

    g.setColour (Palette::lightGrey);
    g.drawLine (24.0f, 48.0f, (float) getWidth() - 24.0f, 48.0f, 1.0f);
}

void VostrelEditor::resized()
{
    constexpr int row1Slider = 62, row1Caption = 152;
    constexpr int row2Slider = 188, row2Caption = 278;
    constexpr int knobWidth = 72, sliderHeight = 90, captionHeight = 18;

    auto placeKnob = [&] (size_t index, int x, int sliderY, int captionY)
    {
        knobs[index]->slider.setBounds (x, sliderY, knobWidth, sliderHeight);
        knobs[index]->label.setBounds (x, captionY, knobWidth, captionHeight);
    };

    placeKnob (0, 24,  row1Slider, row1Caption);
    placeKnob (1, 106, row1Slider, row1Caption);

    for (int i = 0; i < bitButtons.size(); ++i)
        bitButtons[i]->setBounds (188 + 26 * i, 95, 24, 24);

    bitsLabel.setBounds (188, row1Caption, 206, captionHeight);

    placeKnob (2, 404, row1Slider, row1Caption);
    placeKnob (3, 486, row1Slider, row1Caption);

    typeBox.setBounds (568, 94, 64, 26);
    typeLabel.setBounds (568, row1Caption, 64, captionHeight);

    for (size_t i = 4; i < knobs.size(); ++i)
        placeKnob (i, 24 + 82 * ((int) i - 4), row2Slider, row2Caption);
}
