// FlashTool's reading of its KEY=VALUE arguments:
// - each argument holding "=" gives its key (the text before the first "=")
//   and value (the rest), a later key replacing an earlier one, and is echoed
//   as one line that holds no control character;
// - RETRIES (up to 4294967295) and LANGUAGE (up to 65535) are read as a
//   stream extraction reads an unsigned number: white space and a sign
//   first, then the digits up to the first other character. A value that
//   extraction does not read, a negative one and one above the largest are
//   refused; any other is the number the extraction gives.
//
// Input: the arguments, separated by NUL bytes.

#include "flashtool/flash_tool.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> arguments;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (size_t start = 0; start <= input.size();) {
        const size_t end = input.find('\0', start);
        arguments.emplace_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }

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
    if (flashtool::parseArguments(arguments, out) != expected)
        fail("the arguments are read as other keys or values");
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
        for (const uint64_t largest : {uint64_t{0xFFFFFFFFu}, uint64_t{0xFFFFu}})
            if (flashtool::readNumber(value, largest) != extracted(value, largest))
                fail("a number is read otherwise than a stream extraction reads it");
    }
    return 0;
}
