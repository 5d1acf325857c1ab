#pragma once

// Version texts of the device families' host commands: how a family formats
// its numbers, and how a text goes into a caller's wide-character buffer.

#include "krvdevicecore/dm_result.h"

#include <cstdint>
#include <string>

namespace KRVDeviceCore {

// --- KA70, Tamber, Q7 and Lisk ---
// Lower-case hexadecimal without prefix or leading zeros; 0 gives "0".
std::wstring lowerHexText(uint32_t value);
// The whole text and its terminator into `buffer` of `size` characters, the
// rest of the buffer zeroed; 2 and nothing written when they do not fit.
DMResult copyVersionZeroFilled(const std::wstring& text, wchar_t* buffer, int32_t size);
// The whole text and its terminator; 2 and nothing written when they do not fit.
DMResult copyVersionText(const std::wstring& text, wchar_t* buffer, int32_t size);
// Q7's base version: the device's "00.00" stands for "01.00".
std::wstring q7BaseVersionText(const std::wstring& reported);

} // namespace KRVDeviceCore
