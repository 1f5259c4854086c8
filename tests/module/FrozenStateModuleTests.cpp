// States that version 0.1.0 saved, restored through the bundle as a host restores a project:
// every parameter reaches the controller, the shell's Bypass comes back from the trailer, and
// the bundle then stores the same bytes again.
#include "ModuleTestSupport.h"
#include "../FrozenStates.h"

using namespace Steinberg;
using namespace moduletest;

namespace
{
    constexpr vst3host::ParamID bypassId = 1652125811; // 'byps'

    std::vector<std::uint8_t> frozenFixture (const std::string& name)
    {
        return fixtureBytes (std::string (frozenstate::folder) + "/" + name);
    }
}

class FrozenStateThroughTheBundle : public ModuleTest {};

TEST_F (FrozenStateThroughTheBundle, EachRestoresItsSettingsAndBypassAndIsStoredAgainByteForByte)
{
    for (const auto& f : frozenstate::fixtures)
    {
        const auto stored = frozenFixture (f.file);

        // A fresh instance, as a host makes for a project it opens, and one that holds other
        // settings with Bypass on (for the edited settings, the lowest ones with Bypass off).
        for (const auto fresh : { true, false })
        {
            SCOPED_TRACE (std::string (f.file) + (fresh ? ", into a fresh instance" : ", over other settings"));
            auto instance = vst3host::PluginInstance::create (module());
            const auto startsBypassed = ! fresh && &f.values != &frozenstate::edited;

            if (! fresh)
                ASSERT_EQ (instance->setState (frozenFixture (startsBypassed ? "edited-bypassed-with-trailer.bin" : "lowest-with-trailer.bin")),
                           kResultTrue);

            ASSERT_EQ (instance->setState (stored), kResultTrue);

            for (size_t i = 0; i < frozenstate::parameters.size(); ++i)
            {
                const auto& p = frozenstate::parameters[i];
                const auto expected = (double) frozenstate::normalised (p, f.values[i]);
                EXPECT_NEAR (instance->normalisedValue (vst3ParameterId (p.id)), expected,
                             frozenstate::allowedError (p, f.values[i], expected)) << p.id;
            }

            // The processor's block alone carries no Bypass: the shell keeps its own.
            EXPECT_EQ (instance->normalisedValue (bypassId), (f.withTrailer ? f.bypassed : startsBypassed) ? 1.0 : 0.0);

            // A file without the trailer comes back with the one that the bundle wrote for the
            // same settings. Over other settings, JUCE 7.0.5 can rewrite a skewed value's text
            // that the round trip through its normalised form moved by one ulp.
            if (fresh)
                EXPECT_EQ (instance->getState(), frozenFixture (f.bundleState));
        }
    }
}
