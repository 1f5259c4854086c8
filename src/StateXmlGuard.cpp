#include "StateXmlGuard.h"

#include <cstring>

// JUCE 7.0.5's XmlDocument, behind juce::parseXML and AudioProcessor::getXmlFromBinary, loops
// forever on a processing instruction inside an element, overflows the stack on deep nesting,
// reads past the text's end on bytes that are not UTF-8 and on a character reference cut by the
// end, and takes a time that grows with the square of the input on references without a ';' and on
// many attributes of one element. Its String::getDoubleValue, which reads a restored "value" as a
// number, overflows an int on a long exponent. This guard stands in front of both.
static_assert (JUCE_VERSION == 0x070005,
               "Written against JUCE 7.0.5's XML parser and number reader: check whether this JUCE still needs the guard");

namespace
{
    // Far above what any saved state holds (the tree is two levels deep), far below what
    // overflows the host's stack in JUCE's recursive parser.
    constexpr int maxXmlDepth = 64;

    // Far above the two attributes of a saved state's children. The time to turn an element into
    // a tree grows with the square of its attribute count (each one is checked against all before
    // it), so a few megabytes of attributes on one element would freeze the host for minutes.
    constexpr int maxXmlAttributes = 256;

    // Walks a text the way XmlDocument parses it (same character primitives, same positions, same
    // recursion) without building anything, to find the inputs on which that parser overflows the
    // stack, loops forever, reads past the end of the text, or takes a time that grows with the
    // square of the text's length.
    class XmlParseCheck
    {
    public:
        static bool isSafe (const juce::String& text)
        {
            XmlParseCheck check (text.getCharPointer());
            check.parseDocument();
            return check.safe;
        }

    private:
        using CharPointer = juce::String::CharPointerType;

        explicit XmlParseCheck (CharPointer text) : input (text) {}

        void refuse() noexcept             { safe = false; }
        bool mustStop() const noexcept     { return ! safe; }

        void parseDocument()
        {
            if (input.isEmpty())
                return;

            auto start = input;
            start.incrementToEndOfWhitespace();

            // A processing instruction inside an element makes the parser loop forever; the
            // declaration is the only one a saved state holds.
            auto afterDeclaration = start;

            if (start.compareUpTo (juce::CharPointer_ASCII ("<?xml"), 5) == 0)
            {
                const auto end = juce::CharacterFunctions::find (start, juce::CharPointer_ASCII ("?>"));

                if (end.isEmpty())
                    return; // the parser refuses a declaration without its end

                afterDeclaration = end + 2;
            }

            if (afterDeclaration.indexOf (juce::CharPointer_ASCII ("<?")) >= 0)
                return refuse();

            input = afterDeclaration;
            skipNextWhiteSpace();

            // A DTD's entities are expanded with no bound on their recursion.
            if (input.compareUpTo (juce::CharPointer_ASCII ("<!DOCTYPE"), 9) == 0)
                return refuse();

            readNextElement (true);
        }

        static bool isIdentifierChar (juce::juce_wchar c) noexcept
        {
            return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
        }

        static CharPointer findEndOfToken (CharPointer p) noexcept
        {
            while (isIdentifierChar (*p))
                ++p;

            return p;
        }

        juce::juce_wchar readNextChar() noexcept
        {
            const auto c = input.getAndAdvance();

            if (c == 0)
            {
                outOfData = true;
                --input;
            }

            return c;
        }

        void skipNextWhiteSpace() noexcept
        {
            for (;;)
            {
                input.incrementToEndOfWhitespace();

                if (input.isEmpty())
                {
                    outOfData = true;
                    return;
                }

                if (*input == '<')
                {
                    if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                    {
                        if (! skipPast (4, "-->"))
                            return;

                        continue;
                    }

                    if (input[1] == '?')
                    {
                        if (! skipPast (2, "?>"))
                            return;

                        continue;
                    }
                }

                return;
            }
        }

        // Steps over an opening of `openingLength` characters and on past `closing`, as the parser
        // skips a comment or a processing instruction; without the closing, the text is used up.
        bool skipPast (int openingLength, const char* closing) noexcept
        {
            input += openingLength;
            const auto close = input.indexOf (juce::CharPointer_ASCII (closing));

            if (close < 0)
            {
                outOfData = true;
                return false;
            }

            input += close + (int) std::strlen (closing);
            return true;
        }

        // Returns the entity's text where it matters (an unknown entity's name, which the parser
        // parses again as elements when it starts with '<'), and moves on as the parser does.
        juce::String readEntity()
        {
            ++input;

            if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("amp;"), 4) == 0)         { input += 4; return "&"; }
            if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("quot;"), 5) == 0)        { input += 5; return "\""; }
            if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("apos;"), 5) == 0)        { input += 5; return "'"; }
            if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("lt;"), 3) == 0)          { input += 3; return "<"; }
            if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("gt;"), 3) == 0)          { input += 3; return ">"; }

            if (*input == '#')
            {
                ++input;

                if (*input == 'x' || *input == 'X')
                {
                    ++input;

                    for (int numChars = 0; input[0] != ';'; ++input)
                    {
                        if (juce::CharacterFunctions::getHexDigitValue (input[0]) < 0 || ++numChars > 8)
                        {
                            // The parser steps over the offending character, past the end of
                            // the text when there is none.
                            if (input.isEmpty())
                                refuse();
                            else
                                ++input;

                            return "#";
                        }
                    }

                    ++input;
                    return "#";
                }

                if (input[0] >= '0' && input[0] <= '9')
                {
                    for (int numChars = 0;; ++input)
                    {
                        const auto c = input[0];

                        if (c == 0)
                            return "#";

                        if (c == ';' || ++numChars > 12)
                            break;
                    }

                    ++input;
                }

                return "#";
            }

            const auto entityNameStart = input;
            const auto closingSemiColon = input.indexOf ((juce::juce_wchar) ';');

            // The parser searches the rest of the text for every such reference, so a text full of
            // them takes a time that grows with the square of its length.
            if (closingSemiColon < 0)
            {
                refuse();
                return "&";
            }

            input += closingSemiColon + 1;
            return juce::String (entityNameStart, (size_t) closingSemiColon);
        }

        void readQuotedString()
        {
            const auto quote = readNextChar();

            while (! outOfData && ! mustStop())
            {
                const auto c = readNextChar();

                if (c == quote)
                    break;

                --input;

                if (c == '&')
                {
                    readEntity();
                    continue;
                }

                for (;;)
                {
                    const auto character = *input;

                    if (character == quote)
                    {
                        ++input;
                        return;
                    }

                    if (character == '&')
                        break;

                    if (character == 0)
                    {
                        outOfData = true;
                        break;
                    }

                    ++input;
                }
            }
        }

        // Mirrors XmlDocument::readNextElement: true where the parser makes an element.
        bool readNextElement (bool alsoParseSubElements)
        {
            skipNextWhiteSpace();

            if (outOfData || *input != '<')
                return false;

            ++input;
            auto endOfToken = findEndOfToken (input);

            if (endOfToken == input)
            {
                skipNextWhiteSpace();
                endOfToken = findEndOfToken (input);

                if (endOfToken == input)
                    return false;
            }

            input = endOfToken;

            for (int attributes = 0;; ++attributes)
            {
                if (attributes > maxXmlAttributes)
                    refuse();

                if (mustStop())
                    return true;

                skipNextWhiteSpace();
                const auto c = *input;

                if (c == '/' && input[1] == '>')
                {
                    input += 2;
                    break;
                }

                if (c == '>')
                {
                    ++input;

                    if (alsoParseSubElements)
                        readChildElements();

                    break;
                }

                if (isIdentifierChar (c))
                {
                    input = findEndOfToken (input);
                    skipNextWhiteSpace();

                    if (readNextChar() != '=')
                        return true;

                    skipNextWhiteSpace();
                    const auto nextChar = *input;

                    if (nextChar == '"' || nextChar == '\'')
                    {
                        readQuotedString();
                        continue;
                    }
                }

                break;
            }

            return true;
        }

        void readChildElements()
        {
            if (depth == maxXmlDepth)
                return refuse();

            ++depth;
            readChildElementsOfOneElement();
            --depth;
        }

        void readChildElementsOfOneElement()
        {
            while (! mustStop())
            {
                const auto preWhitespaceInput = input;
                skipNextWhiteSpace();

                if (outOfData)
                    return;

                if (*input == '<')
                {
                    const auto c1 = input[1];

                    if (c1 == '/')
                    {
                        const auto closeTag = input.indexOf ((juce::juce_wchar) '>');

                        if (closeTag >= 0)
                            input += closeTag + 1;

                        return;
                    }

                    if (c1 == '!' && (input + 2).compareUpTo (juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
                    {
                        input += 9;

                        for (;; ++input)
                        {
                            if (*input == 0)
                            {
                                outOfData = true;
                                break;
                            }

                            if (*input == ']' && input[1] == ']' && input[2] == '>')
                            {
                                input += 3;
                                break;
                            }
                        }
                    }
                    else if (! readNextElement (true))
                    {
                        return;
                    }

                    continue;
                }

                input = preWhitespaceInput;
                readCharacterBlock();

                // A round that leaves the parser where it started repeats for ever.
                if (input.getAddress() == preWhitespaceInput.getAddress() && ! outOfData)
                    return refuse();
            }
        }

        void readCharacterBlock()
        {
            while (! mustStop())
            {
                const auto c = *input;

                if (c == '<')
                {
                    if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                    {
                        if (! skipPast (4, "-->"))
                            return;

                        continue;
                    }

                    return;
                }

                if (c == 0)
                {
                    outOfData = true;
                    return;
                }

                if (c == '&')
                {
                    const auto entity = readEntity();

                    // The parser reads such an entity's text as elements, at this depth.
                    if (entity.startsWithChar ('<') && entity[1] != 0)
                    {
                        const auto oldInput = input;
                        const auto oldOutOfData = outOfData;
                        input = entity.getCharPointer();
                        outOfData = false;

                        while (! mustStop() && readNextElement (true)) {}

                        input = oldInput;
                        outOfData = oldOutOfData;
                    }

                    continue;
                }

                for (;; ++input)
                {
                    auto nextChar = *input;

                    if (nextChar == '\r' && input[1] == '\n')
                        continue;

                    if (nextChar == '<' || nextChar == '&')
                        break;

                    if (nextChar == 0)
                    {
                        outOfData = true;
                        return;
                    }
                }
            }
        }

        CharPointer input;
        bool outOfData = false;
        bool safe = true;
        int depth = 0;
    };

    // The number reader gathers an exponent's digits in an int, which overflows beyond nine
    // significant digits. Such an exponent is shortened to nine nines: the number stays the same,
    // beyond the range of a double either way.
    juce::String withReadableExponent (const juce::String& text)
    {
        auto p = text.getCharPointer().findEndOfWhitespace();

        if (*p == '-' || *p == '+')
            ++p;

        bool mantissaDigits = false, decimalPoint = false;

        for (;; ++p)
        {
            if (p.isDigit())
                mantissaDigits = true;
            else if (*p == '.' && ! decimalPoint)
                decimalPoint = true;
            else
                break;
        }

        if (! mantissaDigits || (*p != 'e' && *p != 'E'))
            return text;

        ++p;

        if (*p == '-' || *p == '+')
            ++p;

        const auto digitsStart = p;
        int significantDigits = 0;

        for (; p.isDigit(); ++p)
            if (significantDigits > 0 || *p != '0')
                ++significantDigits;

        if (significantDigits <= 9)
            return text;

        return juce::String (text.getCharPointer(), digitsStart) + "999999999" + juce::String (p);
    }

    // The processor's restore and then the parameter tree read as a number the "value" of each
    // child of the root whose "id" names a parameter. Both properties are taken as
    // ValueTree::fromXml will make them (the first of a name wins, "base64:" attributes become
    // binary), so that exactly the texts they will read are shortened.
    void makeValueExponentsReadable (juce::XmlElement& root, const juce::AudioProcessorValueTreeState& parameters)
    {
        static const juce::Identifier idProperty ("id"), valueProperty ("value");

        for (auto* child : root.getChildIterator())
        {
            juce::NamedValueSet properties;
            properties.setFromXmlAttributes (*child);

            if (parameters.getParameter (properties[idProperty].toString()) == nullptr)
                continue;

            // A text "value" comes from the first attribute of that name, the one setAttribute sets.
            if (const auto& value = properties[valueProperty]; value.isString())
                if (const auto readable = withReadableExponent (value.toString()); readable != value.toString())
                    child->setAttribute (valueProperty, readable);
        }
    }
}

std::unique_ptr<juce::XmlElement> parseStateXml (const char* utf8Text, int numBytes,
                                                 const juce::AudioProcessorValueTreeState& parameters)
{
    if (utf8Text == nullptr || numBytes <= 0)
        return {};

    // The parser steps through the text by the lengths that its lead bytes announce, so on bytes
    // that are not UTF-8 it can step over the text's end (and JUCE asserts on such text).
    if (! juce::CharPointer_UTF8::isValidString (utf8Text, numBytes))
        return {};

    // The text exactly as getXmlFromBinary forms it.
    const juce::String text (juce::CharPointer_UTF8 (utf8Text), juce::CharPointer_UTF8 (utf8Text + numBytes));

    if (! XmlParseCheck::isSafe (text))
        return {};

    auto xml = juce::parseXML (text);

    if (xml != nullptr)
        makeValueExponentsReadable (*xml, parameters);

    return xml;
}
