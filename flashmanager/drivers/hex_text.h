#pragma once

// Hexadecimal text as the drivers' files and version strings carry it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace flashmanager::drivers {

// The value of one hexadecimal digit, -1 for any other character.
template <class Char>
constexpr int hexDigit(Char c)
{
    if (c >= Char('0') && c <= Char('9'))
        return static_cast<int>(c - Char('0'));
    if (c >= Char('a') && c <= Char('f'))
        return static_cast<int>(c - Char('a')) + 10;
    if (c >= Char('A') && c <= Char('F'))
        return static_cast<int>(c - Char('A')) + 10;
    return -1;
}

// The hexadecimal number at the start of the text, after a "0x" or "0X" that a
// digit follows, read up to the first other character (as strtoul reads base
// 16). Nothing when no digit is there or the value does not fit in 32 bits.
template <class Char>
std::optional<uint32_t> leadingHex32(std::basic_string_view<Char> text)
{
    size_t at = 0;
    if (text.size() > 2 && text[0] == Char('0') && (text[1] == Char('x') || text[1] == Char('X')) &&
        hexDigit(text[2]) >= 0)
        at = 2;
    if (at >= text.size() || hexDigit(text[at]) < 0)
        return std::nullopt;
    uint64_t value = 0;
    for (; at < text.size() && hexDigit(text[at]) >= 0; ++at) {
        value = value << 4 | static_cast<uint64_t>(hexDigit(text[at]));
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

} // namespace flashmanager::drivers
