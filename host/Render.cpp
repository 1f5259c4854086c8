// vostrel-render: runs a WAV file through a VST3 effect, as a host would, and writes the result
// as a 32-bit float WAV. See usage() for the command line.
#include "Vst3Host.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>

using namespace Steinberg;

namespace
{
    constexpr const char* toolName = "vostrel-render";

    // The stream is a parameter because --help prints to standard output, while a wrong command
    // line prints to standard error.
    void usage (std::ostream& out)
    {
        out << "usage: " << toolName << " [--plugin BUNDLE] [--block N] INPUT.wav OUTPUT.wav [ID=VALUE ...]\n"
               "\n"
               "Runs INPUT.wav (mono or stereo, any sample rate) through the plug-in in blocks of N samples\n"
               "(default 512) and writes OUTPUT.wav as 32-bit float at the same rate and channel count.\n"
               "\n"
               "  --plugin BUNDLE  the .vst3 bundle to load (default ~/.vst3/vostrel.vst3)\n"
               "  --block N        block size, 1 to 65536\n"
               "  --list           print the plug-in's parameters with their ranges and exit\n"
               "  ID=VALUE         sets a parameter before the first block: ID is the parameter's ID\n"
               "                   (drive, bit1 ... bit8, rate, type, cutoff, reso, attack, decay,\n"
               "                   sustain, release, envamt, sens, mix, out) or its name as the host\n"
               "                   shows it; VALUE is in the parameter's own units (cutoff=800,\n"
               "                   sens=-40) or one of its value texts (type=bp, bit8=invert)\n";
    }

    // A failure the user can act on; main prints it and exits with status 1.
    struct Failure
    {
        // Shown after the tool's name and a colon, so it is worded without either.
        std::string message;
    };

    // Being noreturn lets functions such as findParameter and loadPlugin end in a call to it
    // without a return statement.
    [[noreturn]] void fail (const std::string& message)
    {
        throw Failure { message };
    }

    // Accepts what strtod does, so "1e3" gives 1000. Trailing spaces are skipped, but any other
    // rest makes the result empty: "50 " gives 50, "50 %" gives nothing.
    std::optional<double> parseNumber (const std::string& text)
    {
        if (text.empty())
            return std::nullopt;

        // strtod sets errno on overflow but does not clear it on success, so an old error would
        // otherwise reject a good number.
        errno = 0;
        char* end = nullptr;
        const double value = std::strtod (text.c_str(), &end);

        while (end != nullptr && *end == ' ')
            ++end;

        // isfinite is needed as well, because strtod reads "inf" and "nan" without an error.
        if (errno != 0 || end == text.c_str() || *end != '\0' || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }

    // JUCE's VST3 shell derives each parameter's VST3 ID from its ID string: the string's hash
    // (h = h * 31 + code point, 32-bit) with bit 31 cleared.
    vst3host::ParamID hashedParameterId (const std::string& id)
    {
        std::uint32_t hash = 0;

        // For "mix" the steps are 109, 109 * 31 + 105 = 3484 and 3484 * 31 + 120 = 108124. The
        // loop takes bytes, which equal code points for ASCII names. Unsigned arithmetic wraps at
        // 32 bits, as the hash requires.
        for (const unsigned char c : id)
            hash = hash * 31u + c;

        return hash & 0x7fffffffu;
    }

    std::string lowerCase (std::string text)
    {
        // The unsigned char parameter matters: tolower is undefined for negative values, which a
        // plain char can hold for non-ASCII bytes.
        std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
        return text;
    }

    //==============================================================================
    // What the tool knows of one of the plug-in's parameters, from the controller alone.
    struct Parameter
    {
        vst3host::ParameterInfo info;
        std::vector<std::string> stepTexts;     // for stepped parameters: the text of every step
        std::optional<double> minimum, maximum; // the ends in the parameter's own units, when numeric

        bool isBypass() const noexcept    { return (info.flags & Vst::ParameterInfo::kIsBypass) != 0; }
    };

    // Learns the units and ranges by asking for value texts, so no table of parameters has to be
    // kept in step with the plug-in.
    std::vector<Parameter> describeParameters (vst3host::PluginInstance& instance)
    {
        std::vector<Parameter> result;

        for (const auto& info : instance.parameterInfos())
        {
            Parameter p;
            p.info = info;

            // A stepCount of n means n + 1 values: with 3, the texts are taken at 0, 1/3, 2/3 and
            // 1. Above 1024 steps the list stays empty and the parameter is handled by its numeric
            // range.
            if (info.stepCount > 0 && info.stepCount <= 1024)
                for (int32 k = 0; k <= info.stepCount; ++k)
                    p.stepTexts.push_back (instance.valueText (info.id, (double) k / info.stepCount));

            // Stays empty when the text is not a bare number, for instance a word or a value
            // followed by its unit.
            p.minimum = parseNumber (instance.valueText (info.id, 0.0));
            p.maximum = parseNumber (instance.valueText (info.id, 1.0));
            result.push_back (std::move (p));
        }

        return result;
    }

    // Tries the hashed ID first and the displayed title second, ignoring case in the title; the
    // first match wins. The result refers into the given vector, which must outlive it.
    const Parameter& findParameter (const std::vector<Parameter>& parameters, const std::string& name)
    {
        const auto id = hashedParameterId (name);

        for (const auto& p : parameters)
            if (p.info.id == id && ! p.isBypass())
                return p;

        for (const auto& p : parameters)
            if (lowerCase (p.info.title) == lowerCase (name))
                return p;

        // Nothing matched, so the message lists the titles the user could have typed.
        std::string known;

        for (const auto& p : parameters)
            known += (known.empty() ? "" : ", ") + p.info.title;

        fail ("unknown parameter '" + name + "' (the plug-in has: " + known + ")");
    }

    std::string describeRange (const Parameter& p)
    {
        // Lists the texts only if an end is not numeric. A stepped parameter with numeric ends,
        // say 1 to 16, reads better as a range.
        if (! p.stepTexts.empty() && ! (p.minimum && p.maximum))
        {
            std::string texts;

            for (const auto& t : p.stepTexts)
                texts += (texts.empty() ? "" : ", ") + t;

            return "one of " + texts;
        }

        std::ostringstream out;
        // Ends without a number fall back to 0 and 1, the normalised range.
        out << "from " << (p.minimum ? *p.minimum : 0.0) << " to " << (p.maximum ? *p.maximum : 1.0);
        return out.str();
    }

    // The normalised value for a text in the parameter's own units or one of its value texts.
    vst3host::ParamValue normalisedValueFor (vst3host::PluginInstance& instance, const Parameter& p,
                                   const std::string& name, const std::string& text)
    {
        // Texts come before numbers, so a step whose text is a number is matched exactly. With a
        // stepCount of 4, the third text has k = 2 and gives 0.5. A non-empty list implies a
        // stepCount above 0, so the division is valid.
        for (size_t k = 0; k < p.stepTexts.size(); ++k)
            if (p.stepTexts[k] == text || lowerCase (p.stepTexts[k]) == lowerCase (text))
                return (double) k / p.info.stepCount;

        const auto number = parseNumber (text);

        // Without two numeric ends there is no range to check a number against, so in that case
        // only the step texts are valid.
        if (! number || ! p.minimum || ! p.maximum)
            fail ("'" + text + "' is not a value of '" + name + "', which takes " + describeRange (p));

        // The ends as the plug-in prints them are rounded; allow for that rounding only.
        const auto low = std::min (*p.minimum, *p.maximum), high = std::max (*p.minimum, *p.maximum);
        // For a range of 20 to 20000 the slack is about 0.02, so 20000.01 passes and is clamped to
        // 20000 below. Ranges narrower than 1 get 0.000001.
        const auto slack = 1.0e-6 * std::max (1.0, high - low);

        if (*number < low - slack || *number > high + slack)
            fail ("'" + text + "' is out of range for '" + name + "', which takes " + describeRange (p));

        Vst::String128 utf16 {};
        // to_string writes six decimals, so 800 is sent as "800.000000".
        const auto clamped = std::to_string (std::clamp (*number, low, high));

        // The text holds only ASCII characters, so widening each char yields UTF-16. Stopping at
        // 127 keeps the last of the 128 units as the terminator.
        for (size_t i = 0; i < clamped.size() && i < 127; ++i)
            utf16[i] = (Vst::TChar) clamped[i];

        vst3host::ParamValue normalised = 0.0;

        // The plug-in itself turns the number into a normalised value, so a skewed or logarithmic
        // range comes out right without the tool knowing its curve.
        if (instance.controller()->getParamValueByString (p.info.id, utf16, normalised) != kResultOk)
            fail ("the plug-in does not accept '" + text + "' for '" + name + "'");

        // Parameter values must lie in 0 to 1, and a conversion at an end of the range can land
        // slightly outside.
        return std::clamp (normalised, 0.0, 1.0);
    }

    void listParameters (const std::vector<Parameter>& parameters, vst3host::PluginInstance& instance)
    {
        for (const auto& p : parameters)
        {
            // The list shows the sound parameters and leaves out the bypass switch.
            if (p.isBypass())
                continue;

            std::cout << "  " << p.info.title << ": " << describeRange (p)
                      << ", default " << instance.valueText (p.info.id, p.info.defaultNormalizedValue) << "\n";
        }
    }

    //==============================================================================
    struct SoundFile
    {
        // Takes ownership of the handle. Null is allowed and means that no file is open, as with
        // --list or after a failed open.
        explicit SoundFile (SNDFILE* f) : file (f) {}
        ~SoundFile()    { if (file != nullptr) sf_close (file); }

        // A copy would close the same handle twice.
        SoundFile (const SoundFile&) = delete;
        SoundFile& operator= (const SoundFile&) = delete;

        SNDFILE* file;
    };

    struct Options
    {
        std::string bundle, input, output;
        int blockSize = 512;
        bool list = false;
        // NAME and VALUE pairs in command-line order, still unchecked; they can be resolved only
        // once the plug-in is loaded.
        std::vector<std::pair<std::string, std::string>> settings;
    };

    // An empty result means the command line has the wrong form, and main answers with the usage
    // text and status 2. A bad block size instead ends in fail, with its own message and status 1.
    std::optional<Options> parseArguments (int argc, char** argv)
    {
        Options options;

        // Without HOME the default stays empty and --plugin is needed.
        if (const char* home = std::getenv ("HOME"))
            options.bundle = std::string (home) + "/.vst3/vostrel.vst3";

        std::vector<std::string> positional;

        for (int i = 1; i < argc; ++i)
        {
            const std::string arg = argv[i];

            if (arg == "-h" || arg == "--help")
            {
                usage (std::cout);
                std::exit (0);
            }

            if (arg == "--list")
            {
                options.list = true;
            }
            else if (arg == "--plugin" || arg == "--block")
            {
                // The option came last, with no value after it.
                if (i + 1 >= argc)
                    return std::nullopt;

                const std::string value = argv[++i];

                if (arg == "--plugin")
                {
                    options.bundle = value;
                }
                else
                {
                    const auto n = parseNumber (value);

                    // 512.5 is caught by the floor test, while "1e3" is accepted as 1000. The
                    // upper limit also keeps the cast to int in range.
                    if (! n || *n < 1 || *n > 65536 || *n != std::floor (*n))
                        fail ("the block size must be a whole number from 1 to 65536, not '" + value + "'");

                    options.blockSize = (int) *n;
                }
            }
            else if (arg.rfind ("--", 0) == 0)
            {
                return std::nullopt;
            }
            else if (const auto eq = arg.find ('='); eq != std::string::npos && positional.size() >= 2)
            {
                options.settings.emplace_back (arg.substr (0, eq), arg.substr (eq + 1));
            }
            else
            {
                positional.push_back (arg);
            }
        }

        // --list takes no file names; a render takes exactly two.
        if (options.list ? positional.size() > 0 : positional.size() != 2)
            return std::nullopt;

        if (! options.list)
        {
            options.input = positional[0];
            options.output = positional[1];
        }

        return options;
    }

    // Adds the bundle's path to any loading error and turns it into a Failure.
    std::shared_ptr<vst3host::Module> loadPlugin (const std::string& bundle)
    {
        try
        {
            return vst3host::Module::load (bundle);
        }
        catch (const std::exception& e)
        {
            fail ("cannot load the plug-in '" + bundle + "': " + e.what());
        }
    }

    // Opens the input, loads the plug-in, applies the settings, activates and then renders block
    // by block. Every problem ends in an exception, and the local objects close the files and take
    // the plug-in down during unwinding.
    int run (const Options& options)
    {
        // Everything the user named is checked before any audio is processed.
        SF_INFO inputInfo {};
        // inputInfo must be zeroed before a read, since libsndfile looks at its format field. With
        // --list no file is opened.
        SoundFile input (options.list ? nullptr : sf_open (options.input.c_str(), SFM_READ, &inputInfo));

        // There is no handle after a failed open, and libsndfile reports that error through a null
        // one.
        if (! options.list && input.file == nullptr)
            fail ("cannot read '" + options.input + "': " + sf_strerror (nullptr));

        if (! options.list && inputInfo.channels != 1 && inputInfo.channels != 2)
            fail ("'" + options.input + "' has " + std::to_string (inputInfo.channels) + " channels; only mono and stereo are supported");

        auto module = loadPlugin (options.bundle);
        std::unique_ptr<vst3host::PluginInstance> instance;

        try
        {
            instance = vst3host::PluginInstance::create (module);
        }
        catch (const std::exception& e)
        {
            fail ("cannot create the plug-in from '" + options.bundle + "': " + e.what());
        }

        const auto parameters = describeParameters (*instance);

        if (options.list)
        {
            listParameters (parameters, *instance);
            // Returns before any activation, since value texts need just the controller.
            return 0;
        }

        vst3host::ParameterChanges changes;

        // All settings are resolved before the output file is created, so a typing error leaves an
        // existing file untouched.
        for (const auto& [name, text] : options.settings)
        {
            const auto& p = findParameter (parameters, name);
            const auto normalised = normalisedValueFor (*instance, p, name, text);

            // As a host does: the controller shows the value, the first block carries it.
            instance->setNormalisedValue (p.info.id, normalised);
            changes.add (p.info.id, 0, normalised);
        }

        const int channels = inputInfo.channels;
        const auto arrangement = channels == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;

        // Has to come before activate, which builds its buffers from the accepted arrangement. Any
        // answer but kResultOk counts as a refusal.
        if (instance->setBusArrangements ({ arrangement }, { arrangement }) != kResultOk)
            fail ("the plug-in does not accept " + std::string (channels == 1 ? "mono" : "stereo") + " audio");

        try
        {
            // The block size becomes the upper limit for each process call; shorter blocks remain
            // allowed.
            instance->activate ((double) inputInfo.samplerate, options.blockSize);
        }
        catch (const std::exception& e)
        {
            fail (std::string ("the plug-in cannot start processing: ") + e.what());
        }

        SF_INFO outputInfo {};
        outputInfo.samplerate = inputInfo.samplerate;
        outputInfo.channels = channels;
        outputInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        // Opened this late because SFM_WRITE empties an existing file, which should not happen for
        // a plug-in that cannot start.
        SoundFile output (sf_open (options.output.c_str(), SFM_WRITE, &outputInfo));

        if (output.file == nullptr)
            fail ("cannot write '" + options.output + "': " + sf_strerror (nullptr));

        const auto block = (size_t) options.blockSize;
        std::vector<float> interleaved (block * (size_t) channels);
        // One buffer per channel, because the plug-in wants channels apart while libsndfile
        // interleaves them.
        std::vector<std::vector<float>> in ((size_t) channels, std::vector<float> (block)), out = in;
        std::vector<float*> inputs, outputs;

        for (int c = 0; c < channels; ++c)
        {
            // The pointers stay valid for the whole loop because in and out are not resized after
            // this.
            inputs.push_back (in[(size_t) c].data());
            outputs.push_back (out[(size_t) c].data());
        }

        bool first = true;

        for (;;)
        {
            // Counts frames, not single samples, and the last read may be short: 1000 frames at
            // block 512 arrive as 512, then 488, then 0, which ends the loop. An empty input ends
            // it at once.
            const auto frames = sf_readf_float (input.file, interleaved.data(), (sf_count_t) block);

            if (frames <= 0)
                break;

            for (sf_count_t i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c)
                    in[(size_t) c][(size_t) i] = interleaved[(size_t) i * (size_t) channels + (size_t) c];

            // The settings travel with the first block at offset 0 and so act from the first
            // sample. Later blocks pass null, as nothing changes any more.
            if (instance->process ((int32) frames, inputs, outputs, first ? &changes : nullptr) != kResultOk)
                fail ("the plug-in refused to process a block");

            first = false;

            for (sf_count_t i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c)
                    interleaved[(size_t) i * (size_t) channels + (size_t) c] = out[(size_t) c][(size_t) i];

            // Writes as many frames as were read, so the output is as long as the input. A smaller
            // count means the write failed, for example on a full disk.
            if (sf_writef_float (output.file, interleaved.data(), frames) != frames)
                fail ("cannot write '" + options.output + "': " + sf_strerror (output.file));
        }

        instance->deactivate();
        return 0;
    }
}

int main (int argc, char** argv)
{
    try
    {
        const auto options = parseArguments (argc, argv);

        // Exit status 2 marks a malformed command line, 1 a failure reported below and 0 success.
        if (! options)
        {
            usage (std::cerr);
            return 2;
        }

        return run (*options);
    }
    catch (const Failure& f)
    {
        std::cerr << toolName << ": " << f.message << "\n";
    }
    catch (const std::exception& e)
    {
        std::cerr << toolName << ": " << e.what() << "\n";
    }

    return 1;
}
