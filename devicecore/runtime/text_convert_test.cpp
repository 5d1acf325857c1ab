// Text helpers: hex digits into a bounded buffer, splitting, the byte-wise
// conversions and the UTF-8 / UTF-16 conversions.

#include "devicecore/runtime/text_convert.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

TEST(IntToHexString, WritesUpperCaseDigitsWhenTheyAndTheTerminatorFit)
{
    // Each row gives the value, the buffer length, the result and the text. 0x1A2B has four
    // digits, so with the terminator it fits in 5 places and fails in 4. Zero has no digits and
    // gives an empty text.
    const std::tuple<int, int, int, std::wstring> cases[] = {
        {0x1A2B, 5, 0, L"1A2B"},
        {0x1A2B, 4, -1, L""},
        {0, 5, 0, L""},
        {0xF, 2, 0, L"F"},
        {0xF, 1, -1, L""},
        {0, 0, -1, L""}, // not even the terminator fits
        {0x7FFFFFFF, 9, 0, L"7FFFFFFF"},
        {-1, 9, 0, L"FFFFFFFF"}, // negative values as their 32-bit pattern
    };
    for (const auto& [value, length, result, text] : cases) {
        SCOPED_TRACE(testing::Message() << value << " into " << length);
        // Larger than any length in the table, so a write past the stated length still lands in
        // this array and shows as a lost '#'.
        wchar_t buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), L'#');
        ASSERT_EQ(IntToHexString(value, buffer, length), result);
        // After a failure the buffer has no terminator and must not be read as a string.
        if (result == 0) {
            EXPECT_EQ(std::wstring(buffer), text);
        }
        for (int i = std::max(length, 0); i < 16; ++i)
            EXPECT_EQ(buffer[i], L'#') << "written past the buffer at " << i;
    }
}

TEST(SplitString, GivesMaximalRunsWithoutEmptyTexts)
{
    using V = std::vector<std::string>;
    // The delimiters act as a set: in ",,a;b,;c" either character ends a run, and neighbouring
    // ones produce no empty part. With an empty set the whole text is one run.
    const std::tuple<std::string, std::string, V> cases[] = {
        {"a,,b,", ",", V{"a", "b"}},
        {",,a;b,;c", ",;", V{"a", "b", "c"}},
        {"", ",", V{}},
        {",,,", ",", V{}},
        {"whole text", "", V{"whole text"}},
        {"", "", V{}},
        {"ODP,01,1000,006,Q", ",", V{"ODP", "01", "1000", "006", "Q"}},
    };
    for (const auto& [text, delimiters, expected] : cases)
        EXPECT_EQ(SplitString(text, delimiters), expected) << '"' << text << "\" by \"" << delimiters << '"';
}

TEST(WideToAscii, KeepsCodeUnitsBelow128AndDropsTheRest)
{
    // The accented and Cyrillic letters vanish without a substitute, while the spaces around them
    // stay.
    EXPECT_EQ(WideToAscii(L"Caf\u00e9 Gro\u00df \u0416!"), "Caf Gro !");
    // Checks both sides of the limit: 0x7F is kept and 0x80 is dropped.
    EXPECT_EQ(WideToAscii(std::wstring{L'a', static_cast<wchar_t>(0x7F), static_cast<wchar_t>(0x80), L'b'}),
              std::string("a\x7f" "b"));
}

TEST(NarrowToWide, WidensEveryByteBySignExtension)
{
    // The last two bytes are the UTF-8 form of one letter, yet they become two units because
    // nothing is decoded.
    const std::wstring wide = NarrowToWide(std::string("A\x7f\x80\xff\xc3\xa9", 6));
    const std::vector<uint32_t> expected = {0x41, 0x7F, 0xFF80, 0xFFFF, 0xFFC3, 0xFFA9};
    ASSERT_EQ(wide.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(static_cast<uint32_t>(wide[i]), expected[i]) << i;
}

TEST(Utf8, RoundTripsAndReplacesInvalidInput)
{
    // The literal is broken before "e" because that letter is a hex digit and would be read as
    // part of the escape.
    const std::string text = "Stra\xc3\x9f" "e \xd0\x96 \xf0\x9f\x98\x80";
    EXPECT_EQ(krv::wideToUtf8(krv::utf8ToWide(text)), text);
    EXPECT_EQ(krv::utf8ToWide("a\xff" "b"), L"a\uFFFDb");
    EXPECT_EQ(krv::utf8ToWide("\xc3"), L"\uFFFD") << "a cut sequence";
    // The two bytes together give a single replacement character.
    EXPECT_EQ(krv::utf8ToWide("\xc0\xaf"), L"\uFFFD") << "an overlong form";
}

TEST(Utf8, KeepingBytesLetsAnInvalidByteStandForItself)
{
    using platform::text::utf8ToWideKeepingBytes;
    EXPECT_EQ(utf8ToWideKeepingBytes("Stra\xc3\x9f" "e \xf0\x9f\x98\x80"), L"Stra\u00DFe \U0001F600");
    // A byte outside a valid sequence becomes the character with the same number, so 0xFF turns
    // into U+00FF.
    EXPECT_EQ(utf8ToWideKeepingBytes("a\xff" "b"), L"a\u00FFb");
    EXPECT_EQ(utf8ToWideKeepingBytes("caf\xe9"), L"caf\u00E9") << "a Latin-1 name";
    EXPECT_EQ(utf8ToWideKeepingBytes("\xc3" "("), L"\u00C3(") << "a cut sequence";
    EXPECT_EQ(utf8ToWideKeepingBytes("\xc0\xaf"), L"\u00C0\u00AF") << "an overlong form";
    // These three bytes are valid UTF-8 for U+FFFD, so they are decoded and not kept one by one.
    EXPECT_EQ(utf8ToWideKeepingBytes("\xef\xbf\xbd"), L"\uFFFD") << "a real replacement character";
}

TEST(Utf16, UsesSurrogatePairsAboveTheBasicPlane)
{
    // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten,
    // 0x200, give 0xDE00.
    const std::u16string units = krv::wideToUtf16(krv::utf8ToWide("A\xf0\x9f\x98\x80"));
    EXPECT_EQ(units, (std::u16string{u'A', static_cast<char16_t>(0xD83D), static_cast<char16_t>(0xDE00)}));
    EXPECT_EQ(krv::utf16ToWide(units), krv::utf8ToWide("A\xf0\x9f\x98\x80"));
    // A high surrogate without its partner is replaced, and the unit after it is kept.
    EXPECT_EQ(krv::utf16ToWide(std::u16string{static_cast<char16_t>(0xD800), u'x'}), L"\uFFFDx");
}

} // namespace
