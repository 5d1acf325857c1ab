#pragma once

// Conversions between the library's wide text and the UTF-8 that leaves the
// process, plus the byte-by-byte helpers that some device and file data need.

#include <string>
#include <string_view>
#include <vector>

namespace krv {

// UTF-8 to wide text; invalid sequences become U+FFFD.
std::wstring utf8ToWide(std::string_view text);
// Wide text to UTF-8; code points outside Unicode become U+FFFD.
std::string wideToUtf8(std::wstring_view text);

// UTF-16 code units of a wide text (surrogate pairs above U+FFFF).
std::u16string wideToUtf16(std::wstring_view text);
std::wstring utf16ToWide(std::u16string_view text);

} // namespace krv

// Keeps every code unit below 128 as one byte and drops the others.
std::string WideToAscii(const std::wstring& text);
// Widens every byte by sign extension: 0x80..0xFF become 0xFF80..0xFFFF.
// Only for device or file data that is specified that way; paths use utf8ToWide.
std::wstring NarrowToWide(const std::string& text);
// Every maximal run of characters not in the delimiter set, in order.
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters);
// Upper-case hex digits of value; -1 when the digits and the terminator do not fit.
int IntToHexString(int value, wchar_t* buffer, int length);
