#include "StateTrailerGuard.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <limits>

// JUCE 7.0.5's VST3 shell (JuceVST3Component::setStateInformation) trusts the size field of its
// trailer, so a size larger than the data makes it read outside the data, and its
// ValueTree::readFromData trusts the counts inside the tree, so a count of 2^31 runs for minutes or
// asks for gigabytes. This check stands in front of that reader.
static_assert (JUCE_VERSION == 0x070005,
               "Written against JUCE 7.0.5's trailer reader: check whether this JUCE still needs the guard");

namespace
{
    using juce::int32;
    using juce::int64;
    using juce::uint8;
    using juce::uint32;

    // The shell's trailer behind the processor's block: 8 zero bytes, a value tree, its size as a
    // 64-bit little-endian number, then this tag.
    constexpr const char trailerTag[] = "JUCEPrivateData";
    constexpr size_t trailerTagSize = sizeof (trailerTag) - 1;
    constexpr size_t trailerSizeField = 8;
    constexpr size_t trailerZeroBytes = 8;

    // Deeper than anything the shell writes (a flat tree), shallow enough for JUCE's recursive reader.
    constexpr int maxTreeDepth = 64;

    // Walks a value tree in the form juce::ValueTree::writeToStream writes, moving through the bytes
    // exactly as juce::ValueTree::readFromStream and juce::var::readFromStream read them, and tells
    // whether every read stays inside the bytes, every count could be held by the bytes left, and
    // nothing on the way would make JUCE assert.
    class ValueTreeCheck
    {
    public:
        static bool isWellFormed (const char* data, size_t size)
        {
            ValueTreeCheck check (reinterpret_cast<const uint8*> (data), size);
            bool valid = false;
            return check.readTree (0, valid);
        }

    private:
        ValueTreeCheck (const uint8* data, size_t size) : next (data), left (size) {}

        bool skip (size_t numBytes) noexcept
        {
            if (numBytes > left)
                return false;

            next += numBytes;
            left -= numBytes;
            return true;
        }

        // InputStream::readString: bytes up to a zero byte, read as UTF-8.
        bool readString (size_t& length) noexcept
        {
            const auto* end = static_cast<const uint8*> (std::memchr (next, 0, left));

            if (end == nullptr)
                return false;

            length = (size_t) (end - next);

            if (! juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (next), (int) length))
                return false;

            return skip (length + 1);
        }

        // InputStream::readCompressedInt: a byte holding the sign and the number of bytes (at most
        // 4), then the magnitude, little-endian. Counts are never negative.
        bool readCount (size_t& count) noexcept
        {
            if (left == 0)
                return false;

            const auto sizeByte = *next;
            skip (1);
            const auto numBytes = (size_t) (sizeByte & 0x7f);

            if (numBytes > 4 || numBytes > left)
                return false;

            uint32 magnitude = 0;

            for (size_t i = 0; i < numBytes; ++i)
                magnitude |= (uint32) next[i] << (8 * i);

            skip (numBytes);

            const auto value = (int64) (int32) magnitude;
            const auto signedValue = (sizeByte & 0x80) != 0 ? -value : value;

            if (signedValue < 0 || signedValue > std::numeric_limits<int32>::max())
                return false;

            count = (size_t) signedValue;
            return true;
        }

        bool readVar (int depth)
        {
            size_t numBytes = 0;

            if (! readCount (numBytes) || numBytes > left)
                return false;

            if (numBytes == 0)
                return true;

            const auto marker = *next;
            skip (1);

            switch (marker)
            {
                case 1:  return skip (4);                   // int
                case 2:  case 3:  return true;              // bool
                case 4:  case 6:  return skip (8);          // double, int64
                case 5:                                     // string, with its terminator
                {
                    const auto* text = reinterpret_cast<const char*> (next);
                    const auto length = strnlen (text, numBytes - 1);
                    return juce::CharPointer_UTF8::isValidString (text, (int) length) && skip (numBytes - 1);
                }
                case 7:                                     // array
                {
                    size_t count = 0;

                    if (depth == maxTreeDepth || ! readCount (count) || count > left)
                        return false;

                    for (size_t i = 0; i < count; ++i)
                        if (! readVar (depth + 1))
                            return false;

                    return true;
                }
                default: return skip (numBytes - 1);        // binary, and markers JUCE skips
            }
        }

        // A tree whose type is empty ends its parent's children, as in JUCE's reader.
        bool readTree (int depth, bool& valid)
        {
            size_t typeLength = 0;

            if (! readString (typeLength))
                return false;

            valid = typeLength > 0;

            if (! valid)
                return true;

            // Smallest property: a one-character name, its terminator and an empty value.
            size_t numProperties = 0;

            if (! readCount (numProperties) || numProperties > left / 3)
                return false;

            for (size_t i = 0; i < numProperties; ++i)
            {
                size_t nameLength = 0;

                if (! readString (nameLength) || nameLength == 0 || ! readVar (depth))
                    return false;
            }

            // Smallest child: a one-character type, its terminator and two empty counts.
            size_t numChildren = 0;

            if (! readCount (numChildren) || numChildren > left / 4)
                return false;

            if (numChildren > 0 && depth == maxTreeDepth)
                return false;

            for (size_t i = 0; i < numChildren; ++i)
            {
                bool childValid = false;

                if (! readTree (depth + 1, childValid))
                    return false;

                if (! childValid)
                    break;
            }

            return true;
        }

        const uint8* next;
        size_t left;
    };
}

bool isAcceptableShellState (const char* data, size_t size)
{
    if (size < trailerTagSize + trailerSizeField
        || std::memcmp (data + size - trailerTagSize, trailerTag, trailerTagSize) != 0)
        return true;

    const auto fixedPart = trailerZeroBytes + trailerSizeField + trailerTagSize;

    if (size < fixedPart)
        return false;

    const auto treeSize = juce::ByteOrder::littleEndianInt64 (data + size - trailerTagSize - trailerSizeField);

    if (treeSize > size - fixedPart)
        return false;

    return treeSize == 0
        || ValueTreeCheck::isWellFormed (data + size - trailerTagSize - trailerSizeField - treeSize, (size_t) treeSize);
}

