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

using utf8model::sequenceAt;
using utf8model::wellFormed;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t limit = data[0] | size_t{data[1]} << 8;
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

    const std::string escaped = platform::text::escapeControls(text);
    if (escaped != utf8model::escape(text))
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
    const std::string cutEscaped = utf8model::escape(cut);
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
