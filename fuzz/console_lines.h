#pragma once

// What a program prints on a console: whole lines, none holding a control
// character or anything else the one escaping rule would have escaped (as
// the fuzz targets' own model of that rule reads it).

#include "fuzz/utf8_model.h"

#include <string>
#include <string_view>

namespace krvfuzz {

// True when `text` is lines each ended by a line feed (or nothing), with
// no C0 control or DEL in them and nothing the escaping rule would change.
inline bool cleanConsoleLines(std::string_view text)
{
    if (!text.empty() && text.back() != '\n')
        return false;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end - start);
        for (char c : line)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                return false;
        if (utf8model::escape(line) != line)
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace krvfuzz
