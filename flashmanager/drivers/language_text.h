#pragma once

// The voice-prompt language a device reports: a text of hexadecimal digits
// (as the newer event decoder writes it, "%04x").

#include <cstdint>
#include <optional>
#include <string_view>

namespace flashmanager {

// The whole text as a hexadecimal number of 16 bits; nothing for an empty
// text, any character that is no hexadecimal digit (a sign, a blank, "0x",
// trailing bytes) or a value past 0xFFFF.
std::optional<uint16_t> languageFromText(std::wstring_view text);

} // namespace flashmanager
