#pragma once

// How a version a device names (HostCommand::getVersion's text) is judged
// against a component's "version" from rules.json: one rule for the update
// manager's check before an update and a driver's check after one.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flashmanager/manager/json_values.h"

namespace flashmanager {

// A version is an unsigned decimal number of at most 18 digits, as the
// device and the manifest write it; anything else compares with nothing.
template <class Text>
bool isDecimalVersion(const Text& text)
{
    if (text.empty() || text.size() > 18)
        return false;
    for (const auto c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The device's text as its 16-bit version (the number's low 16 bits); none
// when the text is no decimal version.
template <class Text>
std::optional<uint16_t> decimalVersionOf(const Text& text)
{
    if (!isDecimalVersion(text))
        return std::nullopt;
    unsigned long long value = 0;
    for (const auto c : text)
        value = value * 10 + static_cast<unsigned>(c - '0');
    return static_cast<uint16_t>(value & 0xFFFF);
}

// A component's version as it is compared with the device's number; none
// when it is no decimal version.
inline std::optional<uint16_t> componentVersionOf(const std::string& component)
{
    if (!isDecimalVersion(component))
        return std::nullopt;
    return ToUInt16(component, 10);
}

// The component's version is the device's.
inline bool isComponentVersion(const std::string& component, uint16_t device)
{
    return componentVersionOf(component) == device;
}

// What a device names through its host command (getVersion's text) against
// a component's version: the same (true), another (false), or none when the
// two cannot be compared. A decimal text compares as the filter compares it.
// A number the device writes in hexadecimal digits (its release number) with
// a digit a-f is never a decimal component version: another. The dotted
// forms the host commands give compare through the digits they stand for:
// the older command's firmware version "a.b.c" names three nibbles (the
// digits of a number up to 999), a base version "h.l" from the device's
// version report the high and low bytes in hexadecimal (the digits of a
// 16-bit number). A component version that is no decimal number (a digit
// a-f) is one the filter's decimal rule cannot carry: none.
inline std::optional<bool> hostVersionIsComponents(const std::wstring& text, const std::string& component)
{
    const std::optional<uint16_t> wanted = componentVersionOf(component);
    if (!wanted)
        return std::nullopt;
    if (isDecimalVersion(text))
        return decimalVersionOf(text) == wanted;
    const bool hexDigits = !text.empty() && text.size() <= 4 && std::all_of(text.begin(), text.end(), [](wchar_t c) {
        return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f');
    });
    if (hexDigits)
        return false;
    std::vector<std::wstring> parts(1);
    for (const wchar_t c : text) {
        if (c == L'.')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    // Each part in `base`, at most `most`.
    const auto partValue = [](const std::wstring& part, unsigned base, unsigned most) -> std::optional<unsigned> {
        if (part.empty() || part.size() > 2)
            return std::nullopt;
        unsigned value = 0;
        for (const wchar_t c : part) {
            const unsigned digit = c >= L'0' && c <= L'9'               ? unsigned(c - L'0')
                                   : base == 16 && c >= L'a' && c <= L'f' ? unsigned(c - L'a' + 10)
                                                                          : base;
            if (digit >= base)
                return std::nullopt;
            value = value * base + digit;
        }
        return value <= most ? std::optional<unsigned>(value) : std::nullopt;
    };
    unsigned number = 0;
    if (parts.size() == 3) {
        for (const std::wstring& part : parts) {
            const auto nibble = partValue(part, 10, 15);
            if (!nibble)
                return std::nullopt;
            number = number << 4 | *nibble;
        }
        if (*wanted > 999) // three digits cannot name it
            return std::nullopt;
    } else if (parts.size() == 2) {
        const auto high = partValue(parts[0], 16, 0xFF);
        const auto low = partValue(parts[1], 16, 0xFF);
        if (!high || !low)
            return std::nullopt;
        number = *high << 8 | *low;
    } else {
        return std::nullopt;
    }
    // The number's hexadecimal digits, read as the decimal version they write.
    unsigned decimal = 0;
    for (unsigned shift = 16; shift > 0;) {
        shift -= 4;
        const unsigned digit = number >> shift & 0xF;
        if (digit > 9) // a digit a-f: no decimal version
            return false;
        decimal = decimal * 10 + digit;
    }
    return decimal == *wanted;
}

} // namespace flashmanager
