// Saved state through the bundle, as a host stores and restores it: the processor's block with
// the shell's "JUCEPrivateData" trailer behind it, and the guard in front of the shell's reader.
#include "ModuleTestSupport.h"
#include "../Watchdog.h"

#include <cstring>

using namespace Steinberg;
using namespace moduletest;

namespace
{
    using Bytes = std::vector<std::uint8_t>;

    constexpr vst3host::ParamID bypassId = 1652125811; // 'byps'

    Bytes fixture (const std::string& name)
    {
        return fixtureBytes ("state/" + name);
    }

    // The trailer the shell writes behind the processor's block: 8 zero bytes, the value tree
    // "JUCEPrivateData" with its one boolean "Bypass", the tree's size, and the tag.
    Bytes trailer (bool bypassed)
    {
        const std::string tree = std::string ("JUCEPrivateData\0" "\x01\x01" "Bypass\0" "\x01\x01", 27) + (bypassed ? '\x02' : '\x03') + '\0';
        Bytes bytes (8, 0);
        bytes.insert (bytes.end(), tree.begin(), tree.end());

        for (int i = 0; i < 8; ++i)
            bytes.push_back ((std::uint8_t) ((std::uint64_t) tree.size() >> (8 * i)));

        const std::string tag = "JUCEPrivateData";
        bytes.insert (bytes.end(), tag.begin(), tag.end());
        return bytes;
    }

    Bytes concat (Bytes a, const Bytes& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    }

    Bytes replaced (const Bytes& data, const std::string& from, const std::string& to)
    {
        std::string text (data.begin(), data.end());
        const auto at = text.find (from);
        EXPECT_NE (at, std::string::npos) << from;
        text.replace (at, from.size(), to);
        return { text.begin(), text.end() };
    }

    // Every parameter's host-facing value, in host order.
    std::vector<vst3host::ParamValue> hostValues (vst3host::PluginInstance& instance)
    {
        std::vector<vst3host::ParamValue> values;

        for (const auto& info : instance.parameterInfos())
            values.push_back (instance.normalisedValue (info.id));

        return values;
    }
}

class SavedStateThroughTheBundle : public InstanceTest {};

TEST_F (SavedStateThroughTheBundle, GetStateIsTheProcessorsBlockFollowedByTheShellsTrailer)
{
    const auto expected = concat (fixture ("default.bin"), trailer (false));

    EXPECT_EQ (instance->getState(), expected);
    EXPECT_EQ (expected, fixture ("default-with-trailer.bin"));
}

TEST_F (SavedStateThroughTheBundle, BypassIsSavedAndRestoredThroughTheTrailer)
{
    // The host switches bypass on while processing, as automation does.
    std::vector<float> silence (64, 0.0f);
    std::vector<float*> channels { silence.data(), silence.data() };
    vst3host::ParameterChanges changes;
    changes.add (bypassId, 0, 1.0);

    instance->activate (48000.0, 64);
    ASSERT_EQ (instance->process (64, channels, channels, &changes), kResultOk);
    instance->deactivate();

    const auto saved = instance->getState();
    EXPECT_EQ (saved, fixture ("bypassed-with-trailer.bin"));

    auto restored = vst3host::PluginInstance::create (module());
    ASSERT_EQ (restored->normalisedValue (bypassId), 0.0);
    EXPECT_EQ (restored->setState (saved), kResultTrue);
    EXPECT_EQ (restored->normalisedValue (bypassId), 1.0);
    EXPECT_EQ (restored->getState(), saved);

    EXPECT_EQ (restored->setState (fixture ("default-with-trailer.bin")), kResultTrue);
    EXPECT_EQ (restored->normalisedValue (bypassId), 0.0);
}

TEST_F (SavedStateThroughTheBundle, AStateWithoutTheTrailerIsAcceptedAndReachesTheController)
{
    // The processor's block alone, as hosts pass states made by hand or by earlier shells.
    ASSERT_EQ (instance->setState (fixture ("examples.bin")), kResultTrue);

    // The host-facing values, computed from the ranges: unskewed, so linear.
    EXPECT_DOUBLE_EQ (instance->normalisedValue (vst3ParameterId ("drive")), (double) (12.3f / 36.0f));
    EXPECT_DOUBLE_EQ (instance->normalisedValue (vst3ParameterId ("sustain")), (double) 0.6f);
    EXPECT_DOUBLE_EQ (instance->normalisedValue (vst3ParameterId ("mix")), (double) 0.2f);
    EXPECT_EQ (instance->normalisedValue (bypassId), 0.0);

    EXPECT_EQ (instance->getState(), concat (fixture ("examples.bin"), trailer (false)));
}

TEST_F (SavedStateThroughTheBundle, GoodStatesPassTheGuardUnchanged)
{
    for (const auto* name : { "default.bin", "examples.bin", "default-with-trailer.bin", "bypassed-with-trailer.bin" })
    {
        SCOPED_TRACE (name);
        const auto state = fixture (name);
        const auto hasTrailer = std::string (name).find ("trailer") != std::string::npos;
        const auto expected = hasTrailer ? state : concat (state, trailer (false));

        auto fresh = vst3host::PluginInstance::create (module());
        EXPECT_EQ (fresh->setState (state), kResultTrue);
        EXPECT_EQ (fresh->getState(), expected);
    }
}

TEST_F (SavedStateThroughTheBundle, DamagedStatesAreRefusedWithNothingChanged)
{
    // Start away from the defaults, so that a restore that should not happen would show.
    ASSERT_EQ (instance->setState (concat (fixture ("examples.bin"), trailer (true))), kResultTrue);

    const auto stateBefore = instance->getState();
    const auto valuesBefore = hostValues (*instance);

    const auto defaultWithTrailer = fixture ("default-with-trailer.bin");
    // A size field one larger than what the data holds in front of the fixed part of the trailer.
    auto sizeFieldPastTheStart = defaultWithTrailer;
    const auto tooLarge = (std::uint64_t) defaultWithTrailer.size() - 31 + 1;

    for (size_t i = 0; i < 8; ++i)
        sizeFieldPastTheStart[defaultWithTrailer.size() - 15 - 8 + i] = (std::uint8_t) (tooLarge >> (8 * i));

    const struct { const char* name; Bytes data; tresult expected; } cases[] = {
        // The shell refuses these itself.
        { "trailer size beyond the data",     fixture ("damaged-trailer-size-beyond-data.bin"),  kResultFalse },
        { "trailer size one past the data",   sizeFieldPastTheStart,                             kResultFalse },
        { "trailer property count 2^31 - 1",  fixture ("damaged-trailer-property-count.bin"),    kResultFalse },
        { "trailer child count 2^31",         fixture ("damaged-trailer-child-count.bin"),       kResultFalse },
        { "trailer value longer than its bytes", replaced (defaultWithTrailer, std::string ("Bypass\0\x01\x01\x03", 10), std::string ("Bypass\0\x01\x7f\x05", 10)), kResultFalse },
        { "trailer with no room for its zero bytes", concat (Bytes (8, 0), { 'J', 'U', 'C', 'E', 'P', 'r', 'i', 'v', 'a', 't', 'e', 'D', 'a', 't', 'a' }), kResultFalse },
        // The processor refuses these; the shell reports success for them, as for any state.
        { "processing instruction in an element",     fixture ("damaged-processing-instruction.bin"),        kResultTrue },
        { "processing instruction behind an overlong '?'", fixture ("damaged-hidden-processing-instruction.bin"), kResultTrue },
        { "nesting a thousand deep",                  fixture ("damaged-deep-nesting.bin"),                  kResultTrue },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (runWithWatchdog ("IComponent::setState", [&] { return instance->setState (c.data); }), c.expected);
        EXPECT_EQ (hostValues (*instance), valuesBefore);
        EXPECT_EQ (instance->getState(), stateBefore);
    }
}

TEST_F (SavedStateThroughTheBundle, TheGuardStandsBehindEveryInterfaceOfTheAudioModule)
{
    // A host that starts from IAudioProcessor and asks it for IComponent gets the same object,
    // and so the same guard.
    auto* fromProcessor = vst3host::queryInterface<Vst::IComponent> (instance->processor()).get();
    EXPECT_EQ (fromProcessor, instance->component());

    auto identityOf = [] (FUnknown* object) { return vst3host::queryInterface<FUnknown> (object).get(); };
    EXPECT_EQ (identityOf (instance->processor()), identityOf (instance->component()));

    vst3host::MemoryStream damaged (fixture ("damaged-trailer-size-beyond-data.bin"));
    EXPECT_EQ (fromProcessor->setState (&damaged), kResultFalse);
}
