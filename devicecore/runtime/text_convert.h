#pragma once

// Conversions between the library's wide text and the UTF-8 that leaves the
// process (from the platform layer), plus the byte-by-byte helpers that some
// device and file data need.

#include "platform/text/text_convert.h"

#include <string>
#include <vector>

// The conversions live in the platform layer, shared with the other libraries.
namespace krv {
using platform::text::toLower;
using platform::text::utf16LeToWide;
using platform::text::utf16ToWide;
using platform::text::utf8ToWide;
using platform::text::wideToUtf16;
using platform::text::wideToUtf16Le;
using platform::text::wideToUtf8;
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
