#pragma once

// Conversions between wide text and the UTF-8 that leaves the process, and
// the UTF-16 code units some device data needs. One copy for every library
// of the process: the device library, the audio-chip library and the tools.

#include <string>
#include <string_view>

namespace platform::text {

// UTF-8 to wide text; invalid sequences become U+FFFD.
std::wstring utf8ToWide(std::string_view text);
// UTF-8 to wide text where no byte may be lost (file names, process names):
// a byte that starts no valid sequence stands for itself.
std::wstring utf8ToWideKeepingBytes(std::string_view text);
// Wide text to UTF-8; code points outside Unicode become U+FFFD.
std::string wideToUtf8(std::wstring_view text);

// UTF-16 code units of a wide text (surrogate pairs above U+FFFF).
std::u16string wideToUtf16(std::wstring_view text);
std::wstring utf16ToWide(std::u16string_view text);

// Lower case, character by character (towlower).
std::wstring toLower(std::wstring_view text);

} // namespace platform::text
