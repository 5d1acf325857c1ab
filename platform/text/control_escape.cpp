/*
 * Splits text into units, each a well-formed UTF-8 sequence or one stray byte, and uses that one
 * split to test, escape and cut text. unitAt finds the unit, keptAsItIs judges it, and
 * appendEscaped writes those that may not pass. hasControls and escapeControls ask the same
 * predicate, so they agree on which text changes. The loops start at offset zero and advance by
 * the unit's length, which is at least 1, so they end and stay on unit boundaries.
 */
#include "platform/text/control_escape.h"

#include <cstdint>

namespace platform::text {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// One unit of the text: a valid UTF-8 sequence with its code point, or a
// single byte that belongs to none (`valid` false).
struct Unit {
    // The defaults describe a stray byte: an empty Unit returned by unitAt moves the caller on by
    // one byte, and the next byte is then examined on its own.
    size_t length = 1;
    char32_t codePoint = 0;
    bool valid = false;
};

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the unit at `at` as RFC 3629 defines UTF-8: the shortest form
// only, no surrogates, nothing above U+10FFFF.
Unit unitAt(std::string_view text, size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return {1, lead, true};
    size_t length = 0;
    char32_t codePoint = 0;
    char32_t smallest = 0;
    // C0 and C1 could only begin overlong forms, so they are refused as leads, as are F5 and
    // above, which would exceed U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        smallest = 0x10000;
    } else {
        return {};
    }
    // Callers pass `at` below the size, so the subtraction cannot wrap.
    if (text.size() - at < length)
        return {};
    for (size_t i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[at + i]);
        if (!isContinuation(c))
            return {};
        codePoint = codePoint << 6 | (c & 0x3F);
    }
    // E0 80 AF decodes to 0x2F, below the 0x800 that three bytes require. Just E0 is consumed; 80
    // and AF then follow as stray units.
    if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return {};
    return {length, codePoint, true};
}

bool isC0OrDel(char32_t c) { return c < 0x20 || c == 0x7F; }

// Characters written as "\uNNNN": the C1 controls, the line and paragraph
// separators, and the controls that reorder text for display.
bool isEscapedCharacter(char32_t c)
{
    return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool keptAsItIs(const Unit& unit)
{
    return unit.valid && !isC0OrDel(unit.codePoint) && !isEscapedCharacter(unit.codePoint);
}

void appendHex(std::string& out, uint32_t value, int digits)
{
    // Highest digit first: four digits use shifts 12, 8, 4 and 0, so 0x85 becomes 0085.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += kHexDigits[(value >> shift) & 0x0F];
}

void appendEscaped(std::string& out, std::string_view text, size_t at, const Unit& unit)
{
    // An invalid unit has code point 0, so its value must be read from the text itself.
    if (!unit.valid) {
        out += "\\x";
        appendHex(out, static_cast<unsigned char>(text[at]), 2);
    } else if (unit.codePoint == '\n') {
        out += "\\n";
    } else if (unit.codePoint == '\r') {
        out += "\\r";
    } else if (unit.codePoint == '\t') {
        out += "\\t";
    } else if (isC0OrDel(unit.codePoint)) {
        out += "\\x";
        appendHex(out, unit.codePoint, 2);
    } else {
        out += "\\u";
        appendHex(out, unit.codePoint, 4);
    }
}

} // namespace

bool hasControls(std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        const Unit unit = unitAt(text, at);
        if (!keptAsItIs(unit))
            return true;
        at += unit.length;
    }
    return false;
}

std::string escapeControls(std::string_view text)
{
    if (!hasControls(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t at = 0; at < text.size();) {
        const Unit unit = unitAt(text, at);
        if (keptAsItIs(unit))
            out.append(text.substr(at, unit.length));
        else
            appendEscaped(out, text, at, unit);
        at += unit.length;
    }
    return out;
}

std::string_view cutAtCharacter(std::string_view text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    size_t end = 0;
    while (end < text.size()) {
        // With "a\xc3\xa9" and limit 2, `end` reaches 1 and the next unit would end at 3, so the
        // cut stays at 1. The result is a view into the caller's text and must not outlive it.
        const size_t next = end + unitAt(text, end).length;
        if (next > limit)
            break;
        end = next;
    }
    return text.substr(0, end);
}

} // namespace platform::text
