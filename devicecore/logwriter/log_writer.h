#pragma once

// The record writer behind every log line of the library: formats
// "function - message", scrubs the user and host names, and writes to the main
// logger and, when the caller's logger name came from log.config, to that
// component logger too.

#include <exception>
#include <sstream>
#include <string>

namespace log4cplus {
class Logger;
}

void LogWriter_trace(const char* message, const char* function, const char* logger);
void LogWriter_debug(const char* message, const char* function, const char* logger);
void LogWriter_info(const char* message, const char* function, const char* logger);
void LogWriter_warn(const char* message, const char* function, const char* logger);
void LogWriter_error(const char* message, const char* function, const char* logger);
void LogWriter_fatal(const char* message, const char* function, const char* logger);

extern "C" void LogWriter_proxy(int level, const char* message, const char* function, const char* logger);

std::wstring LogWriter_formatMessage(const char* message, const char* function);
std::wstring LogWriter_scrubMessage(const std::wstring& text);
// The log folder joined with name + ".log"; the name stays inside the folder
// (separators of either kind split it, roots, "." and ".." are dropped).
std::wstring LogWriter_makeLogFilePath(const char* logDir, const char* name);
// The logger of that name; null gives the main logger.
log4cplus::Logger LogWriter_getLogger(const char* name);

void LogWriter_debugStream(const std::ostringstream& stream, const char* function, const char* logger);
void LogWriter_infoStream(const std::ostream& stream, const char* function, const char* logger);
void LogWriter_warnStream(const std::ostream& stream, const char* function, const char* logger);

// printf-style convenience used across the library; the text is cut at 1023
// bytes like the fixed buffers the messages were designed for (less where
// that would end inside a UTF-8 character).
void LogWriter_printf(int level, const char* function, const char* logger, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Writes "entry" when constructed and "exit " or "exit on exception" when left.
class LogWriterScope {
public:
    LogWriterScope(const char* function, const char* logger);
    ~LogWriterScope();
    LogWriterScope(const LogWriterScope&) = delete;
    LogWriterScope& operator=(const LogWriterScope&) = delete;

private:
    const char* function_;
    const char* logger_;
    int uncaught_;
};

#define KRV_LOG_CONCAT_(a, b) a##b
#define KRV_LOG_CONCAT(a, b) KRV_LOG_CONCAT_(a, b)
#define KRV_TRACE_SCOPE(function, logger) ::LogWriterScope KRV_LOG_CONCAT(krvTraceScope_, __LINE__)(function, logger)

// Logger names used across the library.
inline constexpr const char* kLoggerDeviceManager = "DeviceManager";
inline constexpr const char* kLoggerPlain = "<>";
