#include "PluginProcessor.h"

#include <gtest/gtest.h>

TEST (Processor, HasTwentyOneParameters)
{
    VostrelProcessor processor;
    EXPECT_EQ (processor.getParameters().size(), 21);
}
