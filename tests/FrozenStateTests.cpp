#include "FrozenStates.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

// States that version 0.1.0 saved stay readable: each frozen fixture restores to the settings
// it was saved with and is written back byte for byte. From the files a host stored through the
// bundle, the processor gets what the shell hands it: the data in front of the shell's trailer.

using namespace processortest;

namespace
{
    juce::MemoryBlock frozenFixture (const char* name)
    {
        return fixture (juce::String (frozenstate::folder) + "/" + name);
    }

    // The trailer ends in its 15-byte tag, behind the 64-bit size k of its value tree, and takes
    // k + 31 bytes in all.
    juce::MemoryBlock inFrontOfTheTrailer (const juce::MemoryBlock& stored)
    {
        const auto* bytes = static_cast<const char*> (stored.getData());
        const auto size = stored.getSize();

        if (size < 31 || std::memcmp (bytes + size - 15, "JUCEPrivateData", 15) != 0)
        {
            ADD_FAILURE() << "no trailer";
            return {};
        }

        const auto treeSize = juce::ByteOrder::littleEndianInt64 (bytes + size - 23);

        if (treeSize > size - 31)
        {
            ADD_FAILURE() << "trailer size beyond the data";
            return {};
        }

        return { bytes, (size_t) (size - 31 - treeSize) };
    }

    juce::MemoryBlock processorBlock (const frozenstate::Fixture& f)
    {
        const auto stored = frozenFixture (f.file);
        return f.withTrailer ? inFrontOfTheTrailer (stored) : stored;
    }
}

TEST (FrozenState, EachRestoresItsSettingsAndIsWrittenBackByteForByte)
{
    for (const auto& f : frozenstate::fixtures)
    {
        const auto block = processorBlock (f);

        // A fresh processor, as a host makes for a project it opens, and one that holds other
        // settings, where a parameter the restore skipped would show.
        for (const auto fresh : { true, false })
        {
            SCOPED_TRACE (juce::String (f.file) + (fresh ? ", into a fresh processor" : ", over other settings"));
            VostrelProcessor processor;

            if (! fresh)
                loadState (processor, frozenFixture (&f.values == &frozenstate::edited ? "lowest.bin" : "edited.bin"));

            loadState (processor, block);

            for (size_t i = 0; i < frozenstate::parameters.size(); ++i)
            {
                const auto& p = frozenstate::parameters[i];
                const auto setting = f.values[i];
                const auto* value = processor.parameters.getRawParameterValue (p.id);
                ASSERT_NE (value, nullptr) << "no parameter " << p.id;
                EXPECT_NEAR (value->load(), setting, frozenstate::allowedError (p, setting, setting)) << p.id;
            }

            // Over other settings, JUCE 7.0.5 can rewrite a skewed value's text that the round
            // trip through its normalised form moved by one ulp.
            if (fresh)
            {
                EXPECT_EQ (bytesOf (saveState (processor)), bytesOf (block));
            }
        }
    }
}
