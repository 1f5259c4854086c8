// The check in front of the VST3 shell's trailer reader, in-process: which states it lets through
// to the shell. The trailers are written here, by JUCE's own ValueTree writer where the tree is
// good and by a small writer of the format's rules where one field is damaged.
#include "StateTrailerGuard.h"

#include <juce_data_structures/juce_data_structures.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace
{
    // Builds plugin states as byte strings and checks which of them isAcceptableShellState lets
    // through. Sound trees are built with juce::ValueTree and serialised by written; trees with
    // one wrong field are put together by Bytes. Both go through shellState, which adds the
    // trailer's zero bytes, size field and tag behind an optional block. The first test holds
    // Bytes to JUCE's own output, so that a refusal in the second test's table can be put down to
    // the damaged field and not to a slip in the hand-written format.
    constexpr std::string_view tag = "JUCEPrivateData";

    // Bytes in the forms of a value tree as JUCE writes it: compressed ints (a byte with the sign
    // bit and the number of magnitude bytes, then the magnitude, little-endian), zero-terminated
    // strings, and values as a byte count, a marker and the payload.
    struct Bytes
    {
        // Appends the view's full length, embedded zeros included, and adds no terminator. The
        // case of a property name without its terminator depends on the latter.
        Bytes& raw (std::string_view text)    { bytes.append (text); return *this; }
        // The cast keeps the low eight bits, so 0x82, the first byte of a negative count, goes out
        // as that bit pattern even where char is signed.
        Bytes& byte (int value)               { bytes.push_back ((char) value); return *this; }
        Bytes& text (std::string_view text)   { return raw (text).byte (0); }

        // With numBytes 0 nothing is written, which count relies on for zero. numBytes may be 8 at
        // most, since a shift by 64 bits is undefined.
        Bytes& littleEndian (std::uint64_t value, int numBytes)
        {
            for (int i = 0; i < numBytes; ++i)
                byte ((int) ((value >> (8 * i)) & 0xff));

            return *this;
        }

        // Zero becomes a single 0 byte without a magnitude. 300 is 0x012c and becomes 02 2c 01;
        // -300 has the same magnitude and becomes 82 2c 01.
        Bytes& count (std::int64_t value)
        {
            const auto magnitude = (std::uint64_t) (value < 0 ? -value : value);
            int numBytes = 0;

            // Counts the bytes up to the highest one that is not zero: 255 takes one, 256 takes
            // two and 0x7fffffff takes four.
            for (auto m = magnitude; m != 0; m >>= 8)
                ++numBytes;

            return byte (numBytes | (value < 0 ? 0x80 : 0)).littleEndian (magnitude, numBytes);
        }

        // The 5 covers the marker and four payload bytes, a fixed width whatever the number. -300
        // is cast to 0xfffffed4 and written as d4 fe ff ff.
        Bytes& intValue (std::int32_t value)      { return count (5).byte (1).littleEndian ((std::uint32_t) value, 4); }
        // The marker itself carries the value, so there is no payload and the byte count is 1.
        Bytes& boolValue (bool value)             { return count (1).byte (value ? 2 : 3); }
        // The 2 added to the size stands for the marker and the terminator: "x" is written as 01
        // 03 05, the letter and a zero byte.
        Bytes& stringValue (std::string_view s)   { return count ((std::int64_t) s.size() + 2).byte (5).text (s); }

        std::string bytes;
    };

    // The shell's trailer behind a block: 8 zero bytes, the tree, the tree's size as a 64-bit
    // little-endian number (or another size field), and the tag.
    std::string shellState (const std::string& block, const std::string& tree, std::uint64_t sizeField)
    {
        // The size field is written as given and not compared with the tree, so that a case can
        // pair a sound tree with a wrong size.
        return block + std::string (8, '\0') + tree + Bytes().littleEndian (sizeField, 8).bytes + std::string (tag);
    }

    // Fills in the true size, which counts the tree alone and not the eight zero bytes in front of
    // it.
    std::string shellState (const std::string& block, const std::string& tree)
    {
        return shellState (block, tree, tree.size());
    }

    std::string written (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        // The length is passed explicitly because the tree contains zero bytes, at which a plain C
        // string would end.
        return { static_cast<const char*> (out.getData()), out.getDataSize() };
    }

    // Trees nested `levels` below their root, and arrays nested `levels` deep in a property.
    juce::ValueTree nestedTrees (int levels)
    {
        juce::ValueTree root ("root");

        // A ValueTree is a handle to shared data, so moving `tree` down to the new child leaves
        // `root` at the top. The loop adds exactly `levels` children, none for 0.
        for (auto tree = root; --levels >= 0;)
        {
            juce::ValueTree child ("c");
            tree.appendChild (child, nullptr);
            tree = child;
        }

        return root;
    }

    juce::ValueTree nestedArrays (int levels)
    {
        juce::var value (1);

        // Wraps from the inside out: two levels turn 1 into [[1]], and zero levels leave the plain
        // number.
        for (int i = 0; i < levels; ++i)
            value = juce::Array<juce::var> { value };

        return juce::ValueTree ("root").setProperty ("a", value, nullptr);
    }

    // The block the processor wrote; the check never reads it.
    const std::string block = "VC2!" + std::string ("\x05\0\0\0<a/>\0", 10);
}

TEST (StateTrailerGuard, TheTestsWriterWritesTreesAsJuceDoes)
{
    auto tree = juce::ValueTree ("T").setProperty ("b", true, nullptr)
                                     .setProperty ("i", -300, nullptr)
                                     .setProperty ("s", "x", nullptr);
    tree.appendChild (juce::ValueTree ("c"), nullptr);

    // The order is type, property count, each name with its value, child count, then the child in
    // the same form. The last two zero counts belong to "c", which has neither properties nor
    // children.
    const auto byHand = Bytes().text ("T").count (3)
                               .text ("b").boolValue (true)
                               .text ("i").intValue (-300)
                               .text ("s").stringValue ("x")
                               .count (1).text ("c").count (0).count (0);

    EXPECT_EQ (byHand.bytes, written (tree));
}

TEST (StateTrailerGuard, LetsThroughWhatTheShellCanReadAndRefusesTheRest)
{
    const auto everyKindOfValue = []
    {
        // The size is given because the content starts with a zero byte.
        juce::MemoryBlock binary ("\0\1\2", 3);
        // The cast binds tighter than the shift, so 1 << 40 is computed in 64 bits and needs the
        // wider integer form. The array holds another array, so accepting this tree takes a check
        // that follows nested values.
        auto tree = juce::ValueTree ("JUCEPrivateData").setProperty ("Bypass", false, nullptr)
                                                       .setProperty ("int", 7, nullptr)
                                                       .setProperty ("int64", (juce::int64) 1 << 40, nullptr)
                                                       .setProperty ("double", 0.25, nullptr)
                                                       .setProperty ("string", juce::String (juce::CharPointer_UTF8 ("\xc3\xa9t\xc3\xa9")), nullptr)
                                                       .setProperty ("array", juce::Array<juce::var> { 1, "two", juce::Array<juce::var> { 3.0 } }, nullptr)
                                                       .setProperty ("binary", binary, nullptr)
                                                       .setProperty ("undefined", juce::var::undefined(), nullptr);
        tree.appendChild (juce::ValueTree ("child").setProperty ("x", 1, nullptr), nullptr);
        tree.appendChild (nestedTrees (2), nullptr);
        return written (tree);
    }();

    const auto shellsTree = written (juce::ValueTree ("JUCEPrivateData").setProperty ("Bypass", true, nullptr));
    // Writes one property whatever the count claims. With a count of 2, the second name would
    // start at the zero byte meant as the child count, and no value follows it.
    const auto oneProperty = [] (std::int64_t numProperties) { return Bytes().text ("T").count (numProperties).text ("a").intValue (1).count (0).bytes; };
    // The value brings its own byte count, which can therefore promise more than is there.
    const auto oneValue = [] (const Bytes& value) { return Bytes().text ("T").count (1).text ("a").raw (value.bytes).count (0).bytes; };
    // Holds one item whatever numItems claims, while the outer byte count stays true. For 2 items
    // claimed, the item count takes 2 bytes and the integer 7, so the outer count is 10 and only
    // the inner one is wrong.
    const auto array = [] (std::int64_t numItems)
    {
        const auto items = Bytes().count (numItems).intValue (1).bytes;
        return Bytes().count (1 + (std::int64_t) items.size()).byte (7).raw (items);
    };
    // Eight zero bytes, the eight-byte size field and the 15-byte tag: 31 bytes, the length of the
    // trailer without a tree that is accepted below.
    const auto trailerFields = 8 + 8 + tag.size();

    // Limits are tested from both sides: nesting of 64 passes and 65 fails, and a tree that fills
    // the data passes while a size one larger fails. Seven zero bytes make 30 bytes in all, one
    // short of the smallest complete trailer. Data without a complete size field and tag is
    // accepted, as it holds no trailer to refuse. The data is a std::string so that its zero bytes
    // and exact length survive.
    const struct { const char* name; std::string data; bool accepted; } cases[] = {
        { "the shell's trailer",                        shellState (block, shellsTree),                          true },
        { "a tree with every kind of value and children", shellState (block, everyKindOfValue),                  true },
        { "trees nested 64 below the root",             shellState (block, written (nestedTrees (64))),          true },
        { "arrays nested 64 deep",                      shellState (block, written (nestedArrays (64))),         true },
        { "a tree that fills all data before the trailer", shellState ({}, shellsTree),                          true },
        { "a trailer without a tree, nothing before it", shellState ({}, {}),                                    true },
        { "a block without the tag",                    block,                                                   true },
        { "no data",                                    {},                                                      true },
        { "the tag alone, shorter than a size field and the tag", std::string (tag),                             true },

        // Fields out of the data's bounds.
        { "a size field one beyond the data",           shellState ({}, shellsTree, shellsTree.size() + 1),      false },
        { "a size field of the whole data",             shellState (block, shellsTree, block.size() + trailerFields + shellsTree.size()), false },
        { "a size field of 2^64 - 1",                   shellState (block, shellsTree, ~(std::uint64_t) 0),      false },
        { "seven zero bytes before the size field",     Bytes().raw (std::string (7, '\0')).littleEndian (0, 8).raw (tag).bytes, false },

        // Counts larger than the bytes that follow them can hold.
        { "a property count of 2^31 - 1",               shellState (block, oneProperty (0x7fffffff)),            false },
        { "a property count one beyond the properties", shellState (block, oneProperty (2)),                     false },
        { "a child count of 2^31 - 1 before an empty tree", shellState (block, Bytes().text ("T").count (0).count (0x7fffffff).byte (0).bytes), false },
        { "a child count one beyond the children",      shellState (block, Bytes().text ("T").count (0).count (2).text ("c").count (0).count (0).bytes), false },
        { "a value's byte count beyond the bytes",      shellState (block, oneValue (Bytes().count (1000).byte (2))), false },
        { "a string value's byte count beyond the bytes", shellState (block, oneValue (Bytes().count (1000).byte (5).text ("x"))), false },
        { "an array count of 2^31 - 1",                 shellState (block, oneValue (array (0x7fffffff))),       false },
        { "an array count one beyond the items",        shellState (block, oneValue (array (2))),                false },
        { "a type without its terminator",              shellState (block, "T"),                                 false },
        { "a property name without its terminator",     shellState (block, Bytes().text ("T").count (1).raw ("a").bytes), false },
        { "trees nested 65 below the root",             shellState (block, written (nestedTrees (65))),          false },
        { "arrays nested 65 deep",                      shellState (block, written (nestedArrays (65))),         false },

        // What JUCE's reader asserts on.
        { "a negative property count",                  shellState (block, Bytes().text ("T").count (-1).count (0).bytes), false },
        { "a count of five bytes",                      shellState (block, Bytes().text ("T").byte (5).littleEndian (0, 5).count (0).bytes), false },
        { "a property with an empty name",              shellState (block, Bytes().text ("T").count (1).text ("").intValue (1).count (0).bytes), false },
        { "a type that is not UTF-8",                   shellState (block, Bytes().text ("\xff").count (0).count (0).bytes), false },
    };

    // EXPECT_EQ lets the loop go on after a mismatch, so one run names every case that went wrong.
    for (const auto& c : cases)
        EXPECT_EQ (isAcceptableShellState (c.data.data(), c.data.size()), c.accepted) << c.name;
}
