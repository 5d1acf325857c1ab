#pragma once

// The event file a service program writes with KRV_EVENTLOG_FILE, as its
// tests compare it: each line without its leading time field. A line whose
// first field is not such a time is kept whole, so a comparison shows it.

#include "testsupport/temp_dir.h"

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

namespace krvtest {

inline std::string readEventFile(const std::filesystem::path& file)
{
    static const std::regex time(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\t)");
    std::istringstream in(readFile(file));
    std::string result;
    for (std::string line; std::getline(in, line);)
        result += std::regex_replace(line, time, "", std::regex_constants::format_first_only) + "\n";
    return result;
}

} // namespace krvtest
