#pragma once

// A model of UTF-8 for the fuzz targets' checks, written from the table of
// well-formed byte sequences (no overlong form, no surrogate, nothing above
// U+10FFFF), independent of the product's decoder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace utf8model {

// The well-formed sequences: the lead byte's range and the range of the
// second byte; any further bytes are 0x80..0xBF.
struct Form {
    uint8_t leadLow, leadHigh, secondLow, secondHigh;
    size_t length;
};
inline constexpr Form kForms[] = {
    {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
    {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
    {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
};

// Length of the well-formed sequence at `at`, 0 when none starts there.
inline size_t sequenceAt(std::string_view text, size_t at)
{
    const auto b = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
    if (b(0) < 0x80)
        return 1;
    for (const Form& form : kForms) {
        if (b(0) < form.leadLow || b(0) > form.leadHigh)
            continue;
        if (text.size() - at < form.length || b(1) < form.secondLow || b(1) > form.secondHigh)
            return 0;
        for (size_t i = 2; i < form.length; ++i)
            if (b(i) < 0x80 || b(i) > 0xBF)
                return 0;
        return form.length;
    }
    return 0;
}

inline char32_t codePointOf(std::string_view sequence)
{
    static constexpr uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t value = static_cast<uint8_t>(sequence[0]) & kLeadBits[sequence.size()];
    for (size_t i = 1; i < sequence.size(); ++i)
        value = value << 6 | (static_cast<uint8_t>(sequence[i]) & 0x3F);
    return value;
}

inline bool wellFormed(std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        const size_t length = sequenceAt(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

// The text's characters: each well-formed sequence as its code point, and
// with `keepBytes` each byte that starts none as a character of its own
// value (without, such a byte is left out).
inline std::u32string decode(std::string_view text, bool keepBytes)
{
    std::u32string out;
    for (size_t at = 0; at < text.size();) {
        const size_t length = sequenceAt(text, at);
        if (length == 0) {
            if (keepBytes)
                out += static_cast<char32_t>(static_cast<uint8_t>(text[at]));
            ++at;
            continue;
        }
        out += codePointOf(text.substr(at, length));
        at += length;
    }
    return out;
}

// A value in lower-case hex of `digits` digits.
inline std::string hex(uint32_t value, int digits)
{
    std::string text;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        text += "0123456789abcdef"[(value >> shift) & 0xF];
    return text;
}

// The text as a log or a terminal is to show it: each byte outside a
// well-formed sequence as "\xNN"; line feed, carriage return and tab as
// "\n", "\r", "\t", any other C0 control and DEL as "\xNN"; the C1
// controls, the line and paragraph separators and the bidirectional controls
// as "\uNNNN"; every other character as it is.
inline std::string escape(std::string_view text)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t length = sequenceAt(text, at);
        if (length == 0) {
            out += "\\x" + hex(static_cast<uint8_t>(text[at]), 2);
            ++at;
            continue;
        }
        const std::string_view sequence = text.substr(at, length);
        const char32_t c = codePointOf(sequence);
        at += length;
        if (c == U'\n')
            out += "\\n";
        else if (c == U'\r')
            out += "\\r";
        else if (c == U'\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F)
            out += "\\x" + hex(c, 2);
        else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E ||
                 c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
            out += "\\u" + hex(c, 4);
        else
            out += sequence;
    }
    return out;
}

} // namespace utf8model
