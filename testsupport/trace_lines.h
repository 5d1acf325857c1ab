#pragma once

// Expected log lines, built the way the code writes them: a trace scope is its
// "entry" line, what runs inside it, then its "exit " line. Tables compare
// these with LogCapture::componentSequence, whole and in order.

#include "testsupport/log_capture.h"

#include <log4cplus/loglevel.h>

#include <string>
#include <vector>

namespace krvtest {

using Lines = std::vector<CapturedRecord>;

inline Lines operator+(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One trace scope under `logger`, around `inner`.
inline Lines traceScope(const std::string& function, const Lines& inner = {}, const std::string& logger = "<>")
{
    Lines out{{log4cplus::TRACE_LOG_LEVEL, logger, function + " - entry"}};
    out.insert(out.end(), inner.begin(), inner.end());
    out.push_back({log4cplus::TRACE_LOG_LEVEL, logger, function + " - exit "});
    return out;
}

// The same scope left by an exception: its exit line says so.
inline Lines unwoundScope(const std::string& function, const Lines& inner = {}, const std::string& logger = "<>")
{
    Lines out = traceScope(function, inner, logger);
    out.back().text = function + " - exit on exception";
    return out;
}

// One line at `level` under `logger`.
inline Lines line(int level, const std::string& logger, const std::string& text) { return {{level, logger, text}}; }

// The observer list's name prefix for callbacks of `face` ("IDeviceEventsCallback").
inline std::string observerList(const std::string& face)
{
    return "DMUtility::detail::ObservableBase<struct " + face + ",struct " + face + " *>::";
}

// One delivery through a list of `face` that traces under `logger`: the
// subscriber's callback, the list's clean-up, then what the delivery's end
// destroys.
inline Lines delivery(const std::string& face, const std::string& logger, const Lines& callback = {},
                      const Lines& after = {})
{
    const std::string list = observerList(face);
    return traceScope(list + "stable_fire",
                      traceScope(list + "fire", callback + traceScope(list + "cleanup", {}, logger) + after, logger),
                      logger);
}

} // namespace krvtest
