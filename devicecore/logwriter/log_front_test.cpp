// The logging exports: reference counting, level setting, log.config handling
// and the console fallback.

#include "krvdevicecore/logging.h"

#include "devicecore/logwriter/log_state.h"
#include "devicecore/logwriter/log_writer.h"
#include "platform/sysinfo/sysinfo.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <log4cplus/logger.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using krv::logging::logState;
using krvtest::readFile;
using krvtest::writeFile;

namespace {

bool configured() { return logState().notConfigured.load() == 0; }

// Takes the lock that the exports hold while they change the count.
uint32_t referenceCount()
{
    std::lock_guard<std::mutex> lock(logState().frontLock);
    return logState().referenceCount;
}

std::string mainLoggerName()
{
    std::shared_lock<std::shared_mutex> lock(logState().namesLock);
    return logState().mainLoggerName;
}

bool isComponentLogger(const std::string& name)
{
    std::shared_lock<std::shared_mutex> lock(logState().namesLock);
    return logState().componentLoggerNames.count(name) != 0;
}

// The level set on the logger itself, not one inherited from a parent.
log4cplus::LogLevel mainLevel() { return log4cplus::Logger::getInstance(mainLoggerName()).getLogLevel(); }

// One pattern for every appender: the record text alone.
std::string fileAppender(const std::string& appender, const std::string& file)
{
    // The text ends in a line break, so several appenders can be joined by "+". fileAppender("DM",
    // "DeviceManager") sets log4cplus.appender.DM.File=DeviceManager, which the library turns into
    // DeviceManager.log inside the log folder.
    const std::string prefix = "log4cplus.appender." + appender;
    return prefix + "=log4cplus::FileAppender\n" + prefix + ".File=" + file + "\n" + prefix + ".CreateDirs=true\n" +
           prefix + ".layout=log4cplus::PatternLayout\n" + prefix + ".layout.ConversionPattern=%m%n\n";
}

// Gives each test logging that is not yet started and its own application data folders below a
// temporary directory, so no test reads or writes the user's real ones. The environment variable
// that selects the SDK names is removed before and after each test.
class LogFrontTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        krvtest::resetLogging();
        ::unsetenv("KRVNEXO_SDK");
        platform::sysinfo::overrideFoldersForTests((tmp_ / "local").string(), (tmp_ / "common").string());
        fs::create_directories(tmp_ / "local");
        fs::create_directories(tmp_ / "common");
    }
    void TearDown() override
    {
        // Logging is put back while the temporary folder still exists: tmp_ is destroyed with the
        // fixture, after TearDown has run.
        krvtest::resetLogging();
        ::unsetenv("KRVNEXO_SDK");
        // Empty overrides bring back the real folders. The setting outlives the fixture, so it
        // would otherwise point later tests at a deleted directory.
        platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
    }

    // A folder argument that keeps log.config away: logging falls back to the console.
    static constexpr const char* kNoConfig = "/dev/null/log.config";

    krvtest::TempDir tmp_;
};

TEST_F(LogFrontTest, SecondInitLoggerOnlyCountsAndStopLoggerShutsDownAtZero)
{
    const fs::path firstLogs = tmp_ / "first";
    const fs::path secondLogs = tmp_ / "second";
    // The folder is made although the config file cannot exist, which is why firstLogs is expected
    // on disk below. For the second call neither a folder nor a new logger name may appear.
    InitLogger(kNoConfig, firstLogs.c_str(), "First", "FirstLogger");
    InitLogger(kNoConfig, secondLogs.c_str(), "Second", "SecondLogger");
    EXPECT_EQ(referenceCount(), 2u);
    EXPECT_EQ(mainLoggerName(), "FirstLogger");
    EXPECT_TRUE(fs::is_directory(firstLogs));
    EXPECT_FALSE(fs::exists(secondLogs)) << "the second call's arguments are ignored";

    krvtest::LogCapture cap(false);
    {
        // The line goes under "DeviceManager" with an empty function name.
        krvtest::ComponentLoggers loggers({"DeviceManager"});
        // Lowers the count from 2 to 1, so logging goes on and the reminder is written. The
        // component logger exists just for this block, to receive its copy.
        StopLogger();
        EXPECT_EQ(cap.componentLines(),
                  (std::vector<krvtest::CapturedRecord>{
                      {log4cplus::INFO_LOG_LEVEL, "DeviceManager",
                       " - StopLogger called but Logger is still running (refcount is not zero)."}}));
    }
    EXPECT_TRUE(configured());
    const auto records = cap.records();
    // The single call is delivered twice, once to each logger. The copy for the main logger
    // carries the same text.
    ASSERT_EQ(records.size(), 2u); // the main logger's and the component logger's
    EXPECT_EQ(records[0].text, " - StopLogger called but Logger is still running (refcount is not zero).");
    EXPECT_EQ(records[0].level, log4cplus::INFO_LOG_LEVEL);

    // Takes the count from 1 to 0 and really stops logging. That the alias can finish what
    // StopLogger began shows that the two share one count.
    ShutDownNexoRuntime(); // the same function under its other name
    EXPECT_FALSE(configured());
    EXPECT_EQ(referenceCount(), 0u);
    // Dropped because logging is no longer configured; the call itself must still be harmless
    // after shutdown.
    LogWriter_info("after shutdown", "f", kLoggerDeviceManager);
    EXPECT_FALSE(cap.contains("after shutdown"));
}

// A device-layer thread that got past the configured check when logging
// stops: its record is written before the appenders go (or dropped), never
// into a hierarchy without appenders, where log4cplus complains on standard
// error. The thread is held inside the writer through the test seam; logging
// is stopped meanwhile (StopLogger waits for it, so the test lets the thread
// go after a short while either way).
TEST_F(LogFrontTest, ARecordInFlightWhenLoggingStopsLeavesStandardErrorAlone)
{
    // Static, so that the hook below can use the flags without capturing anything.
    static std::atomic<bool> inside{false};
    static std::atomic<bool> go{false};
    // Statics keep their values when the test is repeated in one process, so both flags are set
    // back by hand.
    inside = false;
    go = false;
    InitLogger(kNoConfig, (tmp_ / "logs").c_str(), "App", "StrayLogger");
    // Runs on the writing thread. It reports that the record is under way and then holds it there,
    // for 2000 waits of a millisecond at most, so that a failing test ends instead of hanging.
    logState().recordPauseForTests = [] {
        inside = true;
        for (int k = 0; k < 2000 && !go; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const fs::path errors = tmp_ / "stderr.txt";
    std::cerr.flush();
    // Standard error is redirected at the descriptor, which catches output from log4cplus however
    // it is written. The copy in `saved` brings the real one back at the end.
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, STDERR_FILENO);
    ::close(file);

    std::thread device([] { LogWriter_error("a late record", "deviceThread", kLoggerDeviceManager); });
    // From here on the record is known to be inside the writer, which is the moment the test wants
    // to stop logging at.
    while (!inside)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The device thread is already in the hook and stays there; removing it now keeps other
    // records from being held as well.
    logState().recordPauseForTests = nullptr;
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        StopLogger();
        stopped = true;
    });
    // Two outcomes are possible. If StopLogger waits for the record, `stopped` stays false and the
    // loop runs out after about 300 ms. If it did not wait, the loop would end early and the
    // record would go on without appenders, which the check of standard error would show.
    for (int k = 0; k < 300 && !stopped; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The device thread must be let go before either join, since StopLogger may be waiting for it.
    go = true;
    device.join();
    stopper.join();

    // Whatever std::cerr still buffers has to reach the file before the descriptor is switched
    // back, or the comparison would miss it.
    std::cerr.flush();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_FALSE(configured());
    EXPECT_EQ(readFile(errors), "");
}

TEST_F(LogFrontTest, StopLoggerBeforeInitLoggerIsHarmless)
{
    StopLogger();
    StopLogger();
    // Two stops too many leave the count at 0. Had they been counted, the single InitLogger below
    // would not bring it to 1.
    EXPECT_EQ(referenceCount(), 0u);
    EXPECT_FALSE(configured());

    InitLogger(kNoConfig, nullptr, nullptr, nullptr);
    EXPECT_EQ(referenceCount(), 1u);
    StopLogger();
    EXPECT_FALSE(configured()) << "an early StopLogger must not leave a debt";
}

TEST_F(LogFrontTest, LaterInitLoggerConfiguresAgainAndKeepsTheLastLoggerName)
{
    InitLogger(kNoConfig, nullptr, nullptr, nullptr);
    EXPECT_EQ(mainLoggerName(), "Calder") << "a null name keeps the current one";
    StopLogger();

    // Null and empty differ here: null keeps the name in use, an empty string becomes the new
    // name.
    InitLogger(kNoConfig, nullptr, nullptr, "");
    EXPECT_EQ(mainLoggerName(), "") << "an empty name is taken as it is";
    krvtest::LogCapture cap(false);
    LogWriter_info("to the empty-named logger", "f", kLoggerDeviceManager);
    EXPECT_TRUE(cap.contains("f - to the empty-named logger"));
    StopLogger();

    // Stopping does not reset the main logger's name, so the empty one from the previous start is
    // still in force when null is passed again.
    InitLogger(kNoConfig, nullptr, nullptr, nullptr);
    EXPECT_TRUE(configured());
    EXPECT_EQ(mainLoggerName(), "");
}

// One call of SetLogLevel with its return value and its two visible effects, the new level and the
// written line.
struct LevelCase {
    int level;
    int result;
    std::optional<log4cplus::LogLevel> newLevel; // empty: unchanged
    const char* line;                            // null: no record
};

TEST_F(LogFrontTest, SetLogLevelChoosesTheLevelAndWritesItsLine)
{
    // The number in the line is a position in the level table, so 3 is reported as 4. Values
    // outside 0 to 5, such as 7 and -3, leave the level alone but are still reported, as 8. Zero
    // is refused and writes nothing.
    const LevelCase cases[] = {
        {1, 0, log4cplus::OFF_LOG_LEVEL, nullptr},
        {2, 0, log4cplus::WARN_LOG_LEVEL, nullptr}, // WARN does not let the INFO line through
        {3, 0, log4cplus::INFO_LOG_LEVEL, "LogWriter_setLogLevel - Log level set to: 4"},
        {4, 0, log4cplus::DEBUG_LOG_LEVEL, "LogWriter_setLogLevel - Log level set to: 5"},
        {5, 0, log4cplus::TRACE_LOG_LEVEL, "LogWriter_setLogLevel - Log level set to: 6"},
        {7, 0, std::nullopt, "LogWriter_setLogLevel - Log level set to: 8"},
        {-3, 0, std::nullopt, "LogWriter_setLogLevel - Log level set to: 8"},
        {0, -1, std::nullopt, nullptr},
    };
    krvtest::LogCapture cap;
    // The level line is written as it is: a user id inside it stays.
    krv::logging::overrideScrubTextsForTests("set", std::nullopt);
    log4cplus::Logger main = log4cplus::Logger::getInstance(mainLoggerName());
    for (const auto& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level));
        // Starting each case at ALL makes two things visible: a level that did not change still
        // reads ALL, and an INFO line is missing only if the call itself shut it out.
        main.setLogLevel(log4cplus::ALL_LOG_LEVEL);
        cap.clear();
        EXPECT_EQ(SetLogLevel(c.level), c.result);
        EXPECT_EQ(mainLevel(), c.newLevel.value_or(log4cplus::ALL_LOG_LEVEL));
        const auto records = cap.records();
        if (c.line) {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].text, c.line);
            EXPECT_EQ(records[0].logger, "Calder");
            EXPECT_EQ(records[0].level, log4cplus::INFO_LOG_LEVEL);
        } else {
            EXPECT_TRUE(records.empty());
        }
    }
    // The override is not part of the fixture, so it is taken back here before another test runs.
    krv::logging::overrideScrubTextsForTests(std::nullopt, std::nullopt);
}

TEST_F(LogFrontTest, SetLogLevelByNameTakesTheFiveNamesExactly)
{
    // The five names stand for the numbers 1 to 5 of SetLogLevel, in that order; "low" is 2 and
    // therefore WARN.
    const std::pair<const char*, log4cplus::LogLevel> names[] = {
        {"off", log4cplus::OFF_LOG_LEVEL},       {"low", log4cplus::WARN_LOG_LEVEL},
        {"medium", log4cplus::INFO_LOG_LEVEL},   {"high", log4cplus::DEBUG_LOG_LEVEL},
        {"verbose", log4cplus::TRACE_LOG_LEVEL},
    };
    krvtest::LogCapture cap;
    log4cplus::Logger main = log4cplus::Logger::getInstance(mainLoggerName());
    for (const auto& [name, level] : names) {
        main.setLogLevel(log4cplus::ALL_LOG_LEVEL);
        EXPECT_EQ(SetLogLevelByName(name), 0) << name;
        EXPECT_EQ(mainLevel(), level) << name;
    }
    // Names are compared as they stand: other letter case, spaces around the word and the empty
    // string are refused, and the level stays at ALL.
    for (const char* name : {"Verbose", "VERBOSE", "", "loud", " off", "off "}) {
        main.setLogLevel(log4cplus::ALL_LOG_LEVEL);
        EXPECT_EQ(SetLogLevelByName(name), -1) << '"' << name << '"';
        EXPECT_EQ(mainLevel(), log4cplus::ALL_LOG_LEVEL) << name;
    }
    // Null has its own check in the export, made before the name is looked up.
    EXPECT_EQ(SetLogLevelByName(nullptr), -1);
}

TEST_F(LogFrontTest, SetLogLevelBeforeInitLoggerHasNoLastingEffect)
{
    // The calls report success although logging has not started; what matters is that "off" is not
    // kept for later.
    EXPECT_EQ(SetLogLevel(1), 0);
    EXPECT_EQ(SetLogLevelByName("off"), 0);
    InitLogger(kNoConfig, nullptr, nullptr, nullptr);
    // The chained level also takes in what the logger inherits, so an OFF left on a parent would
    // be found as well.
    EXPECT_NE(log4cplus::Logger::getInstance("Calder").getChainedLogLevel(), log4cplus::OFF_LOG_LEVEL);
}

TEST_F(LogFrontTest, LogConfigFileValuesBecomeFilesUnderTheLogFolder)
{
    // Folders with non-ASCII names: paths travel as UTF-8 throughout.
    const fs::path logs = tmp_ / "Journaux ü Журнал";
    const fs::path config = tmp_ / "Konfig ä" / "log.config";
    // The root logger writes to ROLLING, whose file name the application replaces. DeviceManager
    // has an appender of its own and no additivity, so its records do not climb to the root by
    // themselves.
    writeFile(config, "log4cplus.rootLogger=TRACE, ROLLING\n" + fileAppender("ROLLING", "ignored") +
                          "log4cplus.logger.DeviceManager=TRACE, DM\n"
                          "log4cplus.additivity.DeviceManager=false\n" +
                          fileAppender("DM", "DeviceManager"));

    // "HostApp" takes the place of "ignored" as the ROLLING file, giving HostApp.log. The null
    // logger name leaves the main logger as it was.
    InitLogger(config.c_str(), logs.c_str(), "HostApp", nullptr);
    ASSERT_TRUE(configured());
    EXPECT_TRUE(isComponentLogger("DeviceManager"));
    EXPECT_TRUE(isComponentLogger("ignored")) << "remembered before the application's file replaced it";

    // This record is expected in both files even though additivity is off, because the writer
    // passes it to the main logger and to the component logger separately. The plain record goes
    // to the main logger alone.
    LogWriter_info("device record", "KRVDeviceCore::DeviceManager::getDevices", kLoggerDeviceManager);
    LogWriter_info("plain record", "KRVHID::open", kLoggerPlain);
    StopLogger(); // flushes and closes the files

    EXPECT_EQ(readFile(logs / "HostApp.log"),
              "KRVDeviceCore::DeviceManager::getDevices - device record\nKRVHID::open - plain record\n");
    EXPECT_EQ(readFile(logs / "DeviceManager.log"), "KRVDeviceCore::DeviceManager::getDevices - device record\n");
    EXPECT_FALSE(fs::exists(logs / "ignored.log"));
}

TEST_F(LogFrontTest, LogConfigFileValuesCannotLeaveTheLogFolder)
{
    const fs::path logs = tmp_ / "logs";
    const fs::path outside = tmp_ / "outside" / "abs";
    const fs::path config = tmp_ / "log.config";
    // A tries to climb with "..", B names an absolute path. The first loses its "..", the second
    // is rebuilt below the log folder with all its directories.
    writeFile(config, "log4cplus.rootLogger=TRACE, A, B\n" + fileAppender("A", "../escaped") +
                          fileAppender("B", outside.string()));

    InitLogger(config.c_str(), logs.c_str(), nullptr, nullptr);
    LogWriter_info("kept inside", "f", kLoggerPlain);
    StopLogger();

    EXPECT_FALSE(fs::exists(tmp_ / "escaped.log"));
    EXPECT_FALSE(fs::exists(outside.string() + ".log"));
    EXPECT_EQ(readFile(logs / "escaped.log"), "f - kept inside\n");
    // relative_path() takes the leading slash off. Without that, joining an absolute path to
    // `logs` would give the absolute path back, and the test would look outside the folder.
    EXPECT_EQ(readFile(logs / fs::path(outside.string() + ".log").relative_path()), "f - kept inside\n");
}

TEST_F(LogFrontTest, FileValuesStayInTheLogFolderAfterVariablesAreSubstituted)
{
    // log4cplus replaces ${VAR} from the environment: the file is placed only
    // after that, so what a variable holds cannot lead out of the folder.
    const fs::path logs = tmp_ / "a" / "b" / "logs";
    ::setenv("KRV_TEST_D", "..", 1);
    ::setenv("KRV_TEST_ROOT", "/", 1);
    const fs::path config = tmp_ / "log.config";
    // After substitution the values read "../../x", "/tmp/krv-escaped-y" and "sub/../../../z". The
    // ".." parts are dropped, not followed: the last one ends as sub/z.log, keeping its
    // sub-folder.
    writeFile(config, "log4cplus.rootLogger=TRACE, A, B, C\n" + fileAppender("A", "${KRV_TEST_D}/${KRV_TEST_D}/x") +
                          fileAppender("B", "${KRV_TEST_ROOT}tmp${KRV_TEST_ROOT}krv-escaped-y") +
                          fileAppender("C", "sub/${KRV_TEST_D}/${KRV_TEST_D}/${KRV_TEST_D}/z"));

    InitLogger(config.c_str(), logs.c_str(), nullptr, nullptr);
    LogWriter_info("kept inside", "f", kLoggerPlain);
    StopLogger();
    ::unsetenv("KRV_TEST_D");
    ::unsetenv("KRV_TEST_ROOT");

    // Where "../../x" would have led from a/b/logs. The folder lies that deep so that an escape
    // still lands inside the temporary directory.
    EXPECT_FALSE(fs::exists(tmp_ / "a" / "x.log"));
    EXPECT_FALSE(fs::exists(fs::path("/tmp/krv-escaped-y.log")));
    EXPECT_EQ(readFile(logs / "x.log"), "f - kept inside\n");
    EXPECT_EQ(readFile(logs / "tmp" / "krv-escaped-y.log"), "f - kept inside\n");
    EXPECT_EQ(readFile(logs / "sub" / "z.log"), "f - kept inside\n");
    EXPECT_TRUE(isComponentLogger("${KRV_TEST_D}/${KRV_TEST_D}/x")) << "component names are the values as written";
}

// Every value that names a file, not only ".File": the lock file, a daily
// appender's date pattern (added to its file's name at the roll-over) and a
// time-based appender's name pattern can lead nowhere but into the log folder.
TEST_F(LogFrontTest, NoLogConfigValueCreatesAnythingOutsideTheLogFolder)
{
    // One level down, so that a file climbing out of the folder falls into tmp_, where the walk at
    // the end finds it.
    const fs::path logs = tmp_ / "a" / "logs";
    const fs::path config = tmp_ / "config" / "log.config";
    const fs::path outside = tmp_ / "outside";
    fs::create_directories(outside);
    // Writes the lines that all types share; `more` brings the ones that differ, such as the file,
    // the lock file or the name pattern.
    const auto appender = [](const std::string& name, const std::string& type, const std::string& more) {
        const std::string prefix = "log4cplus.appender." + name;
        return prefix + "=log4cplus::" + type + "\n" + prefix + ".CreateDirs=true\n" + prefix +
               ".layout=log4cplus::PatternLayout\n" + prefix + ".layout.ConversionPattern=%m%n\n" + more;
    };
    // A and B aim their lock files outside, directly and through a variable. C climbs through its
    // date pattern. E turns into "../../e-rolled" once its dates are filled in, and G starts with
    // a separator made by a date. F is harmless and has to keep its pattern.
    writeFile(config,
              "log4cplus.rootLogger=TRACE, A, B, C, D, E, F, G\n" +
              appender("A", "FileAppender",
                       "log4cplus.appender.A.File=a\nlog4cplus.appender.A.UseLockFile=true\n"
                       "log4cplus.appender.A.LockFile=" + (outside / "a.lock").string() + "\n") +
              appender("B", "FileAppender",
                       "log4cplus.appender.B.File=b\nlog4cplus.appender.B.UseLockFile=true\n"
                       "log4cplus.appender.B.LockFile=${KRV_TEST_OUTSIDE}/b.lock\n") +
              // D's folder "c.log.x" gives C's rolled name a real folder to climb out of.
              appender("C", "DailyRollingFileAppender",
                       "log4cplus.appender.C.File=c\nlog4cplus.appender.C.Schedule=DAILY\n"
                       "log4cplus.appender.C.DatePattern=x/../../../c-rolled\n") +
              appender("D", "FileAppender", "log4cplus.appender.D.File=c.log.x/d\n") +
              appender("E", "TimeBasedRollingFileAppender",
                       "log4cplus.appender.E.FilenamePattern=%d{.}%d{.}/.%d{.}/e-rolled\n") +
              appender("F", "TimeBasedRollingFileAppender",
                       "log4cplus.appender.F.FilenamePattern=f-%d{yyyy.MM}\n") +
              appender("G", "TimeBasedRollingFileAppender",
                       "log4cplus.appender.G.FilenamePattern=%d{/}../../g-rolled\n"));

    ::setenv("KRV_TEST_OUTSIDE", outside.c_str(), 1);
    InitLogger(config.c_str(), logs.c_str(), nullptr, nullptr);
    LogWriter_info("kept inside", "f", kLoggerPlain);
    StopLogger();
    ::unsetenv("KRV_TEST_OUTSIDE");

    std::vector<std::string> strays;
    for (auto it = fs::recursive_directory_iterator(tmp_.path()); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& entry = it->path();
        // These the test or the fixture made itself. What else is found must lie below the log
        // folder.
        if (entry == logs || entry == config || entry == logs.parent_path() || entry == config.parent_path() ||
            entry == outside || entry == tmp_ / "local" || entry == tmp_ / "common")
            continue;
        // Compares path components, not characters: an entry is inside if it begins with all the
        // components of `logs`. A neighbour named "logs2" would therefore count as a stray.
        if (std::mismatch(logs.begin(), logs.end(), entry.begin(), entry.end()).first != logs.end())
            strays.push_back(entry.string());
    }
    EXPECT_EQ(strays, std::vector<std::string>{});
    EXPECT_EQ(readFile(logs / "a.log"), "f - kept inside\n");
    EXPECT_EQ(readFile(logs / "b.log"), "f - kept inside\n");
    // Of a lock file's path only the last part is kept, so outside/a.lock becomes a.lock in the
    // log folder, and the usual ".log" is added.
    EXPECT_TRUE(fs::exists(logs / "a.lock.log"));
    EXPECT_TRUE(fs::exists(logs / "b.lock.log"));
    // A dotted date that cannot climb stays in use.
    bool dated = false;
    // The rest of the name depends on the month the test runs in, so only its beginning is
    // compared.
    for (const auto& entry : fs::directory_iterator(logs))
        dated = dated || entry.path().filename().string().rfind("f-", 0) == 0;
    EXPECT_TRUE(dated);
}

// A long run keeps its start: the run-start file takes the records from the
// start until its cap, the rolling file the rest; each run starts a fresh
// file and keeps MaxBackupIndex earlier runs' files.
TEST_F(LogFrontTest, TheRunStartFileKeepsTheFirstRecordsOfEachRunWithinItsCap)
{
    const fs::path logs = tmp_ / "logs";
    const fs::path config = tmp_ / "log.config";
    // The run-start file may hold 1024 bytes and keep one earlier run. The rolling appender takes
    // the same records without that limit.
    writeFile(config, "log4cplus.rootLogger=TRACE, START, ROLLING\n"
                      "log4cplus.appender.START=krv::RunStartFileAppender\n"
                      "log4cplus.appender.START.File=App.start\n"
                      "log4cplus.appender.START.MaxFileSize=1KB\n"
                      "log4cplus.appender.START.MaxBackupIndex=1\n"
                      "log4cplus.appender.START.layout=log4cplus::PatternLayout\n"
                      "log4cplus.appender.START.layout.ConversionPattern=%m%n\n" +
                          fileAppender("ROLLING", "App"));
    const std::string note = "(the start of this run ends here: later records are in the rolling log)\n";
    for (const char* run : {"first", "second", "third"}) {
        SCOPED_TRACE(run);
        InitLogger(config.c_str(), logs.c_str(), "App", nullptr);
        // Counting from 1000 gives all numbers the same width. Each run logs more than 1024 bytes,
        // so the cap is reached every time.
        for (int i = 0; i < 100; ++i) // 20 bytes a record: 2000 bytes
            LogWriter_info((std::string(run) + " " + std::to_string(1000 + i)).c_str(), "f", kLoggerPlain);
        StopLogger();
        const std::string start = readFile(logs / "App.start.log");
        EXPECT_EQ(start.rfind(std::string("f - ") + run + " 1000\n", 0), 0u) << start;
        EXPECT_TRUE(start.ends_with(note)) << start;
        // Room for the cap, for one last record and for the closing note. The longest record here,
        // "f - second 1000" with its line break, has 16 bytes, well within the 32 allowed.
        EXPECT_LE(start.size(), 1024 + 32 + note.size());
        EXPECT_GE(start.size(), 1024u);
        // The last record of the run, written long after the run-start file was full, must be in
        // the rolling file.
        EXPECT_NE(readFile(logs / "App.log").find(std::string("f - ") + run + " 1099\n"), std::string::npos);
    }
    // After three runs the current file belongs to "third" and the one backup to "second". The
    // file of "first" has been pushed out, so no ".2" exists.
    EXPECT_EQ(readFile(logs / "App.start.log.1").rfind("f - second 1000\n", 0), 0u);
    EXPECT_FALSE(fs::exists(logs / "App.start.log.2"));
}

// Every log file is the user's alone (0600) whatever the umask: the first
// file of each kind of file appender, every file a rollover makes, the run
// start's earlier files, and an older file of the user's is narrowed.
TEST_F(LogFrontTest, EveryLogFileIsTheUsersAloneFirstAndRolled)
{
    const fs::path logs = tmp_ / "logs";
    fs::create_directories(logs);
    writeFile(logs / "Old.log", "from an earlier run\n");
    // Set explicitly, so the file starts out readable by others whatever the umask was when it was
    // written. OLD appends to it, which makes the appender open an existing file instead of making
    // a new one.
    fs::permissions(logs / "Old.log", fs::perms(0644), fs::perm_options::replace);
    const fs::path config = tmp_ / "log.config";
    writeFile(config, "log4cplus.rootLogger=TRACE, START, ROLLING, PLAIN, OLD, DAILY\n"
                      "log4cplus.appender.START=krv::RunStartFileAppender\n"
                      "log4cplus.appender.START.File=App.start\n"
                      "log4cplus.appender.START.MaxFileSize=1KB\n"
                      "log4cplus.appender.START.layout=log4cplus::SimpleLayout\n"
                      "log4cplus.appender.ROLLING=log4cplus::RollingFileAppender\n"
                      "log4cplus.appender.ROLLING.File=App\n"
                      "log4cplus.appender.ROLLING.MaxFileSize=200KB\n"
                      "log4cplus.appender.ROLLING.MaxBackupIndex=3\n"
                      "log4cplus.appender.ROLLING.layout=log4cplus::SimpleLayout\n"
                      "log4cplus.appender.DAILY=log4cplus::DailyRollingFileAppender\n"
                      "log4cplus.appender.DAILY.File=Daily\n"
                      "log4cplus.appender.DAILY.Schedule=DAILY\n"
                      "log4cplus.appender.DAILY.layout=log4cplus::SimpleLayout\n"
                      "log4cplus.appender.OLD.Append=true\n" +
                          fileAppender("PLAIN", "Plain") + fileAppender("OLD", "Old"));
    // With this umask a file made in the ordinary way would get 0644. The 0600 found below must
    // therefore come from the appenders. The former value is put back after the runs.
    const mode_t umask = ::umask(022);
    const std::string record(1000, 'r');
    // The second run is needed for App.start.log.1, since a run-start file becomes a backup when
    // the next run begins. The 1000-byte records pass the 200 KB limit of ROLLING once in each
    // run.
    for (int run = 0; run < 2; ++run) {
        InitLogger(config.c_str(), logs.c_str(), "App", nullptr);
        for (int i = 0; i < 300; ++i) // 300 KB: the rolling file rolls over once a run
            LogWriter_info(record.c_str(), "f", kLoggerPlain);
        StopLogger();
    }
    ::umask(umask);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(logs)) {
        files.push_back(entry.path().filename().string());
        EXPECT_EQ(entry.status().permissions(), fs::perms(0600)) << files.back();
    }
    // A directory is listed in no fixed order, and binary_search needs a sorted range.
    std::sort(files.begin(), files.end());
    // The permission check covers just the files that exist. This list makes sure that every kind
    // of appender did create its file, and that both backups were made.
    for (const char* made : {"App.log", "App.log.1", "App.start.log", "App.start.log.1", "Daily.log",
                             "Old.log", "Plain.log"})
        EXPECT_TRUE(std::binary_search(files.begin(), files.end(), std::string(made))) << made;
}

TEST_F(LogFrontTest, TheSampleLogConfigWritesTheApplicationAndDeviceManagerFiles)
{
    const fs::path logs = tmp_ / "logs";
    // The configuration shipped with the project is used as it is, so a change to that file can
    // break this test.
    InitLogger(KRV_CONFIG_DIR "/log.config", logs.c_str(), "HostApp", nullptr);
    LogWriter_info("device record", "getDevices", kLoggerDeviceManager);
    LogWriter_info("plain record", "open", kLoggerPlain);
    StopLogger();

    EXPECT_NE(readFile(logs / "HostApp.log").find("INFO  "), std::string::npos);
    EXPECT_NE(readFile(logs / "HostApp.log").find("open - plain record"), std::string::npos);
    EXPECT_NE(readFile(logs / "DeviceManager.log").find("getDevices - device record"), std::string::npos);
    // The component file must hold device manager records alone, while the application's file has
    // both.
    EXPECT_EQ(readFile(logs / "DeviceManager.log").find("plain record"), std::string::npos);
    EXPECT_FALSE(fs::exists(logs / "application.log"));
}

TEST_F(LogFrontTest, MissingLogConfigGivesTheConsoleLoggerOnStandardOutput)
{
    ::testing::internal::CaptureStdout();
    // Standard output is captured before the start, so that the console appender is in place and
    // writing while the capture runs. The common folder exists but holds no log.config, which
    // leads to the console.
    EXPECT_EQ(InitNexoRuntime(), 0);
    LogWriter_info("to the console", "f", kLoggerDeviceManager);
    // Text still buffered in std::cout would not be part of what the capture returns.
    std::cout.flush();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("f - to the console"), std::string::npos) << out;
    // The default log folder is still made under the local application data.
    EXPECT_TRUE(fs::is_directory(tmp_ / "local" / "Korvane" / "Logs"));
    StopLogger();
}

TEST_F(LogFrontTest, UnusableLogFolderFallsBackToTheConsole)
{
    const fs::path config = tmp_ / "log.config";
    // The configuration is valid, so an unusable folder is the one reason left for using the
    // console.
    writeFile(config, "log4cplus.rootLogger=TRACE, ROLLING\n" + fileAppender("ROLLING", "x"));
    const fs::path notAFolder = tmp_ / "file";
    writeFile(notAFolder, "a file where the log folder should be");

    // A folder that cannot be made under a file, and the file named as the folder itself.
    for (const fs::path& folder : {notAFolder / "logs", notAFolder}) {
        SCOPED_TRACE(folder.string());
        ::testing::internal::CaptureStdout();
        InitLogger(config.c_str(), folder.c_str(), nullptr, nullptr);
        LogWriter_warn("still logged", "f", kLoggerDeviceManager);
        std::cout.flush();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(configured());
        EXPECT_NE(out.find("f - still logged"), std::string::npos) << out;
        // Without this stop the second round's InitLogger would only raise the count and never
        // look at its folder.
        StopLogger();
        // The failed attempts to make a folder must not have replaced or changed the file in its
        // place.
        EXPECT_EQ(readFile(notAFolder), "a file where the log folder should be");
    }
}

TEST_F(LogFrontTest, LogFileThatCannotBeOpenedDoesNotTakeTheHostDown)
{
    const fs::path logs = tmp_ / "logs";
    // With no application name given, the ROLLING file is called Calder.log, so this folder blocks
    // exactly that path and opening it fails.
    fs::create_directories(logs / "Calder.log"); // a folder where the file should go
    const fs::path config = tmp_ / "log.config";
    writeFile(config, "log4cplus.rootLogger=TRACE, ROLLING\n" + fileAppender("ROLLING", "x"));

    InitLogger(config.c_str(), logs.c_str(), nullptr, nullptr);
    // The failure is not reported to the caller: logging counts as started, and the record below
    // is simply lost.
    EXPECT_TRUE(configured());
    LogWriter_error("nowhere to go", "f", kLoggerDeviceManager);
    StopLogger();
    EXPECT_FALSE(configured());
}

// log4cplus reports what it cannot read in log.config on standard error and
// skips it; nothing a file holds makes the configuration throw, so the
// appenders it could read still write and the console fallback is not used.
TEST_F(LogFrontTest, AMalformedLogConfigIsAppliedAsFarAsItReads)
{
    // An appender that is complete so far. The cases add one faulty line or group of lines to it,
    // so each failure has a single cause.
    const std::string broken = "log4cplus.appender.BAD=log4cplus::FileAppender\n"
                               "log4cplus.appender.BAD.File=bad\n";
    // In turn: an unknown appender, layout, filter and locale, an asynchronous appender around an
    // unknown one, an unknown level, an unclosed variable, and two variables that refer to each
    // other, which must not end in an endless substitution.
    const std::string cases[] = {
        "log4cplus.appender.BAD=log4cplus::NoSuchAppender\n",
        broken + "log4cplus.appender.BAD.layout=log4cplus::NoSuchLayout\n",
        broken + "log4cplus.appender.BAD.filters.1=log4cplus::spi::NoSuchFilter\n",
        broken + "log4cplus.appender.BAD.Locale=xx_NOPE.UTF-99\n",
        "log4cplus.appender.BAD=log4cplus::AsyncAppender\nlog4cplus.appender.BAD.Appender=log4cplus::Nope\n",
        broken + "log4cplus.logger.Other=LOUDEST, BAD\n",
        broken + "log4cplus.logger.Other=${UNCLOSED, BAD\n",
        broken + "log4cplus.A=${B}\nlog4cplus.B=${A}\nlog4cplus.logger.Other=${A}\n",
    };
    int n = 0;
    for (const std::string& bad : cases) {
        SCOPED_TRACE(bad);
        // Each case has its own folder and file, so a record left by an earlier case cannot make a
        // later one pass.
        const fs::path logs = tmp_ / ("logs" + std::to_string(n));
        const fs::path config = tmp_ / ("log" + std::to_string(n++) + ".config");
        // ROLLING is correct in all cases and stands before BAD. Its file, named HostApp by the
        // call below, shows whether the readable part was applied.
        writeFile(config, "log4cplus.rootLogger=TRACE, ROLLING, BAD\n" + fileAppender("ROLLING", "x") + bad);

        ::testing::internal::CaptureStdout();
        EXPECT_NO_THROW(InitLogger(config.c_str(), logs.c_str(), "HostApp", nullptr));
        LogWriter_info("kept", "f", kLoggerDeviceManager);
        std::cout.flush();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(configured());
        StopLogger();

        EXPECT_EQ(readFile(logs / "HostApp.log"), "f - kept\n");
        // Had the console been used instead, the record would have appeared on standard output.
        EXPECT_EQ(out.find("kept"), std::string::npos) << "not the console fallback: " << out;
    }
}

// One product variant with the names expected from it. The folder is spelled with a space for the
// SDK, the log file without.
struct DefaultPathCase {
    bool sdk;
    const char* productFolder;
    const char* logFile;
};

TEST_F(LogFrontTest, DefaultsComeFromTheApplicationDataFolders)
{
    // The plain product comes first: the variable set for the SDK case stays set until TearDown
    // and would change a case that followed it.
    const DefaultPathCase cases[] = {
        {false, "Calder", "Calder.log"},
        {true, "Calder SDK", "CalderSDK.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.productFolder);
        if (c.sdk)
            ::setenv("KRVNEXO_SDK", "", 1); // present with an empty value counts
        const fs::path config = tmp_ / "common" / "Korvane" / c.productFolder / "Config" / "log.config";
        // The file named "x" is replaced by the default application name, which is what tells the
        // two log files apart.
        writeFile(config, "log4cplus.rootLogger=TRACE, ROLLING\n" + fileAppender("ROLLING", "x"));

        InitNexoRuntime();
        // The record holds the product's name, so a file written by the other case would not
        // match.
        LogWriter_info(c.productFolder, "f", kLoggerDeviceManager);
        StopLogger();
        // Removed so that the next case can find no configuration but its own.
        fs::remove(config);

        EXPECT_EQ(readFile(tmp_ / "local" / "Korvane" / "Logs" / c.logFile), std::string("f - ") + c.productFolder + "\n");
    }
}

} // namespace
