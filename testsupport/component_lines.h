#pragma once

// The lines a component wrote, as whole ordered text a table can compare:
// "<logger> <level letter> <function - message>", for every record that a
// component logger received (ComponentLoggers), not the main logger. Addresses
// ("0x…") read "@", so that lines holding `this` compare across runs.

#include "testsupport/log_capture.h"

#include <log4cplus/loglevel.h>

#include <regex>
#include <string>
#include <vector>

namespace krvtest {

inline char levelLetter(int level)
{
    switch (level) {
    case log4cplus::TRACE_LOG_LEVEL: return 'T';
    case log4cplus::DEBUG_LOG_LEVEL: return 'D';
    case log4cplus::INFO_LOG_LEVEL: return 'I';
    case log4cplus::WARN_LOG_LEVEL: return 'W';
    case log4cplus::ERROR_LOG_LEVEL: return 'E';
    default: return 'F';
    }
}

// `mainLogger` is the name every record also reaches (see LogCapture).
inline std::vector<std::string> componentLines(const LogCapture& log, const std::string& mainLogger = "Calder")
{
    static const std::regex address("0x[0-9a-fA-F]+");
    std::vector<std::string> lines;
    for (const auto& r : log.records())
        if (r.logger != mainLogger)
            lines.push_back(r.logger + " " + levelLetter(r.level) + " " + std::regex_replace(r.text, address, "@"));
    return lines;
}

} // namespace krvtest
