/*
 * Turns JSON members and number text into strings and fixed-width integers, and integers back into
 * text. Digit reading runs through ToUInt32, whose result ToUInt16 narrows; ToNumberString hands
 * base 16 to ToHexString. Number text without digits yields 0 rather than an error, so a caller
 * cannot tell it from a written zero.
 */
#include "flashmanager/manager/json_values.h"

#include <cctype>
#include <cstdio>

namespace flashmanager {
namespace {

// The value of one digit character in bases up to 36, or 36 for none.
int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // 36 is not below any base ToUInt32 accepts, so such a character ends its digit loop.
    return 36;
}

} // namespace

std::string GetStringValue(nlohmann::json value, const std::string& key)
{
    if (!value.is_object())
        return {};
    const auto found = value.find(key);
    if (found == value.end())
        return {};
    return found->get<std::string>();
}

uint32_t ToUInt32(const std::string& text, int base)
{
    if (base < 2 || base > 36)
        return 0;
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // "0x" counts as a prefix only when a hexadecimal digit follows it.
    if (base == 16 && i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        digitValue(text[i + 2]) < 16)
        i += 2;
    uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && digitValue(text[i]) < base; ++i) {
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digitValue(text[i]));
        if (value > UINT32_MAX) {
            // Clamping keeps the next step within 64 bits while the loop runs on; the flag, not
            // the clamped value, makes the result 0.
            overflow = true;
            value = UINT32_MAX;
        }
    }
    if (overflow)
        return 0;
    const auto result = static_cast<uint32_t>(value);
    // "-1" gives 4294967295, which ToUInt16 then cuts to 65535.
    return negative ? static_cast<uint32_t>(0u - result) : result;
}

uint16_t ToUInt16(const std::string& text, int base)
{
    return static_cast<uint16_t>(ToUInt32(text, base) & 0xFFFFu);
}

std::string ToHexString(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

std::string ToNumberString(uint16_t value, int base)
{
    if (base == 16)
        return ToHexString(value);
    return std::to_string(value);
}

} // namespace flashmanager
