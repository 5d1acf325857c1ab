// The one conversion between wide text and the UTF-16 that devices and files
// hold: code points above U+FFFF, surrogates without a partner, empty text.

#include "platform/text/text_convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using platform::text::utf16LeToWide;
using platform::text::utf16ToWide;
using platform::text::wideToUtf16;
using platform::text::wideToUtf16Le;

// Each value becomes one wide character with no check, so a surrogate or 0x110000 reaches the
// converter exactly as the row states it.
std::wstring wide(std::initializer_list<uint32_t> codePoints)
{
    std::wstring out;
    for (uint32_t cp : codePoints)
        out.push_back(static_cast<wchar_t>(cp));
    return out;
}

// Takes the code units as given and pairs nothing, so an expected pair is spelled out as two
// values and the converter's own arithmetic is not repeated here.
std::u16string units(std::initializer_list<uint16_t> values)
{
    std::u16string out;
    for (uint16_t v : values)
        out.push_back(static_cast<char16_t>(v));
    return out;
}

TEST(Utf16Conversion, WideTextToUnitsAndBytes)
{
    struct Case {
        const char* what;
        std::wstring text;
        std::u16string units;
        std::vector<uint8_t> bytes;
    };
    // Units and bytes are written out separately so that byte order is tested too. For 0x1F600,
    // subtracting 0x10000 leaves 0xF600; its upper ten bits are 0x3D and its lower ten 0x200,
    // which gives 0xD83D 0xDE00 and the bytes 3D D8 00 DE. Two surrogates given as two wide
    // characters are not joined, since each wide character counts as a code point by itself.
    const Case cases[] = {
        {"empty", wide({}), units({}), {}},
        {"basic plane", wide({'A', 0xE9, 0xFFFD}), units({0x0041, 0x00E9, 0xFFFD}), {0x41, 0x00, 0xE9, 0x00, 0xFD, 0xFF}},
        {"above U+FFFF", wide({0x1F600}), units({0xD83D, 0xDE00}), {0x3D, 0xD8, 0x00, 0xDE}},
        {"last code point", wide({0x10FFFF}), units({0xDBFF, 0xDFFF}), {0xFF, 0xDB, 0xFF, 0xDF}},
        {"lone high surrogate", wide({'a', 0xD83D, 'b'}), units({'a', 0xFFFD, 'b'}), {0x61, 0, 0xFD, 0xFF, 0x62, 0}},
        {"lone low surrogate", wide({0xDE00}), units({0xFFFD}), {0xFD, 0xFF}},
        {"a pair given as two wide characters", wide({0xD83D, 0xDE00}), units({0xFFFD, 0xFFFD}),
         {0xFD, 0xFF, 0xFD, 0xFF}},
        {"beyond Unicode", wide({0x110000}), units({0xFFFD}), {0xFD, 0xFF}},
        {"mixed", wide({'x', 0x1F600, 0x20AC, 0x10000}), units({'x', 0xD83D, 0xDE00, 0x20AC, 0xD800, 0xDC00}),
         {0x78, 0, 0x3D, 0xD8, 0x00, 0xDE, 0xAC, 0x20, 0x00, 0xD8, 0x00, 0xDC}},
    };
    for (const Case& c : cases) {
        // EXPECT_EQ lets the loop go on after a failure, so the trace is what tells which row
        // failed.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wideToUtf16(c.text), c.units);
        EXPECT_EQ(wideToUtf16Le(c.text), c.bytes);
    }
}

TEST(Utf16Conversion, UnitsAndBytesToWideText)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::wstring text;
    };
    // With two highs and a low, the first high is followed by another high and becomes U+FFFD,
    // while the second still finds its partner. The last unit of the mixed row is zero and must
    // stay in the text as a character, not end it.
    const Case cases[] = {
        {"empty", {}, wide({})},
        {"basic plane", {0x41, 0x00, 0xAC, 0x20}, wide({'A', 0x20AC})},
        {"a pair", {0x3D, 0xD8, 0x00, 0xDE}, wide({0x1F600})},
        {"lone high surrogate", {0x3D, 0xD8, 0x41, 0x00}, wide({0xFFFD, 'A'})},
        {"lone high surrogate at the end", {0x41, 0x00, 0x3D, 0xD8}, wide({'A', 0xFFFD})},
        {"lone low surrogate", {0x00, 0xDE, 0x41, 0x00}, wide({0xFFFD, 'A'})},
        {"low before high", {0x00, 0xDE, 0x3D, 0xD8}, wide({0xFFFD, 0xFFFD})},
        {"two highs then a low", {0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE}, wide({0xFFFD, 0x1F600})},
        {"an odd last byte", {0x41, 0x00, 0x42}, wide({'A'})},
        {"mixed", {0x78, 0, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xDC, 0x00, 0x00}, wide({'x', 0x1F600, 0xFFFD, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf16LeToWide(c.bytes), c.text);
        std::u16string asUnits;
        // Testing k + 1 keeps an odd last byte out (three bytes give one unit) and holds for empty
        // input, where size() - 1 would wrap around.
        for (size_t k = 0; k + 1 < c.bytes.size(); k += 2)
            asUnits.push_back(static_cast<char16_t>(c.bytes[k] | (c.bytes[k + 1] << 8)));
        EXPECT_EQ(utf16ToWide(asUnits), c.text);
    }
}

} // namespace

// Numbers in stored texts read as a 32-bit long reads them: past either end
// they saturate there, so "-1" is 0xFFFFFFFF as a 32-bit value and a number
// of more digits than 32 bits hold is the largest, not its low bits.
TEST(Long32Reading, SaturatesAtThirtyTwoBits)
{
    // 0x100001234 needs 33 bits: cutting it to its low 32 would give 0x1234, so that row tells
    // saturation from truncation. Likewise 80000000 in base 16 must give INT32_MAX, not the
    // negative number with the same bits.
    const struct {
        const wchar_t* text;
        int base;
        int32_t value;
    } rows[] = {
        {L"20", 10, 20},
        {L" 7x", 10, 7},
        {L"-1", 10, -1},
        {L"-1", 16, -1},
        {L"2147483647", 10, INT32_MAX},
        {L"2147483648", 10, INT32_MAX},
        {L"4294967296", 10, INT32_MAX},
        {L"99999999999", 10, INT32_MAX},
        {L"-2147483648", 10, INT32_MIN},
        {L"-99999999999", 10, INT32_MIN},
        {L"7fffffff", 16, INT32_MAX},
        {L"80000000", 16, INT32_MAX},
        {L"100001234", 16, INT32_MAX},
        {L"0XFFA2", 16, 0xFFA2},
        {L"ffa2", 16, 0xFFA2},
        {L"", 16, 0},
        {L"zz", 16, 0},
        {nullptr, 10, 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(platform::text::wideToLong32(row.text, row.base), row.value)
            << (row.text ? platform::text::wideToUtf8(row.text) : "(null)") << " base " << row.base;
}
