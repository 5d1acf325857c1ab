// Fuzz target of the escaping of outside text for logs and terminals, checked
// against a model of its own written from the table of well-formed UTF-8 byte
// sequences: the escaped text is what the model gives, escaping it again
// changes nothing, it holds no control, separator or bidirectional character
// and no byte outside a well-formed sequence (one record stays one line), and
// a cut to a byte limit ends between two characters.
//
// Input: two bytes of a cut limit (little-endian), then the text.

#include "fuzz/utf8_model.h"
#include "platform/text/control_escape.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what, std::string_view text)
{
    std::fprintf(stderr, "log text: %s (%zu bytes)\n", what, text.size());
    std::abort();
}

using utf8model::codePointOf;
using utf8model::sequenceAt;
using utf8model::wellFormed;

std::string hex(uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, static_cast<unsigned>(value));
    return text;
}

std::string modelEscape(std::string_view text)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t length = sequenceAt(text, at);
        if (length == 0) {
            out += "\\x" + hex(static_cast<uint8_t>(text[at]), 2);
            ++at;
            continue;
        }
        const std::string_view sequence = text.substr(at, length);
        const char32_t c = codePointOf(sequence);
        at += length;
        if (c == U'\n')
            out += "\\n";
        else if (c == U'\r')
            out += "\\r";
        else if (c == U'\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F)
            out += "\\x" + hex(c, 2);
        else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E ||
                 c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
            out += "\\u" + hex(c, 4);
        else
            out += sequence;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t limit = data[0] | size_t{data[1]} << 8;
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

    const std::string escaped = platform::text::escapeControls(text);
    if (escaped != modelEscape(text))
        fail("the escaped text differs from the model's", text);
    if (platform::text::hasControls(text) != (escaped != text))
        fail("hasControls disagrees with the escaping", text);
    if (platform::text::escapeControls(escaped) != escaped || platform::text::hasControls(escaped))
        fail("escaping twice changes the text", text);
    if (!wellFormed(escaped))
        fail("the escaped text is not well-formed UTF-8", text);
    for (char c : escaped)
        if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F)
            fail("the escaped text holds a control byte: a record would not stay one line", text);

    const std::string_view cut = platform::text::cutAtCharacter(text, limit);
    if (cut.size() > limit || text.substr(0, cut.size()) != cut)
        fail("the cut is no start of the text within the limit", text);
    // Ends between two units (a well-formed sequence, or one byte of none):
    // its escaping is the start of the whole text's escaping.
    const std::string cutEscaped = modelEscape(cut);
    if (escaped.compare(0, cutEscaped.size(), cutEscaped) != 0)
        fail("the cut ends inside a character", text);
    // And takes every unit that fits.
    if (cut.size() < text.size()) {
        const size_t next = sequenceAt(text, cut.size());
        if (cut.size() + (next == 0 ? 1 : next) <= limit)
            fail("the cut leaves out a character that fits", text);
    }
    return 0;
}
