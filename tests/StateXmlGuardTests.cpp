// The guard in front of JUCE's XML parser and number reader, in-process: which value texts it
// shortens. The states it refuses are checked through the processor in StateTests.cpp.
#include "PluginProcessor.h"
#include "StateXmlGuard.h"

#include <gtest/gtest.h>

// Only the texts the parameter tree reads as numbers are touched: the "value" of a child of the
// root whose "id", as the tree will hold it, names a parameter. Everything else is written back
// as it came, however long its exponent.
TEST (StateXmlGuard, ShortensExactlyTheExponentsThatWillBeReadAsNumbers)
{
    const VostrelProcessor processor;
    const auto driveInBase64 = juce::MemoryBlock ("drive", 5).toBase64Encoding();
    const auto twelveInBase64 = juce::MemoryBlock ("12", 2).toBase64Encoding();

    const struct { const char* name; juce::String child, expected; } cases[] = {
        { "a parameter's value",              "<PARAM id=\"drive\" value=\"1e12345678901\"/>",
                                              "<PARAM id=\"drive\" value=\"1e999999999\"/>" },
        { "leading zeros and a sign",         "<PARAM id=\"drive\" value=\" -2.5E-000012345678901\"/>",
                                              "<PARAM id=\"drive\" value=\" -2.5E-999999999\"/>" },
        { "nine significant digits",          "<PARAM id=\"drive\" value=\"1e000123456789\"/>",
                                              "<PARAM id=\"drive\" value=\"1e000123456789\"/>" },
        { "an id that is no parameter's",     "<PARAM id=\"Drive\" value=\"1e12345678901\"/>",
                                              "<PARAM id=\"Drive\" value=\"1e12345678901\"/>" },
        { "a grandchild",                     "<g><PARAM id=\"drive\" value=\"1e12345678901\"/></g>",
                                              "<g><PARAM id=\"drive\" value=\"1e12345678901\"/></g>" },
        { "an id that the tree holds as binary", "<PARAM base64:id=\"" + driveInBase64 + "\" id=\"drive\" value=\"1e12345678901\"/>",
                                              "<PARAM base64:id=\"" + driveInBase64 + "\" id=\"drive\" value=\"1e12345678901\"/>" },
        { "two values: the first is read",    "<PARAM id=\"drive\" value=\"1e12345678901\" value=\"1e12345678901\"/>",
                                              "<PARAM id=\"drive\" value=\"1e999999999\" value=\"1e12345678901\"/>" },
        { "a binary value before the text",   "<PARAM id=\"drive\" base64:value=\"" + twelveInBase64 + "\" value=\"1e12345678901\"/>",
                                              "<PARAM id=\"drive\" base64:value=\"" + twelveInBase64 + "\" value=\"1e12345678901\"/>" },
    };

    const auto format = juce::XmlElement::TextFormat().singleLine().withoutHeader();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto text = ("<state>" + c.child + "</state>").toStdString();
        const auto xml = parseStateXml (text.data(), (int) text.size(), processor.parameters);

        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->toString (format), "<state>" + c.expected + "</state>");
    }
}
