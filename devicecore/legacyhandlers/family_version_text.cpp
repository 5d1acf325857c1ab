#include "devicecore/legacyhandlers/family_version_text.h"

#include <algorithm>
#include <cwchar>

namespace KRVDeviceCore {

// --- KA70, Tamber, Q7 and Lisk ---
std::wstring lowerHexText(uint32_t value)
{
    wchar_t digits[16] = {};
    std::swprintf(digits, 16, L"%x", value);
    return digits;
}

DMResult copyVersionZeroFilled(const std::wstring& text, wchar_t* buffer, int32_t size)
{
    if (!buffer || size < 1 || text.size() + 1 > static_cast<size_t>(size))
        return DM_RESULT_BUFFER_TOO_SMALL;
    std::fill(buffer, buffer + size, L'\0');
    std::copy(text.begin(), text.end(), buffer);
    return DM_RESULT_SUCCESS;
}

DMResult copyVersionText(const std::wstring& text, wchar_t* buffer, int32_t size)
{
    if (!buffer || size < 1 || text.size() + 1 > static_cast<size_t>(size))
        return DM_RESULT_BUFFER_TOO_SMALL;
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = L'\0';
    return DM_RESULT_SUCCESS;
}

std::wstring q7BaseVersionText(const std::wstring& reported)
{
    return reported == L"00.00" ? L"01.00" : reported;
}

} // namespace KRVDeviceCore
