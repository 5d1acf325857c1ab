#pragma once

// A model's reading of a text as lines, for the fuzz targets whose models
// read line-based files.

#include <string_view>
#include <vector>

namespace krvfuzz {

// The lines of a text: cut at each '\n'; a last piece without one is a line too.
inline std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> result;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        result.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return result;
}

} // namespace krvfuzz
