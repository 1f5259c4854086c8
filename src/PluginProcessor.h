/*
 * Declares the audio processor of a JUCE plug-in, together with the string IDs that name its
 * parameters. Settings live in the public parameter tree, and the private atomic pointers give
 * direct access to single values. Filter, envelope, follower, gate and sample-hold state are
 * members, so they carry over from one processing call to the next. The bit modes instead travel
 * to the sample function as an argument.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

// The parameter IDs, shared by the processor and the editor. Hosts store automation and
// projects under values derived from these strings, so they never change.
namespace ParamIDs
{
    inline constexpr const char* drive   = "drive";
    inline constexpr const char* rate    = "rate";
    inline constexpr const char* type    = "type";
    inline constexpr const char* cutoff  = "cutoff";
    inline constexpr const char* reso    = "reso";
    inline constexpr const char* attack  = "attack";
    inline constexpr const char* decay   = "decay";
    inline constexpr const char* sustain = "sustain";
    inline constexpr const char* release = "release";
    inline constexpr const char* envAmt  = "envamt";
    inline constexpr const char* sens    = "sens";
    inline constexpr const char* mix     = "mix";
    inline constexpr const char* out     = "out";

    // Sets the length of bitParams. The IDs count from 1 and the array from 0, so valid arguments
    // to bit() run from 1 to 8 and valid indices from 0 to 7.
    inline constexpr int numBits = 8;

    // "bit1" (least significant) to "bit8" (most significant).
    inline juce::String bit (int bitNumber)    { return "bit" + juce::String (bitNumber); }
}

class VostrelProcessor : public juce::AudioProcessor
{
public:
    VostrelProcessor();
    ~VostrelProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    // The using-declaration below keeps the base class's double-precision overload visible, which
    // this override would otherwise hide.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

    // Static, so it can run while the constructor is still initialising members.
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    juce::AudioProcessorValueTreeState parameters;

private:
    // The eight bit modes of a block as two masks: the bits to clear ("mute") and the bits to
    // flip ("invert"). Each bit has one mode, so the masks are disjoint.
    struct BitMasks
    {
        // Zero in both masks changes no bit. Because the masks are disjoint, the order of clearing
        // and flipping does not matter: 1011 with mute 0001 and invert 1000 gives 0010 either way.
        int mute = 0;
        int invert = 0;
    };

    // Being const, it cannot advance the hold counter or store held samples; its caller has to do
    // that.
    float mangleSample (float x, float driveGain, BitMasks bitMasks) const noexcept;

    juce::dsp::StateVariableTPTFilter<float> filter;
    juce::ADSR envelope;
    juce::ADSR::Parameters envelopeParams;
    float followerLevel = 0.0f;
    float followerRelease = 0.999f;
    bool gateOpen = false;
    int holdCounter = 0;
    float heldLeft = 0.0f;
    float heldRight = 0.0f;
    juce::AudioBuffer<float> dryBuffer;

    // These pointers start null and must be set before they are dereferenced. Atomics let one
    // thread read a value while another writes it.
    std::atomic<float>* driveParam = nullptr;
    // The braces make all eight entries null; without them the array would start indeterminate.
    std::array<std::atomic<float>*, ParamIDs::numBits> bitParams {};
    std::atomic<float>* rateParam = nullptr;
    std::atomic<float>* typeParam = nullptr;
    std::atomic<float>* cutoffParam = nullptr;
    std::atomic<float>* resoParam = nullptr;
    std::atomic<float>* attackParam = nullptr;
    std::atomic<float>* decayParam = nullptr;
    std::atomic<float>* sustainParam = nullptr;
    std::atomic<float>* releaseParam = nullptr;
    std::atomic<float>* envAmtParam = nullptr;
    std::atomic<float>* sensParam = nullptr;
    std::atomic<float>* mixParam = nullptr;
    std::atomic<float>* outParam = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VostrelProcessor)
};
