#pragma once

// A fuzz input as a command line: the arguments, separated by NUL bytes (an
// empty input is one empty argument).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace krvfuzz {

inline std::vector<std::string> nulSeparated(const uint8_t* data, size_t size)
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
    return arguments;
}

} // namespace krvfuzz
