// Hex renderings: spaced pairs for the report logs, 32 digits for serial numbers.

#include "devicecore/runtime/hex_text.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

TEST(BytesToHexString, WritesLowerCasePairsEachFollowedByASpace)
{
    // The high and low nibbles differ in each byte, so swapped digits would show.
    const uint8_t bytes[] = {0x01, 0xAB, 0x3C, 0xF0};
    const std::tuple<uint32_t, std::string> cases[] = {
        {4, "01 ab "},
        {8, "01 ab 3c f0 "},
        {0, ""},
        {3, "01 a"}, // an odd count ends on a high nibble
        {1, "0"},
    };
    for (const auto& [digits, expected] : cases)
        EXPECT_EQ(BytesToHexString(bytes, digits), expected) << digits << " digits";
}

TEST(BytesToHexW, WritesAtMost32DigitsAndATerminator)
{
    // Only the last byte has two different nibbles, so it alone would reveal a swapped pair.
    const uint8_t id[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF9};
    // Length 64 is capped at 32 digits; length 5 stops after the high nibble of 0x22.
    const std::tuple<uint32_t, std::wstring> cases[] = {
        {32, L"00112233445566778899aabbccddeef9"},
        {64, L"00112233445566778899aabbccddeef9"},
        {5, L"00112"},
        {0, L""},
    };
    for (const auto& [length, expected] : cases) {
        SCOPED_TRACE(length);
        // Even 64 digits and a NUL would fit, so a missing cap would show as a wrong text.
        wchar_t out[70];
        std::fill(std::begin(out), std::end(out), L'#');
        EXPECT_EQ(BytesToHexW(id, out, length), 0);
        EXPECT_EQ(std::wstring(out), expected);
        // For 32 digits the NUL is at index 32 and the untouched mark at 33.
        EXPECT_EQ(out[expected.size() + 1], L'#') << "nothing written after the terminator";
    }
}

} // namespace
