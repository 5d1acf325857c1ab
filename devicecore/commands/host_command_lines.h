#pragma once

// The lines the host commands write under their logger "DeviceManager", as
// {logger, level, text}, so that a table compares an operation's whole
// ordered sequence: a missing, extra or reordered line fails.

#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace krvtest::hostcommand {

using Line = CapturedRecord;
using Lines = CapturedLines;

constexpr const char* kCommandLogger = "DeviceManager";
constexpr int kTraceLevel = 0, kDebugLevel = 10000, kWarnLevel = 30000, kErrorLevel = 40000; // log4cplus values

// Captures, while it lives, the lines the host commands write under their
// logger on the thread that made it: the operations' lines and their
// barriers' lines. The HID layer writes under the same logger with its own
// names, and a device's reader thread may hand the command data meanwhile;
// both are left out.
class CommandLines {
public:
    CommandLines() : named_({kCommandLogger}), thread_(std::this_thread::get_id()) {}
    Lines lines() const
    {
        return log_.componentLines(
            {{kCommandLogger}, {"KRVDeviceCore::BaseHostCommand", "DM_xcptnet - ", "xcptnet - ", "void_xcptnet - "}, thread_});
    }
    void clear() { log_.clear(); }

private:
    LogCapture log_;
    ComponentLoggers named_;
    std::thread::id thread_;
};

// Builds the expected lines of one class: `scope("op", {inner...})` is the
// operation's "entry", the inner lines and its "exit " on a normal return.
class Expect {
public:
    explicit Expect(std::string qualifier) : qualifier_(std::move(qualifier)) {}
    Line line(const std::string& op, int level, const std::string& message) const
    {
        return {level, kCommandLogger, qualifier_ + op + " - " + message};
    }
    Lines scope(const std::string& op, const Lines& inner = {}) const
    {
        return scopeLines(kCommandLogger, qualifier_ + op, inner);
    }
    Line debug(const std::string& op, const std::string& message) const { return line(op, kDebugLevel, message); }
    // A button write: setOutputUsage through setOutputUsages, its report id
    // lookup and its buffer lookup.
    Lines buttonWrite() const
    {
        return scope("setOutputUsage", scope("setOutputUsages", scope("getReportIdForOutputUsage") +
                                                                    scope("getDeviceUsageForReportId")));
    }
    // An operation that refuses its argument with one error line, after the steps before it.
    Lines refused(const std::string& op, const std::string& text, const Lines& before = {}) const
    {
        return scope(op, before + error(op, text));
    }
    Line warn(const std::string& op, const std::string& message) const { return line(op, kWarnLevel, message); }
    Line error(const std::string& op, const std::string& message) const { return line(op, kErrorLevel, message); }
    // A barrier's line, written under its own function name.
    static Line barrier(const std::string& message)
    {
        return {kDebugLevel, kCommandLogger, std::string("DM_xcptnet - ") + message};
    }

private:
    std::string qualifier_;
};


inline const Expect older("KRVDeviceCore::BaseHostCommand::");
inline const Expect newer("KRVDeviceCore::BaseHostCommand2::");

// One row of a table of operations: what it answers and every line it writes.
template <class Command>
struct LineCase {
    const char* name;
    std::function<int(Command&)> call;
    int result;
    Lines lines;
};

// Runs each row on a command of its own (`withCommand` builds a rig and hands
// its command to the check) and compares the result and the whole ordered
// sequence of the command's lines.
template <class Command, class WithCommand>
void expectEachCase(const std::vector<LineCase<Command>>& cases, WithCommand withCommand)
{
    for (const LineCase<Command>& c : cases) {
        SCOPED_TRACE(c.name);
        withCommand([&](Command& command) {
            CommandLines log;
            EXPECT_EQ(c.call(command), c.result);
            EXPECT_EQ(log.lines(), c.lines);
        });
    }
}

} // namespace krvtest::hostcommand
