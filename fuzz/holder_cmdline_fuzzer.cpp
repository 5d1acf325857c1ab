// The texts of a lock's holder, each checked against a model of its own:
// - a /proc/<pid>/cmdline text names its program by the last part (after the
//   last '/') of its first argument (up to the first NUL), between quotation
//   marks: each '"' and '\\' of it after a '\\', then shown escaped as the
//   model of utf8_model.h escapes it, and cut to the most characters (a
//   well-formed sequence, or one byte of none) whose escaped text keeps to
//   200 bytes, "..." after the closing mark on a cut; then " " and the second
//   argument when there is one after a NUL, the program is not empty, and
//   that argument is a verb: 1 to 32 bytes of 'a'-'z' and '-', not starting
//   with '-'. Nothing at all for an empty program. The shown text holds no
//   control byte, and within the marks no '"' that has no '\\' before it;
// - a /proc/<pid>/status text gives the real and effective user from its
//   first line that starts "Uid:": four decimal numbers of 32 bits, each after
//   one tab, and nothing else on the line; nothing when that line is of
//   another shape or there is none.

#include "platform/process/process_owner.h"
#include "fuzz/utf8_model.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "holder texts: %s\n", what);
    std::abort();
}

void checkCommandLine(std::string_view text)
{
    const size_t end = text.find('\0');
    std::string_view first = text.substr(0, end);
    const size_t slash = first.rfind('/');
    if (slash != std::string_view::npos)
        first = first.substr(slash + 1);
    // Character by character while the escaped text keeps to the bound.
    std::string expected;
    size_t at = 0;
    while (at < first.size()) {
        const size_t length = std::max<size_t>(utf8model::sequenceAt(first, at), 1);
        std::string_view character = first.substr(at, length);
        const std::string shown = character == "\"" || character == "\\" ? "\\" + std::string(character)
                                                                        : utf8model::escape(character);
        if (expected.size() + shown.size() > 200)
            break;
        expected += shown;
        at += length;
    }
    if (!first.empty())
        expected = "\"" + expected + "\"";
    if (at < first.size())
        expected += "...";
    if (end != std::string_view::npos && !expected.empty()) {
        const std::string_view rest = text.substr(end + 1);
        const std::string_view second = rest.substr(0, rest.find('\0'));
        bool verb = !second.empty() && second.size() <= 32 && second[0] != '-';
        for (const char c : second)
            verb = verb && ((c >= 'a' && c <= 'z') || c == '-');
        if (verb)
            expected += " " + std::string(second);
    }
    const std::string shown = platform::process::programOfCommandLine(text);
    if (shown != expected)
        fail("the program shown is not the command line's first argument and verb");
    for (const char c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            fail("the program shown holds a control byte");
    // The name's closing mark is the first '"' after the opening one that no
    // '\\' escapes.
    if (!shown.empty()) {
        size_t close = 1;
        while (close < shown.size() && shown[close] != '"')
            close += shown[close] == '\\' ? 2 : 1;
        const std::string_view after = std::string_view(shown).substr(std::min(close + 1, shown.size()));
        if (shown[0] != '"' || close >= shown.size() ||
            !(after.empty() || after.starts_with("...") || after.starts_with(" ")))
            fail("the program's name does not end at its closing mark");
    }
}

// A decimal number of 32 bits, digits only (leading zeros allowed).
std::optional<uint32_t> number(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

void checkStatus(std::string_view text)
{
    std::optional<platform::process::ProcessUsers> expected;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.substr(0, 4) != "Uid:")
            continue;
        // Four fields, each after exactly one tab.
        std::string_view rest = line.substr(4);
        uint32_t ids[4] = {};
        bool whole = true;
        for (uint32_t& id : ids) {
            if (rest.empty() || rest[0] != '\t') {
                whole = false;
                break;
            }
            rest.remove_prefix(1);
            const size_t stop = rest.find('\t');
            const auto value = number(rest.substr(0, stop));
            if (!value) {
                whole = false;
                break;
            }
            id = *value;
            rest.remove_prefix(stop == std::string_view::npos ? rest.size() : stop);
        }
        if (whole && rest.empty())
            expected = platform::process::ProcessUsers{static_cast<uid_t>(ids[0]), static_cast<uid_t>(ids[1])};
        break;
    }
    if (platform::process::usersOfStatus(text) != expected)
        fail("the status text gives other users than its Uid line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkCommandLine(text);
    checkStatus(text);
    return 0;
}
