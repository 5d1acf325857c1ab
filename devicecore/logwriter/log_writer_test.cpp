// The record writer: format, scrubbing on every path, proxy levels, component
// loggers, the trace scope, and writers on several threads.

#include "devicecore/logwriter/log_writer.h"

#include "devicecore/logwriter/log_state.h"
#include "devicecore/runtime/exception_barriers.h"
#include "krvdevicecore/logging.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>
#include <log4cplus/logger.h>

#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

using krv::logging::logState;
using krv::logging::overrideScrubTextsForTests;

namespace {

// Inserts the name and raises namesVersion under one exclusive lock, so a thread that holds the
// same lock in shared mode never meets a new name with the old version number.
void addComponentLogger(const std::string& name)
{
    std::unique_lock<std::shared_mutex> lock(logState().namesLock);
    logState().componentLoggerNames.insert(name);
    ++logState().namesVersion;
}

// Each test starts and ends with logging reset, and the scrub names are pinned to "alice" and
// "WS-01", so the expected texts do not depend on the account or machine that runs the tests.
class LogWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        krvtest::resetLogging();
        overrideScrubTextsForTests("alice", "WS-01");
    }
    // The pinned names are given up before the second reset, so neither they nor a test's
    // component names and levels reach the next test.
    void TearDown() override
    {
        overrideScrubTextsForTests(std::nullopt, std::nullopt);
        krvtest::resetLogging();
    }
};

// No component name is registered here, so two calls must give exactly two records even though
// both pass "DeviceManager". An empty function name still leaves the separator in place: the
// second text begins with " - ".
TEST_F(LogWriterTest, WritesFunctionDashMessageToTheMainLoggerOnly)
{
    krvtest::LogCapture cap;
    LogWriter_info("3 devices", "KRVDeviceCore::DeviceManager::getDevices", kLoggerDeviceManager);
    LogWriter_info("no function", "", kLoggerDeviceManager);
    const auto records = cap.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "KRVDeviceCore::DeviceManager::getDevices - 3 devices");
    EXPECT_EQ(records[0].logger, "Calder");
    EXPECT_EQ(records[0].level, log4cplus::INFO_LOG_LEVEL);
    EXPECT_EQ(records[1].text, " - no function");
    EXPECT_EQ(LogWriter_formatMessage("m", "f"), L"f - m");
}

// The early writes go through the direct function, the proxy at its most severe level and a trace
// scope, all before the capture exists. The capture then holds "in time" alone, which shows that
// early records are dropped and not kept for a later replay.
TEST_F(LogWriterTest, RecordsWrittenBeforeInitLoggerNeverAppear)
{
    LogWriter_error("too early", "f", kLoggerDeviceManager);
    getLogWriterProxy()(1, "too early", "f", kLoggerDeviceManager);
    {
        KRV_TRACE_SCOPE("early::scope", kLoggerDeviceManager);
    }
    krvtest::LogCapture cap;
    LogWriter_error("in time", "f", kLoggerDeviceManager);
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"f - in time"});
}

// Every way a record can be written, each with the user and host names in it.
struct WritePath {
    // Shown by SCOPED_TRACE, so a failure names the path that let a name through.
    const char* name;
    std::function<void(const char* message)> write;
};

TEST_F(LogWriterTest, ScrubsUserAndHostNamesOnEveryPath)
{
    // The names stand in the function argument too, so a path that scrubbed the message but not
    // the function would fail the two searches for the raw names.
    const char* kFunction = "alice::WS-01::op";
    const WritePath paths[] = {
        {"trace", [&](const char* m) { LogWriter_trace(m, kFunction, kLoggerPlain); }},
        {"debug", [&](const char* m) { LogWriter_debug(m, kFunction, kLoggerPlain); }},
        {"info", [&](const char* m) { LogWriter_info(m, kFunction, kLoggerPlain); }},
        {"warn", [&](const char* m) { LogWriter_warn(m, kFunction, kLoggerPlain); }},
        {"error", [&](const char* m) { LogWriter_error(m, kFunction, kLoggerPlain); }},
        {"fatal", [&](const char* m) { LogWriter_fatal(m, kFunction, kLoggerPlain); }},
        {"proxy", [&](const char* m) { getLogWriterProxy()(4, m, kFunction, "FlashManager"); }},
        {"printf", [&](const char* m) { LogWriter_printf(2, kFunction, kLoggerPlain, "%s", m); }},
        {"debugStream", [&](const char* m) {
             std::ostringstream s;
             s << m;
             LogWriter_debugStream(s, kFunction, kLoggerPlain);
         }},
        {"infoStream", [&](const char* m) {
             std::ostringstream s;
             s << m;
             LogWriter_infoStream(s, kFunction, kLoggerPlain);
         }},
        {"warnStream", [&](const char* m) {
             std::ostringstream s;
             s << m;
             LogWriter_warnStream(s, kFunction, kLoggerPlain);
         }},
        {"barrier", [&](const char* m) { DM_xcptnet([&]() -> DMResult { throw std::runtime_error(m); }); }},
        {"component logger", [&](const char* m) { LogWriter_info(m, kFunction, "Component"); }},
    };
    // With this name registered the last path writes to the main logger and to "Component", and
    // the inner loop checks both copies.
    addComponentLogger("Component");
    krvtest::LogCapture cap;
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        // Cleared for each path, so that a path that writes nothing cannot pass on the records of
        // the one before it.
        cap.clear();
        path.write("alice logged on to WS-01 (WS-01)");
        const auto records = cap.records();
        // Without this check the loop below would pass without having looked at anything.
        ASSERT_FALSE(records.empty());
        for (const auto& r : records) {
            // Searched for instead of compared whole, because the barrier path is not given
            // kFunction and its record may carry other text around the message.
            EXPECT_NE(r.text.find("<username> logged on to <hostname> (<hostname>)"), std::string::npos) << r.text;
            EXPECT_EQ(r.text.find("alice"), std::string::npos) << r.text;
            EXPECT_EQ(r.text.find("WS-01"), std::string::npos) << r.text;
        }
    }
    cap.clear();
    {
        // A scope has no message argument, so the function name is the one place where a user or
        // host name can come in. Both of its records have to be scrubbed.
        KRV_TRACE_SCOPE("alice::WS-01::scoped", kLoggerPlain);
    }
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"<username>::<hostname>::scoped - entry",
                                                     "<username>::<hostname>::scoped - exit "}));
}

// One row: the two names to scrub, the input and the text that must come out.
struct ScrubCase {
    const char* user;
    const char* host;
    const char* text;
    const char* expected;
};

// The order shows in the row "ws01user on ws01". Taking the user first gives "<username> on
// <hostname>"; taking the host first would break the user name and give "<hostname>user on
// <hostname>". The row "alicealice" shows that each occurrence is replaced and that no word
// boundary is needed.
TEST_F(LogWriterTest, ScrubbingMatchesExactlyAndTakesTheUserFirst)
{
    const ScrubCase cases[] = {
        // The account name is held in lower case; other spellings of it are left.
        {"jsmith", "WS-01", "/home/JSmith/.config and /home/jsmith", "/home/JSmith/.config and /home/<username>"},
        {"alice", "WS-01", "Alice and ALICE and alice go", "Alice and ALICE and <username> go"},
        // The computer name only in the case the system reports it.
        {"alice", "WS-01", "ws-01 and WS-01 go", "ws-01 and <hostname> go"},
        {"alice", "dev", "DevMgrCallback::onDeviceAdded on dev", "DevMgrCallback::onDeviceAdded on <hostname>"},
        {"alice", "DEV", "DevMgrCallback::onDeviceAdded on DEV", "DevMgrCallback::onDeviceAdded on <hostname>"},
        {"alice", "WS-01", "alicealice", "<username><username>"},
        {"ws01user", "ws01", "ws01user on ws01", "<username> on <hostname>"},
        {"", "", "nothing to scrub: alice WS-01", "nothing to scrub: alice WS-01"},
        {"jürgen", "host", "jürgen@host Jürgen@Host", "<username>@<hostname> Jürgen@Host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Replaces the fixture's names for this row; TearDown clears whatever the last row leaves
        // set.
        overrideScrubTextsForTests(c.user, c.host);
        EXPECT_EQ(krv::logging::scrub(std::string(c.text)), c.expected);
        // The same row through the wide-string function. The empty function name puts " - " before
        // the input and the expected text alike, so a difference can come only from the scrubbing.
        EXPECT_EQ(LogWriter_scrubMessage(LogWriter_formatMessage(c.text, "")),
                  LogWriter_formatMessage(c.expected, ""));
    }
}

// Messages carry outside text: whatever control characters it holds, a
// record is one line, and text without them is written as it is.
TEST_F(LogWriterTest, ControlCharactersAreEscapedSoThatARecordIsOneLine)
{
    const std::pair<std::string, std::string> cases[] = {
        {"notes\nid > /tmp/x #", "notes\\nid > /tmp/x #"},
        {"a\r\nb\n", "a\\r\\nb\\n"},
        {"col\tumn", "col\\tumn"},
        {"\x01\x1b[31mred\x1f", "\\x01\\x1b[31mred\\x1f"},
        {"\x0b\x0c\x7f", "\\x0b\\x0c\\x7f"},
        {"nel\xc2\x85 csi\xc2\x9b", "nel\\u0085 csi\\u009b"},
        // Printable text, other UTF-8 and backslashes stay, so escaping twice changes nothing.
        {"\\\\?\\hid#vid_047f é \xc2\xa0 €", "\\\\?\\hid#vid_047f é \xc2\xa0 €"},
        {"already \\n escaped", "already \\n escaped"},
    };
    addComponentLogger("Component");
    krvtest::LogCapture cap;
    for (const auto& [message, expected] : cases) {
        SCOPED_TRACE(message);
        cap.clear();
        LogWriter_info(message.c_str(), "f", "Component");
        getLogWriterProxy()(2, message.c_str(), "f", "FlashManager");
        LogWriter_printf(3, "f", kLoggerPlain, "%s", message.c_str());
        std::ostringstream stream;
        stream << message;
        LogWriter_debugStream(stream, "f", kLoggerPlain);
        const auto records = cap.records();
        // Two from LogWriter_info, since "Component" is registered, and one each from the proxy,
        // the printf form and the stream form; "FlashManager" is not registered and adds none.
        ASSERT_EQ(records.size(), 5u);
        for (const auto& r : records)
            EXPECT_EQ(r.text, "f - " + expected);
    }
    // The function name is part of the record as well.
    cap.clear();
    { KRV_TRACE_SCOPE("Ns::op\nforged", kLoggerPlain); }
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"Ns::op\\nforged - entry", "Ns::op\\nforged - exit "}));
}

// The printf form cuts a long text at 1023 bytes, never inside a character:
// the record then ends in whole text, not in an escaped piece of a character.
TEST_F(LogWriterTest, PrintfCutsALongTextBetweenCharacters)
{
    // The euro sign takes 3 bytes. After 1021 letters it would end at byte 1024, so it is left out
    // whole and 1021 bytes remain; after 1020 letters it ends at 1023 and stays. In the last row
    // the first 4-byte character fills the text to 1023 and the second is dropped.
    const struct {
        std::string text;
        std::string kept;
    } cases[] = {
        {std::string(1030, 'a'), std::string(1023, 'a')},
        {std::string(1021, 'a') + "\xe2\x82\xac tail", std::string(1021, 'a')},
        {std::string(1020, 'a') + "\xe2\x82\xac tail", std::string(1020, 'a') + "\xe2\x82\xac"},
        {std::string(1022, 'a') + "\xc3\xa9", std::string(1022, 'a')},
        {std::string(1019, 'a') + "\xf0\x9f\x8e\xa7\xf0\x9f\x8e\xa7", std::string(1019, 'a') + "\xf0\x9f\x8e\xa7"},
    };
    krvtest::LogCapture cap;
    for (const auto& c : cases) {
        cap.clear();
        LogWriter_printf(4, "f", kLoggerPlain, "%s", c.text.c_str());
        ASSERT_EQ(cap.records().size(), 1u);
        // The limit counts the message alone: the longest records here are 1027 bytes, because "f
        // - " comes on top. On failure the input's length is printed, which tells the rows apart.
        EXPECT_EQ(cap.records()[0].text, "f - " + c.kept) << c.text.size();
    }
}

// A lower number is a more severe level, from 1 for fatal to 6 for trace, and 7 is trace as well.
// An empty optional means that no record may appear, as for the neighbours 0 and 8 and for a
// negative level.
TEST_F(LogWriterTest, ProxyMapsLevelsOneToSevenAndDropsTheRest)
{
    const std::pair<int, std::optional<log4cplus::LogLevel>> levels[] = {
        {1, log4cplus::FATAL_LOG_LEVEL}, {2, log4cplus::ERROR_LOG_LEVEL}, {3, log4cplus::WARN_LOG_LEVEL},
        {4, log4cplus::INFO_LOG_LEVEL},  {5, log4cplus::DEBUG_LOG_LEVEL}, {6, log4cplus::TRACE_LOG_LEVEL},
        {7, log4cplus::TRACE_LOG_LEVEL}, {0, std::nullopt},               {8, std::nullopt},
        {-1, std::nullopt},
    };
    LogWriterProxy proxy = getLogWriterProxy();
    // The public getter hands out the very function this library declares, so the table below
    // holds for callers of either.
    ASSERT_EQ(proxy, &LogWriter_proxy);
    krvtest::LogCapture cap;
    for (const auto& [level, expected] : levels) {
        SCOPED_TRACE(level);
        cap.clear();
        proxy(level, "via proxy", "FlashManager::StartDFU", "FlashManager");
        const auto records = cap.records();
        if (expected) {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].level, *expected);
            EXPECT_EQ(records[0].text, "FlashManager::StartDFU - via proxy");
        } else {
            EXPECT_TRUE(records.empty());
        }
    }
}

// The lookup goes by the name the caller passes. Registering "Calder" therefore doubles "g - n",
// which was logged under that name, but not "f - m", which reaches the main logger once and
// "DeviceManager" once. The main logger's copy comes first.
TEST_F(LogWriterTest, ComponentLoggerNamesGetTheRecordToo)
{
    addComponentLogger("DeviceManager");
    addComponentLogger("Calder"); // the main logger's own name: it gets the record twice
    krvtest::LogCapture cap;
    LogWriter_debug("m", "f", kLoggerDeviceManager);
    LogWriter_debug("n", "g", "Calder");
    LogWriter_debug("o", "h", "devicemanager"); // exact comparison only
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& r : cap.records())
        got.emplace_back(r.logger, r.text);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"Calder", "f - m"}, {"DeviceManager", "f - m"},
                       {"Calder", "g - n"}, {"Calder", "g - n"},
                       {"Calder", "h - o"}}));
}

// Each logger's own level decides, before any text is built; a change of a
// level or of the component names takes effect with the next record.
TEST_F(LogWriterTest, EachLoggersLevelDecidesAndChangesTakeEffectAtOnce)
{
    krvtest::LogCapture cap;
    // With the main logger at WARN and no component registered, the info, printf and trace scope
    // calls below have nowhere to go. All use the function name "e", so a record that slipped
    // through would be easy to spot in the result.
    log4cplus::Logger::getInstance("Calder").setLogLevel(log4cplus::WARN_LOG_LEVEL);
    LogWriter_info("dropped", "e", kLoggerDeviceManager);
    LogWriter_printf(4, "e", kLoggerDeviceManager, "%s", "dropped too");
    { KRV_TRACE_SCOPE("e", kLoggerPlain); }

    addComponentLogger("DeviceManager");
    // The main logger still refuses INFO, yet the component must get its record: a refusal by the
    // main logger may not end the call early. The result has "f" and "g" under "DeviceManager"
    // alone.
    log4cplus::Logger::getInstance("DeviceManager").setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    LogWriter_info("component only", "f", kLoggerDeviceManager);
    LogWriter_printf(4, "g", kLoggerDeviceManager, "%d devices", 3);
    log4cplus::Logger::getInstance("Calder").setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    LogWriter_debug("both", "h", kLoggerDeviceManager);

    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& r : cap.records())
        got.emplace_back(r.logger, r.text);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"DeviceManager", "f - component only"},
                                                                     {"DeviceManager", "g - 3 devices"},
                                                                     {"Calder", "h - both"},
                                                                     {"DeviceManager", "h - both"}}));
}

// The count of uncaught exceptions is already 1 when the inner scope opens and still 1 when it
// closes, so it must write a plain "exit ". A scope that asked only whether some exception is in
// flight would wrongly write "exit on exception".
struct Unwinder {
    ~Unwinder()
    {
        // A scope opened and closed normally while another exception unwinds.
        KRV_TRACE_SCOPE("Unwinder::~Unwinder", kLoggerPlain);
    }
};

TEST_F(LogWriterTest, TraceScopeWritesEntryAndExitOrExitOnException)
{
    krvtest::LogCapture cap;
    {
        KRV_TRACE_SCOPE("Ns::normal", kLoggerDeviceManager);
    }
    try {
        KRV_TRACE_SCOPE("Ns::throwing", kLoggerDeviceManager);
        // Declared after the scope and so destroyed before it: the Unwinder's entry and exit stand
        // between the entry of "Ns::throwing" and its "exit on exception".
        Unwinder u;
        throw std::runtime_error("x");
    } catch (const std::exception&) {
    }
    const auto records = cap.records();
    std::vector<std::string> texts;
    for (const auto& r : records) {
        texts.push_back(r.text);
        EXPECT_EQ(r.level, log4cplus::TRACE_LOG_LEVEL);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Ns::normal - entry", "Ns::normal - exit ", "Ns::throwing - entry",
                         "Unwinder::~Unwinder - entry", "Unwinder::~Unwinder - exit ",
                         "Ns::throwing - exit on exception"}));
}

TEST_F(LogWriterTest, LogFilePathJoinsTheFolderAndKeepsTheNameInside)
{
    // Parent steps are dropped, not resolved: "../../etc/passwd" under "/l" leaves "etc" and
    // "passwd", which gives "/l/etc/passwd.log". A backslash makes a subfolder just as a slash
    // does, and a null folder acts like an empty one, leaving a relative name.
    const std::tuple<const char*, const char*, std::wstring> cases[] = {
        {"/var/log/k", "Calder", L"/var/log/k/Calder.log"},
        {"/var/log/k/", "Calder", L"/var/log/k/Calder.log"},
        {"", "Calder", L"Calder.log"},
        {nullptr, "Calder", L"Calder.log"},
        {"/l", "../../etc/passwd", L"/l/etc/passwd.log"},
        {"/l", "/etc/passwd", L"/l/etc/passwd.log"},
        {"/l", "Sub\\Name", L"/l/Sub/Name.log"},
        {"/l", "./a/./b", L"/l/a/b.log"},
        {"/l", "Журнал", L"/l/Журнал.log"},
    };
    for (const auto& [folder, name, expected] : cases)
        EXPECT_EQ(LogWriter_makeLogFilePath(folder, name), expected) << (folder ? folder : "(null)") << " " << name;
}

// A name that was never registered as a component still gives the logger of that name;
// registration decides only where records are copied.
TEST_F(LogWriterTest, GetLoggerGivesTheMainLoggerForNull)
{
    EXPECT_EQ(LogWriter_getLogger(nullptr).getName(), "Calder");
    EXPECT_EQ(LogWriter_getLogger("DeviceManager").getName(), "DeviceManager");
}

// Runs writers against repeated start, level change and stop. The records are not checked, since
// how many get through depends on timing; what counts is that the threads finish and the state at
// the end is right.
TEST_F(LogWriterTest, WritersOnSeveralThreadsWhileTheHostStartsStopsAndSetsLevels)
{
    constexpr int kWriters = 4;
    constexpr int kRecords = 300;
    std::atomic<bool> go{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // w is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds because the threads are joined before those locals go away.
        writers.emplace_back([&, w] {
            // Writers wait here until all threads are made, so that their records overlap the
            // rounds below instead of being finished before them.
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int i = 0; i < kRecords; ++i) {
                // 1 + (i % 7) runs through levels 1 to 7, the ones the proxy accepts. Odd writers
                // use the "DeviceManager" name and even ones the plain one.
                getLogWriterProxy()(1 + (i % 7), "alice was here", "writer", w % 2 ? kLoggerDeviceManager : kLoggerPlain);
                KRV_TRACE_SCOPE("writer::scope", kLoggerPlain);
            }
        });
    }
    go.store(true);
    for (int round = 0; round < 20; ++round) {
        // /dev/null is not a folder, so no configuration can be read and no log file made below
        // it; the test leaves nothing on disk.
        InitLogger("/dev/null/log.config", "/dev/null/logs", nullptr, nullptr);
        log4cplus::Logger::getRoot().removeAllAppenders(); // keep the console quiet
        SetLogLevelByName(round % 2 ? "verbose" : "low");
        StopLogger();
    }
    for (auto& t : writers)
        t.join();
    // The last round ended with StopLogger, so logging must count as not configured, however the
    // writers' calls fell between the rounds.
    EXPECT_EQ(logState().notConfigured.load(), 1);
}

} // namespace
