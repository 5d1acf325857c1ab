/*
 * Converts between UTF-8, UTF-16 and wide strings, treating a wide character as a whole code
 * point. Malformed input does not stop a conversion: it becomes U+FFFD, except in
 * utf8ToWideKeepingBytes, which keeps the byte values. The little-endian byte functions add just
 * byte order to the UTF-16 ones. Lower-casing and a saturating number parser complete the set, and
 * no state is kept between calls.
 */
#include "platform/text/text_convert.h"

#include <cstdint>
#include <cwchar>

#include <cwctype>

namespace platform::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t cp)
{
    // Replaced before the length is chosen, so a surrogate comes out as the three bytes EF BF BD.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC gives E2 82 AC: the top 4 bits, then two groups of 6.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one code point starting at i; advances i past what it consumed.
char32_t decodeUtf8(std::string_view s, size_t& i)
{
    // Needs `i` inside the text. At least one byte is consumed even on failure, which lets the
    // callers' loops end.
    const auto lead = static_cast<unsigned char>(s[i++]);
    if (lead < 0x80)
        return lead;
    int extra = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    // These masks also admit C0, C1 and F5 to F7; the range check after the loop refuses what they
    // decode to.
    if ((lead & 0xE0) == 0xC0) { extra = 1; cp = lead & 0x1F; minimum = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { extra = 2; cp = lead & 0x0F; minimum = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { extra = 3; cp = lead & 0x07; minimum = 0x10000; }
    else return kReplacement;
    for (int k = 0; k < extra; ++k) {
        // The byte that breaks the sequence is not consumed, so it starts the next decode: E2 82
        // 41 gives one U+FFFD, then "A".
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
            return kReplacement;
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return kReplacement;
    return cp;
}

} // namespace

std::wstring utf8ToWide(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
        out += static_cast<wchar_t>(decodeUtf8(text, i));
    return out;
}

std::wstring utf8ToWideKeepingBytes(std::string_view text)
{
    constexpr std::string_view kEncodedReplacement = "\xEF\xBF\xBD";
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t next = i;
        const char32_t cp = decodeUtf8(text, next);
        // A real U+FFFD in the text decodes to the same value as an error, so the source bytes
        // tell the two apart.
        if (cp == kReplacement && text.substr(i, 3) != kEncodedReplacement) {
            // One byte is taken and `next` is dropped, so decoding resumes at the following byte:
            // E2 82 41 gives U+00E2, U+0082 and "A".
            out += static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
            ++i;
        } else {
            out += static_cast<wchar_t>(cp);
            i = next;
        }
    }
    return out;
}

std::string wideToUtf8(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text)
        appendUtf8(out, static_cast<char32_t>(c));
    return out;
}

std::u16string wideToUtf16(std::wstring_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto cp = static_cast<char32_t>(wc);
        // A wide character is a whole code point: a surrogate on its own is
        // no character, so it never reaches the device as half of a pair.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = kReplacement;
        if (cp >= 0x10000) {
            // U+1F3A7 leaves 0xF3A7: the upper ten bits, 0x3C, give D83C and the lower ten, 0x3A7,
            // give DFA7.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::wstring utf16ToWide(std::u16string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // The bound is tested before the next unit is read. A high surrogate without its low half
        // falls to the branch below, and the unit after it is judged in its own turn.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // Skips the low half, which the loop would otherwise meet as a lone surrogate.
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        out += static_cast<wchar_t>(cp);
    }
    return out;
}

std::vector<uint8_t> wideToUtf16Le(std::wstring_view text)
{
    std::vector<uint8_t> out;
    for (char16_t unit : wideToUtf16(text)) {
        // Low byte first, with no byte order mark or terminator: 0x20AC is stored as AC 20.
        out.push_back(static_cast<uint8_t>(unit & 0xFF));
        out.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return out;
}

std::wstring utf16LeToWide(std::span<const uint8_t> bytes)
{
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // An odd last byte is ignored. Writing the test as k + 1 avoids the wrap that size() - 1 would
    // have on empty input.
    for (size_t k = 0; k + 1 < bytes.size(); k += 2)
        units.push_back(static_cast<char16_t>(bytes[k] | (bytes[k + 1] << 8)));
    return utf16ToWide(units);
}

std::wstring toLower(std::wstring_view text)
{
    std::wstring out(text);
    // Maps one character to one character by the C locale in force, so the length stays the same
    // but the result can vary with the locale.
    for (auto& c : out)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

int32_t wideToLong32(const wchar_t* text, int base)
{
    if (!text)
        return 0;
    // wcstoll saturates at 64 bits; a 64-bit value past 32 bits saturates
    // at 32 bits as well.
    const long long value = std::wcstoll(text, nullptr, base);
    // "FFFFFFFF" in base 16 is 4294967295, so it gives INT32_MAX and not -1.
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

} // namespace platform::text
