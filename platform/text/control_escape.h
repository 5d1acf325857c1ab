#pragma once

// Text from outside the process (archive entry names, device and scenario
// strings, arguments, a child's output) goes into logs and onto a terminal
// as one line per record, shown as it reads: every character that a terminal
// or a reader takes as control, and every byte that is not UTF-8, is written
// as a visible escape.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

// The text with these written as escapes:
// - line feed, carriage return and tab as "\n", "\r" and "\t", every other
//   C0 control and DEL as "\xNN";
// - the C1 controls U+0080 to U+009F (UTF-8 encoded) as "\u00NN";
// - the line and paragraph separators U+2028 and U+2029 and the
//   bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E,
//   U+2066 to U+2069) as "\uNNNN";
// - each byte that does not belong to a valid UTF-8 sequence (a lone
//   continuation byte, a byte that starts no sequence, a sequence cut short,
//   an overlong form, a surrogate, a code point above U+10FFFF) as "\xNN".
// Hex digits are lower case. All other text is kept as it is, backslashes
// included (device paths carry them), so the result is valid UTF-8 that
// escaping again leaves unchanged.
std::string escapeControls(std::string_view text);

// True when escapeControls would change the text.
bool hasControls(std::string_view text);

// The longest start of the text of at most `limit` bytes that ends between
// two characters (a byte that belongs to no valid sequence counts as one),
// so that a record cut to a size never ends in part of a character.
std::string_view cutAtCharacter(std::string_view text, size_t limit);

} // namespace platform::text
