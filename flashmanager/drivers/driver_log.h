#pragma once

// How drivers log, through the module log callback: trace lines at 6
// ("entry", "exit ", "exit on exception"), information at 5, errors at 2,
// each under the qualified name "Class::operation" and the logger "<>".

#include <optional>
#include <sstream>
#include <string>

#include "flashmanager/manager/module_log.h"

namespace flashmanager::drivers {

inline constexpr const char* kDriverLogger = "<>";
inline constexpr int kDriverLogError = 2;

// Entry and exit trace of one driver operation.
class DriverTrace : public TraceScope {
public:
    explicit DriverTrace(const char* function) : TraceScope(function, kDriverLogger) {}
};

void logDriverInfo(const std::string& text, const char* function);
void logDriverInfo(const std::ostringstream& text, const char* function);
void LogErrorStream(const std::ostringstream& text, const char* function);

// What a device told, back from the restart an update asked for.
struct VersionReadBack {
    std::optional<std::string> named; // the version it named, in its own form; none: it named none
    bool departed = false;            // it was not there to answer (it left, or is not back)
    bool pending = false;             // it named none yet, but names it later (a report to come)
    // Whether what it named is the archive's version; none: the device cannot
    // name the archive's version in any form it is compared in (a channel
    // without the digits a-f, a form unrelated to the archive's text).
    std::optional<bool> archives;
    // Why the version cannot be confirmed, where the caller knows better
    // than "it named none" (empty: the common reasons below).
    std::string unconfirmed;
};

// Only a version the device names decides against an update: a restart it
// missed (a replug in its place) leaves the old content and names it. What
// it cannot name is no answer: a device back within the driver's wait that
// names nothing, or names it in a form no rule relates to the archive's,
// keeps the update's own outcome with the line "The version after the
// restart could not be confirmed: <why>." A device not back within that
// wait showed nothing and fails. Logs what it named ("Device version after
// the restart: ...", escaped) or why nothing; false only for another
// version named, or a device gone.
bool deviceRunsArchiveVersion(const VersionReadBack& read, const char* function);

} // namespace flashmanager::drivers
