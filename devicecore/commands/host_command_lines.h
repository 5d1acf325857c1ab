#pragma once

// The lines the host commands write under their logger "DeviceManager", as
// {logger, level, text}, so that a table compares an operation's whole
// ordered sequence: a missing, extra or reordered line fails.

#include "testsupport/log_capture.h"

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace krvtest::hostcommand {

struct Line {
    std::string logger;
    int level;
    std::string text;
    bool operator==(const Line&) const = default;
};
using Lines = std::vector<Line>;

inline void PrintTo(const Line& line, std::ostream* out)
{
    *out << "{" << line.logger << ", " << line.level << ", \"" << line.text << "\"}";
}

constexpr const char* kCommandLogger = "DeviceManager";
constexpr int kTraceLevel = 0, kDebugLevel = 10000, kWarnLevel = 30000, kErrorLevel = 40000; // log4cplus values

// Captures, while it lives, the lines the host commands write under their
// logger: their own operations' lines and their barriers' lines. The HID
// layer writes under the same logger with its own names; those are left out.
class CommandLines {
public:
    CommandLines() : named_({kCommandLogger}) {}
    Lines lines() const
    {
        Lines out;
        for (const CapturedRecord& record : log_.records())
            if (record.logger == kCommandLogger && isCommandLine(record.text))
                out.push_back({record.logger, record.level, record.text});
        return out;
    }
    void clear() { log_.clear(); }

private:
    static bool isCommandLine(const std::string& text)
    {
        for (const char* prefix : {"KRVDeviceCore::BaseHostCommand", "DM_xcptnet - ", "xcptnet - ", "void_xcptnet - "})
            if (text.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    LogCapture log_;
    ComponentLoggers named_;
};

// Builds the expected lines of one class: `scope("op", {inner...})` is the
// operation's "entry", the inner lines and its "exit " on a normal return.
class Expect {
public:
    explicit Expect(std::string qualifier) : qualifier_(std::move(qualifier)) {}
    Line line(const std::string& op, int level, const std::string& message) const
    {
        return {kCommandLogger, level, qualifier_ + op + " - " + message};
    }
    Lines scope(const std::string& op, const Lines& inner = {}) const
    {
        Lines out{line(op, kTraceLevel, "entry")};
        out.insert(out.end(), inner.begin(), inner.end());
        out.push_back(line(op, kTraceLevel, "exit "));
        return out;
    }
    Line debug(const std::string& op, const std::string& message) const { return line(op, kDebugLevel, message); }
    Line warn(const std::string& op, const std::string& message) const { return line(op, kWarnLevel, message); }
    Line error(const std::string& op, const std::string& message) const { return line(op, kErrorLevel, message); }
    // A barrier's line, written under its own function name.
    static Line barrier(const std::string& message)
    {
        return {kCommandLogger, kDebugLevel, std::string("DM_xcptnet - ") + message};
    }

private:
    std::string qualifier_;
};

// Lines joined in order, for tables whose rows are made of scopes.
inline Lines operator+(Lines left, const Lines& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}
inline Lines operator+(Lines left, const Line& right)
{
    left.push_back(right);
    return left;
}

inline const Expect older("KRVDeviceCore::BaseHostCommand::");
inline const Expect newer("KRVDeviceCore::BaseHostCommand2::");

} // namespace krvtest::hostcommand
