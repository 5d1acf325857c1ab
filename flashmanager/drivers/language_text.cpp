/*
 * Builds a 16-bit number from hexadecimal text digit by digit, stopping at the first character or
 * value that does not fit.
 */
#include "flashmanager/drivers/language_text.h"

namespace flashmanager {

std::optional<uint16_t> languageFromText(std::wstring_view text)
{
    if (text.empty())
        return std::nullopt;
    uint32_t value = 0;
    for (const wchar_t c : text) {
        uint32_t digit = 0;
        if (c >= L'0' && c <= L'9')
            digit = static_cast<uint32_t>(c - L'0');
        else if (c >= L'a' && c <= L'f')
            digit = static_cast<uint32_t>(c - L'a' + 10);
        else if (c >= L'A' && c <= L'F')
            digit = static_cast<uint32_t>(c - L'A' + 10);
        else
            return std::nullopt;
        value = value << 4 | digit;
        // Checked after each digit, so long text cannot overflow value; leading zeros pass, and
        // 0409 gives 0x409.
        if (value > 0xFFFF)
            return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

} // namespace flashmanager
