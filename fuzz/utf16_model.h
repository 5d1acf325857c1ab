#pragma once

// A model of UTF-16 for the fuzz targets' checks, written from the code
// unit ranges (a high surrogate D800..DBFF followed by a low one DC00..DFFF
// is one character; a surrogate without its partner is U+FFFD), independent
// of the product's converter.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace utf16model {

inline std::u32string decode(std::span<const char16_t> units)
{
    std::u32string out;
    for (size_t at = 0; at < units.size(); ++at) {
        const char32_t u = units[at];
        const bool high = u >= 0xD800 && u <= 0xDBFF;
        const bool low = u >= 0xDC00 && u <= 0xDFFF;
        if (high && at + 1 < units.size() && units[at + 1] >= 0xDC00 && units[at + 1] <= 0xDFFF) {
            out += 0x10000 + ((u - 0xD800) << 10) + (char32_t{units[at + 1]} - 0xDC00);
            ++at;
        } else if (high || low) {
            out += 0xFFFD;
        } else {
            out += u;
        }
    }
    return out;
}

// Little-endian bytes, two a code unit; an odd last byte is no unit.
inline std::u32string decodeLe(std::span<const uint8_t> bytes)
{
    std::u16string units;
    for (size_t at = 0; at + 1 < bytes.size(); at += 2)
        units += static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8);
    return decode(units);
}

} // namespace utf16model
