#pragma once

// The lines a component wrote, as whole ordered text a table can compare:
// "<logger> <level letter> <function - message>", for every record that a
// component logger received (ComponentLoggers), not the main logger. Addresses
// ("0x…") read "@", so that lines holding `this` compare across runs.

#include "devicecore/logwriter/log_writer.h"
#include "testsupport/log_capture.h"

#include <regex>
#include <string>
#include <vector>

namespace krvtest {

using Lines = std::vector<std::string>;

// One expected line: "<logger> <level letter> <function> - <text>".
inline std::string logLine(const std::string& logger, char level, const std::string& function, const std::string& text)
{
    return logger + " " + level + " " + function + " - " + text;
}

// A trace scope's entry and exit lines around the lines written inside it.
inline Lines tracedLines(const std::string& logger, const std::string& function, const Lines& body = {})
{
    Lines lines{logLine(logger, 'T', function, "entry")};
    lines.insert(lines.end(), body.begin(), body.end());
    lines.push_back(logLine(logger, 'T', function, "exit "));
    return lines;
}

// One list after the other (a test says `using krvtest::operator+;`).
inline Lines operator+(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The log's component lines as text (see formatLine), addresses masked.
inline Lines componentLines(const LogCapture& log)
{
    static const std::regex address("0x[0-9a-fA-F]+");
    Lines lines;
    for (const auto& r : log.componentLines())
        lines.push_back(std::regex_replace(formatLine(r), address, "@"));
    return lines;
}

// The component lines that `act` writes under the device layer's two logger
// names, those that `keep` accepts, in order.
template <class Act, class Keep>
Lines linesWritten(Act&& act, Keep&& keep)
{
    ComponentLoggers loggers({kLoggerDeviceManager, kLoggerPlain});
    LogCapture log;
    act();
    Lines kept;
    for (auto& line : componentLines(log))
        if (keep(line))
            kept.push_back(std::move(line));
    return kept;
}

} // namespace krvtest
