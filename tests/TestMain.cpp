#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

namespace
{
    // A JUCE assertion marks a broken precondition inside the code under test: the test that
    // triggers it fails.
    class AssertionsFailTests final : public juce::Logger
    {
    public:
        void logMessage (const juce::String& message) override
        {
            if (message.startsWith ("JUCE Assertion failure"))
                ADD_FAILURE() << message;
        }
    };
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // One initialiser for the whole run: the message manager, the timers and the fonts live as
    // long as every test.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    AssertionsFailTests logger;
    juce::Logger::setCurrentLogger (&logger);
    const auto result = RUN_ALL_TESTS();
    juce::Logger::setCurrentLogger (nullptr);
    return result;
}
