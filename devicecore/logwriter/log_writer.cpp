#include "devicecore/logwriter/log_writer.h"

#include "devicecore/logwriter/log_state.h"
#include "devicecore/runtime/text_convert.h"
#include "platform/sysinfo/sysinfo.h"

#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

#include <cstdarg>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <mutex>

namespace krv::logging {

LogState& logState()
{
    static LogState state;
    return state;
}

namespace {

std::string loadUserId()
{
    auto name = platform::sysinfo::userName();
    if (!name)
        return {};
    std::wstring wide = krv::utf8ToWide(*name);
    for (auto& c : wide)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return krv::wideToUtf8(wide);
}

// Filled while the library loads, before any export can run.
const std::string gUserId = loadUserId();
const std::string gComputerName = platform::sysinfo::computerName().value_or(std::string());

void replaceAll(std::string& text, const std::string& needle, const char* replacement)
{
    if (needle.empty())
        return;
    const std::string with(replacement);
    std::string::size_type pos = 0;
    while ((pos = text.find(needle, pos)) != std::string::npos) {
        text.replace(pos, needle.size(), with);
        pos += with.size();
    }
}

void writeRecord(log4cplus::LogLevel level, const char* message, const char* function, const char* logger)
{
    LogState& state = logState();
    if (state.notConfigured.load(std::memory_order_acquire) != 0)
        return;

    std::string text = function;
    text += " - ";
    text += message;
    text = scrub(std::move(text));

    std::string mainName;
    bool component = false;
    {
        std::shared_lock<std::shared_mutex> lock(state.namesLock);
        mainName = state.mainLoggerName;
        component = state.componentLoggerNames.count(logger) != 0;
    }
    log4cplus::Logger main = log4cplus::Logger::getInstance(mainName);
    if (main.isEnabledFor(level))
        main.forcedLog(level, text, __FILE__, __LINE__, "writeRecord");
    if (component) {
        log4cplus::Logger other = log4cplus::Logger::getInstance(logger);
        if (other.isEnabledFor(level))
            other.forcedLog(level, text, __FILE__, __LINE__, "writeRecord");
    }
}

} // namespace

const std::string& scrubUserId() { return gUserId; }
const std::string& scrubComputerName() { return gComputerName; }

std::string scrub(std::string text)
{
    replaceAll(text, gUserId, "<username>");
    replaceAll(text, gComputerName, "<hostname>");
    return text;
}

} // namespace krv::logging

using krv::logging::writeRecord;

void LogWriter_trace(const char* m, const char* f, const char* l) { writeRecord(log4cplus::TRACE_LOG_LEVEL, m, f, l); }
void LogWriter_debug(const char* m, const char* f, const char* l) { writeRecord(log4cplus::DEBUG_LOG_LEVEL, m, f, l); }
void LogWriter_info(const char* m, const char* f, const char* l) { writeRecord(log4cplus::INFO_LOG_LEVEL, m, f, l); }
void LogWriter_warn(const char* m, const char* f, const char* l) { writeRecord(log4cplus::WARN_LOG_LEVEL, m, f, l); }
void LogWriter_error(const char* m, const char* f, const char* l) { writeRecord(log4cplus::ERROR_LOG_LEVEL, m, f, l); }
void LogWriter_fatal(const char* m, const char* f, const char* l) { writeRecord(log4cplus::FATAL_LOG_LEVEL, m, f, l); }

extern "C" void LogWriter_proxy(int level, const char* message, const char* function, const char* logger)
{
    switch (level) {
    case 1: LogWriter_fatal(message, function, logger); break;
    case 2: LogWriter_error(message, function, logger); break;
    case 3: LogWriter_warn(message, function, logger); break;
    case 4: LogWriter_info(message, function, logger); break;
    case 5: LogWriter_debug(message, function, logger); break;
    case 6:
    case 7: LogWriter_trace(message, function, logger); break;
    default: break;
    }
}

std::wstring LogWriter_formatMessage(const char* message, const char* function)
{
    return krv::utf8ToWide(std::string(function) + " - " + message);
}

std::wstring LogWriter_scrubMessage(const std::wstring& text)
{
    return krv::utf8ToWide(krv::logging::scrub(krv::wideToUtf8(text)));
}

std::wstring LogWriter_makeLogFilePath(const char* logDir, const char* name)
{
    std::filesystem::path file = std::filesystem::path(std::string(name) + ".log");
    if (!logDir || !*logDir)
        return krv::utf8ToWide(file.string());
    return krv::utf8ToWide((std::filesystem::path(logDir) / file).string());
}

void LogWriter_debugStream(const std::ostringstream& stream, const char* function, const char* logger)
{
    LogWriter_debug(stream.str().c_str(), function, logger);
}

void LogWriter_infoStream(const std::ostream& stream, const char* function, const char* logger)
{
    if (auto* s = dynamic_cast<const std::ostringstream*>(&stream))
        LogWriter_info(s->str().c_str(), function, logger);
}

void LogWriter_warnStream(const std::ostream& stream, const char* function, const char* logger)
{
    if (auto* s = dynamic_cast<const std::ostringstream*>(&stream))
        LogWriter_warn(s->str().c_str(), function, logger);
}

void LogWriter_printf(int level, const char* function, const char* logger, const char* format, ...)
{
    if (krv::logging::logState().notConfigured.load(std::memory_order_acquire) != 0)
        return;
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    LogWriter_proxy(level, buffer, function, logger);
}

LogWriterScope::LogWriterScope(const char* function, const char* logger)
    : function_(function), logger_(logger), uncaught_(std::uncaught_exceptions())
{
    LogWriter_trace("entry", function_, logger_);
}

LogWriterScope::~LogWriterScope()
{
    const bool unwinding = std::uncaught_exceptions() > uncaught_;
    char message[512];
    std::snprintf(message, sizeof message, "exit %s", unwinding ? "on exception" : "");
    LogWriter_trace(message, function_, logger_);
}
