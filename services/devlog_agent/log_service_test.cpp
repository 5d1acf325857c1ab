// devlog_agent as the service: the periodic collection on its timer (virtual
// time), the arrival check, settings and the version in the registry, and the
// program's verbs and exit codes.

#include "services/devlog_agent/log_service.h"

#include "platform/hid/sim_backend.h"
#include "platform/registry/registry.h"
#include "sim/busd/bus_server.h"
#include "sim/vexa/vexa_device.h"
#include "testsupport/run_program.h"
#include "testsupport/service_install_test.h"
#include "testsupport/event_file.h"
#include "testsupport/eventually.h"
#include "testsupport/isolated_run.h"
#include "testsupport/other_user_folder.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <regex>
#include <functional>
#include <csignal>
#include <future>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace devlog {
namespace {

namespace fs = std::filesystem;
namespace svc = platform::service;
using platform::eventlog::EventType;

// Sleeps pass at once; the test can wait for a number of one-second steps.
class SteppedWaits : public Waits {
public:
    std::chrono::steady_clock::time_point now() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    bool sleepFor(std::chrono::microseconds duration) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += duration;
        if (duration == std::chrono::seconds(1))
            ++secondSteps_;
        else if (duration == std::chrono::seconds(5))
            ++fiveSecondWaits_;
        changed_.notify_all();
        return !stopped;
    }
    // Set: a stop of the service has come, and every sleep is cut short.
    std::atomic<bool> stopped{false};
    // Waits until `steps` one-second steps have passed; the real bound only
    // ends a hang.
    bool waitForSteps(int steps)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, krvtest::kHangBound, [&] { return secondSteps_ >= steps; });
    }
    int fiveSecondWaits()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return fiveSecondWaits_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::steady_clock::time_point now_{};
    int secondSteps_ = 0;
    int fiveSecondWaits_ = 0;
};

class EventCapture : public platform::eventlog::Sink {
public:
    void write(const std::string& source, EventType type, uint32_t id, const std::string& message) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_ += source + "\t" + platform::eventlog::typeName(type) + "\t" + std::to_string(id) + "\t" + message + "\n";
    }
    std::string take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::string lines_;
};

class LogServiceTest : public testing::Test {
protected:
    LogServiceTest()
    {
        platform::registry::testhooks::setHiveFolder(platform::registry::Hive::Machine, (dir / "machine").string());
        platform::eventlog::testhooks::setSink(capture);
        fs::create_directories(dir / "log");
    }
    void SetUp() override
    {
        ASSERT_TRUE(platform::registry::Key::open(platform::registry::Hive::Machine, "SOFTWARE", true))
            << "the test's own machine hive is refused (the registry's line above says why)";
    }
    ~LogServiceTest() override
    {
        platform::eventlog::testhooks::setSink(nullptr);
        platform::registry::testhooks::setHiveFolder(platform::registry::Hive::Machine, {});
    }
    void plug(const std::string& version = "2.0.1")
    {
        device = std::make_shared<sim::vexa::VexaDevice>(sim::vexa::VexaSwitches{});
        device->setDeviceInfoBody(R"({"product":"TOVA VEXA","version_sw":")" + version + "\"}");
        auto model = bus->create(sim::vexa::vexaConfig("vexa"));
        model->setResponder(device);
        bus->plug(model);
    }
    Settings settings()
    {
        Settings s;
        s.logFolder = dir / "log";
        s.waits = waits;
        s.epochSeconds = [this] {
            return int64_t(1700000000) +
                   std::chrono::duration_cast<std::chrono::seconds>(waits->now().time_since_epoch()).count();
        };
        return s;
    }
    std::vector<std::string> logNames()
    {
        std::vector<std::string> names;
        for (auto& entry : fs::directory_iterator(dir / "log"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    krvtest::TempDir dir;
    std::shared_ptr<EventCapture> capture = std::make_shared<EventCapture>();
    std::shared_ptr<SteppedWaits> waits = std::make_shared<SteppedWaits>();
    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::vexa::VexaDevice> device;
    std::unique_ptr<HidApi> hid = makePlatformHidApi();
    std::ostringstream out;
};

TEST_F(LogServiceTest, CollectsAtStartThenEvery120Seconds)
{
    plug();
    {
        LogService service(*hid, settings(), out);
        service.collectLogPeriodic();
        // Two whole periods in one-second steps: the third collection has begun.
        ASSERT_TRUE(waits->waitForSteps(241));
        service.stopTimers();
    }
    const auto names = logNames();
    ASSERT_GE(names.size(), 3u);
    // Names are made after the request's 2 s wait; 120 s of timer and that wait between logs.
    EXPECT_EQ(names[0], "vexalog-1700000002-VX0001234.zip");
    EXPECT_EQ(names[1], "vexalog-1700000124-VX0001234.zip");
    EXPECT_EQ(names[2], "vexalog-1700000246-VX0001234.zip");
}

// A callback that drops its own timer: the timer's thread ends without
// touching the freed timer (AddressSanitizer watches the last writes).
TEST(RepeatTimer, MayBeDestroyedFromItsOwnCallback)
{
    auto waits = std::make_shared<SteppedWaits>();
    std::promise<void> armed;
    auto armedSeen = armed.get_future().share();
    auto ended = std::make_shared<std::promise<void>>();
    auto threadEnded = ended->get_future();
    // Released with the thread's copy of the callback, after its last write.
    std::shared_ptr<int> endMark(new int(0), [ended](int* p) {
        delete p;
        ended->set_value();
    });
    std::unique_ptr<RepeatTimer> timer;
    bool stillThere = false;
    timer = std::make_unique<RepeatTimer>(std::chrono::milliseconds(1000), waits,
                                          [&, armedSeen, mark = std::move(endMark)] {
                                              armedSeen.wait();
                                              stillThere = !timer->finished();
                                              timer.reset();
                                          });
    armed.set_value();
    ASSERT_EQ(threadEnded.wait_for(krvtest::kHangBound), std::future_status::ready);
    EXPECT_TRUE(stillThere);
    EXPECT_EQ(timer, nullptr);
}

TEST_F(LogServiceTest, WithoutADeviceTheTimerIsStillRearmed)
{
    LogService service(*hid, settings(), out);
    service.collectLogPeriodic();
    ASSERT_TRUE(waits->waitForSteps(241));
    service.stopTimers();
    EXPECT_TRUE(logNames().empty());
}

// Virtual time that runs a hook after each sleep.
class HookedSteppedWaits : public SteppedWaits {
public:
    bool sleepFor(std::chrono::microseconds duration) override
    {
        const bool whole = SteppedWaits::sleepFor(duration);
        if (afterSleep)
            afterSleep();
        return whole;
    }
    std::function<void()> afterSleep;
};

// The stop control while a collection waits for the device's answer ends that
// wait at its next poll (less than a second of virtual time later, not the
// answer's 60 seconds) and stores nothing.
TEST_F(LogServiceTest, AStopEndsTheWaitForTheDevicesAnswer)
{
    device = std::make_shared<sim::vexa::VexaDevice>(sim::vexa::VexaSwitches{.neverDone = true});
    auto model = bus->create(sim::vexa::vexaConfig("vexa"));
    model->setResponder(device);
    bus->plug(model);
    auto hooked = std::make_shared<HookedSteppedWaits>();
    Settings s = settings();
    s.waits = hooked;
    LogService service(*hid, s, out);
    std::optional<std::chrono::steady_clock::time_point> stoppedAt;
    hooked->afterSleep = [&] {
        if (!stoppedAt && !device->requests().empty()) {
            stoppedAt = hooked->now();
            service.handlerEx(svc::kControlStop, 0, nullptr);
        }
    };
    service.collectLogPeriodic();
    ASSERT_TRUE(stoppedAt);
    EXPECT_LT(hooked->now() - *stoppedAt, std::chrono::seconds(1));
    EXPECT_NE(out.str().find("Stopped while waiting for the device's answer\n"), std::string::npos) << out.str();
    EXPECT_TRUE(fs::is_empty(dir / "log"));
}

TEST_F(LogServiceTest, ArrivalWaitsFiveSecondsAndChecksTheName)
{
    LogService service(*hid, settings(), out);
    svc::DeviceBroadcast vexa{kVexaInterfaceClass, L"\\\\?\\USB#VID_095D&PID_927B#AB12#{X}"};
    service.handlerEx(svc::kControlDeviceEvent, svc::kDeviceArrival, &vexa);
    svc::DeviceBroadcast other{kVexaInterfaceClass, L"\\\\?\\USB#VID_095D&PID_9161#AB12#{X}"};
    service.handlerEx(svc::kControlDeviceEvent, svc::kDeviceArrival, &other);
    service.handlerEx(svc::kControlDeviceEvent, svc::kDeviceRemoveComplete, &other);
    service.handlerEx(svc::kControlShutdown, 0, nullptr);
    const char* src = "TovaVexaWindowsLogService\t";
    const std::string guid = "Guid = {AD87D424-938D-4A61-B06B-2371363EFC31}\n";
    EXPECT_EQ(capture->take(),
              std::string(src) + "information\t1\tcontrol code: SERVICE_CONTROL_DEVICEEVENT.\n" + src +
                  "information\t2\tdwEventType: 32768\n" + src +
                  "information\t3\tdevice event: device arrival, waiting for 5 seconds...\n" + src + "information\t4\t" +
                  guid + src + "warning\t5\tarrival device is Tova Vexa.\n" + src +
                  "information\t6\tcontrol code: SERVICE_CONTROL_DEVICEEVENT.\n" + src +
                  "information\t7\tdwEventType: 32768\n" + src +
                  "information\t8\tdevice event: device arrival, waiting for 5 seconds...\n" + src +
                  "information\t9\t" + guid + src + "error\t10\tarrival device is not Tova Vexa.\n" + src +
                  "information\t11\tcontrol code: SERVICE_CONTROL_DEVICEEVENT.\n" + src +
                  "information\t12\tdwEventType: 32772\n" + src + "information\t13\tdevice remove\n" + src +
                  "information\t14\tcontrol code: SERVICE_CONTROL_SHUTDOWN.\n" + src +
                  "information\t15\tenter onStop function.\n" + src +
                  "information\t16\tservice control stop success.\n");
    EXPECT_EQ(waits->fiveSecondWaits(), 2);
    EXPECT_EQ(service.lastInterfaceName(), L"\\\\?\\USB#VID_095D&PID_9161#AB12#{X}");
}

// A stop cuts the 5-second wait after an arrival (which says so) and the
// timer's wait for the next collection, which then does not run.
TEST_F(LogServiceTest, AStopCutsTheArrivalWaitAndTheTimersWait)
{
    waits->stopped = true;
    LogService service(*hid, settings(), out);
    svc::DeviceBroadcast vexa{kVexaInterfaceClass, L"\\\\?\\USB#VID_095D&PID_927B#AB12#{X}"};
    service.handlerEx(svc::kControlDeviceEvent, svc::kDeviceArrival, &vexa);
    const std::string events = capture->take();
    EXPECT_NE(events.find("\tdevice event: device arrival, waiting for 5 seconds...\n"
                          "TovaVexaWindowsLogService\twarning\t4\tthe service is stopping: the wait of 5 s after the "
                          "arrival was cut short\n"),
              std::string::npos)
        << events;

    std::atomic<bool> called{false};
    RepeatTimer timer(kCollectPeriod, waits, [&] { called = true; });
    ASSERT_TRUE(krvtest::eventually([&] { return timer.finished(); }));
    EXPECT_TRUE(timer.done());
    EXPECT_FALSE(called);
}

TEST_F(LogServiceTest, SettingsFromTheRegistryAndTheVersionWrittenThere)
{
    EXPECT_EQ(loadSettings().logFolder, "/opt/tova/log");
    EXPECT_EQ(loadSettings().responseLimit, std::chrono::milliseconds(60000));
    auto key = platform::registry::Key::open(platform::registry::Hive::Machine, kLogSettingsKey, true);
    key->setString("LogFolder", (dir / "log").string());
    key->setDword("ResponseLimitSeconds", 7);
    Settings s = loadSettings();
    EXPECT_EQ(s.logFolder, dir / "log");
    EXPECT_EQ(s.responseLimit, std::chrono::milliseconds(7000));

    plug("4.5.6");
    s.waits = waits;
    LogService service(*hid, s, out);
    EXPECT_EQ(service.main({"dev-version"}), 0);
    EXPECT_NE(out.str().find("==== sw version: [4.5.6]\n"), std::string::npos);
    auto versions = platform::registry::Key::open(platform::registry::Hive::Machine,
                                                  "SOFTWARE\\Microsoft\\SkypeRoomSystem\\Oem-Versions");
    ASSERT_TRUE(versions);
    EXPECT_EQ(versions->getString("TOVA VEXA"), "4.5.6");
}

// A setting of the wrong kind is not taken silently: one line on standard
// error names the value and its key, and the default is used.
TEST_F(LogServiceTest, ASettingOfTheWrongKindIsNamedAndTheDefaultUsed)
{
    ASSERT_TRUE(platform::registry::Key::open(platform::registry::Hive::Machine, kLogSettingsKey, true));
    const fs::path values = dir / "machine/SOFTWARE/Tova/Vexa/LogService/values.json";
    const std::string key = " in SOFTWARE\\Tova\\Vexa\\LogService not used: ";
    const std::string folder = "not a folder's path; /opt/tova/log is used\n";
    const std::string seconds = "not a whole number of seconds from 1 to 4294967295; 60 is used\n";
    const struct {
        const char* values;
        std::string errors;
    } cases[] = {
        {R"({"LogFolder": 42})", "devlog_agent: LogFolder=42" + key + folder},
        {R"({"LogFolder": ""})", "devlog_agent: LogFolder=\"\"" + key + folder},
        {R"({"LogFolder": ["/var/log"]})", "devlog_agent: LogFolder=[\"/var/log\"]" + key + folder},
        {R"({"ResponseLimitSeconds": "abc"})", "devlog_agent: ResponseLimitSeconds=\"abc\"" + key + seconds},
        {R"({"ResponseLimitSeconds": -5})", "devlog_agent: ResponseLimitSeconds=-5" + key + seconds},
        {R"({"ResponseLimitSeconds": 0})", "devlog_agent: ResponseLimitSeconds=0" + key + seconds},
        {R"({"ResponseLimitSeconds": 2.5})", "devlog_agent: ResponseLimitSeconds=2.5" + key + seconds},
        {R"({"ResponseLimitSeconds": 4294967296})",
         "devlog_agent: ResponseLimitSeconds=4294967296" + key + seconds},
        {R"({"LogFolder": "/var/log/tova", "ResponseLimitSeconds": 5})", ""},
        {R"({})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        krvtest::writeFile(values, c.values);
        testing::internal::CaptureStderr();
        const Settings s = loadSettings();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
        if (c.errors.empty() && std::string(c.values) != "{}") {
            EXPECT_EQ(s.logFolder, "/var/log/tova");
            EXPECT_EQ(s.responseLimit, std::chrono::milliseconds(5000));
        } else {
            EXPECT_EQ(s.logFolder, "/opt/tova/log");
            EXPECT_EQ(s.responseLimit, std::chrono::milliseconds(60000));
        }
    }
}

// The program, with its events in a file and its settings in a private hive.
class LogServiceProgram : public testing::Test {
protected:
    void SetUp() override
    {
        krvtest::writeFile(root / "empty.json", "{\"devices\": []}");
        ::setenv("KRV_REGISTRY_ROOT", root.path().c_str(), 1);
        ::setenv("KRV_EVENTLOG_FILE", (root / "events.txt").c_str(), 1);
        ::setenv("KRV_SIM_SCENARIO", (root / "empty.json").c_str(), 1);
        ::unsetenv("INVOCATION_ID");
        platform::registry::testhooks::setHiveFolder(platform::registry::Hive::Machine, (root / "machine").string());
        auto key = platform::registry::Key::open(platform::registry::Hive::Machine, "SYSTEM\\ServiceControl", true);
        ASSERT_TRUE(key) << "the test's own machine hive is refused (the registry's line above says why)";
        fs::create_directories(root / "units");
        key->setString("UnitFolder", (root / "units").string());
        key->setString("RunFolder", (root / "run").string());
    }
    void TearDown() override
    {
        for (const char* name : {"KRV_REGISTRY_ROOT", "KRV_EVENTLOG_FILE", "KRV_SIM_SCENARIO", "INVOCATION_ID"})
            ::unsetenv(name);
        platform::registry::testhooks::setHiveFolder(platform::registry::Hive::Machine, {});
    }
    int run(std::vector<std::string> args) { return run(KRV_DEVLOG_AGENT_PROGRAM, std::move(args)); }
    // `program` with `args`; `errors`, when given, receives its standard error.
    int run(const std::string& program, std::vector<std::string> args, std::string* errors = nullptr)
    {
        fs::remove(root / "events.txt");
        args.insert(args.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 2>&1 >/dev/null", program});
        std::string output;
        const int status = krvtest::runProgram(args, &output);
        if (errors)
            *errors = output;
        return status;
    }
    std::string events() { return krvtest::readEventFile(root / "events.txt"); }

    // In the product's own folders: a program run as root takes its event
    // file and registry from the environment only there.
    krvtest::TempDir root{krvtest::productScratchBase()};
};

TEST_F(LogServiceProgram, VerbsAndExitCodes)
{
    for (auto bad : std::vector<std::vector<std::string>>{{"installs"}, {"install", "x"}, {"collect-logs"}}) {
        EXPECT_EQ(run(bad), 255) << bad[0];
        EXPECT_EQ(events(), "TovaVexaWindowsLogService\terror\t1\tservice start with bad parameters.\n");
    }
    EXPECT_EQ(run({"install"}), 0);
    EXPECT_EQ(events(), "TovaVexaWindowsLogService\twarning\t1\tservice start install.\n"
                        "TovaVexaWindowsLogService\tsuccess\t2\tcreate service success.\n"
                        "TovaVexaWindowsLogService\tsuccess\t3\tservice install success.\n");
    EXPECT_NE(krvtest::readFile(root / "units/TovaVexaWindowsLogService.service").find(KRV_DEVLOG_AGENT_PROGRAM),
              std::string::npos);
    // The same unit in place: installed already, which is success.
    fs::remove(root / "events.txt");
    std::string output;
    EXPECT_EQ(krvtest::runProgram({KRV_DEVLOG_AGENT_PROGRAM, "install"}, &output), 0) << output;
    EXPECT_EQ(output, "devlog_agent: TovaVexaWindowsLogService already installed (" +
                          (root / "units/TovaVexaWindowsLogService.service").string() + " holds this unit)\n");
    EXPECT_EQ(events(), "TovaVexaWindowsLogService\twarning\t1\tservice start install.\n"
                        "TovaVexaWindowsLogService\tsuccess\t2\tcreate service success.\n"
                        "TovaVexaWindowsLogService\tsuccess\t3\tservice install success.\n");
    krvtest::writeFile(root / "run/TovaVexaWindowsLogService.pid", "1\n");
    EXPECT_EQ(run({"uninstall"}), 255);
    EXPECT_EQ(events(), "TovaVexaWindowsLogService\terror\t1\tservice not stopped, can not delete this service.\n"
                        "TovaVexaWindowsLogService\terror\t2\tservice uninstall failed.\n");
    fs::remove(root / "run/TovaVexaWindowsLogService.pid");
    EXPECT_EQ(run({"uninstall"}), 0);
    EXPECT_FALSE(fs::exists(root / "units/TovaVexaWindowsLogService.service"));

    // From a console the dispatcher fails: nothing ran, and the status says so.
    EXPECT_EQ(run({}), 255);
    EXPECT_EQ(events(),
              "TovaVexaWindowsLogService\twarning\t1\trun vexa windows log service normally.\n"
              "TovaVexaWindowsLogService\terror\t2\tstart service control dispatcher failed, GetLastErrorCode: 1063\n");
}

// From a console: --help and --version on standard output, and one line on
// standard error for a command line the agent does not take or a verb that
// failed.
TEST_F(LogServiceProgram, TheConsoleSaysWhatIsWrong)
{
    const std::string usage =
        "usage: devlog_agent [install | uninstall | collect-log | dev-version | --help | --version]";
    for (const char* help : {"--help", "-h"}) {
        std::string output;
        EXPECT_EQ(krvtest::runProgram({KRV_DEVLOG_AGENT_PROGRAM, help}, &output), 0) << help;
        EXPECT_EQ(output.rfind("U" + usage.substr(1) + "\n", 0), 0u) << output;
    }
    std::string output;
    EXPECT_EQ(krvtest::runProgram({KRV_DEVLOG_AGENT_PROGRAM, "--version"}, &output), 0);
    EXPECT_EQ(output.rfind("devlog_agent ", 0), 0u) << output;
    EXPECT_FALSE(fs::exists(root / "events.txt")) << "no event for --help or --version";

    fs::create_directories(root / "run");
    krvtest::writeFile(root / "units/TovaVexaWindowsLogService.service", "[Unit]\n");
    krvtest::writeFile(root / "run/TovaVexaWindowsLogService.pid", "1\n");
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"collect-logs"}, "unknown argument \"collect-logs\"; " + usage},
        {{"dev-version", "x"}, "too many arguments; " + usage},
        {{}, "not started by systemd (error 1063); nothing collected (\"collect-log\" collects once)"},
        {{"uninstall"}, "uninstall failed: the service is running (its pid file names a live process)"},
        {{"install"}, "install failed: " + (root / "units/TovaVexaWindowsLogService.service").string() +
                          " exists and differs from the unit for " +
                          fs::canonical(KRV_DEVLOG_AGENT_PROGRAM).string() + "; nothing written"},
    };
    for (const auto& c : cases) {
        std::string errors;
        EXPECT_EQ(run(KRV_DEVLOG_AGENT_PROGRAM, c.args, &errors), 255) << c.error;
        EXPECT_EQ(errors, "devlog_agent: " + c.error + "\n");
    }
}

// As an ordinary user, install and uninstall may not change the unit folder:
// the one line says which file of which folder could not be written or
// removed.
TEST_F(LogServiceProgram, AsAnOrdinaryUserTheLineNamesTheUnitFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user";
    // A copy that user can run, wherever the build tree lies.
    const krvtest::OtherUserFolder programs;
    if (const std::string why = programs.unreachableBy(65534, 65534); !why.empty())
        GTEST_SKIP() << "no folder another user can reach: " << why;
    const std::string program = programs.copyProgram(KRV_DEVLOG_AGENT_PROGRAM).string();
    // The hive readable by that user, the unit folder root's alone to write.
    for (const auto& entry : fs::recursive_directory_iterator(root.path()))
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const std::string unit = (root / "units/TovaVexaWindowsLogService.service").string();
    const struct {
        const char* verb;
        bool unitThere;
        std::string error;
    } cases[] = {
        {"install", false, "install failed: cannot create a temporary file for " + unit +
                               ": Permission denied; nothing written"},
        {"uninstall", true, "uninstall failed: cannot remove " + unit + ": Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verb);
        if (c.unitThere)
            krvtest::writeFile(unit, "[Unit]\n");
        std::string errors;
        EXPECT_EQ(krvtest::runProgram({"sh", "-c", "exec \"$0\" \"$@\" 2>&1 >/dev/null", "setpriv", "--reuid=65534",
                                       "--regid=65534", "--clear-groups", "env", "-u", "KRV_EVENTLOG_FILE",
                                       program, c.verb},
                                      &errors),
                  255);
        EXPECT_EQ(errors, "devlog_agent: " + c.error + "\n");
        EXPECT_EQ(fs::exists(unit), c.unitThere);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(root / "units"))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, c.unitThere ? std::vector<std::string>{"TovaVexaWindowsLogService.service"}
                                    : std::vector<std::string>{});
    }
}

// Both verbs that ask the device: without one, one line says so and the
// status is not 0; with the simulated device the log stored is a zip that
// unzip accepts.
TEST_F(LogServiceProgram, DeviceVerbsWithAndWithoutTheDevice)
{
    fs::create_directories(root / "log");
    ASSERT_EQ(::chmod((root / "log").c_str(), 0700), 0);
    platform::registry::Key::open(platform::registry::Hive::Machine, "SOFTWARE\\Tova\\Vexa\\LogService", true)
        ->setString("LogFolder", (root / "log").string());
    for (const char* verb : {"collect-log", "dev-version"}) {
        std::string output;
        EXPECT_NE(krvtest::runProgram({KRV_DEVLOG_AGENT_PROGRAM, verb}, &output), 0) << verb;
        EXPECT_EQ(output.rfind("no VEXA device found\n", 0), 0u) << verb << ": " << output;
        EXPECT_EQ(output.find("path ["), std::string::npos) << output;
        EXPECT_EQ(output.find("sw version"), std::string::npos) << output;
    }
    EXPECT_TRUE(fs::is_empty(root / "log"));

    krvtest::writeFile(root / "vexa.json", R"({"devices": [{"id": "vexa", "vendorId": "0x095D", "productId": "0x9160",
        "serial": "VX77", "interface": 2,
        "descriptor": "06 a0 ff 09 01 a1 01 85 05 15 00 26 ff 00 75 08 96 ff 07 09 01 b1 02 c0",
        "model": "vexa", "modelOptions": {"logBytes": 20000}}]})");
    ::setenv("KRV_SIM_SCENARIO", (root / "vexa.json").c_str(), 1);
    std::string output;
    EXPECT_EQ(krvtest::runProgram({KRV_DEVLOG_AGENT_PROGRAM, "collect-log"}, &output), 0) << output;
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(root / "log"))
        logs.push_back(entry.path());
    ASSERT_EQ(logs.size(), 1u) << output;
    EXPECT_EQ(logs[0].filename().string().rfind("vexalog-", 0), 0u);
    std::string check;
    ASSERT_EQ(krvtest::runProgram({"unzip", "-t", logs[0].string()}, &check), 0) << check;
    EXPECT_NE(check.find("testing: system.log"), std::string::npos) << check;
    EXPECT_NE(check.find("No errors detected"), std::string::npos) << check;
}

// collect-log stores the log or says why not: a log folder not made yet
// under a trusted parent (the README's "/var/log/tova" example) is made
// private and the zip stored in it; a folder others can write or a relative
// value stores nothing, with status 1 and one line naming the folder and the
// cause.
TEST_F(LogServiceProgram, CollectLogStoresTheLogOrSaysWhy)
{
    krvtest::writeFile(root / "vexa.json", R"({"devices": [{"id": "vexa", "vendorId": "0x095D", "productId": "0x9160",
        "serial": "VX77", "interface": 2,
        "descriptor": "06 a0 ff 09 01 a1 01 85 05 15 00 26 ff 00 75 08 96 ff 07 09 01 b1 02 c0",
        "model": "vexa", "modelOptions": {"logBytes": 20000}}]})");
    ::setenv("KRV_SIM_SCENARIO", (root / "vexa.json").c_str(), 1);
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    fs::create_directories(root / "var/log");
    ASSERT_EQ(::chmod((root / "var").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((root / "var/log").c_str(), 0755), 0);
    fs::create_directories(root / "shared");
    ASSERT_EQ(::chmod((root / "shared").c_str(), 0777), 0);
    const struct {
        const char* name;
        std::string folder;
        const char* cause; // empty: the log is stored
    } cases[] = {
        {"a folder others can write", (root / "shared").string(), "writable by group or others"},
        {"a relative folder", "log", "not an absolute path"},
        {"a folder not made yet", (root / "var/log/tova").string(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::registry::Key::open(platform::registry::Hive::Machine, kLogSettingsKey, true)
            ->setString("LogFolder", c.folder);
        std::string errors;
        const int status = run(KRV_DEVLOG_AGENT_PROGRAM, {"collect-log"}, &errors);
        if (*c.cause) {
            EXPECT_EQ(status, 1);
            const std::string line = "devlog_agent: collect-log failed: no log stored in " + c.folder + ": ";
            EXPECT_EQ(errors.rfind(line, 0), 0u) << errors;
            EXPECT_NE(errors.find(c.cause), std::string::npos) << errors;
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
            if (fs::is_directory(c.folder)) {
                EXPECT_TRUE(fs::is_empty(c.folder));
            }
            continue;
        }
        EXPECT_EQ(status, 0) << errors;
        EXPECT_EQ(errors, "");
        struct stat info {};
        ASSERT_EQ(::stat(c.folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        std::vector<fs::path> logs;
        for (const auto& entry : fs::directory_iterator(c.folder))
            logs.push_back(entry.path());
        ASSERT_EQ(logs.size(), 1u);
        std::string check;
        EXPECT_EQ(krvtest::runProgram({"unzip", "-t", logs[0].string()}, &check), 0) << check;
        EXPECT_NE(check.find("No errors detected"), std::string::npos) << check;
    }
}

// The program beside a bus daemon of the test's own, whose device the test
// watches and unplugs while programs use it.
class LogServiceOnDaemon : public LogServiceProgram {
protected:
    void SetUp() override
    {
        LogServiceProgram::SetUp();
        if (HasFatalFailure())
            return;
        sim::vexa::registerVexaModel();
        const std::string socket = (root / "bus.sock").string();
        server = std::make_unique<sim::busd::BusServer>(bus, socket);
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        krvtest::writeFile(root / "daemon.json", R"({"daemon": ")" + socket + R"(", "devices": []})");
        ::setenv("KRV_SIM_SCENARIO", (root / "daemon.json").c_str(), 1);
        fs::create_directories(log);
        ASSERT_EQ(::chmod(log.c_str(), 0700), 0);
        platform::registry::Key::open(platform::registry::Hive::Machine, kLogSettingsKey, true)
            ->setString("LogFolder", log.string());
    }
    void TearDown() override
    {
        server.reset();
        LogServiceProgram::TearDown();
    }
    std::shared_ptr<sim::vexa::VexaDevice> plug(sim::vexa::VexaSwitches switches = {})
    {
        auto device = std::make_shared<sim::vexa::VexaDevice>(switches);
        device->setSystemLog(sim::vexa::VexaDevice::makeZipLog(20000));
        auto model = bus->create(sim::vexa::vexaConfig("vexa", L"VX77"));
        model->setResponder(device);
        bus->plug(model);
        return device;
    }
    // "devlog_agent collect-log": its status, and its standard error in `errors`.
    static int collect(std::string& errors)
    {
        return krvtest::runProgram({"sh", "-c", "exec \"$0\" collect-log 2>&1 >/dev/null", KRV_DEVLOG_AGENT_PROGRAM},
                                   &errors);
    }
    std::string failed(const std::string& cause) const
    {
        return "devlog_agent: collect-log failed: no log stored in " + log.string() + ": " + cause;
    }

    std::shared_ptr<sim::Bus> bus = std::make_shared<sim::Bus>();
    std::unique_ptr<sim::busd::BusServer> server;
    fs::path log = root / "log";
};

// Two collect-log of one device at once: the one that finds the device held
// stores nothing and says so; whatever the order, every log stored is a whole
// zip archive and nothing else is left in the log folder.
TEST_F(LogServiceOnDaemon, TwoCollectLogsAtOnceStoreOnlyWholeLogs)
{
    plug();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(log);
        fs::create_directory(log);
        ASSERT_EQ(::chmod(log.c_str(), 0700), 0);
        std::string errors[2];
        int status[2] = {-1, -1};
        {
            auto other = std::async(std::launch::async, [&] { status[1] = collect(errors[1]); });
            status[0] = collect(errors[0]);
        }
        size_t stored = 0;
        for (int k = 0; k < 2; ++k) {
            if (status[k] == 0) {
                EXPECT_EQ(errors[k], "");
                ++stored;
                continue;
            }
            EXPECT_EQ(status[k], 1);
            EXPECT_EQ(errors[k].rfind(failed("the device is busy: the device vexa is held by process "), 0), 0u)
                << errors[k];
            EXPECT_NE(errors[k].find(": \"devlog_agent\" collect-log"), std::string::npos) << errors[k];
        }
        EXPECT_GE(stored, 1u);
        std::vector<fs::path> logs;
        for (const auto& entry : fs::directory_iterator(log))
            logs.push_back(entry.path());
        EXPECT_EQ(logs.size(), stored);
        for (const auto& file : logs) {
            EXPECT_TRUE(isOwnLogName(file.filename().string())) << file;
            std::string check;
            EXPECT_EQ(krvtest::runProgram({"unzip", "-t", file.string()}, &check), 0) << check;
        }
    }
}

// The device unplugged while collect-log waits for its answer: nothing is
// stored, not even an empty or partial file, and the status and one line on
// standard error say so.
TEST_F(LogServiceOnDaemon, TheDeviceUnpluggedDuringTheCollectLeavesNothing)
{
    // A device that never finishes its answer keeps the program reading.
    auto device = plug({.neverDone = true});
    std::string errors;
    int status = -1;
    {
        auto run = std::async(std::launch::async, [&] { status = collect(errors); });
        while (device->requests().empty() && run.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        }
        bus->unplug(bus->find("vexa"));
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors.rfind(failed("the device's answer broke off: "), 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_TRUE(fs::is_empty(log));
}

// One program at a time on the device: a dev-version while a collect-log
// holds the device is refused at once (status 1), with one line naming the
// holder's program, process and user, and sends the device nothing.
TEST_F(LogServiceOnDaemon, DevVersionLeavesADeviceThatACollectionHoldsAndNamesIt)
{
    auto device = plug({.neverDone = true});
    std::string collectErrors;
    int collectStatus = -1;
    {
        auto run = std::async(std::launch::async, [&] { collectStatus = collect(collectErrors); });
        while (device->requests().empty() && run.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        }
        std::string errors;
        const int status = krvtest::runProgram(
            {"sh", "-c", "exec \"$0\" dev-version 2>&1 >/dev/null", KRV_DEVLOG_AGENT_PROGRAM}, &errors);
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(std::regex_match(errors, std::regex("devlog_agent: dev-version failed: the device is busy: the "
                                                        "device vexa is held by process [0-9]+, user [^:]+: "
                                                        "\"devlog_agent\" collect-log\n")))
            << errors;
        EXPECT_EQ(device->requests(), std::vector<std::string>{kSystemLogRequest});
        bus->unplug(bus->find("vexa"));
    }
    EXPECT_EQ(collectStatus, 1);
    EXPECT_EQ(collectErrors.rfind(failed("the device's answer broke off: "), 0), 0u) << collectErrors;
}

// Every failure of the two verbs has its line on standard error, in words a
// user of this system reads (no Windows error number), and dev-version prints
// no version it did not read: "==== sw version: [0]" would read as version 0.
TEST_F(LogServiceOnDaemon, EachVerbsFailureHasItsLineAndPrintsNoVersionItDidNotRead)
{
    enum class Device { None, HeldByACollection, UnpluggedWhileAnswering };
    struct Row {
        const char* name;
        Device device;
        const char* verb;
        std::string outStart; // standard output starts with it
        std::string err;      // standard error, a regular expression
    };
    const std::string busy = "the device is busy: the device vexa is held by process [0-9]+, user [^:]+: "
                             "\"devlog_agent\" collect-log";
    const Row rows[] = {
        {"no device, collect-log", Device::None, "collect-log", "no VEXA device found\n",
         "devlog_agent: collect-log failed: no VEXA device found\n"},
        {"no device, dev-version", Device::None, "dev-version", "no VEXA device found\n",
         "devlog_agent: dev-version failed: no VEXA device found\n"},
        {"dev-version while a collection holds the device", Device::HeldByACollection, "dev-version", "",
         "devlog_agent: dev-version failed: " + busy + "\n"},
        {"collect-log, the device gone while it answers", Device::UnpluggedWhileAnswering, "collect-log",
         "opened path [",
         "devlog_agent: collect-log failed: no log stored in " + log.string() +
             ": the device's answer broke off: the device is not connected \\(unplugged or restarting\\)\n"},
    };
    const fs::path errFile = root / "verb.err";
    const auto runVerb = [&](const char* verb, std::string& out) {
        return krvtest::runProgram({"sh", "-c", "exec \"$0\" \"$1\" 2>\"$2\"", KRV_DEVLOG_AGENT_PROGRAM, verb,
                                    errFile.string()},
                                   &out);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::shared_ptr<sim::vexa::VexaDevice> device;
        if (row.device != Device::None)
            device = plug({.neverDone = true});
        std::string out, holderErrors;
        int status = -1;
        {
            // The collection that holds the device, or the verb itself,
            // waits for the device's answer, which never ends.
            auto waiting = std::async(std::launch::async, [&] {
                if (row.device == Device::HeldByACollection)
                    return collect(holderErrors);
                return status = runVerb(row.verb, out);
            });
            if (device) {
                while (device->requests().empty() &&
                       waiting.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
                }
            }
            if (row.device == Device::HeldByACollection)
                status = runVerb(row.verb, out);
            if (device)
                bus->unplug(bus->find("vexa"));
        }
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(out.starts_with(row.outStart)) << out;
        EXPECT_EQ(out.find("sw version"), std::string::npos) << out;
        const std::string err = krvtest::readFile(errFile);
        EXPECT_TRUE(std::regex_match(err, std::regex(row.err))) << err;
        EXPECT_EQ(err.find("error 1167"), std::string::npos) << err;
        EXPECT_TRUE(fs::is_empty(log));
    }
}

// Under systemd, SIGTERM while the first collection waits for the device's
// answer (which never comes, with an hour's limit) ends the wait, and the
// service stops as usual, storing nothing.
TEST_F(LogServiceOnDaemon, SigtermEndsTheServiceWhileACollectionWaits)
{
    if (const char* why = krvtest::cannotRunUnderInit())
        GTEST_SKIP() << why;
    auto device = plug({.neverDone = true});
    platform::registry::Key::open(platform::registry::Hive::Machine, kLogSettingsKey, true)
        ->setDword("ResponseLimitSeconds", 3600);
    ::setenv("INVOCATION_ID", "test", 1);
    const pid_t child = krvtest::spawnIsolated(
        {KRV_DEVLOG_AGENT_PROGRAM}, {.underInit = true, .unitControlGroup = "TovaVexaWindowsLogService.service"});
    ::unsetenv("INVOCATION_ID");
    ASSERT_GT(child, 0);
    // A guard against a service that never asks, not a measure of time.
    for (int k = 0; k < 6000 && device->requests().empty(); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(device->requests(), std::vector<std::string>{kSystemLogRequest});
    EXPECT_EQ(krvtest::stopIsolated(child), 0);
    const std::string written = events();
    EXPECT_NE(written.find("\tservice control stop success.\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\trun service success\n"), std::string::npos) << written;
    EXPECT_TRUE(fs::is_empty(log));
}

// A collect-log killed while it writes leaves its unfinished log; the next
// collection, holding the device, removes it and stores its own whole log.
TEST_F(LogServiceOnDaemon, TheNextCollectionRemovesWhatAKilledOneLeft)
{
    auto device = plug({.neverDone = true});
    const auto parts = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(log))
            if (isOwnPartName(entry.path().filename().string()))
                names.push_back(entry.path().filename().string());
        return names;
    };
    pid_t child = 0;
    char* argv[] = {const_cast<char*>(KRV_DEVLOG_AGENT_PROGRAM), const_cast<char*>("collect-log"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // It writes its log until it is killed (the device never finishes).
    while (parts().empty() && ::waitpid(child, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(parts().size(), 1u);

    bus->unplug(bus->find("vexa"));
    auto model = bus->create(sim::vexa::vexaConfig("vexa2", L"VX77"));
    auto answering = std::make_shared<sim::vexa::VexaDevice>();
    answering->setSystemLog(sim::vexa::VexaDevice::makeZipLog(20000));
    model->setResponder(answering);
    bus->plug(model);
    std::string errors;
    EXPECT_EQ(collect(errors), 0) << errors;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(log))
        left.push_back(entry.path().filename().string());
    ASSERT_EQ(left.size(), 1u) << left.size() << " entries, the first " << (left.empty() ? "" : left[0]);
    EXPECT_TRUE(isOwnLogName(left[0])) << left[0];
}

// A stored log is its owner's alone: mode 0600 from its creation, in a log
// folder others may list, so another user cannot read it.
TEST_F(LogServiceProgram, AStoredLogIsPrivate)
{
    krvtest::writeFile(root / "vexa.json", R"({"devices": [{"id": "vexa", "vendorId": "0x095D", "productId": "0x9160",
        "serial": "VX77", "interface": 2,
        "descriptor": "06 a0 ff 09 01 a1 01 85 05 15 00 26 ff 00 75 08 96 ff 07 09 01 b1 02 c0",
        "model": "vexa", "modelOptions": {"logBytes": 20000}}]})");
    ::setenv("KRV_SIM_SCENARIO", (root / "vexa.json").c_str(), 1);
    const fs::path folder = root / "shared-log";
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    platform::registry::Key::open(platform::registry::Hive::Machine, kLogSettingsKey, true)
        ->setString("LogFolder", folder.string());
    std::string errors;
    ASSERT_EQ(run(KRV_DEVLOG_AGENT_PROGRAM, {"collect-log"}, &errors), 0) << errors;
    std::vector<std::string> logs;
    for (const auto& entry : fs::directory_iterator(folder))
        logs.push_back(entry.path().filename().string());
    ASSERT_EQ(logs.size(), 1u);
    struct stat info {};
    ASSERT_EQ(::stat((folder / logs[0]).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and the user nobody to read as another user";
    // Through the folder's descriptor: only the file's own mode decides.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    const pid_t reader = ::fork();
    if (reader == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            ::_exit(2);
        const int fd = ::openat(dirFd, logs[0].c_str(), O_RDONLY | O_CLOEXEC);
        ::_exit(fd < 0 && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    ::waitpid(reader, &status, 0);
    ::close(dirFd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user read the log";
}

// dev-version's status says whether the version was stored: a key that
// cannot be made leaves the Part's line on standard output, and one line on
// standard error names the value and the key's file; the status is 1.
TEST_F(LogServiceProgram, DevVersionFailsWhenTheVersionIsNotStored)
{
    ::setenv("KRV_SIM_SCENARIO", (fs::path(KRV_DEVLOG_TESTDATA_DIR) / "control_strings.json").c_str(), 1);
    fs::create_directories(root / "machine/SOFTWARE");
    krvtest::writeFile(root / "machine/SOFTWARE/Microsoft", "a file where the key's folder would be\n");
    std::string errors;
    EXPECT_EQ(run(KRV_DEVLOG_AGENT_PROGRAM, {"dev-version"}, &errors), 1);
    EXPECT_EQ(errors, "devlog_agent: dev-version failed: the version \"3.1\\x1b]0;owned\\x07\\r\\u202e4\" was not "
                      "stored as the value \"TOVA VEXA\" in " +
                          (root / "machine/SOFTWARE/Microsoft/SkypeRoomSystem/Oem-Versions/values.json").string() +
                          "\n");
    std::string output;
    EXPECT_EQ(krvtest::runProgram({KRV_DEVLOG_AGENT_PROGRAM, "dev-version"}, &output), 1);
    EXPECT_NE(output.find("Error opening or creating key. Error: 5 \n"), std::string::npos) << output;
    EXPECT_NE(output.find("==== sw version: ["), std::string::npos) << output;
}

// Output that cannot be written is a failure: one line on standard error
// and a status that is not 0, for the console's answers as for the verbs.
TEST_F(LogServiceProgram, OutputThatCannotBeWrittenFailsTheRun)
{
    ::setenv("KRV_SIM_SCENARIO", (fs::path(KRV_DEVLOG_TESTDATA_DIR) / "control_strings.json").c_str(), 1);
    for (const char* verb : {"--help", "--version", "dev-version"}) {
        SCOPED_TRACE(verb);
        std::string errors;
        const int status = krvtest::runProgram(
            {"sh", "-c", "exec \"$0\" \"$1\" 2>&1 >/dev/full", KRV_DEVLOG_AGENT_PROGRAM, verb}, &errors);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(errors.rfind("devlog_agent: standard output could not be written", 0), 0u) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    }
}

// The device's strings and its version answer reach the console escaped:
// no terminal control, carriage return or right-to-left override gets
// through raw.
TEST_F(LogServiceProgram, DevVersionShowsTheDevicesTextEscaped)
{
    ::setenv("KRV_SIM_SCENARIO", (fs::path(KRV_DEVLOG_TESTDATA_DIR) / "control_strings.json").c_str(), 1);
    std::string output;
    EXPECT_EQ(krvtest::runProgram({KRV_DEVLOG_AGENT_PROGRAM, "dev-version"}, &output), 0) << output;
    EXPECT_NE(output.find("opened path ["), std::string::npos) << output;
    EXPECT_NE(output.find("==== sw version: [3.1\\x1b]0;owned\\x07\\r\\u202e4]\n"), std::string::npos) << output;
    for (const std::string raw : {"\x1b", "\x07", "\r", "\xe2\x80\xae"})
        EXPECT_EQ(output.find(raw), std::string::npos) << output;
    // The registry keeps the version as the device gave it.
    EXPECT_EQ(platform::registry::Key::open(platform::registry::Hive::Machine, kVersionKey)->getString(kVersionValue),
              "3.1\x1b]0;owned\x07\r\xe2\x80\xae" "4");
}

// The agent copied with its library into a folder: the unit would run that
// copy as root at every boot, so a folder or library someone else can change
// is refused with one line, and nothing is written or enabled.
TEST_F(LogServiceProgram, InstallRefusesAProgramOrLibraryOthersCanChange)
{
    krvtest::expectInstallRefusedWhereOthersCouldChange(
        KRV_DEVLOG_AGENT_PROGRAM, root.path(), "TovaVexaWindowsLogService",
        [this](const std::string& program, std::vector<std::string> args, std::string* errors) {
            return run(program, std::move(args), errors);
        },
        [this] { return events(); });
}

TEST_F(LogServiceProgram, UnderSystemdItCollectsOnceAndStopsOnSigterm)
{
    fs::create_directories(root / "log");
    auto key = platform::registry::Key::open(platform::registry::Hive::Machine, kLogSettingsKey, true);
    key->setString("LogFolder", (root / "log").string());
    const std::string program = KRV_DEVLOG_AGENT_PROGRAM;
    if (const char* why = krvtest::cannotRunUnderInit())
        GTEST_SKIP() << why;
    ::setenv("INVOCATION_ID", "test", 1);
    const pid_t child =
        krvtest::spawnIsolated({program}, {.underInit = true, .unitControlGroup = "TovaVexaWindowsLogService.service"});
    ::unsetenv("INVOCATION_ID");
    ASSERT_GT(child, 0);
    const auto pidFile = root / "run/TovaVexaWindowsLogService.pid";
    // Stopped only once it has started, however long a loaded machine takes.
    EXPECT_TRUE(krvtest::eventually([&] { return events().find("initialize service success.") != std::string::npos; }))
        << events();
    // Its pid in the namespace, where the helper is PID 1.
    EXPECT_EQ(krvtest::readFile(pidFile), "2\n");
    EXPECT_EQ(krvtest::stopIsolated(child), 0);
    const std::string log = events();
    // The whole start-up and stop, in order.
    const std::string source = "TovaVexaWindowsLogService\t";
    EXPECT_EQ(log, source + "warning\t1\trun vexa windows log service normally.\n" +
                       source + "information\t2\tenter service main function.\n" +
                       source + "information\t3\tenter initialize service function.\n" +
                       source + "information\t4\tregister service control handler success.\n" +
                       source + "information\t5\tenter registerStart function.\n" +
                       source + "success\t6\tregister device notification success.\n" +
                       source + "success\t7\tinitialize service success.\n" +
                       source + "information\t8\tcontrol code: SERVICE_CONTROL_STOP.\n" +
                       source + "information\t9\tenter onStop function.\n" +
                       source + "information\t10\tunregister device notification.\n" +
                       source + "information\t11\tservice control stop success.\n" +
                       source + "success\t12\trun service success\n");
    for (const char* text : {"\tregister device notification success.\n", "\tinitialize service success.\n",
                             "\tcontrol code: SERVICE_CONTROL_STOP.\n", "\tunregister device notification.\n",
                             "\trun service success\n"})
        EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    EXPECT_FALSE(fs::exists(pidFile));
}

} // namespace
} // namespace devlog
