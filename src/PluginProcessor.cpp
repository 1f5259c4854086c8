#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "StateXmlGuard.h"

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <type_traits>
#include <vector>

namespace
{
    constexpr int subBlockSize = 32;

    // Rounds to the nearest integer, halfway cases to even: the default rounding mode, which
    // nothing in the chain changes. Never leaves the inline path, whatever the math-errno setting.
    inline int roundHalfEven (float u) noexcept
    {
       #if JUCE_USE_SSE_INTRINSICS
        return _mm_cvtss_si32 (_mm_set_ss (u));
       #else
        // For 0 <= u < 2^23: adding and removing 2^23 leaves no fraction bits.
        constexpr float twoPow23 = 8388608.0f;
        return static_cast<int> ((u + twoPow23) - twoPow23);
       #endif
    }

    // The sample value of each 8-bit code, (code / 255) * 2 - 1, worked out by the compiler with
    // the same single-precision operations, so a lookup gives exactly the computed value.
    constexpr std::array<float, 256> codeValues = []
    {
        std::array<float, 256> values {};

        for (size_t code = 0; code < values.size(); ++code)
            values[code] = ((float) code / 255.0f) * 2.0f - 1.0f;

        return values;
    }();

    juce::dsp::StateVariableTPTFilterType filterTypeForIndex (int index) noexcept
    {
        switch (index)
        {
            case 1:  return juce::dsp::StateVariableTPTFilterType::bandpass;
            case 2:  return juce::dsp::StateVariableTPTFilterType::highpass;
            default: return juce::dsp::StateVariableTPTFilterType::lowpass;
        }
    }
}

VostrelProcessor::VostrelProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("state"), createParameterLayout())
{
    driveParam = parameters.getRawParameterValue (ParamIDs::drive);

    for (int k = 1; k <= ParamIDs::numBits; ++k)
        bitParams[(size_t) (k - 1)] = parameters.getRawParameterValue (ParamIDs::bit (k));

    rateParam    = parameters.getRawParameterValue (ParamIDs::rate);
    typeParam    = parameters.getRawParameterValue (ParamIDs::type);
    cutoffParam  = parameters.getRawParameterValue (ParamIDs::cutoff);
    resoParam    = parameters.getRawParameterValue (ParamIDs::reso);
    attackParam  = parameters.getRawParameterValue (ParamIDs::attack);
    decayParam   = parameters.getRawParameterValue (ParamIDs::decay);
    sustainParam = parameters.getRawParameterValue (ParamIDs::sustain);
    releaseParam = parameters.getRawParameterValue (ParamIDs::release);
    envAmtParam  = parameters.getRawParameterValue (ParamIDs::envAmt);
    sensParam    = parameters.getRawParameterValue (ParamIDs::sens);
    mixParam     = parameters.getRawParameterValue (ParamIDs::mix);
    outParam     = parameters.getRawParameterValue (ParamIDs::out);
}

VostrelProcessor::~VostrelProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout VostrelProcessor::createParameterLayout()
{
    using juce::AudioParameterChoice;
    using juce::AudioParameterFloat;
    using juce::AudioParameterInt;
    using juce::NormalisableRange;
    using juce::ParameterID;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto addFloat = [&layout] (const char* id, const char* name, NormalisableRange<float> range, float defaultValue)
    {
        layout.add (std::make_unique<AudioParameterFloat> (ParameterID { id, 1 }, name, range, defaultValue));
    };

    addFloat (ParamIDs::drive, "drive", { 0.0f, 36.0f, 0.1f, 1.0f }, 6.0f);

    const juce::StringArray bitModes { "on", "mute", "invert" };

    for (int k = 1; k <= ParamIDs::numBits; ++k)
        layout.add (std::make_unique<AudioParameterChoice> (ParameterID { ParamIDs::bit (k), 1 },
                                                            "bit " + juce::String (k), bitModes, 0));

    layout.add (std::make_unique<AudioParameterInt> (ParameterID { ParamIDs::rate, 1 }, "rate", 1, 64, 1));
    layout.add (std::make_unique<AudioParameterChoice> (ParameterID { ParamIDs::type, 1 }, "type",
                                                        juce::StringArray { "lp", "bp", "hp" }, 0));

    addFloat (ParamIDs::cutoff,  "cutoff",  { 20.0f, 20000.0f, 0.0f, 0.25f }, 1200.0f);
    addFloat (ParamIDs::reso,    "reso",    { 0.5f, 12.0f, 0.0f, 0.5f }, 0.707f);
    addFloat (ParamIDs::attack,  "attack",  { 0.0005f, 2.0f, 0.0f, 0.3f }, 0.005f);
    addFloat (ParamIDs::decay,   "decay",   { 0.001f, 2.0f, 0.0f, 0.3f }, 0.2f);
    addFloat (ParamIDs::sustain, "sustain", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.6f);
    addFloat (ParamIDs::release, "release", { 0.001f, 4.0f, 0.0f, 0.3f }, 0.25f);
    addFloat (ParamIDs::envAmt,  "env",     { -4.0f, 4.0f, 0.01f, 1.0f }, 0.0f);
    addFloat (ParamIDs::sens,    "sens",    { -60.0f, 0.0f, 0.1f, 1.0f }, -30.0f);
    addFloat (ParamIDs::mix,     "mix",     { 0.0f, 1.0f, 0.0f, 1.0f }, 1.0f);
    addFloat (ParamIDs::out,     "out",     { -24.0f, 12.0f, 0.1f, 1.0f }, 0.0f);

    return layout;
}

const juce::String VostrelProcessor::getName() const               { return "vostrel"; }
double VostrelProcessor::getTailLengthSeconds() const              { return 0.0; }
bool VostrelProcessor::acceptsMidi() const                         { return false; }
bool VostrelProcessor::producesMidi() const                        { return false; }
bool VostrelProcessor::hasEditor() const                           { return true; }
juce::AudioProcessorEditor* VostrelProcessor::createEditor()       { return new VostrelEditor (*this); }

int VostrelProcessor::getNumPrograms()                             { return 1; }
int VostrelProcessor::getCurrentProgram()                          { return 0; }
void VostrelProcessor::setCurrentProgram (int)                     {}
const juce::String VostrelProcessor::getProgramName (int)          { return {}; }
void VostrelProcessor::changeProgramName (int, const juce::String&) {}

bool VostrelProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto mainOutput = layout.getMainOutputChannelSet();

    if (mainOutput != juce::AudioChannelSet::mono() && mainOutput != juce::AudioChannelSet::stereo())
        return false;

    return layout.getMainInputChannelSet() == mainOutput;
}

//==============================================================================
void VostrelProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const int channels = juce::jmax (1, getTotalNumOutputChannels());

    filter.prepare ({ sampleRate, (juce::uint32) juce::jmax (1, samplesPerBlock), (juce::uint32) channels });
    filter.reset();

    envelope.setSampleRate (sampleRate);
    envelope.reset();

    followerRelease = (float) std::exp (-1.0 / (sampleRate * 0.05));
    followerLevel = 0.0f;
    gateOpen = false;
    holdCounter = 0;
    heldLeft = 0.0f;
    heldRight = 0.0f;

    dryBuffer.setSize (channels, juce::jmax (0, samplesPerBlock));
}

void VostrelProcessor::releaseResources() {}

float VostrelProcessor::mangleSample (float x, float driveGain, BitMasks bitMasks) const noexcept
{
    float s = x * driveGain;

    // A sample that is not a number has no code; treating it as silence keeps the held value,
    // and with it the filter, finite.
    if (std::isnan (s))
        s = 0.0f;

    const float v = s < -1.0f ? -1.0f : (s > 1.0f ? 1.0f : s);
    const float u = (v * 0.5f + 0.5f) * 255.0f;
    const int code = (roundHalfEven (u) & ~bitMasks.mute) ^ bitMasks.invert;

    return codeValues[(size_t) code];
}

void VostrelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    if (numChannels == 0 || numSamples == 0)
        return;

    // One snapshot of every parameter per block: no smoothing, no reads inside the loops.
    const float driveGain = juce::Decibels::decibelsToGain (driveParam->load());

    BitMasks bitMasks;

    for (int k = 0; k < ParamIDs::numBits; ++k)
    {
        const int mode = (int) bitParams[(size_t) k]->load();

        if (mode == 1)
            bitMasks.mute |= 1 << k;
        else if (mode == 2)
            bitMasks.invert |= 1 << k;
    }

    const int holdPeriod = juce::jmax (1, (int) rateParam->load());
    const float mix = mixParam->load();
    const float outGain = juce::Decibels::decibelsToGain (outParam->load());
    const int typeIndex = (int) typeParam->load();
    const float cutoff = cutoffParam->load();
    const float resonance = resoParam->load();
    const float sweepDepth = envAmtParam->load();
    const float gateThreshold = juce::Decibels::decibelsToGain (sensParam->load());

    envelopeParams = { attackParam->load(), decayParam->load(), sustainParam->load(), releaseParam->load() };
    envelope.setParameters (envelopeParams);
    filter.setResonance (resonance);
    filter.setType (filterTypeForIndex (typeIndex));

    // Only a block larger than any before it allocates here.
    dryBuffer.setSize (numChannels, numSamples, false, false, true);

    for (int ch = 0; ch < numChannels; ++ch)
        dryBuffer.copyFrom (ch, 0, buffer, ch, 0, numSamples);

    const float releaseThreshold = 0.5f * gateThreshold;
    const float cutoffCeiling = (float) (0.45 * getSampleRate());

    // The detector divides by its channel count, 1 or 2; multiplying by the reciprocal of a
    // power of two gives exactly the quotient.
    const float detectorScale = numChannels >= 2 ? 0.5f : 1.0f;

    float* left = buffer.getWritePointer (0);
    float* right = numChannels >= 2 ? buffer.getWritePointer (1) : nullptr;

    // The chain's state lives in locals for the block, so that it stays in registers across the
    // filter's calls.
    float follower = followerLevel;
    bool open = gateOpen;
    int counter = holdCounter;
    float held0 = heldLeft, held1 = heldRight;

    auto run = [&] (auto stereoTag)
    {
        constexpr bool stereo = decltype (stereoTag)::value;

        // One sample of the level gate; gives the envelope's next value.
        auto detect = [&] (int i)
        {
            float sum = std::abs (left[i]);

            if constexpr (stereo)
                sum += std::abs (right[i]);

            // A level that is not finite counts as silence: an infinite one would hold the
            // follower at infinity and the gate open for good. Levels are sums of magnitudes, so
            // a level is finite exactly when it is at most the largest float (a NaN fails the
            // comparison); this compiles to a branch that finite input always takes, which costs
            // less here than std::isfinite.
            const float level = sum * detectorScale * driveGain;
            follower = juce::jmax (follower * followerRelease, level <= std::numeric_limits<float>::max() ? level : 0.0f);

            if (! open && follower > gateThreshold)
            {
                open = true;
                envelope.noteOn();
            }
            else if (open && follower < releaseThreshold)
            {
                open = false;
                envelope.noteOff();
            }

            return envelope.getNextSample();
        };

        // The sweep follows the envelope as it stands at the end of the sub-block.
        auto cutoffFor = [&] (float envelopeValue)
        {
            // exp2f is powf (2, x) to the bit over the whole range of the product, and cheaper.
            const float fc = std::exp2 (envelopeValue * sweepDepth) * cutoff;
            return fc < 20.0f ? 20.0f : (fc > cutoffCeiling ? cutoffCeiling : fc);
        };

        auto holdAndFilter = [&] (int i)
        {
            if (counter == 0)
            {
                held0 = mangleSample (left[i], driveGain, bitMasks);

                if constexpr (stereo)
                    held1 = mangleSample (right[i], driveGain, bitMasks);
            }

            if (++counter >= holdPeriod)
                counter = 0;

            left[i] = filter.processSample (0, held0);

            if constexpr (stereo)
                right[i] = filter.processSample (1, held1);
        };

        // Each sub-block's gate pass must come before its filtering, but it does not depend on
        // the filtering of the sub-block before it: the gate pass of sub-block k + 1 runs in step
        // with the filtering of sub-block k, so the two chains of dependent operations overlap.
        // The envelope and the filter still see their calls in the order of the sub-blocks.
        int start = 0;
        int length = juce::jmin (subBlockSize, numSamples);
        float envelopeValue = 0.0f;

        for (int i = 0; i < length; ++i)
            envelopeValue = detect (i);

        for (;;)
        {
            filter.setCutoffFrequency (cutoffFor (envelopeValue));

            const int next = start + length;
            const int nextLength = juce::jmin (subBlockSize, numSamples - next);

            if (nextLength <= 0)
            {
                for (int i = start; i < next; ++i)
                    holdAndFilter (i);

                break;
            }

            for (int j = 0; j < nextLength; ++j)
            {
                envelopeValue = detect (next + j);
                holdAndFilter (start + j);
            }

            for (int i = start + nextLength; i < next; ++i)
                holdAndFilter (i);

            start = next;
            length = nextLength;
        }
    };

    if (right != nullptr)
        run (std::true_type {});
    else
        run (std::false_type {});

    followerLevel = follower;
    gateOpen = open;
    holdCounter = counter;
    heldLeft = held0;
    heldRight = held1;

    const float dryGain = 1.0f - mix;
    const int lastDryChannel = dryBuffer.getNumChannels() - 1;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* dry = dryBuffer.getReadPointer (juce::jmin (ch, lastDryChannel));
        float* wet = buffer.getWritePointer (ch);

        for (int i = 0; i < numSamples; ++i)
            wet[i] = (wet[i] * mix + dry[i] * dryGain) * outGain;
    }
}

//==============================================================================
namespace
{
    constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!"
    constexpr int stateHeaderSize = 8;

    // The XML text's bytes as the block tests define them (magic, length field, min (n, size - 8)
    // bytes from offset 8), or an empty range when the tests refuse the block.
    juce::Range<int> stateTextBytes (const char* data, int size) noexcept
    {
        if (data == nullptr || size <= stateHeaderSize
            || juce::ByteOrder::littleEndianInt (data) != stateMagic)
            return {};

        const auto length = (int) juce::ByteOrder::littleEndianInt (data + 4);

        if (length <= 0)
            return {};

        return { stateHeaderSize, stateHeaderSize + juce::jmin (size - stateHeaderSize, length) };
    }

    // Installs a restored tree. A "value" that reads as not-a-number would otherwise reach the
    // parameter (JUCE's normalisation lets it through). It keeps the parameter where it stands, as
    // a value that is already current does: its child takes the value the parameter holds when the
    // child is reached, in the form the tree's own updates write, and everything else of the tree
    // stays as it came.
    void installTree (juce::AudioProcessorValueTreeState& parameters, juce::ValueTree tree)
    {
        static const juce::Identifier idProperty ("id"), valueProperty ("value");

        // The parameter tree reconnects the children in order, each setting its parameter, so
        // the value a parameter holds when a later child with its "id" is reached is followed here.
        std::map<juce::String, float> valueWhenReached;

        for (auto child : tree)
        {
            const auto id = child.getProperty (idProperty).toString();
            auto* parameter = parameters.getParameter (id);

            if (parameter == nullptr)
                continue;

            auto reached = valueWhenReached.find (id);

            if (reached == valueWhenReached.end())
                reached = valueWhenReached.emplace (id, parameters.getRawParameterValue (id)->load()).first;

            const auto value = (float) child.getProperty (valueProperty, parameter->convertFrom0to1 (parameter->getDefaultValue()));

            if (std::isnan (value))
            {
                child.setProperty (valueProperty, (double) reached->second, nullptr);
            }
            else if (value != reached->second)
            {
                // What the parameter holds once set: the value through its normalisation, read
                // back through it.
                const auto settle = [parameter] (float v) { return parameter->convertFrom0to1 (parameter->convertTo0to1 (v)); };
                reached->second = settle (settle (value));
            }
        }

        parameters.replaceState (tree);
    }
}

void VostrelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void VostrelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto* bytes = static_cast<const char*> (data);
    const auto textBytes = stateTextBytes (bytes, sizeInBytes);

    if (textBytes.isEmpty())
        return;

    const auto xml = parseStateXml (bytes + textBytes.getStart(), textBytes.getLength(), parameters);

    // The comparison of hasTagName (letter case ignored), without its Debug assertion against
    // tags that differ in case: those come from outside and are accepted.
    if (xml != nullptr && xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        installTree (parameters, juce::ValueTree::fromXml (*xml));
}

//==============================================================================
// The only place a VostrelProcessor is made: JUCE's shell calls this once per plug-in instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VostrelProcessor();
}
