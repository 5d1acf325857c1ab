// Fuzz target of the escaping of outside text for logs and terminals, checked
// against a model of its own written from the table of well-formed UTF-8 byte
// sequences: the escaped text is what the model gives, escaping it again
// changes nothing, it holds no control, separator or bidirectional character
// and no byte outside a well-formed sequence (one record stays one line), and
// a cut to a byte limit ends between two characters.
//
// Input: two bytes of a cut limit (little-endian), then the text.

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

// The well-formed sequences: the lead byte's range and the range of the
// second byte; any further bytes are 0x80..0xBF.
struct Form {
    uint8_t leadLow, leadHigh, secondLow, secondHigh;
    size_t length;
};
constexpr Form kForms[] = {
    {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
    {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
    {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
};

// Length of the well-formed sequence at `at`, 0 when there is none.
size_t sequenceAt(std::string_view text, size_t at)
{
    const auto b = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
    if (b(0) < 0x80)
        return 1;
    for (const Form& form : kForms) {
        if (b(0) < form.leadLow || b(0) > form.leadHigh)
            continue;
        if (text.size() - at < form.length || b(1) < form.secondLow || b(1) > form.secondHigh)
            return 0;
        for (size_t i = 2; i < form.length; ++i)
            if (b(i) < 0x80 || b(i) > 0xBF)
                return 0;
        return form.length;
    }
    return 0;
}

char32_t codePointOf(std::string_view sequence)
{
    static constexpr uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t value = static_cast<uint8_t>(sequence[0]) & kLeadBits[sequence.size()];
    for (size_t i = 1; i < sequence.size(); ++i)
        value = value << 6 | (static_cast<uint8_t>(sequence[i]) & 0x3F);
    return value;
}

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

bool wellFormed(std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        const size_t length = sequenceAt(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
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
