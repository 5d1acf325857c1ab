#pragma once

// The host's short date and time pictures by Windows locale id (LCID), as the
// HID pipe sends them to display devices.

#include <cstdint>
#include <string>

namespace DMUtility {

// Empty, after an error record, for a locale id without pictures.
std::wstring GetShortDateFormat(uint32_t locale);
// The full time picture without its seconds field ("h:mm:ss tt" gives "h:mm tt").
std::wstring GetShortTimeFormat(uint32_t locale);

} // namespace DMUtility

namespace krv {

// Erases from the character before the first 's' through the last 's' (from
// the start when the picture begins with 's'); a picture without 's' stays.
std::wstring removeSecondsField(std::wstring picture);

} // namespace krv
