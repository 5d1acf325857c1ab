/*
 * Renders bytes as lower-case hex from one digit table. The report log form builds on the spaced
 * pairs, while the wide form fills the caller's buffer without spaces.
 */
#include "devicecore/runtime/hex_text.h"

#include <algorithm>

namespace {
constexpr char kDigits[] = "0123456789abcdef";
constexpr uint32_t kIdentifierDigits = 32;
} // namespace

std::string BytesToHexString(const uint8_t* bytes, uint32_t digits)
{
    // Prefilled with spaces, so the loop writes digits only; 3 digits give 9 / 2 = 4 characters,
    // "01 a".
    std::string text(static_cast<size_t>(digits) * 3 / 2, ' ');
    for (uint32_t i = 0; i < (digits + 1) / 2; ++i) {
        text[3 * i] = kDigits[bytes[i] >> 4];
        if (2 * i + 1 < digits)
            text[3 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::string ReportBytesForLog(const uint8_t* bytes, uint32_t length, bool secret)
{
    if (!bytes || length == 0)
        return {};
    if (!secret)
        return BytesToHexString(bytes, 2 * length);
    std::string text = BytesToHexString(bytes, 2);
    for (uint32_t i = 1; i < length; ++i)
        text += "** ";
    return text;
}

int BytesToHexW(const uint8_t* bytes, wchar_t* out, uint32_t outLength)
{
    // The cap at 32 keeps d / 2 at 15 or below, inside the 16 bytes.
    const uint32_t digits = std::min(outLength, kIdentifierDigits);
    for (uint32_t d = 0; d < digits; ++d) {
        const uint8_t byte = bytes[d / 2];
        out[d] = static_cast<wchar_t>(kDigits[d % 2 == 0 ? byte >> 4 : byte & 0x0F]);
    }
    out[digits] = L'\0';
    return 0;
}
