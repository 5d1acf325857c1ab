#pragma once

// How drivers log, through the module log callback: trace lines at 6
// ("entry", "exit ", "exit on exception"), information at 5, errors at 2,
// each under the qualified name "Class::operation" and the logger "<>".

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

} // namespace flashmanager::drivers
