#include "services/updateservice/update_service.h"
#include "services/updateservice/update_test_kit.h"

#include "testsupport/event_file.h"
#include "testsupport/eventually.h"
#include "testsupport/isolated_run.h"
#include "testsupport/run_program.h"
#include "testsupport/service_install_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <thread>

namespace updateservice {
namespace {

using ::testing::ElementsAre;
using updatetest::ServiceFolders;
namespace svc = platform::service;

class UpdateServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::eventlog::testhooks::setSink(capture);
        setServiceTimeForTests(time);
        auto key = platform::registry::Key::open(platform::registry::Hive::Machine, "SYSTEM\\ServiceControl", true);
        ASSERT_TRUE(key) << "the test's own machine hive is refused (the registry's line above says why)";
        std::filesystem::create_directories(dir / "units");
        key->setString("UnitFolder", (dir / "units").string());
        key->setString("RunFolder", (dir / "run").string());
    }
    void TearDown() override
    {
        platform::eventlog::testhooks::setSink(nullptr);
        setServiceTimeForTests(nullptr);
    }
    void arrive(UpdateService& service, const std::wstring& name)
    {
        svc::DeviceBroadcast broadcast{kVexaInterfaceClass, name};
        service.handlerEx(svc::kControlDeviceEvent, svc::kDeviceArrival, &broadcast);
    }
    std::shared_ptr<updatetest::EventCapture> capture = std::make_shared<updatetest::EventCapture>();
    std::shared_ptr<updatetest::VirtualTime> time = std::make_shared<updatetest::VirtualTime>();
    ServiceFolders dir;
};

TEST_F(UpdateServiceTest, ArrivalsOfTheTwoVexaProductIdsAreQueuedInOrder)
{
    UpdateService service(dir.settings);
    arrive(service, L"\\\\?\\USB#VID_095D&PID_9161#AB12#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
    EXPECT_EQ(service.queueSize(), 0u);
    EXPECT_TRUE(capture->has("arrival device is not Tova Vexa."));
    EXPECT_EQ(capture->events().back().type, platform::eventlog::EventType::Error);
    // The Walrin headset arrives again at the end of each of its updates: no
    // error, and nothing queued.
    capture->clear();
    arrive(service, L"\\\\?\\HID#VID_047F&PID_4319&MI_03#7&1A2B3C4D&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}");
    EXPECT_EQ(service.queueSize(), 0u);
    ASSERT_FALSE(capture->events().empty());
    EXPECT_EQ(capture->events().back().message, "arrival device is not Tova Vexa.");
    EXPECT_EQ(capture->events().back().type, platform::eventlog::EventType::Information);
    // Every event of one arrival, "type text" (S E W I), in order.
    capture->clear();
    arrive(service, L"\\\\?\\USB#VID_095D&PID_9160#AB12#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
    EXPECT_THAT(capture->typedLines(), ElementsAre("I control code: SERVICE_CONTROL_DEVICEEVENT.", "I dwEventType: 32768",
                                     "I device event: device arrival", "I Guid = {AD87D424-938D-4A61-B06B-2371363EFC31}",
                                     "W arrival device is Tova Vexa."));
    EXPECT_TRUE(service.processNextEvent());
    arrive(service, L"\\\\?\\USB#VID_095D&PID_927B#AB12#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
    arrive(service, L"\\\\?\\USB#VID_095D&PID_9160#AB12#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
    EXPECT_EQ(service.queueSize(), 2u);
    EXPECT_TRUE(capture->has("Guid = {AD87D424-938D-4A61-B06B-2371363EFC31}"));
    EXPECT_TRUE(capture->has("dwEventType: 32768"));

    capture->clear();
    EXPECT_TRUE(service.processNextEvent());
    EXPECT_TRUE(service.processNextEvent());
    EXPECT_FALSE(service.processNextEvent());
    std::vector<std::string> sizes;
    for (auto& m : capture->messages("TovaVexaWindowsUpdateService"))
        if (m.starts_with("VexaUpgradeProcess processing event"))
            sizes.push_back(m);
    EXPECT_THAT(sizes, ElementsAre("VexaUpgradeProcess processing event.... queue size 1",
                                   "VexaUpgradeProcess processing event.... queue size 0"));
}

TEST_F(UpdateServiceTest, EverySourceCountsFromItsOwnStart)
{
    dir.package("LogSrvc/log.deb");
    dir.fake("dpkg", "ok\\n");
    UpdateService service(dir.settings);
    arrive(service, L"\\\\?\\USB#VID_095D&PID_9160#AB12#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
    service.processNextEvent();
    std::map<std::string, uint32_t> first;
    for (auto& e : capture->events())
        first.emplace(e.source, e.id);
    EXPECT_EQ(first["TovaVexaWindowsUpdateService"], 1u);
    EXPECT_EQ(first["LogSrvcUpgradeProcess"], 22u);
    EXPECT_EQ(first["WalrinUpgradeProcess"], 22u);
    EXPECT_EQ(first["VexaUpgradeProcess"], 21u);
    // Ids run on without gaps within a source.
    uint32_t next = 22;
    for (auto& e : capture->events()) {
        if (e.source == "LogSrvcUpgradeProcess") {
            EXPECT_EQ(e.id, next++) << e.message;
        }
    }
}

TEST_F(UpdateServiceTest, TwoArrivalsDetachThenDownloadAndTheServiceRetires)
{
    const std::string dfuSuffix("\x02\x01\x5d\x09\x7b\x92\x1a\x01UFD\x10\x00\x00\x00\x00", 16);
    dir.package("vexa.dfu", "fw" + dfuSuffix);
    dir.fake("FlashTool", "No device\\n");
    ASSERT_EQ(svc::installUnit(kServiceName, KRV_UPDATE_SERVICE_PROGRAM), svc::UnitResult::Ok);
    UpdateService service(dir.settings);

    dir.fake("dfu-util", "Found Runtime: [095d:9160] ver=0101, devnum=5, cfg=1, intf=0, serial=\"AB12\"\\n");
    arrive(service, L"\\\\?\\USB#VID_095D&PID_9160#AB12#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
    service.processNextEvent();
    EXPECT_TRUE(capture->has("VexaUpgradeProcess.initDfuDevList processing event.... done"));
    EXPECT_FALSE(capture->has("arrival device handled completely."));
    EXPECT_TRUE(std::filesystem::exists(dir / "units/TovaVexaWindowsUpdateService.service"));

    dir.fake("dfu-util", "Found DFU: [095d:927b] ver=0101, devnum=6, cfg=1, intf=0, serial=\"AB12\"\\nDone!\\n");
    arrive(service, L"\\\\?\\USB#VID_095D&PID_927B#AB12#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
    service.processNextEvent();
    EXPECT_TRUE(capture->has("arrival device handled completely."));
    EXPECT_TRUE(capture->has("skip writint version to Win Regisry while device mode is 1 "));
    EXPECT_TRUE(capture->has("service delete success."));
    EXPECT_FALSE(std::filesystem::exists(dir / "units/TovaVexaWindowsUpdateService.service"));
}

// Hands every event on, and notes the thread that reports the worker's start.
class WorkerThreadSeen : public platform::eventlog::Sink {
public:
    explicit WorkerThreadSeen(std::shared_ptr<platform::eventlog::Sink> next) : next_(std::move(next)) {}
    void write(const std::string& source, platform::eventlog::EventType type, uint32_t id,
               const std::string& message) override
    {
        if (message == "VexaUpgradeProcess start event processing")
            worker = gettid();
        next_->write(source, type, id, message);
    }
    std::atomic<pid_t> worker{0};

private:
    std::shared_ptr<platform::eventlog::Sink> next_;
};

// Any stop ends the worker's intake, not only the service's retirement after
// a handled device: an arrival queued after a control stop is left where it
// is, and the worker ends by itself instead of starting its update.
TEST_F(UpdateServiceTest, AnArrivalAfterAStopStartsNoUpdate)
{
    const auto seen = std::make_shared<WorkerThreadSeen>(capture);
    platform::eventlog::testhooks::setSink(seen);
    UpdateService service(dir.settings);
    service.handlerEx(svc::kControlStop, 0, nullptr);
    arrive(service, L"\\\\?\\USB#VID_095D&PID_9160#AB12#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
    ASSERT_EQ(service.queueSize(), 1u);
    service.startWorker();
    ASSERT_TRUE(krvtest::eventually([&] { return seen->worker != 0; })) << "the worker did not start";
    const std::filesystem::path task = "/proc/self/task/" + std::to_string(seen->worker);
    EXPECT_TRUE(krvtest::eventually([&] { return !std::filesystem::exists(task); })) << "the worker still runs";
    EXPECT_EQ(service.queueSize(), 1u);
    for (const auto& message : capture->messages())
        EXPECT_FALSE(message.starts_with("VexaUpgradeProcess processing event")) << message;
}

TEST_F(UpdateServiceTest, ControlHandlerTexts)
{
    UpdateService service(dir.settings);
    // Every event of each control, "type text" (S E W I), in order.
    struct Case {
        uint32_t control;
        uint32_t type;
        std::vector<std::string> events;
    } cases[] = {
        {svc::kControlPreshutdown, 0, {"I control code: SERVICE_CONTROL_PRSHUTDOWN - do nothing"}},
        {svc::kControlPause, 0, {"I control code: SERVICE_CONTROL_PAUSE."}},
        {svc::kControlContinue, 0, {"I control code: SERVICE_CONTROL_CONTINUE."}},
        {svc::kControlInterrogate, 0, {"I control code: SERVICE_CONTROL_INTERROGATE."}},
        {svc::kControlDeviceEvent, svc::kDeviceRemoveComplete,
         {"I control code: SERVICE_CONTROL_DEVICEEVENT.", "I dwEventType: 32772", "I device remove"}},
        {svc::kControlDeviceEvent, 7, {"I control code: SERVICE_CONTROL_DEVICEEVENT.", "I dwEventType: 7", "I device event others"}},
        {svc::kControlStop, 0,
         {"I control code: SERVICE_CONTROL_STOP.", "I enter onStop function.", "I service control stop success."}},
        {0x7F, 0, {}},
    };
    for (const auto& c : cases) {
        capture->clear();
        EXPECT_EQ(service.handlerEx(c.control, c.type, nullptr), 0u);
        EXPECT_EQ(capture->typedLines(), c.events) << "control " << c.control;
    }
}

// What the worker writes under the service's own name for one event, in
// order, by the device step's outcome (the steps' own events are pinned
// with the steps).
TEST_F(UpdateServiceTest, TheWorkerWritesItsEventsInOrder)
{
    const std::string dfuSuffix("\x02\x01\x5d\x09\x7b\x92\x1a\x01UFD\x10\x00\x00\x00\x00", 16);
    const std::string runtime = "Found Runtime: [095d:9160] ver=0101, devnum=5, cfg=1, intf=0, serial=\"AB12\"\\n";
    const std::string dfu = "Found DFU: [095d:927b] ver=0101, devnum=6, cfg=1, intf=0, serial=\"AB12\"\\n";
    struct Row {
        const char* name;
        bool package;
        std::string listing;
        std::vector<std::string> events; // "type text": S E W I for success, error, warning, information
    };
    const Row rows[] = {
        {"no device package", false, runtime, {"W VexaUpgradeProcess processing event.... queue size 0", "W VexaUpgradeProcess.initDfuDevList failed!"}},
        {"found in run-time mode: detached", true, runtime, {"W VexaUpgradeProcess processing event.... queue size 0", "W VexaUpgradeProcess.initDfuDevList processing event.... done"}},
        {"found in DFU mode: downloaded: the service retires",
         true,
         dfu + "Done!\\n",
         {"W VexaUpgradeProcess processing event.... queue size 0", "W arrival device handled completely.",
          "W skip writint version to Win Regisry while device mode is 1 ", "I enter onStop function.", "W service stopped.", "S service delete success.", "W VexaUpgradeProcess.initDfuDevList processing event.... done"}},
        {"found in DFU mode: the download failed", true, dfu + "state(10) = dfuERROR\\n",
         {"W VexaUpgradeProcess processing event.... queue size 0", "W VexaUpgradeProcess.doUpgrade failed!"}},
        {"up to date in run-time mode: its version written", true,
         "Found Runtime: [095d:9160] ver=0102, devnum=5, cfg=1, intf=0, serial=\"AB12\"\\n",
         {"W VexaUpgradeProcess processing event.... queue size 0", "W arrival device handled completely.", "I enter onStop function.", "W service stopped.", "S service delete success.", "W VexaUpgradeProcess.initDfuDevList processing event.... done"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(dir / "services/vexa.dfu");
        if (row.package)
            dir.package("vexa.dfu", "fw" + dfuSuffix);
        dir.fake("FlashTool", "No device\\n");
        dir.fake("dfu-util", row.listing);
        dir.fake("devlog_agent", "==== sw version: [1.2.3]\\n");
        if (!std::filesystem::exists(dir / "units/TovaVexaWindowsUpdateService.service")) {
            ASSERT_EQ(svc::installUnit(kServiceName, KRV_UPDATE_SERVICE_PROGRAM), svc::UnitResult::Ok);
        }
        UpdateService service(dir.settings);
        arrive(service, L"\\\\?\\USB#VID_095D&PID_9160#AB12#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
        capture->clear();
        service.processNextEvent();
        EXPECT_EQ(capture->typedLines("TovaVexaWindowsUpdateService"), row.events);
    }
}

// A stop ends the worker's event at the step it reached: a wait is cut short
// and says so, no further program starts, a log-service package whose
// install may have been cut stays for the next start, and the service does
// not retire on a step it did not finish.
TEST_F(UpdateServiceTest, AStopLeavesTheRestOfTheEvent)
{
    const std::string dfuSuffix("\x02\x01\x5d\x09\x7b\x92\x1a\x01UFD\x10\x00\x00\x00\x00", 16);
    const std::string runtime = "Found Runtime: [095d:9160] ver=0101, devnum=5, cfg=1, intf=0, serial=\"AB12\"\\n";
    const struct {
        const char* name;
        std::optional<std::chrono::milliseconds> stopDuring;  // none: stopped before the event
        const char* dfuRuns;  // the dfu-util runs, by their last argument
        std::vector<std::string> serviceEvents;
        const char* cutEvent;  // VexaUpgradeProcess's, or none
    } rows[] = {
        {"stopped before the event", std::nullopt, "",
         {"W VexaUpgradeProcess processing event.... queue size 0",
          "W the service is stopping: the log-service package's removal and this arrival's other updates are left"},
         nullptr},
        {"stopped in the wait after the detach", std::chrono::milliseconds(5000), "-l -f ",
         {"W VexaUpgradeProcess processing event.... queue size 0",
          "W VexaUpgradeProcess.initDfuDevList processing event.... done"},
         "the service is stopping: the wait of 5 s after the detach command was cut short"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dir.package("LogSrvc/log.deb");
        dir.package("vexa.dfu", "fw" + dfuSuffix);
        dir.fake("dpkg", "ok\\n");
        dir.fake("FlashTool", "No device\\n");
        dir.fake("dfu-util", runtime);
        std::filesystem::remove(dir / "bin/dpkg.args");
        std::filesystem::remove(dir / "bin/dfu-util.args");
        if (!std::filesystem::exists(dir / "units/TovaVexaWindowsUpdateService.service")) {
            ASSERT_EQ(svc::installUnit(kServiceName, KRV_UPDATE_SERVICE_PROGRAM), svc::UnitResult::Ok);
        }
        time = std::make_shared<updatetest::VirtualTime>();
        setServiceTimeForTests(time);
        if (row.stopDuring)
            time->stopDuring(*row.stopDuring);
        else
            time->stop();
        UpdateService service(dir.settings);
        arrive(service, L"\\\\?\\USB#VID_095D&PID_9160#AB12#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
        capture->clear();
        service.processNextEvent();
        EXPECT_EQ(capture->typedLines("TovaVexaWindowsUpdateService"), row.serviceEvents);
        const auto cut = capture->messages("VexaUpgradeProcess");
        EXPECT_EQ(std::count_if(cut.begin(), cut.end(),
                                [](const std::string& m) { return m.starts_with("the service is stopping"); }),
                  row.cutEvent ? 1 : 0);
        if (row.cutEvent) {
            EXPECT_TRUE(capture->has(row.cutEvent));
        }
        // Each dfu-util run's last argument.
        std::string dfuRuns;
        std::istringstream record(dir.record("dfu-util"));
        for (std::string line, last; std::getline(record, line);) {
            if (line == "----")
                dfuRuns += last + " ";
            last = line;
        }
        EXPECT_EQ(dfuRuns, row.dfuRuns);
        EXPECT_EQ(dir.record("dpkg").empty(), !row.stopDuring);
        EXPECT_EQ(std::filesystem::exists(dir / "services/LogSrvc/log.deb"), !row.stopDuring);
        EXPECT_TRUE(std::filesystem::exists(dir / "units/TovaVexaWindowsUpdateService.service"));
    }
}

// The program itself, with its events in a file and its settings in a
// private machine hive.
class UpdateServiceProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("KRV_REGISTRY_ROOT", root.path().c_str(), 1);
        ::setenv("KRV_EVENTLOG_FILE", (root / "events.txt").c_str(), 1);
        ::unsetenv("INVOCATION_ID");
        platform::registry::testhooks::setHiveFolder(platform::registry::Hive::Machine, (root / "machine").string());
        auto key = platform::registry::Key::open(platform::registry::Hive::Machine, "SYSTEM\\ServiceControl", true);
        ASSERT_TRUE(key) << "the test's own machine hive is refused (the registry's line above says why)";
        std::filesystem::create_directories(root / "units");
        key->setString("UnitFolder", (root / "units").string());
        key->setString("RunFolder", (root / "run").string());
        auto settings = platform::registry::Key::open(platform::registry::Hive::Machine, kSettingsKey, true);
        ASSERT_TRUE(settings) << "the test's own machine hive is refused (the registry's line above says why)";
        settings->setString("ServicesFolder", (root / "services").string());
    }
    void TearDown() override
    {
        ::unsetenv("KRV_REGISTRY_ROOT");
        ::unsetenv("KRV_EVENTLOG_FILE");
        ::unsetenv("INVOCATION_ID");
        platform::registry::testhooks::setHiveFolder(platform::registry::Hive::Machine, {});
    }
    int run(std::vector<std::string> args) { return run(KRV_UPDATE_SERVICE_PROGRAM, std::move(args)); }
    // `program` with `args`; `errors`, when given, receives its standard error.
    int run(const std::string& program, std::vector<std::string> args, std::string* errors = nullptr)
    {
        std::filesystem::remove(root / "events.txt");
        args.insert(args.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 2>&1 >/dev/null", program});
        std::string output;
        const int status = krvtest::runProgram(args, &output);
        if (errors)
            *errors = output;
        return status;
    }
    std::string events() { return krvtest::readEventFile(root / "events.txt"); }
    std::filesystem::path unit() { return root / "units/TovaVexaWindowsUpdateService.service"; }

    // In the product's own folders: a program run as root takes its event
    // file and registry from the environment only there.
    krvtest::TempDir root{krvtest::productScratchBase()};
};

TEST_F(UpdateServiceProgram, VerbsAndExitCodes)
{
    for (auto bad : std::vector<std::vector<std::string>>{{"installs"}, {"install", "x"}, {"collect-log"}}) {
        EXPECT_EQ(run(bad), 255) << bad[0];
        EXPECT_EQ(events(), "TovaVexaWindowsUpdateService\terror\t1\tservice start with bad parameters.\n");
    }
    EXPECT_EQ(run({"install"}), 0);
    EXPECT_EQ(events(), "TovaVexaWindowsUpdateService\twarning\t1\tservice start install.\n"
                        "TovaVexaWindowsUpdateService\tsuccess\t2\tcreate service success.\n"
                        "TovaVexaWindowsUpdateService\tsuccess\t3\tservice install success.\n");
    EXPECT_NE(krvtest::readFile(unit()).find("ExecStart=\"" KRV_UPDATE_SERVICE_PROGRAM "\"\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_symlink(root / "units/multi-user.target.wants/TovaVexaWindowsUpdateService.service"));
    // The same unit in place is installed already: success.
    EXPECT_EQ(run({"install"}), 0);

    // A live process in the pid file: the service still runs.
    krvtest::writeFile(root / "run/TovaVexaWindowsUpdateService.pid", "1\n");
    EXPECT_EQ(run({"uninstall"}), 255);
    EXPECT_EQ(events(), "TovaVexaWindowsUpdateService\terror\t1\tservice not stopped, can not delete this service.\n"
                        "TovaVexaWindowsUpdateService\terror\t2\tservice uninstall failed.\n");
    std::filesystem::remove(root / "run/TovaVexaWindowsUpdateService.pid");
    EXPECT_EQ(run({"uninstall"}), 0);
    EXPECT_FALSE(std::filesystem::exists(unit()));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(
        root / "units/multi-user.target.wants/TovaVexaWindowsUpdateService.service")));
    EXPECT_EQ(run({"uninstall"}), 255);
    EXPECT_NE(events().find("Open vexa windows update service failed."), std::string::npos);
}

// From a console: --help and --version on standard output, and one line on
// standard error for a command line the program does not take or a verb that
// failed.
TEST_F(UpdateServiceProgram, TheConsoleSaysWhatIsWrong)
{
    const std::string usage = "usage: TovaVexaWindowsUpdateService [install | uninstall | --help | --version]";
    for (const char* help : {"--help", "-h"}) {
        std::string output;
        EXPECT_EQ(krvtest::runProgram({KRV_UPDATE_SERVICE_PROGRAM, help}, &output), 0) << help;
        EXPECT_EQ(output.rfind("U" + usage.substr(1) + "\n", 0), 0u) << output;
    }
    std::string output;
    EXPECT_EQ(krvtest::runProgram({KRV_UPDATE_SERVICE_PROGRAM, "--version"}, &output), 0);
    EXPECT_EQ(output.rfind("TovaVexaWindowsUpdateService ", 0), 0u) << output;
    EXPECT_FALSE(std::filesystem::exists(root / "events.txt")) << "no event for --help or --version";

    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"installs"}, "unknown argument \"installs\"; " + usage},
        {{"--bogus\nExecStart=/x"}, "unknown argument \"--bogus\\nExecStart=/x\"; " + usage},
        {{"install", "extra"}, "too many arguments; " + usage},
        {{"uninstall"}, "uninstall failed: the service is not installed"},
    };
    for (const auto& c : cases) {
        std::string errors;
        EXPECT_EQ(run(KRV_UPDATE_SERVICE_PROGRAM, c.args, &errors), 255) << c.args[0];
        EXPECT_EQ(errors, "TovaVexaWindowsUpdateService: " + c.error + "\n");
    }    // Output that cannot be written fails the run, with one line saying so.
    for (const char* verb : {"--help", "--version"}) {
        std::string errors;
        EXPECT_EQ(krvtest::runProgram({"sh", "-c", "exec \"$0\" \"$1\" 2>&1 >/dev/full", KRV_UPDATE_SERVICE_PROGRAM, verb},
                                      &errors),
                  1)
            << verb;
        EXPECT_EQ(errors.rfind("TovaVexaWindowsUpdateService: standard output could not be written", 0), 0u) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    }
}

// A cause names the settings it came from: a unit folder whose name holds
// terminal controls, a carriage return and a right-to-left override is shown
// escaped in the one line, as the log would show it.
TEST_F(UpdateServiceProgram, ACauseOnTheConsoleShowsSettingsEscaped)
{
    const std::string folder = (root / "units\x1b]0;owned\x07\r\xe2\x80\xae").string();
    platform::registry::Key::open(platform::registry::Hive::Machine, "SYSTEM\\ServiceControl", true)
        ->setString("UnitFolder", folder);
    for (const char* program : {KRV_UPDATE_SERVICE_PROGRAM, KRV_DEVLOG_AGENT_PROGRAM}) {
        for (const char* verb : {"install", "uninstall"}) {
            SCOPED_TRACE(std::string(program) + " " + verb);
            std::string errors;
            EXPECT_EQ(run(program, {verb}, &errors), 255);
            EXPECT_NE(errors.find("units\\x1b]0;owned\\x07\\r\\u202e"), std::string::npos) << errors;
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
            for (const std::string raw : {"\x1b", "\x07", "\r", "\xe2\x80\xae"})
                EXPECT_EQ(errors.find(raw), std::string::npos) << errors;
        }
    }
}

// Outside systemd the dispatcher fails; nothing is installed unless asked.
// An invocation id in the console's environment changes nothing.
TEST_F(UpdateServiceProgram, FromAConsoleTheDispatcherFailsAndNothingIsInstalled)
{
    for (const char* invocation : {"", "0123456789abcdef0123456789abcdef"}) {
        SCOPED_TRACE(std::string("INVOCATION_ID=") + invocation);
        if (*invocation)
            ::setenv("INVOCATION_ID", invocation, 1);
        std::string errors;
        // A service that ran would wait for its stop: the kill bounds that.
        EXPECT_EQ(run("timeout", {"-s", "KILL", "60", KRV_UPDATE_SERVICE_PROGRAM}, &errors), 255);
        ::unsetenv("INVOCATION_ID");
        EXPECT_EQ(events(),
                  "TovaVexaWindowsUpdateService\twarning\t1\trun vexa windows update normally.\n"
                  "TovaVexaWindowsUpdateService\terror\t2\tstart service control dispatcher failed, GetLastErrorCode: "
                  "1063\n");
        EXPECT_EQ(errors, "TovaVexaWindowsUpdateService: not started by systemd (error 1063); nothing installed "
                          "(\"install\" installs the service)\n");
        EXPECT_FALSE(std::filesystem::exists(unit()));
        EXPECT_FALSE(std::filesystem::exists(root / "run/TovaVexaWindowsUpdateService.pid"));
    }
    EXPECT_FALSE(std::filesystem::exists(root / "units/multi-user.target.wants"));
}

// The program copied with its library into a folder: the unit would run that
// copy as root at every boot, so a folder, program or library someone else
// can change is refused with one line, and nothing is written or enabled.
TEST_F(UpdateServiceProgram, InstallRefusesAProgramOrLibraryOthersCanChange)
{
    krvtest::expectInstallRefusedWhereOthersCouldChange(
        KRV_UPDATE_SERVICE_PROGRAM, root.path(), "TovaVexaWindowsUpdateService",
        [this](const std::string& program, std::vector<std::string> args, std::string* errors) {
            return run(program, std::move(args), errors);
        },
        [this] { return events(); });
}

// The environment another user left to root (su, sudo -E) names a machine
// hive in that user's folder, with a link planted where a value file is
// written: root's programs take the default hive instead, say so in one
// line, and write nothing through the link or into the user's hive.
TEST_F(UpdateServiceProgram, RootTakesNoMachineHiveFromAnotherUsersFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a privileged process refuses the hive; another user's folder needs root";
    namespace fs = std::filesystem;
    ::chmod(root.path().c_str(), 0755);
    const fs::path user = root / "user";
    const fs::path secret = root / "secret";
    krvtest::writeFile(secret, "root only\n");
    ::chmod(secret.c_str(), 0600);
    for (const char* key : {"SYSTEM/ServiceControl", "SOFTWARE/Microsoft/SkypeRoomSystem/Oem-Versions",
                            "SOFTWARE/Tova/Vexa/LogService", "SOFTWARE/Tova/Vexa/UpdateService"}) {
        fs::create_directories(user / "machine" / key);
        fs::create_symlink(secret, user / "machine" / key / "values.json.tmp");
    }
    fs::create_directories(user / "units");
    krvtest::writeFile(user / "machine/SYSTEM/ServiceControl/values.json",
                       "{\"UnitFolder\": \"" + (user / "units").string() + "\"}");
    for (const auto& entry : fs::recursive_directory_iterator(user))
        ::lchown(entry.path().c_str(), 65534, 65534);
    ::lchown(user.c_str(), 65534, 65534);
    const auto userFiles = [&] {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(user))
            files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        return files;
    };
    const auto before = userFiles();
    krvtest::writeFile(root / "vexa.json", R"json({"devices": [{"id": "vexa", "vendorId": "0x095D",
        "productId": "0x9160", "serial": "VX77", "interface": 2,
        "descriptor": "06 a0 ff 09 01 a1 01 85 05 15 00 26 ff 00 75 08 96 ff 07 09 01 b1 02 c0",
        "model": "vexa", "modelOptions": {"version": "$(id)"}}]})json");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("KRV_REGISTRY_ROOT=", 0) != 0 && std::string(*e).rfind("KRV_SIM_SCENARIO=", 0) != 0)
            env.emplace_back(*e);
    env.push_back("KRV_REGISTRY_ROOT=" + user.string());
    env.push_back("KRV_SIM_SCENARIO=" + (root / "vexa.json").string());
    const struct {
        const char* program;
        const char* verb;
    } cases[] = {
        {KRV_DEVLOG_AGENT_PROGRAM, "dev-version"},
        {KRV_DEVLOG_AGENT_PROGRAM, "install"},
        {KRV_UPDATE_SERVICE_PROGRAM, "install"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.verb);
        std::string output;
        // The default unit folder and machine hive are fresh ones of this run.
        krvtest::runIsolated({c.program, c.verb}, {.emptyFolders = {"/etc/systemd/system", "/var/lib"}}, &output,
                             &env);
        EXPECT_EQ(krvtest::readFile(secret), "root only\n");
        EXPECT_EQ(userFiles(), before) << output;
        const std::string refusal = "registry: KRV_REGISTRY_ROOT=" + user.string() + " not used: ";
        const size_t at = output.find(refusal);
        ASSERT_NE(at, std::string::npos) << output;
        EXPECT_EQ(output.find(refusal, at + 1), std::string::npos) << "said once\n" << output;
        EXPECT_NE(output.find("owned by user 65534", at), std::string::npos) << output;
    }
}

// KRV_EVENTLOG_FILE naming a link or a FIFO, in a folder of root's or of
// another user: nothing is written through the link, nothing waits for the
// FIFO, and the events go to syslog, said in one line.
TEST_F(UpdateServiceProgram, AnEventFileThatIsNoRegularFileOfATrustedFolderIsNotUsed)
{
    namespace fs = std::filesystem;
    ::chmod(root.path().c_str(), 0755);
    const fs::path secret = root / "secret";
    krvtest::writeFile(secret, "root only\n");
    ::chmod(secret.c_str(), 0600);
    const fs::path own = root / "own";
    const fs::path user = root / "user";
    fs::create_directories(own);
    fs::create_directories(user);
    fs::create_symlink(secret, own / "link");
    fs::create_symlink(secret, user / "link");
    ASSERT_EQ(::mkfifo((own / "fifo").c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo((user / "fifo").c_str(), 0666), 0);
    krvtest::writeFile(user / "events.txt", "");
    const krvtest::TempDir outside;  // root's alone (0700), outside the product's folders
    const fs::path elsewhere = outside.path();
    krvtest::writeFile(elsewhere / "secret", "root only\n");
    ::chmod((elsewhere / "secret").c_str(), 0600);
    for (const auto& entry : fs::directory_iterator(user))
        ::lchown(entry.path().c_str(), 65534, 65534);
    ::chown(user.c_str(), 65534, 65534);
    const struct {
        fs::path file;
        const char* why;
        bool needsRoot;
    } cases[] = {
        {own / "link", "cannot open link", false},
        {own / "fifo", "fifo is not a regular file", false}, // never opened, so never a wait
        {user / "link", "owned by user 65534", true},
        {user / "fifo", "owned by user 65534", true},
        {user / "events.txt", "owned by user 65534", true},
        // Root's own files outside the product's folders: neither appended
        // to nor made (think /etc/nologin).
        {elsewhere / "secret", "is not inside the product's own folders", true},
        {elsewhere / "nologin", "is not inside the product's own folders", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        ::setenv("KRV_EVENTLOG_FILE", c.file.c_str(), 1);
        std::string errors;
        // A program that waited for the FIFO would be killed: no event file
        // may hold it up.
        EXPECT_EQ(run("timeout", {"-s", "KILL", "60", KRV_UPDATE_SERVICE_PROGRAM, "uninstall"}, &errors), 255);
        EXPECT_EQ(krvtest::readFile(secret), "root only\n");
        const std::string line = "event log: KRV_EVENTLOG_FILE=" + c.file.string() + " not used: ";
        const size_t at = errors.find(line);
        ASSERT_NE(at, std::string::npos) << errors;
        EXPECT_NE(errors.find(c.why, at), std::string::npos) << errors;
        EXPECT_NE(errors.find("; events go to syslog\n", at), std::string::npos) << errors;
        EXPECT_EQ(errors.find(line, at + 1), std::string::npos) << "said once\n" << errors;
    }
    EXPECT_EQ(krvtest::readFile(user / "events.txt"), "");
    EXPECT_EQ(krvtest::readFile(elsewhere / "secret"), "root only\n");
    EXPECT_FALSE(fs::exists(elsewhere / "nologin"));
    ::setenv("KRV_EVENTLOG_FILE", (root / "events.txt").c_str(), 1);
}

// KRV_EVENTLOG_FILE naming a file of another kind in the product's folders:
// the machine hive's values, a pid file, a unit. Root appends no event line
// to any of them (the hive would no longer parse), and says why in one line.
TEST_F(UpdateServiceProgram, AnEventFileIsNeverAHivePidOrUnitFile)
{
    namespace fs = std::filesystem;
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a privileged process keeps its event file to the log folder";
    fs::path hive;
    for (const auto& entry : fs::recursive_directory_iterator(root / "machine"))
        if (entry.path().filename() == "values.json")
            hive = entry.path();
    ASSERT_FALSE(hive.empty());
    // Another service's, which this one's uninstall leaves alone.
    const fs::path pid = root / "run/TovaVexaWindowsLogService.pid";
    const fs::path unitFile = root / "units/TovaVexaWindowsLogService.service";
    krvtest::writeFile(pid, "999999\n");
    krvtest::writeFile(unitFile, "[Unit]\n");
    const struct {
        fs::path file;
        const char* why;
    } cases[] = {
        // The test's hive, pid and unit folders lie in the log folder itself.
        {hive, "is not the name of an event file"},
        {pid, "is not the name of an event file"},
        {unitFile, "is not the name of an event file"},
        // The other product folders hold no event file at all.
        {"/var/lib/korvane/registry/values.json", "an event file lies in the product's log folder /var/log/korvane"},
        {"/run/korvane/TovaVexaWindowsUpdateService.pid", "lies in the product's log folder"},
        {"/var/lib/korvane/events.txt", "lies in the product's log folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        const std::string before = krvtest::readFile(c.file);
        const bool existed = fs::exists(c.file);
        ::setenv("KRV_EVENTLOG_FILE", c.file.c_str(), 1);
        std::string errors;
        run(KRV_UPDATE_SERVICE_PROGRAM, {"uninstall"}, &errors);
        EXPECT_EQ(krvtest::readFile(c.file), before);
        EXPECT_EQ(fs::exists(c.file), existed);
        const std::string line = "event log: KRV_EVENTLOG_FILE=" + c.file.string() + " not used: ";
        const size_t at = errors.find(line);
        ASSERT_NE(at, std::string::npos) << errors;
        EXPECT_NE(errors.find(c.why, at), std::string::npos) << errors;
        EXPECT_EQ(errors.find(line, at + 1), std::string::npos) << "said once\n" << errors;
    }
    ::setenv("KRV_EVENTLOG_FILE", (root / "events.txt").c_str(), 1);
    // The hive still parses: the next command reads it and writes events.
    std::string errors;
    run(KRV_UPDATE_SERVICE_PROGRAM, {"uninstall"}, &errors);
    EXPECT_EQ(errors.find("values.json"), std::string::npos) << errors;
    EXPECT_NE(events(), "");
}

// A values file that does not parse is named with its parse error; what
// writes refuses to go on, what only reads takes its defaults.
TEST_F(UpdateServiceProgram, AHiveFileThatDoesNotParseStopsEveryCommandThatWrites)
{
    namespace fs = std::filesystem;
    const fs::path machine = root / "machine";
    const struct {
        const char* program;
        const char* verb; // empty: the service run from a console, which only reads
        const char* key;
        int status;
    } cases[] = {
        {KRV_UPDATE_SERVICE_PROGRAM, "install", "SYSTEM/ServiceControl", 255},
        {KRV_UPDATE_SERVICE_PROGRAM, "uninstall", "SYSTEM/ServiceControl", 255},
        {KRV_DEVLOG_AGENT_PROGRAM, "install", "SYSTEM/ServiceControl", 255},
        {KRV_DEVLOG_AGENT_PROGRAM, "uninstall", "SYSTEM/ServiceControl", 255},
        {KRV_DEVLOG_AGENT_PROGRAM, "install", "SOFTWARE/Tova/Vexa/LogService", 255},
        {KRV_DEVLOG_AGENT_PROGRAM, "collect-log", "SOFTWARE/Tova/Vexa/LogService", 255},
        {KRV_DEVLOG_AGENT_PROGRAM, "dev-version", "SOFTWARE/Tova/Vexa/LogService", 255},
        {KRV_UPDATE_SERVICE_PROGRAM, "", "SOFTWARE/Tova/Vexa/UpdateService", 255},
    };
    const std::string good = krvtest::readFile(machine / "SYSTEM/ServiceControl/values.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.verb + " with " + c.key);
        // An installed unit, so that uninstall would have one to remove.
        krvtest::writeFile(unit(), "[Unit]\n");
        krvtest::writeFile(root / "units/TovaVexaWindowsLogService.service", "[Unit]\n");
        const fs::path broken = machine / c.key / "values.json";
        const std::string before = krvtest::readFile(broken);
        krvtest::writeFile(broken, "{\"UnitFolder\": \"/x\",");
        std::vector<std::string> args;
        if (*c.verb)
            args.push_back(c.verb);
        std::string errors;
        EXPECT_EQ(run(c.program, args, &errors), c.status);
        const std::string line = "registry: " + broken.string() + " cannot be read (";
        const size_t at = errors.find(line);
        ASSERT_NE(at, std::string::npos) << errors;
        EXPECT_NE(errors.find("parse error", at), std::string::npos) << errors;
        EXPECT_EQ(errors.find(line, at + 1), std::string::npos) << "said once\n" << errors;
        if (*c.verb)
            EXPECT_NE(errors.find(std::string(c.verb) + " failed: " + broken.string()), std::string::npos)
                << errors;
        EXPECT_EQ(krvtest::readFile(broken), "{\"UnitFolder\": \"/x\",") << "not written over";
        EXPECT_EQ(krvtest::readFile(unit()), "[Unit]\n");
        EXPECT_EQ(krvtest::readFile(root / "units/TovaVexaWindowsLogService.service"), "[Unit]\n");
        EXPECT_FALSE(fs::exists(machine / "SOFTWARE/Microsoft/SkypeRoomSystem/Oem-Versions/values.json"));
        krvtest::writeFile(broken, before);
        if (before.empty())
            fs::remove(broken);
    }
}

// Started from a console with an invocation id and re-parented to PID 1
// (setsid -f) on a machine that systemd runs, the program is still not in its
// unit's control group: the dispatcher fails, nothing runs and nothing is
// installed.
TEST_F(UpdateServiceProgram, ASetsidStartWithAnInvocationIdRunsNothing)
{
    if (const char* why = krvtest::cannotRunUnderInit())
        GTEST_SKIP() << why;
    krvtest::writeFile(root / "empty.json", "{\"devices\": []}");
    const std::vector<std::string> env{"KRV_REGISTRY_ROOT=" + root.path().string(),
                                       "KRV_EVENTLOG_FILE=" + (root / "events.txt").string(),
                                       "KRV_SIM_SCENARIO=" + (root / "empty.json").string(),
                                       "INVOCATION_ID=0123456789abcdef0123456789abcdef"};
    const struct {
        const char* program;
        const char* source;
        const char* normally;
        int status;
    } cases[] = {
        {KRV_UPDATE_SERVICE_PROGRAM, "TovaVexaWindowsUpdateService", "run vexa windows update normally.", 255},
        {KRV_DEVLOG_AGENT_PROGRAM, "TovaVexaWindowsLogService", "run vexa windows log service normally.", 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        std::filesystem::remove(root / "events.txt");
        const pid_t child = krvtest::spawnIsolated({c.program}, {.underInit = true}, &env);
        ASSERT_GT(child, 0);
        // A service that ran would wait for its stop: the events say which
        // way it went, and a running one is stopped before the test fails.
        for (int k = 0; k < 3000 && events().find("GetLastErrorCode") == std::string::npos &&
                            events().find("initialize service") == std::string::npos;
             ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (events().find("initialize service") != std::string::npos)
            ::kill(child, SIGTERM);
        EXPECT_EQ(krvtest::waitIsolated(child), c.status);
        const std::string source = c.source;
        EXPECT_EQ(events(), source + "\twarning\t1\t" + c.normally + "\n" + source +
                                "\terror\t2\tstart service control dispatcher failed, GetLastErrorCode: 1063\n");
        EXPECT_FALSE(std::filesystem::exists(root / "run" / (source + ".pid")));
    }
    EXPECT_FALSE(std::filesystem::exists(unit()));
}

// Stopped the way systemctl stops it (SIGTERM), the service puts its unit
// back for the next boot: a unit it finds installed for this same program
// counts as installed, so an ordinary stop ends with status 0 and no error;
// one that was never installed is installed and enabled.
TEST_F(UpdateServiceProgram, UnderSystemdSigtermStopsTheServiceWhichThenReinstalls)
{
    krvtest::writeFile(root / "empty.json", "{\"devices\": []}");
    const std::string program = KRV_UPDATE_SERVICE_PROGRAM;
    const std::string registryRoot = "KRV_REGISTRY_ROOT=" + root.path().string();
    const std::string eventFile = "KRV_EVENTLOG_FILE=" + (root / "events.txt").string();
    const std::string scenario = "KRV_SIM_SCENARIO=" + (root / "empty.json").string();
    const std::vector<std::string> env{registryRoot, eventFile, scenario, "INVOCATION_ID=test"};
    if (const char* why = krvtest::cannotRunUnderInit())
        GTEST_SKIP() << why;
    const std::string wants = (root / "units/multi-user.target.wants/TovaVexaWindowsUpdateService.service").string();
    for (const bool installedBefore : {false, true}) {
        SCOPED_TRACE(installedBefore ? "installed before" : "not installed before");
        std::filesystem::remove(unit());
        std::filesystem::remove(wants);
        if (installedBefore) {
            ASSERT_EQ(run({"install"}), 0) << events();
        }
        const std::string unitBefore = installedBefore ? krvtest::readFile(unit()) : std::string();
        std::filesystem::remove(root / "events.txt");
        const pid_t child = krvtest::spawnIsolated(
            {program}, {.underInit = true, .unitControlGroup = "TovaVexaWindowsUpdateService.service"}, &env);
        ASSERT_GT(child, 0);
        // Bounded wait for the service to run (its pid file), then stop it.
        const auto pidFile = root / "run/TovaVexaWindowsUpdateService.pid";
        for (int k = 0; k < 3000 && krvtest::readFile(pidFile).empty(); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Its pid in the namespace, where the helper is PID 1.
        ASSERT_EQ(krvtest::readFile(pidFile), "2\n") << events();
        // Running, its worker too (whose first event would otherwise fall
        // anywhere among the stop's).
        for (int k = 0; k < 3000 && (events().find("initialize service success.") == std::string::npos ||
                                    events().find("start event processing") == std::string::npos);
             ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(krvtest::stopIsolated(child), 0);
        const std::string log = events();
        // The whole start-up and stop, in order, apart from the worker's
        // line (which may fall anywhere after the worker starts); the
        // numbers count up from 1 without a gap.
        std::vector<std::string> skeleton;
        std::istringstream lines(log);
        int number = 0;
        for (std::string line; std::getline(lines, line);) {
            const auto fields = line.find('\t', line.find('\t') + 1);
            const auto text = line.find('\t', fields + 1);
            EXPECT_EQ(line.substr(fields + 1, text - fields - 1), std::to_string(++number)) << line;
            if (!line.ends_with("\tVexaUpgradeProcess start event processing"))
                skeleton.push_back(line.substr(0, fields) + line.substr(text));
        }
        const std::string source = "TovaVexaWindowsUpdateService\t";
        EXPECT_EQ(skeleton, (std::vector<std::string>{
                                source + "warning\trun vexa windows update normally.",
                                source + "information\tenter service main function.",
                                source + "information\tenter initialize service function.",
                                source + "information\tregister service control handler success.",
                                source + "information\tenter registerStart function.",
                                source + "success\tregister device notification success - create update thread to "
                                         "check bootup update",
                                source + "success\tinitialize service success.",
                                source + "information\tcontrol code: SERVICE_CONTROL_STOP.",
                                source + "information\tenter onStop function.",
                                source + "information\tunregister device notification.",
                                source + "information\tservice control stop success.",
                                source + "success\trun service success",
                                source + "warning\tauto-install service on boot.",
                                source + "success\tcreate service success.",
                                source + "success\tservice install success.",
                            }));
        for (const char* text : {"\tinitialize service success.\n", "\tcontrol code: SERVICE_CONTROL_STOP.\n",
                                 "\tunregister device notification.\n"})
            EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
        const std::string tail = "\trun service success\n"
                                 "TovaVexaWindowsUpdateService\twarning\t14\tauto-install service on boot.\n"
                                 "TovaVexaWindowsUpdateService\tsuccess\t15\tcreate service success.\n"
                                 "TovaVexaWindowsUpdateService\tsuccess\t16\tservice install success.\n";
        EXPECT_TRUE(log.ends_with(tail)) << log;
        EXPECT_EQ(log.find("\terror\t"), std::string::npos) << log;
        EXPECT_FALSE(std::filesystem::exists(pidFile));
        EXPECT_NE(krvtest::readFile(unit()).find("ExecStart=\"" + program + "\"\n"), std::string::npos);
        if (installedBefore) {
            EXPECT_EQ(krvtest::readFile(unit()), unitBefore);
        }
        EXPECT_TRUE(std::filesystem::is_symlink(wants));
    }
}

// Beside a packaged unit, a stop the service did not bring on itself (an
// administrator's stop, an upgrade's restart) writes no unit of its own and
// leaves the unit's state as the administrator set it: enabled stays enabled
// on the packaged unit, disabled stays disabled, a mask or an edited unit
// stays as it is, and each stop ends with status 0.
TEST_F(UpdateServiceProgram, AStopBesideAPackagedUnitLeavesTheAdministratorsState)
{
    namespace fs = std::filesystem;
    if (const char* why = krvtest::cannotRunUnderInit())
        GTEST_SKIP() << why;
    krvtest::writeFile(root / "empty.json", "{\"devices\": []}");
    const std::vector<std::string> env{"KRV_REGISTRY_ROOT=" + root.path().string(),
                                       "KRV_EVENTLOG_FILE=" + (root / "events.txt").string(),
                                       "KRV_SIM_SCENARIO=" + (root / "empty.json").string(), "INVOCATION_ID=test"};
    const fs::path packaged = root / "packaged/TovaVexaWindowsUpdateService.service";
    krvtest::writeFile(packaged, svc::unitText(kServiceName, KRV_UPDATE_SERVICE_PROGRAM, serviceConsole().unit));
    platform::registry::Key::open(platform::registry::Hive::Machine, "SYSTEM\\ServiceControl", true)
        ->setString("PackagedUnitFolder", packaged.parent_path().string());
    const fs::path wants = root / "units/multi-user.target.wants/TovaVexaWindowsUpdateService.service";
    const std::string edited = "[Service]\nExecStart=\"" KRV_UPDATE_SERVICE_PROGRAM "\"\nNice=5\n";
    // What the unit folder holds under the service's name: a link's target,
    // or a file's text, or "-".
    const auto held = [](const fs::path& path) {
        return fs::is_symlink(path) ? "-> " + fs::read_symlink(path).string()
                                    : fs::exists(path) ? krvtest::readFile(path) : std::string("-");
    };
    const struct {
        const char* name;
        std::string unit; // units/<unit> before and after: "-> target" a link, "-" none, else the text
        std::string link; // the enable link before and after
    } cases[] = {
        {"enabled", "-", "-> " + packaged.string()},
        {"disabled by the administrator", "-", "-"},
        {"masked", "-> /dev/null", "-"},
        {"an edited unit, enabled", edited, "-> ../TovaVexaWindowsUpdateService.service"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "units");
        fs::create_directories(wants.parent_path());
        if (c.unit.starts_with("-> "))
            fs::create_symlink(c.unit.substr(3), unit());
        else if (c.unit != "-")
            krvtest::writeFile(unit(), c.unit);
        if (c.link != "-")
            fs::create_symlink(c.link.substr(3), wants);
        std::filesystem::remove(root / "events.txt");
        const pid_t child = krvtest::spawnIsolated(
            {KRV_UPDATE_SERVICE_PROGRAM}, {.underInit = true, .unitControlGroup = "TovaVexaWindowsUpdateService.service"},
            &env);
        ASSERT_GT(child, 0);
        // Bounded wait for the service and its worker to run, then the stop.
        for (int k = 0; k < 3000 && (events().find("initialize service success.") == std::string::npos ||
                                    events().find("start event processing") == std::string::npos);
             ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(krvtest::stopIsolated(child), 0) << events();
        EXPECT_TRUE(events().ends_with("\tservice install success.\n")) << events();
        EXPECT_EQ(held(unit()), c.unit);
        EXPECT_EQ(held(wants), c.link);
    }
}

} // namespace
} // namespace updateservice
