#pragma once

#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace moduletest
{
    /** The built bundle, loaded once for the test process as a host loads it. */
    std::shared_ptr<vst3host::Module> module();

    /** Fails the running test for every "JUCE Assertion failure" the bundle printed on stderr
        since the last check. Standard error goes to a file for the whole run so that nothing
        printed between tests (JUCE's message thread runs on its own) escapes; what was captured
        is copied to the real stderr as it is checked. */
    void checkBundleStderr();

    /** The "JUCE Assertion failure" lines the bundle printed since the last check, taken so that
        the check does not fail on them: for a test whose input JUCE itself asserts on. */
    std::vector<std::string> takeBundleAssertions();

    /** Every module test derives from this, so each one checks the bundle's stderr at its end. */
    class ModuleTest : public ::testing::Test
    {
    protected:
        void TearDown() override    { checkBundleStderr(); }
    };

    /** A fresh plug-in instance per test. */
    class InstanceTest : public ModuleTest
    {
    protected:
        void SetUp() override
        {
            instance = vst3host::PluginInstance::create (module());
        }

        void TearDown() override
        {
            instance.reset();
            ModuleTest::TearDown();
        }

        std::unique_ptr<vst3host::PluginInstance> instance;
    };

    /** Audio as the tests hand it to the host: one vector of samples a channel. */
    using Channels = std::vector<std::vector<float>>;

    /** A different tone on each channel at `level`, from position `start` on: input that every
        test can tell apart from its output, channel from channel and block from block. */
    Channels tones (int numChannels, int numSamples, double start = 0.0, float level = 0.5f);

    /** A fresh instance with a mono or stereo bus each way, activated. */
    std::unique_ptr<vst3host::PluginInstance> activeInstance (int numChannels, double sampleRate, int maxBlock);

    /** One block through the host's usual path; the instance must be active. Output samples
        start as -100, a value that no processing writes. */
    Channels processThrough (vst3host::PluginInstance& instance, const Channels& input,
                             vst3host::ParameterChanges* changes = nullptr);

    bool allFinite (const Channels& channels);

    /** Each of an object's interfaces exists and leads back to the object itself, not to
        another one behind it. */
    void expectTheSameObject (Steinberg::FUnknown* object, const std::vector<Steinberg::FUnknown*>& faces);

    /** The bytes of a committed fixture, by its path under tests/fixtures; fails the running test
        when it is missing. */
    std::vector<std::uint8_t> fixtureBytes (const std::string& path);

    /** JUCE's string hash (h = h * 31 + code point, wrapping at 32 bits) with bit 31 cleared:
        the VST3 ID that the shell derives from a parameter's ID string. */
    vst3host::ParamID vst3ParameterId (const std::string& asciiId);

    /** A four-character code read with the first character most significant. */
    constexpr std::uint32_t fourCC (const char (&code)[5])
    {
        return ((std::uint32_t) (unsigned char) code[0] << 24) | ((std::uint32_t) (unsigned char) code[1] << 16)
             | ((std::uint32_t) (unsigned char) code[2] << 8) | (std::uint32_t) (unsigned char) code[3];
    }

    /** Four 32-bit words, each stored most significant byte first. */
    vst3host::ClassId classId (std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d);

}

namespace Steinberg
{
    /** The compatibility interface of later VST3 SDKs, which the bundled SDK lacks; named as they
        name it. */
    class IPluginCompatibility : public FUnknown
    {
    public:
        virtual tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) = 0;
        static const FUID iid;
    };
}
