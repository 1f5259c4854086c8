// vst3-inspect <bundle>: prints what a host sees of a VST3 module: the factory, its classes,
// and for the first audio module its buses and parameters with their default value texts.
#include "Vst3Host.h"

#include <cstdio>
#include <iostream>

using namespace Steinberg;

namespace
{
    // The quotes make empty texts and stray spaces visible in the listing. Quotes inside the text
    // are not escaped.
    std::string quoted (const std::string& text)
    {
        return "\"" + text + "\"";
    }

    // Joins the names of the set bits in table order, not in the order of their values: a
    // parameter with kIsBypass and kCanAutomate gives "automatable,bypass". Bits outside the table
    // are ignored, so "-" means that none of the listed flags is set.
    std::string parameterFlags (int32 flags)
    {
        static const std::pair<int32, const char*> names[] {
            { Vst::ParameterInfo::kCanAutomate,     "automatable" },
            { Vst::ParameterInfo::kIsReadOnly,      "read-only" },
            { Vst::ParameterInfo::kIsWrapAround,    "wrap-around" },
            { Vst::ParameterInfo::kIsList,          "list" },
            { Vst::ParameterInfo::kIsHidden,        "hidden" },
            { Vst::ParameterInfo::kIsProgramChange, "program-change" },
            { Vst::ParameterInfo::kIsBypass,        "bypass" },
        };

        std::string out;

        for (const auto& [bit, name] : names)
            if ((flags & bit) != 0)
                out += (out.empty() ? "" : ",") + std::string (name);

        return out.empty() ? "-" : out;
    }

    // Prints four groups: audio in, audio out, event in, event out. A group without buses still
    // gets a line, so "none" can be told from a group that was skipped.
    void printBuses (vst3host::PluginInstance& instance)
    {
        std::cout << "Buses:\n";

        for (auto type : { Vst::kAudio, Vst::kEvent })
        {
            for (auto direction : { Vst::kInput, Vst::kOutput })
            {
                const auto buses = instance.busInfos (type, direction);
                // The extra space after "in" makes both directions equally wide, which keeps the
                // columns aligned.
                const std::string kind = std::string (type == Vst::kAudio ? "audio" : "event")
                                       + (direction == Vst::kInput ? " in " : " out");

                if (buses.empty())
                    std::cout << "  " << kind << "   none\n";

                for (size_t i = 0; i < buses.size(); ++i)
                {
                    const auto& bus = buses[i];
                    std::cout << "  " << kind << "   " << i << "  " << quoted (bus.name)
                              << "  " << bus.channelCount << (bus.channelCount == 1 ? " channel" : " channels")
                              << "  " << (bus.busType == Vst::kMain ? "main" : "aux")
                              << ((bus.flags & Vst::BusInfo::kDefaultActive) != 0 ? ", active by default" : "") << "\n";
                }
            }
        }
    }

    void printParameters (vst3host::PluginInstance& instance)
    {
        const auto parameters = instance.parameterInfos();
        std::cout << "Parameters: " << parameters.size() << "\n";

        // Shared by the header and all rows. snprintf never writes past it; a longer row is cut at
        // 255 characters and then loses its line break too.
        char line[256];
        // The widths here must match those in the row format below, or the headings drift away
        // from their columns.
        std::snprintf (line, sizeof (line), "  %5s  %10s  %-12s %-14s %-6s %5s  %s\n",
                       "index", "id", "title", "default", "units", "steps", "flags");
        std::cout << line;

        for (size_t i = 0; i < parameters.size(); ++i)
        {
            const auto& p = parameters[i];
            std::string text;

            // A parameter whose text cannot be had should not end the listing, so the error is
            // caught per parameter and the remaining rows still appear.
            try
            {
                text = instance.valueText (p.id, p.defaultNormalizedValue);
            }
            catch (const vst3host::Error&)
            {
                text = "(no text)";
            }

            // The temporary strings behind the c_str() calls live until the end of this statement,
            // long enough for snprintf to read them.
            std::snprintf (line, sizeof (line), "  %5zu  %10u  %-12s %-14s %-6s %5d  %s\n",
                           i, p.id, quoted (p.title).c_str(), quoted (text).c_str(), quoted (p.units).c_str(),
                           p.stepCount, parameterFlags (p.flags).c_str());
            std::cout << line;
        }
    }
}

int main (int argc, char** argv)
{
    // The exit codes differ: 2 for wrong usage, 1 when the host code reports an error, 0 on
    // success.
    if (argc != 2)
    {
        std::cerr << "usage: vst3-inspect <bundle.vst3>\n";
        return 2;
    }

    // One handler covers loading, listing and creating. What was printed before an error stays on
    // standard output, while the message goes to standard error.
    try
    {
        auto module = vst3host::Module::load (argv[1]);
        std::cout << "Module: " << module->libraryPath() << "\n";

        const auto factory = module->factoryInfo();
        std::cout << "Factory: vendor " << quoted (factory.vendor) << ", url " << quoted (factory.url)
                  << ", e-mail " << quoted (factory.email) << ", flags " << factory.flags << "\n";

        const auto classes = module->classes();
        std::cout << "Classes: " << classes.size() << "\n";

        for (const auto& c : classes)
        {
            std::cout << "  [" << c.index << "] " << quoted (c.name) << "  " << quoted (c.category)
                      << "  sub-categories " << quoted (c.subCategories) << "\n"
                      << "      vendor " << quoted (c.vendor) << ", version " << quoted (c.version)
                      << ", SDK " << quoted (c.sdkVersion) << ", flags " << c.classFlags
                      << ", cardinality " << c.cardinality << "\n"
                      << "      cid " << vst3host::toHex (c.cid) << "\n";
        }

        // Created only after the factory and class list are printed, so those still appear when a
        // plug-in cannot be instantiated. Being declared later, the instance pointer is also
        // destroyed before the module pointer.
        auto instance = vst3host::PluginInstance::create (module);
        std::cout << "Audio module: controller cid " << vst3host::toHex (instance->controllerClassId()) << "\n";
        printBuses (*instance);
        printParameters (*instance);
    }
    catch (const vst3host::Error& error)
    {
        std::cerr << "vst3-inspect: " << error.what() << "\n";
        return 1;
    }

    return 0;
}
