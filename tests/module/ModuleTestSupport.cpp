/*
 * Shared ground for the module tests: it loads the bundle once, captures what the process prints
 * to stderr and supplies signals, instances and fixtures. A global test environment starts the
 * capture before the first test and, after the last one, drops the module and then looks at stderr
 * once more, so that messages printed during unloading count too. JUCE assertions found in the
 * captured text become test failures. The audio helpers all work on one vector of floats per
 * channel.
 */
#include "ModuleTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "../AddressSanitizer.h"

#ifdef VOSTREL_ASAN
 #include <sanitizer/common_interface_defs.h>
#endif

#ifndef VOSTREL_VST3_BUNDLE
 #error "VOSTREL_VST3_BUNDLE must name the built bundle"
#endif

const Steinberg::FUID Steinberg::IPluginCompatibility::iid (0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6);

namespace moduletest
{
    namespace
    {
        // Redirects the file descriptor and not just the C++ stream, so text printed by the loaded
        // library is caught as well. If the temporary file cannot be made, stderr stays as it is
        // and takeNew() returns nothing.
        class StderrCapture
        {
        public:
            StderrCapture()
            {
                // A writable array, because mkstemp() replaces the X characters in place. The
                // file's name is removed right after opening; its contents last until the
                // descriptor is closed.
                char path[] = "/tmp/vostrel-module-stderr-XXXXXX";
                captureFd = ::mkstemp (path);

                if (captureFd < 0)
                    return;

                ::unlink (path);
                // Text still buffered from before must go out to the real stderr, so it is flushed
                // before the descriptor is switched.
                std::fflush (stderr);
                realStderr = ::dup (STDERR_FILENO);
                ::dup2 (captureFd, STDERR_FILENO);

               #ifdef VOSTREL_ASAN
                // A sanitizer report ends the process: it must reach the real stderr, not this file.
                __sanitizer_set_report_fd (reinterpret_cast<void*> ((std::intptr_t) realStderr));
               #endif
            }

            ~StderrCapture()
            {
                if (realStderr >= 0)
                {
                    // Flushed while stderr still points at the file, so late text ends there and
                    // is lost with it. Whoever needs it must call takeNew() first.
                    std::fflush (stderr);
                    ::dup2 (realStderr, STDERR_FILENO);

                   #ifdef VOSTREL_ASAN
                    // Has to come before realStderr is closed, or a later report would go to a
                    // closed descriptor.
                    __sanitizer_set_report_fd (reinterpret_cast<void*> ((std::intptr_t) STDERR_FILENO));
                   #endif

                    ::close (realStderr);
                }

                if (captureFd >= 0)
                    ::close (captureFd);
            }

            /** What was written since the last call. */
            std::string takeNew()
            {
                std::fflush (stderr);
                std::string text;

                if (captureFd < 0)
                    return text;

                char buffer[4096];

                for (;;)
                {
                    // pread() reads at its own position and leaves the file offset alone. The
                    // redirected stderr shares that offset, so a plain read from the start would
                    // make later output overwrite earlier text. With 5000 new bytes, the loop
                    // reads 4096, then 904, then 0 and stops.
                    const auto n = ::pread (captureFd, buffer, sizeof (buffer), (off_t) readUpTo);

                    if (n <= 0)
                        break;

                    text.append (buffer, (size_t) n);
                    readUpTo += (size_t) n;
                }

                // Passes the text on to the real stderr, so capturing hides nothing from whoever
                // runs the tests.
                if (realStderr >= 0 && ! text.empty())
                {
                    [[maybe_unused]] const auto written = ::write (realStderr, text.data(), text.size());
                }

                return text;
            }

        private:
            int captureFd = -1;
            int realStderr = -1;
            size_t readUpTo = 0;
        };

        // Made on the first call, which SetUp() makes on purpose before any test can load the
        // module.
        StderrCapture& capture()
        {
            static StderrCapture instance;
            return instance;
        }

        std::shared_ptr<vst3host::Module>& loadedModule()
        {
            static std::shared_ptr<vst3host::Module> loaded;
            return loaded;
        }

        // Loads the module once and unloads it after the last test, checking what ModuleExit
        // and JUCE's leak detector print.
        class ModuleEnvironment final : public ::testing::Environment
        {
        public:
            void SetUp() override      { capture(); }

            void TearDown() override
            {
                // Gives up the reference kept here. The module is unloaded at this point only if
                // no test still holds one, and the check must follow it to see what the unloading
                // printed.
                loadedModule().reset();
                checkBundleStderr();
            }
        };

        // Registered during static initialisation, before the tests run. GoogleTest takes
        // ownership of the object and deletes it.
        [[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new ModuleEnvironment());
    }

    std::shared_ptr<vst3host::Module> module()
    {
        auto& loaded = loadedModule();

        // Loaded on first use. If load() throws, the pointer stays null, and the next caller tries
        // again and gets the same kind of error.
        if (loaded == nullptr)
            loaded = vst3host::Module::load (VOSTREL_VST3_BUNDLE);

        return loaded;
    }

    // Uses up the captured text: each line is returned once, so a test that provokes an assertion
    // can take it here and keep checkBundleStderr() from failing on it.
    std::vector<std::string> takeBundleAssertions()
    {
        const auto text = capture().takeNew();
        std::vector<std::string> assertions;
        size_t lineStart = 0;

        while (lineStart < text.size())
        {
            auto lineEnd = text.find ('\n', lineStart);

            // The last line may lack its newline. It then ends at the end of the text, and
            // lineStart moves past the end, which stops the loop.
            if (lineEnd == std::string::npos)
                lineEnd = text.size();

            const auto line = text.substr (lineStart, lineEnd - lineStart);

            if (line.find ("JUCE Assertion failure") != std::string::npos)
                assertions.push_back (line);

            lineStart = lineEnd + 1;
        }

        return assertions;
    }

    void checkBundleStderr()
    {
        for (const auto& line : takeBundleAssertions())
            ADD_FAILURE() << "the bundle printed: " << line;
    }

    Channels tones (int numChannels, int numSamples, double start, float level)
    {
        Channels signal ((size_t) numChannels, std::vector<float> ((size_t) numSamples));

        // Each channel has its own pitch, with steps of 0.031 and 0.048 radians per sample for the
        // first two, so swapped or merged channels are noticed. The phase depends on start + i
        // alone, so a block that starts at 64 continues one of 64 samples that started at 0.
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                signal[(size_t) c][(size_t) i] = level * (float) std::sin ((start + i) * (0.031 + 0.017 * c));

        return signal;
    }

    std::unique_ptr<vst3host::PluginInstance> activeInstance (int numChannels, double sampleRate, int maxBlock)
    {
        auto instance = vst3host::PluginInstance::create (module());
        // Anything but one channel is treated as stereo. The arrangement is set before activation,
        // and a refusal is recorded as a failure without stopping the test.
        const auto arrangement = numChannels == 1 ? Steinberg::Vst::SpeakerArr::kMono : Steinberg::Vst::SpeakerArr::kStereo;
        EXPECT_EQ (instance->setBusArrangements ({ arrangement }, { arrangement }), Steinberg::kResultOk);
        instance->activate (sampleRate, maxBlock);
        return instance;
    }

    Channels processThrough (vst3host::PluginInstance& instance, const Channels& input, vst3host::ParameterChanges* changes)
    {
        const auto numSamples = (Steinberg::int32) input[0].size();
        // Filled with a value far outside the tones, so samples that the plug-in leaves unwritten
        // stand out. Input and output are separate buffers, and the input must have at least one
        // channel, which gives the block length.
        Channels output (input.size(), std::vector<float> ((size_t) numSamples, -100.0f));
        std::vector<float*> ins, outs;

        for (size_t c = 0; c < input.size(); ++c)
        {
            ins.push_back (const_cast<float*> (input[c].data()));
            outs.push_back (output[c].data());
        }

        EXPECT_EQ (instance.process (numSamples, ins, outs, changes), Steinberg::kResultOk);
        return output;
    }

    bool allFinite (const Channels& channels)
    {
        for (const auto& channel : channels)
            for (auto x : channel)
                if (! std::isfinite (x))
                    return false;

        return true;
    }

    void expectTheSameObject (Steinberg::FUnknown* object, const std::vector<Steinberg::FUnknown*>& faces)
    {
        // By the rules of COM, asking any interface of one object for FUnknown gives the same
        // pointer, so equal pointers mean one object. They are only compared here, never used for
        // calls.
        auto identityOf = [] (Steinberg::FUnknown* o) { return vst3host::queryInterface<Steinberg::FUnknown> (o).get(); };
        const auto identity = identityOf (object);
        ASSERT_NE (identity, nullptr);

        for (size_t i = 0; i < faces.size(); ++i)
        {
            SCOPED_TRACE (i);
            ASSERT_NE (faces[i], nullptr);
            EXPECT_EQ (identityOf (faces[i]), identity);
        }
    }

    std::vector<std::uint8_t> fixtureBytes (const std::string& path)
    {
        std::ifstream file (std::string (VOSTREL_FIXTURES_DIR) + "/" + path, std::ios::binary);
        // A missing file is recorded as a failure, and the function then returns an empty vector,
        // so callers go on with no bytes.
        EXPECT_TRUE (file.good()) << "missing fixture " << path;
        return { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };
    }

    // Hashes the text ID as h * 31 + c, wrapping at 32 bits, and clears the top bit so that the
    // result fits in 31 bits. For "mix", h goes from 109 to 3484 to 108124. The result has to
    // match the IDs that the bundle gives its parameters, or the tests would address nothing.
    vst3host::ParamID vst3ParameterId (const std::string& asciiId)
    {
        std::uint32_t h = 0;

        for (unsigned char c : asciiId)
            h = h * 31u + c;

        return h & 0x7fffffffu;
    }

    vst3host::ClassId classId (std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
    {
        vst3host::ClassId id {};
        size_t i = 0;

        // The highest byte of each word goes first, whatever the machine's byte order: classId (1,
        // 2, 3, 4) starts with the bytes 0, 0, 0, 1, 0, 0, 0, 2.
        for (auto word : { a, b, c, d })
            for (int shift = 24; shift >= 0; shift -= 8)
                id[i++] = (std::uint8_t) (word >> shift);

        return id;
    }
}
