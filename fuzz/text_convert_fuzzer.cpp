// The text conversions, checked against a UTF-8 model of their own:
// - utf8ToWideKeepingBytes gives each well-formed sequence's character and,
//   for every byte that starts none, a character of that byte's value: no
//   byte is lost, and a well-formed text comes back whole from wideToUtf8;
// - utf8ToWide keeps every well-formed sequence, puts at least one U+FFFD in
//   place of each stretch of bytes that are none, and adds nothing else;
// - wideToUtf8 gives well-formed UTF-8 for any wide text, each character
//   outside Unicode (or a surrogate) as U+FFFD, and reads back through
//   utf8ToWide as that text;
// - UTF-16 carries any such text there and back.
//
// Input: the bytes as UTF-8, and again as wide characters (four bytes each,
// little-endian).

#include "platform/text/text_convert.h"

#include "fuzz/utf8_model.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "text conversion: %s\n", what);
    std::abort();
}

constexpr char32_t kReplacement = 0xFFFD;

std::u32string asU32(const std::wstring& text)
{
    return std::u32string(text.begin(), text.end());
}

std::u32string withoutReplacements(std::u32string text)
{
    std::erase(text, kReplacement);
    return text;
}

bool inUnicode(char32_t c)
{
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

void checkUtf8(std::string_view text)
{
    using namespace platform::text;
    const bool wellFormed = utf8model::wellFormed(text);

    const std::wstring kept = utf8ToWideKeepingBytes(text);
    if (asU32(kept) != utf8model::decode(text, true))
        fail("a byte is lost or a character changed when bytes are kept");
    if (wellFormed && wideToUtf8(kept) != text)
        fail("well-formed text does not come back whole");

    const std::u32string replaced = asU32(utf8ToWide(text));
    if (withoutReplacements(replaced) != withoutReplacements(utf8model::decode(text, false)))
        fail("a well-formed sequence is lost or a character added");
    const auto count = [](const std::u32string& s) { return std::count(s.begin(), s.end(), kReplacement); };
    if (wellFormed ? replaced != utf8model::decode(text, false)
                   : count(replaced) <= count(utf8model::decode(text, false)))
        fail("bytes that are no UTF-8 are not replaced");
    if (!utf8model::wellFormed(wideToUtf8(utf8ToWide(text))))
        fail("the replaced text is not well-formed");
}

void checkWide(std::wstring_view wide)
{
    using namespace platform::text;
    const std::string utf8 = wideToUtf8(wide);
    if (!utf8model::wellFormed(utf8))
        fail("wide text gives UTF-8 that is not well-formed");
    std::u32string expected;
    for (wchar_t c : wide)
        expected += inUnicode(static_cast<char32_t>(c)) ? static_cast<char32_t>(c) : kReplacement;
    if (asU32(utf8ToWide(utf8)) != expected || asU32(utf8ToWideKeepingBytes(utf8)) != expected)
        fail("wide text does not read back from its UTF-8");

    const std::wstring unicode(expected.begin(), expected.end());
    const std::u16string units = wideToUtf16(unicode);
    if (utf16ToWide(units) != unicode)
        fail("text does not come back from UTF-16");
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        const bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
        if (low || (high && (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)))
            fail("UTF-16 holds a lone surrogate");
        if (high)
            ++i;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checkUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    std::wstring wide;
    for (size_t at = 0; at + 4 <= size; at += 4)
        wide += static_cast<wchar_t>(uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16 |
                                     uint32_t{data[at + 3]} << 24);
    checkWide(wide);
    return 0;
}
