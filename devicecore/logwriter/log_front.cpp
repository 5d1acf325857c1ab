// The seven logging exports: reference-counted start and stop, log.config
// handling with a console fallback, and the level setters.

#include "krvdevicecore/logging.h"

#include "devicecore/logwriter/log_config.h"
#include "devicecore/logwriter/log_state.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/logwriter/run_start_appender.h"
#include "devicecore/runtime/constants.h"
#include "devicecore/runtime/program_paths.h"
#include "devicecore/runtime/text_convert.h"
#include "platform/sysinfo/sysinfo.h"

#include <log4cplus/configurator.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace fs = std::filesystem;
using krv::logging::LogState;
using krv::logging::logState;

namespace {

// Positions that SetLogLevel chooses from.
constexpr std::array<log4cplus::LogLevel, 8> kLevelTable = {
    log4cplus::OFF_LOG_LEVEL,   log4cplus::FATAL_LOG_LEVEL, log4cplus::ERROR_LOG_LEVEL, log4cplus::WARN_LOG_LEVEL,
    log4cplus::INFO_LOG_LEVEL,  log4cplus::DEBUG_LOG_LEVEL, log4cplus::TRACE_LOG_LEVEL, log4cplus::ALL_LOG_LEVEL,
};
// One past the last index of kLevelTable (0 to 7); it means "leave the level as it is".
constexpr int kNoLevel = 8;

// Maps the public numbers to table positions: 2 gives 3, which is WARN. FATAL, ERROR and ALL
// (positions 1, 2 and 7) cannot be reached from here.
int levelPosition(int level)
{
    switch (level) {
    case 1: return 0;
    case 2: return 3;
    case 3: return 4;
    case 4: return 5;
    case 5: return 6;
    default: return kNoLevel;
    }
}

bool isSet(const char* text) { return text && *text; }

bool logFolderUsable(const std::string& folder)
{
    if (folder.empty())
        return false;
    // The error-code overloads keep file system errors from throwing; the caller runs this outside
    // its try block.
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return true;
    fs::create_directories(folder, ec);
    return !ec && fs::is_directory(folder, ec);
}

// Korvane/Logs in the local application data, made by descriptor without
// following a link; for a process running as root only inside folders no one
// else can change. log4cplus opens its files by name: it gets one that leads
// to the folder checked here, never the path text it was found by.
std::string defaultLogFolder()
{
    const platform::safefs::Fd folder = platform::sysinfo::openLocalAppDataSubfolder("Korvane/Logs");
    return platform::safefs::keepForNames(folder.get());
}

// An empty result means there is no file to read, and LogWriter_configure then takes the console.
// Otherwise the path looks like <common>/Korvane/Calder/Config/log.config; whether that file
// exists is checked later.
std::string defaultConfigFile()
{
    std::wstring common;
    if (GetCommonAppDataFolder(common) != 0)
        return {};
    std::error_code ec;
    const fs::path base(krv::wideToUtf8(common));
    if (!fs::is_directory(base, ec))
        return {};
    const char* product = IsSdkEnvironment() ? "Calder SDK" : "Calder";
    return (base / "Korvane" / product / "Config" / "log.config").string();
}

void applyPropertiesFile(const std::string& configFile, const std::string& logDir, const char* appName)
{
    // Must come before configure(), which looks appender classes up by name.
    krv::logging::registerRunStartAppender();
    if (appName)
        krv::logging::setLogProgramName(appName);
    log4cplus::helpers::Properties properties(configFile);
    krv::logging::ConfinedConfigurator configurator(properties, log4cplus::Logger::getDefaultHierarchy(), logDir,
                                                    appName);
    LogState& state = logState();
    {
        // Names are added to those of earlier configurations, not swapped for them. The version
        // goes up under the same lock, so a reader holding it sees names and version that belong
        // together.
        std::unique_lock<std::shared_mutex> lock(state.namesLock);
        state.componentLoggerNames.insert(configurator.componentNames().begin(), configurator.componentNames().end());
        ++state.namesVersion;
    }
    configurator.configure();
}

int LogWriter_configure(const std::string& configFile, const std::string& logDir, const char* appName,
                        const char* loggerName)
{
    LogState& state = logState();
    if (state.notConfigured.load() == 0)
        return -1;
    log4cplus::initialize();

    std::error_code ec;
    // Worked out before the condition, so the folder is made even when there is no config file.
    const bool folderUsable = logFolderUsable(logDir);
    if (!configFile.empty() && fs::is_regular_file(configFile, ec) && folderUsable) {
        try {
            applyPropertiesFile(configFile, logDir, appName);
        } catch (const std::exception&) {
            // log4cplus reports and skips what it cannot read in a file, and an
            // appender that cannot open its file throws nothing; a failure of
            // the library itself must still not take the host down.
            log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
            // The reset comes first, so appenders attached before the failure do not stay beside
            // the console.
            log4cplus::BasicConfigurator(log4cplus::Logger::getDefaultHierarchy(), false).configure();
        }
    } else {
        // `false` selects standard output instead of standard error.
        log4cplus::BasicConfigurator(log4cplus::Logger::getDefaultHierarchy(), false).configure();
    }

    // Null keeps the current name, while an empty string replaces it.
    if (loggerName) {
        std::unique_lock<std::shared_mutex> lock(state.namesLock);
        state.mainLoggerName = loggerName;
        ++state.namesVersion;
    }
    // Last, so that a writer checking this flag finds the appenders and the name in place.
    state.notConfigured.exchange(0);
    return 0;
}

} // namespace

extern "C" {

KRV_API int InitNexoRuntime()
{
    InitLogger(nullptr, nullptr, nullptr, nullptr);
    return 0;
}

KRV_API void InitLogger(const char* configFile, const char* logDir, const char* appName, const char* loggerName)
{
    LogState& state = logState();
    // In this file frontLock is taken before namesLock or recordsLock; the reverse order could
    // deadlock.
    std::lock_guard<std::mutex> front(state.frontLock);
    // Counted before the configured check, so each call needs its own StopLogger even when its
    // arguments are ignored.
    ++state.referenceCount;
    if (state.notConfigured.load() == 0)
        return;

    const std::string folder = isSet(logDir) ? std::string(logDir) : defaultLogFolder();
    const std::string config = isSet(configFile) ? std::string(configFile) : defaultConfigFile();
    const char* app = isSet(appName) ? appName : (IsSdkEnvironment() ? "CalderSDK" : "Calder");
    LogWriter_configure(config, folder, app, loggerName);
}

KRV_API void StopLogger()
{
    LogState& state = logState();
    std::lock_guard<std::mutex> front(state.frontLock);
    // An extra stop is dropped, so the count cannot pass below zero and the next InitLogger starts
    // from one.
    if (state.referenceCount == 0)
        return;
    // Compares the count before lowering it: 1 shuts down, 2 becomes 1 and ends at the message
    // below.
    if (state.referenceCount-- == 1) {
        // Waits for records being written under this lock. The flag changes while it is held,
        // before the appenders go.
        std::unique_lock<std::shared_mutex> records(state.recordsLock);
        state.notConfigured.exchange(1);
        log4cplus::Logger::getDefaultHierarchy().shutdown();
        log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
        return;
    }
    // frontLock is still held here, so nothing LogWriter_info calls may take it.
    LogWriter_info("StopLogger called but Logger is still running (refcount is not zero).", "", kLoggerDeviceManager);
}

// Both names share one address and lower the same count; the alias needs StopLogger defined in
// this translation unit.
KRV_API void ShutDownNexoRuntime() __attribute__((alias("StopLogger")));

KRV_API int SetLogLevel(int level)
{
    if (level == 0)
        return -1;
    const int position = levelPosition(level);
    LogState& state = logState();
    std::lock_guard<std::mutex> front(state.frontLock);
    // Reported as success although nothing changes: a level set before InitLogger is not
    // remembered.
    if (state.notConfigured.load() != 0)
        return 0;
    std::string mainName;
    {
        std::shared_lock<std::shared_mutex> lock(state.namesLock);
        mainName = state.mainLoggerName;
    }
    log4cplus::Logger logger = log4cplus::Logger::getInstance(mainName);
    if (position < kNoLevel)
        logger.setLogLevel(kLevelTable[static_cast<size_t>(position)]);
    // Written as it is: not scrubbed and not sent to component loggers.
    if (position != 0 && logger.isEnabledFor(log4cplus::INFO_LOG_LEVEL)) {
        // The number written is the table position, not the argument: level 3 gives "4". An
        // unknown level such as 7 changes nothing but still writes "8".
        logger.forcedLog(log4cplus::INFO_LOG_LEVEL,
                         "LogWriter_setLogLevel - Log level set to: " + std::to_string(position));
    }
    return 0;
}

KRV_API int SetLogLevelByName(const char* name)
{
    if (!name)
        return -1;
    const auto level = krv::constants::levelByName(name);
    // An unknown name gives no level and so -1, with the logger untouched.
    return level ? SetLogLevel(*level) : -1;
}

KRV_API LogWriterProxy getLogWriterProxy() { return &LogWriter_proxy; }

} // extern "C"
