#include "devicecore/logwriter/log_writer.h"

#include "devicecore/logwriter/log_state.h"
#include "devicecore/runtime/program_paths.h"
#include "devicecore/runtime/text_convert.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/control_escape.h"

#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <vector>
#include <cstdarg>
#include <cstdio>
#include <filesystem>

namespace krv::logging {

LogState& logState()
{
    static LogState state;
    return state;
}

namespace {

struct ScrubTexts {
    std::string userId;
    std::string computerName;
    std::wstring wideUserId;
    std::wstring wideComputerName;
};

ScrubTexts makeScrubTexts(std::string userId, std::string computerName)
{
    ScrubTexts texts;
    texts.wideUserId = krv::utf8ToWide(userId);
    texts.wideComputerName = krv::utf8ToWide(computerName);
    texts.userId = std::move(userId);
    texts.computerName = std::move(computerName);
    return texts;
}

std::string loadUserId()
{
    // Logging is not configured yet, so a failure's error record is dropped.
    std::wstring id;
    korvane::utility::SystemInfo::getCurrentUserId(id);
    return krv::wideToUtf8(id);
}

// Filled while the library loads, before any export can run.
const ScrubTexts gLoaded = makeScrubTexts(loadUserId(), platform::sysinfo::computerName().value_or(std::string()));
ScrubTexts gScrub = gLoaded; // guarded by LogState::namesLock

// Every occurrence of the needle, left to right and without overlap, is
// replaced. The comparison is exact: the user id is held in lower case and
// the computer name as the system reports it, and only those spellings go.
template <typename String>
void replaceAll(String& text, const String& needle, const String& replacement)
{
    if (needle.empty())
        return;
    for (auto pos = text.find(needle); pos != String::npos; pos = text.find(needle, pos + replacement.size()))
        text.replace(pos, needle.size(), replacement);
}

const char* orEmpty(const char* text) { return text ? text : ""; }

// The loggers that records go to, looked up once per change of the names:
// looking a logger up by name takes the hierarchy's lock, too much for a
// record that its level turns away. Snapshots are never freed (a record may
// still read an older one); there is one per change of the names.
struct Loggers {
    uint32_t version = 0;
    log4cplus::Logger main;
    std::map<std::string, log4cplus::Logger, std::less<>> components;
};

std::atomic<const Loggers*> gLoggers{nullptr};
std::mutex gLoggersLock;
std::vector<std::unique_ptr<const Loggers>>& loggersKept()
{
    static auto* kept = new std::vector<std::unique_ptr<const Loggers>>();
    return *kept;
}

const Loggers& currentLoggers(LogState& state)
{
    const uint32_t version = state.namesVersion.load(std::memory_order_acquire);
    const Loggers* loggers = gLoggers.load(std::memory_order_acquire);
    if (loggers && loggers->version == version)
        return *loggers;

    std::lock_guard<std::mutex> lock(gLoggersLock);
    auto fresh = std::make_unique<Loggers>();
    {
        std::shared_lock<std::shared_mutex> names(state.namesLock);
        fresh->version = state.namesVersion.load(std::memory_order_acquire);
        fresh->main = log4cplus::Logger::getInstance(state.mainLoggerName);
        for (const std::string& name : state.componentLoggerNames)
            fresh->components.emplace(name, log4cplus::Logger::getInstance(name));
    }
    loggers = fresh.get();
    loggersKept().push_back(std::move(fresh));
    gLoggers.store(loggers, std::memory_order_release);
    return *loggers;
}

// Whether a record of that level for that logger would be written anywhere.
bool recordWanted(log4cplus::LogLevel level, const char* logger)
{
    LogState& state = logState();
    if (state.notConfigured.load(std::memory_order_acquire) != 0)
        return false;
    const Loggers& loggers = currentLoggers(state);
    if (loggers.main.isEnabledFor(level))
        return true;
    const auto component = loggers.components.find(std::string_view(orEmpty(logger)));
    return component != loggers.components.end() && component->second.isEnabledFor(level);
}

void writeRecord(log4cplus::LogLevel level, const char* message, const char* function, const char* logger)
{
    LogState& state = logState();
    if (state.notConfigured.load(std::memory_order_acquire) != 0)
        return;
    std::shared_lock<std::shared_mutex> writing(state.recordsLock);
    if (state.notConfigured.load(std::memory_order_acquire) != 0)
        return;
    if (auto pause = state.recordPauseForTests.load())
        pause();

    // The level is checked before any text is built or scrubbed.
    const Loggers& loggers = currentLoggers(state);
    const bool toMain = loggers.main.isEnabledFor(level);
    const auto component = loggers.components.find(std::string_view(orEmpty(logger)));
    const bool toComponent = component != loggers.components.end() && component->second.isEnabledFor(level);
    if (!toMain && !toComponent)
        return;

    std::string text = orEmpty(function);
    text += " - ";
    text += orEmpty(message);
    // Messages carry outside text (entry names, device strings, arguments):
    // escaped, so that one record stays one line of the log.
    text = platform::text::escapeControls(scrub(std::move(text)));
    if (toMain)
        loggers.main.forcedLog(level, text, __FILE__, __LINE__, "writeRecord");
    if (toComponent)
        component->second.forcedLog(level, text, __FILE__, __LINE__, "writeRecord");
}

// A name from log.config becomes a file under the log folder: separators of
// either kind split it, and absolute roots, "." and ".." are dropped so that
// the value cannot point outside the folder.
std::filesystem::path logFileName(const char* name)
{
    std::filesystem::path relative;
    std::string part;
    auto flush = [&] {
        if (!part.empty() && part != "." && part != "..")
            relative /= part;
        part.clear();
    };
    for (const char* c = orEmpty(name); *c; ++c) {
        if (*c == '/' || *c == '\\')
            flush();
        else
            part += *c;
    }
    flush();
    return relative.string() + ".log";
}

} // namespace

std::string scrubUserId()
{
    std::shared_lock<std::shared_mutex> lock(logState().namesLock);
    return gScrub.userId;
}

std::string scrubComputerName()
{
    std::shared_lock<std::shared_mutex> lock(logState().namesLock);
    return gScrub.computerName;
}

std::string scrub(std::string text)
{
    std::shared_lock<std::shared_mutex> lock(logState().namesLock);
    replaceAll(text, gScrub.userId, std::string("<username>"));
    replaceAll(text, gScrub.computerName, std::string("<hostname>"));
    return text;
}

std::wstring scrub(std::wstring text)
{
    std::shared_lock<std::shared_mutex> lock(logState().namesLock);
    replaceAll(text, gScrub.wideUserId, std::wstring(L"<username>"));
    replaceAll(text, gScrub.wideComputerName, std::wstring(L"<hostname>"));
    return text;
}

void overrideScrubTextsForTests(std::optional<std::string> userId, std::optional<std::string> computerName)
{
    std::unique_lock<std::shared_mutex> lock(logState().namesLock);
    gScrub = makeScrubTexts(userId.value_or(gLoaded.userId), computerName.value_or(gLoaded.computerName));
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
    return krv::utf8ToWide(std::string(krv::logging::orEmpty(function)) + " - " + krv::logging::orEmpty(message));
}

std::wstring LogWriter_scrubMessage(const std::wstring& text) { return krv::logging::scrub(text); }

log4cplus::Logger LogWriter_getLogger(const char* name)
{
    if (name)
        return log4cplus::Logger::getInstance(name);
    auto& state = krv::logging::logState();
    std::shared_lock<std::shared_mutex> lock(state.namesLock);
    return log4cplus::Logger::getInstance(state.mainLoggerName);
}

std::wstring LogWriter_makeLogFilePath(const char* logDir, const char* name)
{
    const std::filesystem::path file = krv::logging::logFileName(name);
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
    static constexpr log4cplus::LogLevel kLevels[] = {log4cplus::FATAL_LOG_LEVEL, log4cplus::ERROR_LOG_LEVEL,
                                                      log4cplus::WARN_LOG_LEVEL,  log4cplus::INFO_LOG_LEVEL,
                                                      log4cplus::DEBUG_LOG_LEVEL, log4cplus::TRACE_LOG_LEVEL,
                                                      log4cplus::TRACE_LOG_LEVEL};
    if (level < 1 || level > 7 || !krv::logging::recordWanted(kLevels[level - 1], logger))
        return;
    char buffer[1024];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // A longer text is cut between two characters, not in one: where a
    // character ends is known only from the whole text.
    if (length >= static_cast<int>(sizeof buffer)) {
        std::string whole(static_cast<size_t>(length), '\0');
        std::vsnprintf(whole.data(), whole.size() + 1, format, again);
        buffer[platform::text::cutAtCharacter(whole, sizeof buffer - 1).size()] = '\0';
    }
    va_end(again);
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
    LogWriter_trace(unwinding ? "exit on exception" : "exit ", function_, logger_);
}
