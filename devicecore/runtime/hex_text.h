#pragma once

// Hex renderings of bytes for the report logs and for serial numbers.

#include <cstdint>
#include <string>

// digits lower-case hex digits, two per byte high nibble first, each pair
// followed by a space: the bytes 0x01 0xAB with 4 digits give "01 ab ".
std::string BytesToHexString(const uint8_t* bytes, uint32_t digits);

// A report's bytes for the report logs ("02 a0 "); of a secret report only
// the first byte (the report id), each other byte shown as "** ".
std::string ReportBytesForLog(const uint8_t* bytes, uint32_t length, bool secret);

// The 16 bytes as at most outLength lower-case hex digits, then a NUL. out
// holds outLength + 1 characters below 32, else 33. Always 0.
int BytesToHexW(const uint8_t* bytes, wchar_t* out, uint32_t outLength);
