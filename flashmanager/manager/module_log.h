#pragma once

// The update-manager library writes no log of its own: every message of the
// manager, its client layer, host utilities and drivers goes through one
// process-wide function pointer that the caller hands to FlashManager_create.

#include <sstream>
#include <string>

#include "krvdevicecore/logging.h"

namespace flashmanager {

// Levels of the log-writer proxy's scale used by this library.
enum ModuleLogLevel : int { kLogError = 2, kLogInfo = 4, kLogDebug = 5, kLogTrace = 6 };

// Logger names: the manager and its drivers' frame, and the client layer.
inline constexpr const char* kManagerLogger = "FlashManager";
inline constexpr const char* kClientLogger = "<>";

// Installs the callback for every manager of the process. A null argument
// leaves the current one; nothing ever resets it.
void setModuleLogCallback(LogWriterProxy callback);

// One message through the callback (a function that does nothing until set).
void moduleLog(int level, const char* message, const char* function, const char* logger);

// The text collected in the stream, as one message at level 5.
void LogInfoStream(const std::ostringstream& text, const char* function, const char* logger);

// Entry and exit trace of an operation: "entry" on construction, "exit " on
// every way out, "exit on exception" when an exception is leaving it.
class TraceScope {
public:
    TraceScope(const char* function, const char* logger);
    ~TraceScope();
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

private:
    const char* function_;
    const char* logger_;
    int exceptions_;
};

} // namespace flashmanager
