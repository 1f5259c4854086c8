#pragma once

#include "PluginProcessor.h"

#include <memory>
#include <vector>

// The editor's look: JUCE's dark scheme with the standard controls recoloured in the four-colour
// palette, and knobs drawn as a thin track arc, a value arc and a short pointer.
class MonoLook : public juce::LookAndFeel_V4
{
public:
    MonoLook();

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;
};

// A three-state push button for one bit parameter: each click steps on -> mute -> invert -> on.
// The parameter is the only state; the button reads it afresh at every paint and every click.
class BitButton : public juce::Button
{
public:
    BitButton (juce::RangedAudioParameter& parameter, int bitNumber);
    ~BitButton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    int getModeIndex() const;

    juce::RangedAudioParameter& param;
    // Destroyed before the Button base, so no parameter callback reaches a half-destroyed button.
    std::unique_ptr<juce::ParameterAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BitButton)
};

class VostrelEditor : public juce::AudioProcessorEditor
{
public:
    explicit VostrelEditor (VostrelProcessor&);
    ~VostrelEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // A knob never moves in memory: the editor holds its slider and label as children by address
    // and the attachment holds the slider by reference. The attachment stands last so that it
    // goes first.
    struct Knob
    {
        juce::Slider slider;
        juce::Label label;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

protected:
    // A parameter ID the tree lacks still gives a visible knob, bound to nothing.
    void addKnob (const juce::String& paramId, const juce::String& labelText);

private:
    void endMousePress();

    VostrelProcessor& processorRef;

    // The look stands before every component so that it outlives them all.
    MonoLook look;

    std::vector<std::unique_ptr<Knob>> knobs;

    // Destroyed just before knobs, it destroys them last to first: std::vector leaves the order
    // of its own destruction open.
    struct KnobsLastToFirst
    {
        std::vector<std::unique_ptr<Knob>>& knobs;

        ~KnobsLastToFirst()
        {
            while (! knobs.empty())
                knobs.pop_back();
        }
    };

    KnobsLastToFirst knobsTeardown { knobs };

    juce::OwnedArray<BitButton> bitButtons;
    juce::Label bitsLabel;
    juce::ComboBox typeBox;
    juce::Label typeLabel;
    // After typeBox, so that the binding stops listening while the box still exists.
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> typeAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VostrelEditor)
};
