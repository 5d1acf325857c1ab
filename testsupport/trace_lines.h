#pragma once

// What the family decoders' tables add to the shared line helpers of
// log_capture.h: single lines and the deliveries of the observer lists.

#include "testsupport/log_capture.h"

#include <string>

namespace krvtest {

using LogLines = CapturedLines;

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
    return scopeLines(logger, list + "stable_fire",
                      scopeLines(logger, list + "fire", callback + scopeLines(logger, list + "cleanup") + after));
}

} // namespace krvtest
