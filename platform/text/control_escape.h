#pragma once

// Text from outside the process (archive entry names, device and scenario
// strings, arguments, a child's output) goes into logs as one line per
// record: every control character in it is written as a visible escape.

#include <string>
#include <string_view>

namespace platform::text {

// The text with its control characters escaped: line feed, carriage return
// and tab as "\n", "\r" and "\t", every other C0 control and DEL as "\xNN",
// and the C1 controls U+0080 to U+009F (UTF-8 encoded) as "\u00NN". All
// other bytes are kept, backslashes included (device paths carry them), so
// an already escaped text comes back unchanged.
std::string escapeControls(std::string_view text);

// True when escapeControls would change the text.
bool hasControls(std::string_view text);

} // namespace platform::text
