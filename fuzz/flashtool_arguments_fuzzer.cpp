// FlashTool's reading of its KEY=VALUE arguments:
// - each argument holding "=" gives its key (the text before the first "=")
//   and value (the rest), a later key replacing an earlier one, and is echoed
//   as one line that holds no control character;
// - RETRIES (up to 4294967295) and LANGUAGE (up to 65535) are read as a
//   stream extraction reads an unsigned number: white space and a sign
//   first, then the digits up to the first other character. A value that
//   extraction does not read, a negative one and one above the largest are
//   refused; any other is the number the extraction gives;
// - VERSION_CHECK is read as true or false only when the value starts,
//   after white space, with the word "true" or "false" (what follows is not
//   read, as with a stream extraction);
// - the check of the arguments says one line for each unknown key, each
//   number refused and each VERSION_CHECK that is no such word, each line
//   free of control characters, and passes the arguments exactly when no
//   number is refused.
//
// Input: the arguments, separated by NUL bytes.

#include "flashtool/flash_tool.h"
#include "fuzz/nul_separated.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "FlashTool arguments: %s\n", what);
    std::abort();
}

// The word "true" or "false" after white space, as a stream extraction of a
// bool with boolalpha reads it: what follows the word is not read.
std::optional<bool> wordRead(const std::string& text)
{
    const size_t at = text.find_first_not_of(" \t\n\v\f\r");
    const std::string_view rest = at == std::string::npos ? std::string_view() : std::string_view(text).substr(at);
    if (rest.starts_with("true") || rest.starts_with("false"))
        return rest.starts_with("true");
    return std::nullopt;
}

std::optional<uint64_t> extracted(const std::string& text, uint64_t largest)
{
    std::istringstream stream(text);
    unsigned long long value = 0;
    if (!(stream >> value))
        return std::nullopt;
    // The extraction takes "-5" as the unsigned number that wraps to: a
    // minus sign before digits other than zeros is a negative number.
    const size_t sign = text.find_first_not_of(" \t\n\v\f\r");
    if (sign != std::string::npos && text[sign] == '-' && value != 0)
        return std::nullopt;
    if (value > largest)
        return std::nullopt;
    return value;
}

// What the argument check promises of the arguments read.
void checkTheCheck(const std::map<std::string, std::string>& arguments)
{
    size_t refusals = 0;
    bool numbersValid = true;
    for (const auto& [key, value] : arguments) {
        if (key == "RETRIES" || key == "LANGUAGE") {
            if (!extracted(value, key == "RETRIES" ? 0xFFFFFFFFu : 0xFFFFu)) {
                ++refusals;
                numbersValid = false;
            }
        } else if (key == "VERSION_CHECK") {
            refusals += !wordRead(value).has_value();
        } else if (key != "ARCHIVE") {
            ++refusals;
        }
    }
    std::ostringstream err;
    if (flashtool::checkArguments(arguments, err) != numbersValid)
        fail("the arguments pass the check otherwise than their numbers say");
    size_t lines = 0;
    const std::string said = err.str();
    for (size_t start = 0; start < said.size(); ++lines) {
        const size_t end = said.find('\n', start);
        if (end == std::string::npos)
            fail("a line of the check is not ended");
        const std::string line = said.substr(start, end - start);
        if (line.rfind("FlashTool: ", 0) != 0)
            fail("a line of the check does not name FlashTool");
        for (char c : line)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                fail("a line of the check holds a control character");
        start = end + 1;
    }
    if (lines != refusals)
        fail("not one line for each argument refused");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string> arguments = krvfuzz::nulSeparated(data, size);

    std::map<std::string, std::string> expected;
    size_t echoed = 0;
    for (const std::string& argument : arguments) {
        const size_t equals = argument.find('=');
        if (equals == std::string::npos)
            continue;
        expected[argument.substr(0, equals)] = argument.substr(equals + 1);
        ++echoed;
    }
    std::ostringstream out;
    const auto read = flashtool::parseArguments(arguments, out);
    if (read != expected)
        fail("the arguments are read as other keys or values");
    checkTheCheck(read);
    const std::string echo = out.str();
    size_t lines = 0;
    for (char c : echo) {
        if (c == '\n')
            ++lines;
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            fail("an echoed argument holds a control character");
    }
    if (lines != echoed || (!echo.empty() && echo.back() != '\n'))
        fail("an argument is not echoed as one line");

    for (const std::string& argument : arguments) {
        const size_t equals = argument.find('=');
        const std::string value = equals == std::string::npos ? argument : argument.substr(equals + 1);
        if (flashtool::readBoolean(value) != wordRead(value))
            fail("a VERSION_CHECK value is read otherwise than as its first word");
        for (const uint64_t largest : {uint64_t{0xFFFFFFFFu}, uint64_t{0xFFFFu}})
            if (flashtool::readNumber(value, largest) != extracted(value, largest))
                fail("a number is read otherwise than a stream extraction reads it");
    }
    return 0;
}
