#pragma once

// Version texts of the older device families, formatted from the numbers the
// devices report, and their copy into a caller's buffer.

#include "krvdevicecore/dm_result.h"

#include <cstdint>
#include <string>

namespace KRVDeviceCore::versiontext {

// Lower-case hexadecimal without prefix or leading zeros: 0x1A2 gives "1a2".
std::wstring hexNumber(uint32_t number);

// The Brisk firmware texts of components 2, 3 and 5 (empty for others):
// 2 "hh.l" (0x0105 "01.5"); 3 as 2, 0xFFFF "0"; 5 two characters, the low
// byte's then the high byte's (0x3141 "A1"), 0xFFFF "0".
std::wstring briskFirmware(int32_t component, uint32_t value);

// The Halcyon firmware texts of components 2 to 6 (empty for others):
// 2 and 6 "h.l" (0x0105 "1.5"); 3 as 2, 0xFFFF "0"; 4 the four bytes from
// the most significant down "01.02.03, 0a"; 5 as Brisk's.
std::wstring halcyonFirmware(int32_t component, uint32_t value);

// Copies the text and its terminator into a buffer of `size` characters; a
// text that does not fit gives 2 and leaves the buffer untouched.
DMResult copyVersionText(const std::wstring& text, wchar_t* buffer, int32_t size);
// As copyVersionText, with the rest of the buffer zeroed.
DMResult copyVersionZeroFilled(const std::wstring& text, wchar_t* buffer, int32_t size);

// Q7's base version: the device's "00.00" stands for "01.00".
std::wstring q7BaseVersion(const std::wstring& reported);

// The Vardel and Corvo firmware texts from the first three bytes of the
// version array, each nibble a decimal number: kind 2 (the base) the high and
// low nibble of byte 0 and the high nibble of byte 1, kind 3 (the remote) the
// low nibble of byte 1 and both nibbles of byte 2 (0x12 0x34 0x56: "1.2.3",
// "4.5.6"; 0xAF 0x0C: "10.15.0"). Empty for other kinds.
std::wstring nibbleFirmware(int32_t kind, uint8_t b0, uint8_t b1, uint8_t b2);

} // namespace KRVDeviceCore::versiontext
