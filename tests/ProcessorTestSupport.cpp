/*
 * Resolves a fixture's path under VOSTREL_FIXTURES_DIR and loads its bytes; a failed read records
 * a non-fatal test failure and still returns the block.
 */
#include "ProcessorTestSupport.h"

#ifndef VOSTREL_FIXTURES_DIR
 #error "VOSTREL_FIXTURES_DIR must name tests/fixtures"
#endif

namespace processortest
{
    juce::MemoryBlock fixture (const juce::String& path)
    {
        juce::MemoryBlock data;
        const auto file = juce::File (VOSTREL_FIXTURES_DIR).getChildFile (path);

        if (! file.loadFileAsData (data))
            ADD_FAILURE() << "missing fixture " << file.getFullPathName();

        return data;
    }
}
