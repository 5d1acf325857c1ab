#pragma once

// Conversions between wide text and the UTF-8 that leaves the process, and
// the UTF-16 code units some device data needs. One copy for every library
// of the process: the device library, the audio-chip library and the tools.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// UTF-8 to wide text; invalid sequences become U+FFFD.
std::wstring utf8ToWide(std::string_view text);
// UTF-8 to wide text where no byte may be lost (file names, process names):
// a byte that starts no valid sequence stands for itself.
std::wstring utf8ToWideKeepingBytes(std::string_view text);
// Wide text to UTF-8; code points outside Unicode become U+FFFD.
std::string wideToUtf8(std::wstring_view text);

// The one conversion between wide text and the UTF-16 that devices and files
// hold. A wide character is a code point: above U+FFFF it becomes a surrogate
// pair; a surrogate code point or a value beyond U+10FFFF becomes U+FFFD.
std::u16string wideToUtf16(std::wstring_view text);
// A surrogate pair becomes its code point; a surrogate without its partner
// becomes U+FFFD.
std::wstring utf16ToWide(std::u16string_view text);
// UTF-16LE bytes of a wide text, two a code unit.
std::vector<uint8_t> wideToUtf16Le(std::wstring_view text);
// Wide text of UTF-16LE bytes; an odd last byte is no code unit and is dropped.
std::wstring utf16LeToWide(std::span<const uint8_t> bytes);

// Lower case, character by character (towlower).
std::wstring toLower(std::wstring_view text);

// A number read as wcstol reads it where a long is 32 bits, as the stored
// texts (device tables, interface paths) were written for: a value outside
// the 32-bit range saturates at its nearest end; no digits give 0.
int32_t wideToLong32(const wchar_t* text, int base);

} // namespace platform::text
