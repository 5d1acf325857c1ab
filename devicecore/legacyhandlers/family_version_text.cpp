/*
 * Turns version numbers into short wide-character texts and copies such texts into a caller's
 * buffer. The Brisk and Halcyon formatters pick a layout by component and share the helpers for
 * dotted hex bytes and raw character pairs. They return an empty text for a component they don't
 * know, which the copy functions still accept as a valid, empty version. Nothing here keeps state,
 * so the functions can be called in any order.
 */
#include "devicecore/legacyhandlers/family_version_text.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace KRVDeviceCore::versiontext {

namespace {

// Compared with the whole 32-bit value, not its low half: 0xFFFF becomes "0", while 0x1FFFF is
// formatted from its low bytes.
constexpr uint32_t kNone = 0xFFFF;

std::wstring twoCharacters(uint32_t value)
{
    // The braces list two characters, so the length is always 2; a zero byte stays in the text as
    // a null character.
    return {static_cast<wchar_t>(value & 0xFF), static_cast<wchar_t>((value >> 8) & 0xFF)};
}

std::wstring hiDotLo(uint32_t value, bool padHigh)
{
    std::wostringstream text;
    text << std::hex;
    // setw lasts for one insertion only, so the high byte alone is padded: 0x0A0B gives "0a.b", or
    // "a.b" without padding.
    if (padHigh)
        text << std::setfill(L'0') << std::setw(2);
    text << ((value >> 8) & 0xFF) << L"." << (value & 0xFF);
    return text.str();
}

} // namespace

std::wstring hexNumber(uint32_t number)
{
    std::wostringstream text;
    text << std::hex << number;
    return text.str();
}

std::wstring briskFirmware(int32_t component, uint32_t value)
{
    switch (component) {
    case 2: return hiDotLo(value, true);
    case 3: return value == kNone ? L"0" : hiDotLo(value, true);
    case 5: return value == kNone ? L"0" : twoCharacters(value);
    default: return {};
    }
}

std::wstring halcyonFirmware(int32_t component, uint32_t value)
{
    switch (component) {
    case 2:
    case 6: return hiDotLo(value, false);
    case 3: return value == kNone ? L"0" : hiDotLo(value, false);
    case 4: {
        std::wostringstream text;
        text << std::hex << std::setfill(L'0') << std::setw(2) << ((value >> 24) & 0xFF) << L"." << std::setw(2)
             << ((value >> 16) & 0xFF) << L"." << std::setw(2) << ((value >> 8) & 0xFF) << L", " << std::setw(2)
             << (value & 0xFF);
        return text.str();
    }
    case 5: return value == kNone ? L"0" : twoCharacters(value);
    default: return {};
    }
}

DMResult copyVersionText(const std::wstring& text, wchar_t* buffer, int32_t size)
{
    // The sign is tested before the cast, since a negative size would turn into a huge unsigned
    // one. Using >= keeps room for the terminator: "01.5" needs a size of at least 5.
    if (!buffer || size <= 0 || text.size() >= static_cast<size_t>(size))
        return DM_RESULT_BUFFER_TOO_SMALL;
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = L'\0';
    return DM_RESULT_SUCCESS;
}

DMResult copyVersionZeroFilled(const std::wstring& text, wchar_t* buffer, int32_t size)
{
    // Tested before the fill so that a failed call leaves the buffer as it was.
    if (!buffer || size <= 0 || text.size() >= static_cast<size_t>(size))
        return DM_RESULT_BUFFER_TOO_SMALL;
    std::fill(buffer, buffer + size, L'\0');
    return copyVersionText(text, buffer, size);
}

std::wstring q7BaseVersion(const std::wstring& reported) { return reported == L"00.00" ? L"01.00" : reported; }

std::wstring nibbleFirmware(int32_t kind, uint8_t b0, uint8_t b1, uint8_t b2)
{
    const unsigned x = b0, y = b1, z = b2;
    const unsigned nibbles[6] = {x >> 4, x & 0xFu, y >> 4, y & 0xFu, z >> 4, z & 0xFu};
    if (kind != 2 && kind != 3)
        return {};
    const unsigned* first = kind == 2 ? nibbles : nibbles + 3;
    return std::to_wstring(first[0]) + L"." + std::to_wstring(first[1]) + L"." + std::to_wstring(first[2]);
}

} // namespace KRVDeviceCore::versiontext
