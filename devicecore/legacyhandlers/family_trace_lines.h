#pragma once

// The family tests' view of the log: the whole ordered list of lines that
// the family loggers received (logger, level, text), so that a table can
// compare an operation's lines with the expected ones as one list, where a
// missing, extra or reordered line fails.

#include "testsupport/log_capture.h"

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <string>
#include <vector>

namespace krvtest::families {

using Line = CapturedRecord;
using Lines = CapturedLines;

constexpr int kTrace = log4cplus::TRACE_LOG_LEVEL;
constexpr int kDebug = log4cplus::DEBUG_LOG_LEVEL;
constexpr int kInfo = log4cplus::INFO_LOG_LEVEL;
constexpr int kWarn = log4cplus::WARN_LOG_LEVEL;
constexpr int kError = log4cplus::ERROR_LOG_LEVEL;

// The HID access layer's own lines (usage objects, report calls and their
// result conversion) are its Parts' and pinned by its tests; a family table
// leaves them out.
inline bool isHidLayerLine(const std::string& text)
{
    for (const char* prefix : {"KRVHID::", "KRVDeviceCore::DeviceUsage::", "KRVDeviceCore::toDMResult "})
        if (text.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// The lines of the named loggers, in the order they were written (the names
// must be made component loggers with ComponentLoggers), without the HID
// access layer's.
inline Lines loggedLines(const LogCapture& log, const std::vector<std::string>& loggers = {"<>", "DeviceManager"})
{
    Lines out = log.componentLines({loggers});
    std::erase_if(out, [](const Line& line) { return isHidLayerLine(line.text); });
    return out;
}

// One line written with a function name.
inline Line logged(const std::string& logger, int level, const std::string& function, const std::string& text)
{ return {level, logger, function + " - " + text}; }

// The lines of a command's end without the older command's destructor step,
// which its own tests pin.
inline Lines releasedLines(const LogCapture& log)
{
    Lines lines = loggedLines(log);
    std::erase_if(lines, [](const Line& line) {
        return line.text.rfind("KRVDeviceCore::BaseHostCommand::cleanupOutputReportUsages - ", 0) == 0;
    });
    return lines;
}

// Runs each case ({name, call, lines}) on one command in turn and compares
// the whole ordered list of lines it wrote.
template <class Cases, class Command>
void expectEachCaseLines(LogCapture& log, const Cases& cases, Command& command)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        c.call(command);
        EXPECT_EQ(loggedLines(log), c.lines);
    }
}

} // namespace krvtest::families
