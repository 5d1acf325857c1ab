#pragma once

// A component's log lines as a table compares them, whole and in order:
// {logger, level, text} of every record the component's loggers received
// (ComponentLoggers), and the expected ones built the way the code writes
// them: a trace scope is its "entry" line, what runs inside it, then its
// "exit " line.

#include "testsupport/log_capture.h"

#include <log4cplus/loglevel.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace krvtest {

struct LogLine {
    int level;
    std::string logger;
    std::string text; // "function - message"

    bool operator==(const LogLine&) const = default;
};

// GoogleTest prints a line as {logger, level, "text"} in a failed comparison.
inline void PrintTo(const LogLine& l, std::ostream* os)
{
    *os << "{\"" << l.logger << "\", " << l.level << ", \"" << l.text << "\"}";
}

using LogLines = std::vector<LogLine>;

// Every record that one of `loggers` received, in order. With `functions`,
// only the records whose text starts with one of them: the lines of one class
// among others written under the same logger.
inline LogLines componentSequence(const LogCapture& log, const std::vector<std::string>& loggers,
                                  const std::vector<std::string>& functions = {})
{
    LogLines out;
    for (auto& r : log.records()) {
        if (std::find(loggers.begin(), loggers.end(), r.logger) == loggers.end())
            continue;
        if (!functions.empty() && std::none_of(functions.begin(), functions.end(), [&](const std::string& f) {
                return r.text.rfind(f, 0) == 0;
            }))
            continue;
        out.push_back({r.level, r.logger, r.text});
    }
    return out;
}

inline LogLines operator+(LogLines a, const LogLines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One trace scope under `logger`, around `inner`.
inline LogLines traceScope(const std::string& function, const LogLines& inner = {}, const std::string& logger = "<>")
{
    LogLines out{{log4cplus::TRACE_LOG_LEVEL, logger, function + " - entry"}};
    out.insert(out.end(), inner.begin(), inner.end());
    out.push_back({log4cplus::TRACE_LOG_LEVEL, logger, function + " - exit "});
    return out;
}

// The same scope left by an exception: its exit line says so.
inline LogLines unwoundScope(const std::string& function, const LogLines& inner = {}, const std::string& logger = "<>")
{
    LogLines out = traceScope(function, inner, logger);
    out.back().text = function + " - exit on exception";
    return out;
}

// One line at `level` under `logger`.
inline LogLines line(int level, const std::string& logger, const std::string& text) { return {{level, logger, text}}; }

// The observer list's name prefix for callbacks of `face` ("IDeviceEventsCallback").
inline std::string observerList(const std::string& face)
{
    return "DMUtility::detail::ObservableBase<struct " + face + ",struct " + face + " *>::";
}

// One delivery through a list of `face` that traces under `logger`: the
// subscriber's callback, the list's clean-up, then what the delivery's end
// destroys.
inline LogLines delivery(const std::string& face, const std::string& logger, const LogLines& callback = {},
                      const LogLines& after = {})
{
    const std::string list = observerList(face);
    return traceScope(list + "stable_fire",
                      traceScope(list + "fire", callback + traceScope(list + "cleanup", {}, logger) + after, logger),
                      logger);
}

} // namespace krvtest
