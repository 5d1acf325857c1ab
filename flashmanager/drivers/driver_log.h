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
    std::optional<std::string> named; // the version it named; none: no answer
    bool departed = false;            // it left before it answered
    bool archives = false;            // it is the archive's, by the driver's comparison
};

// Only the device's own word shows an update done: a restart it missed (and
// a replug in its place) leaves the old content, and a device that named
// nothing, or left, showed nothing. Logs what it named ("Device version after
// the restart: ...", escaped) or why nothing; true only for the archive's.
bool deviceRunsArchiveVersion(const VersionReadBack& read, const char* function);

} // namespace flashmanager::drivers
