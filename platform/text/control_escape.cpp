#include "platform/text/control_escape.h"

#include <algorithm>

namespace platform::text {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool isC0OrDel(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A C1 control is the two bytes 0xC2 0x80..0x9F in UTF-8.
bool isC1At(std::string_view text, size_t i)
{
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

void appendHex(std::string& out, unsigned char c)
{
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0x0F];
}

} // namespace

bool hasControls(std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i)
        if (isC0OrDel(static_cast<unsigned char>(text[i])) || isC1At(text, i))
            return true;
    return false;
}

std::string escapeControls(std::string_view text)
{
    if (!hasControls(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (isC1At(text, i)) {
            out += "\\u00";
            appendHex(out, static_cast<unsigned char>(text[++i]));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (isC0OrDel(c)) {
            out += "\\x";
            appendHex(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace platform::text
