// The component loop: retries and replug requests, the rewind over
// components of one type, cancelling, exceptions of drivers, the recovery
// files of a failed update and the folders an update leaves behind. The
// 300000 ms waits pass through the manager's wait seam: an unanswered request
// times out at once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process/process_owner.h"
#include "flashmanager/client/client_test_doubles.h"
#include "flashmanager/client/system_utils.h"
#include "flashmanager/manager/archive_test_support.h"
#include "flashmanager/manager/dfu_configuration.h"
#include "flashmanager/manager/flash_manager.h"
#include "flashmanager/manager/release_thread.h"
#include "flashmanager/manager/scripted_dfu.h"
#include "flashmanager/manager/update_callback_recorder.h"
#include "flashmanager/manager/update_test_support.h"
#include "platform/hid/sim_backend.h"
#include "platform/sysinfo/sysinfo.h"
#include "sim/bus.h"
#include "sim/descriptors.h"
#include "testsupport/eventually.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using krvtest::update::DriverScript;
using krvtest::update::kAlways;
using testing::ElementsAre;
using testing::ElementsAreArray;

constexpr const char* kLoop = "FlashManager::process_components";

constexpr const char* kDfuConfig = R"({"devices": [
  {"PID": "0x4319", "DFUHandlers": {"USB": "ScriptedDFU", "Tuning": "ScriptedDFU", "Language": "NobodysDriver"},
   "SupportedOS": ["linux"]}
]})";

struct Part {
    std::string type;
    std::string filename;
    bool shouldReplug = false;
};

std::string rulesJson(const std::vector<Part>& parts)
{
    std::string text = R"({"version": "2.0", "releaseNotes": "loop", "components": [)";
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i ? "," : "") + std::string(R"({"pid": "4319", "transport": "usb", "version": "7", "type": ")") +
                parts[i].type + R"(", "filename": ")" + parts[i].filename +
                R"(", "shouldReplug": )" + (parts[i].shouldReplug ? "true" : "false") + "}";
    return text + "]}";
}

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The caller's callback: records every call, answers requests as told and
// lets the test wait for the final call.
class Caller final : public krvtest::update::CallbackRecorder {
public:
    enum class Answer { Continue, Cancel, Nothing };
    flashmanager::IFlashManager* manager = nullptr;
    Answer answer = Answer::Continue;
    // IsDFUInProgress as each final call saw it.
    std::vector<bool> progressAtEnd;
    // Runs after each call is recorded (a slow host blocks here).
    std::function<void(const std::string& call)> afterCall;

    void DFU_Started(const std::vector<flashmanager::DFUComponent>& components) override
    {
        CallbackRecorder::DFU_Started(components);
        if (afterCall)
            afterCall("Started");
    }

    void DFU_ActionRequest(const uint32_t& action, const uint16_t& pid) override
    {
        CallbackRecorder::DFU_ActionRequest(action, pid);
        if (answer == Answer::Continue)
            manager->ContinueDFU();
        else if (answer == Answer::Cancel)
            manager->CancelDFU();
        if (afterCall)
            afterCall("ActionRequest");
    }
    void DFU_Failed() override
    {
        CallbackRecorder::DFU_Failed();
        ended();
    }
    void DFU_Completed() override
    {
        CallbackRecorder::DFU_Completed();
        ended();
    }
    // Waits for the final call of the n-th update.
    bool waitEnd(int n = 1)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, krvtest::kHangBound, [this, n] { return ends_ >= n; });
    }
    std::vector<std::string> requests()
    {
        std::vector<std::string> result;
        for (const auto& call : calls())
            if (call.rfind("ActionRequest", 0) == 0)
                result.push_back(call);
        return result;
    }
    std::string last()
    {
        const auto all = calls();
        return all.empty() ? "" : all.back();
    }

private:
    void ended()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        progressAtEnd.push_back(manager->IsDFUInProgress());
        ++ends_;
        changed_.notify_all();
        if (afterCall)
            afterCall("end");
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    int ends_ = 0;
};

// The seam of the replug waits: records each time-out asked for; an
// unanswered request's whole wait passes at once (the answer given by then
// counts), an answered one waits for the event, at most a second.
struct VirtualWait {
    bool timesOut = false;
    std::mutex mutex;
    std::vector<int32_t> asked;
    static constexpr int32_t kAnswerBoundMs =
        static_cast<int32_t>(krvtest::kHangBoundMs);

    flashmanager::FlashManager::ReplugWait seam()
    {
        return [this](flashmanager::ManualResetEvent& event, int32_t ms) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                asked.push_back(ms);
            }
            // An answer comes from the host's callback thread, however late
            // a loaded machine runs it: the bound only ends a hang.
            return event.WaitFor(timesOut ? 0 : kAnswerBoundMs);
        };
    }
    std::vector<int32_t> times()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return asked;
    }
};

// The module log as it is written, for tests that act at a point of the
// manager's life: every line (and the test's own notes) in order, and a wait
// for a line to come. Installed while it lives; the capture of
// update_test_support takes over again after it. The lines stay in static
// storage: a thread of the manager may still be writing one as it goes.
class LogWatch {
public:
    LogWatch()
    {
        {
            std::lock_guard<std::mutex> lock(state().mutex);
            state().lines.clear();
        }
        flashmanager::setModuleLogCallback(&LogWatch::write);
    }
    ~LogWatch() { krvtest::update::captureModuleLog(); }

    void note(const std::string& line) { add(line); }
    // True once `count` lines equal to `line` were written.
    bool waitFor(const std::string& line, size_t count = 1)
    {
        return waitUntil([&](const std::vector<std::string>& lines) {
            return size_t(std::count(lines.begin(), lines.end(), line)) >= count;
        });
    }
    bool waitUntil(const std::function<bool(const std::vector<std::string>&)>& done)
    {
        std::unique_lock<std::mutex> lock(state().mutex);
        return state().changed.wait_for(lock, krvtest::kHangBound, [&] { return done(state().lines); });
    }
    // The position of the first line equal to `line` (the count when none is).
    size_t position(const std::string& line)
    {
        const auto all = lines();
        return size_t(std::find(all.begin(), all.end(), line) - all.begin());
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        return state().lines;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> lines;
    };
    static State& state()
    {
        static State* instance = new State(); // outlives every writer
        return *instance;
    }
    static void add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().lines.push_back(line);
        state().changed.notify_all();
    }
    static void write(int, const char* message, const char* function, const char*)
    {
        add(std::string(function) + " " + message);
    }
};

class ComponentLoop : public testing::Test {
protected:
    void SetUp() override
    {
        scratch.emplace();
        root = scratch->path();
        fs::create_directories(root / "tmp");
        fs::create_directories(root / "common" / "Korvane" / "Calder" / "Config");
        std::ofstream(root / "common" / "Korvane" / "Calder" / "Config" / "dfu.config") << kDfuConfig;
        const char* tmp = std::getenv("TMPDIR");
        savedTmp = tmp ? std::optional<std::string>(tmp) : std::nullopt;
        ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
        platform::sysinfo::overrideFoldersForTests((root / "appdata").string(), (root / "common").string());
        flashmanager::testhooks::resetDfuConfiguration();
        krvtest::update::registerScriptedDFU();
        runs = 0;

        // The device is on the simulated bus too: its update lock is the one
        // every host takes.
        sim::DeviceConfig model;
        model.productId = 0x4319;
        model.descriptor = sim::descriptors::kVendorHeadset;
        headset = bus->plug(model);
        device.path = platform::hid::SimBackend::interfacePaths(headset->config(), platform::hid::kHidInterfaceClass)
                          .front();
        device.command = &command;
        devices.devices = {&device};
        devices.single = &device;
        krvtest::update::useDeviceManager(&devices);
        krvtest::update::captureModuleLog();

        caller = std::make_unique<Caller>();
        wait = std::make_unique<VirtualWait>();
        manager = new flashmanager::FlashManager();
        manager->setReplugWaitForTests(wait->seam());
        caller->manager = manager;
        manager->RegisterCallback(caller.get());
        if (const auto why = krvtest::update::updateFolderRefused())
            GTEST_FAIL() << "the update folder is refused: " << *why;
    }
    void TearDown() override
    {
        if (manager)
            manager->Release();
        manager = nullptr;
        if (headset)
            bus->unplug(std::exchange(headset, nullptr));
        krvtest::update::useDeviceManager(nullptr);
        flashmanager::testhooks::resetDfuConfiguration();
        platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
        if (savedTmp)
            ::setenv("TMPDIR", savedTmp->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        scratch.reset();
    }

    std::string archive(const std::vector<Part>& parts)
    {
        std::vector<archivetest::Entry> entries{{"rules.json", rulesJson(parts)}};
        for (const Part& p : parts)
            entries.push_back({p.filename, "firmware " + p.filename});
        const fs::path file = root / "fw.zip";
        archivetest::writeZip(file, entries);
        return file.string();
    }
    // Starts the update and waits for its final callback.
    void run(const std::vector<Part>& parts)
    {
        ASSERT_EQ(manager->StartDFU(archive(parts), "", 0), 9);
        ASSERT_TRUE(caller->waitEnd(++runs));
        log = krvtest::update::takeLog();
    }
    std::vector<std::string> starts()
    {
        std::vector<std::string> result;
        for (const auto& event : krvtest::update::scriptedEvents())
            if (event.rfind("start ", 0) == 0)
                result.push_back(event.substr(6));
        return result;
    }
    fs::path recovery() const { return root / "appdata" / "Korvane" / "Calder" / "FWUpgrade"; }
    // Where the update folders are made: directly in the temporary folder.
    fs::path tempRoot() const { return root / "tmp"; }

    std::optional<krvtest::TempDir> scratch;  // the fixture's own folder
    fs::path root;
    std::optional<std::string> savedTmp;
    platform::hid::testhooks::ScopedSimBus bus; // no bricked devices
    std::shared_ptr<sim::DeviceModel> headset;
    krvtest::client::RecordingManager devices;
    krvtest::client::FakeDevice device{0x4319};
    krvtest::client::FullCommand command; // no battery level, no decimal version
    std::unique_ptr<VirtualWait> wait;
    std::unique_ptr<Caller> caller;
    flashmanager::FlashManager* manager = nullptr;
    std::vector<krvtest::update::LogLine> log;
    int runs = 0;
};

TEST_F(ComponentLoop, RetriesAndReplugRequests)
{
    const struct {
        const char* name;
        uint32_t retries;
        unsigned failures;
        bool answered;
        size_t starts;
        size_t requests;
        const char* final;
    } rows[] = {
        {"no retries", 0, kAlways, true, 1, 0, "Failed"},
        {"four retries, always failing", 4, kAlways, true, 5, 4, "Failed"},
        {"a retry that succeeds", 4, 1, true, 2, 1, "Completed"},
        {"an unanswered request", 4, kAlways, false, 1, 1, "Failed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        manager->SetRetries(row.retries);
        wait->timesOut = !row.answered;
        caller->answer = row.answered ? Caller::Answer::Continue : Caller::Answer::Nothing;
        krvtest::update::setScript("usb.bin", krvtest::update::failingStarts(row.failures));
        run({{"usb", "usb.bin"}});
        EXPECT_EQ(starts().size(), row.starts);
        EXPECT_EQ(caller->requests(), std::vector<std::string>(row.requests, "ActionRequest 1 17177"));
        EXPECT_EQ(wait->times(), std::vector<int32_t>(row.requests, 300000));
        EXPECT_EQ(caller->last(), row.final);
        EXPECT_EQ(caller->calls().front(), "Started 1");
        EXPECT_EQ(fs::exists(recovery() / "0x4319.json"), std::string(row.final) == "Failed");
        // Every driver made was deleted.
        const auto events = krvtest::update::scriptedEvents();
        EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.rfind("create", 0) == 0; }),
                  std::count_if(events.begin(), events.end(), [](auto& e) { return e.rfind("delete", 0) == 0; }));
        EXPECT_THAT(caller->progressAtEnd, ElementsAre(false));
    }
}

TEST_F(ComponentLoop, ARetryStartsAgainAtTheFirstComponentOfTheFailedType)
{
    DriverScript failOnce;
    failOnce.failures = 1;
    krvtest::update::setScript("t2.bin", failOnce);
    run({{"tuning", "t1.bin"}, {"tuning", "t2.bin"}, {"usb", "u.bin"}});
    EXPECT_THAT(starts(), ElementsAre("t1.bin", "t2.bin", "t1.bin", "t2.bin", "u.bin"));
    EXPECT_THAT(krvtest::update::infoLines(log, kLoop),
                ElementsAre("index = 0, attempt = 0", "success", "index = 1, attempt = 0", "failure",
                            "index = 0, attempt = 1", "success", "index = 1, attempt = 0", "success",
                            "index = 2, attempt = 0", "success"));
    EXPECT_THAT(krvtest::update::infoLines(log, "FlashManager::rewind_component"), ElementsAre("index = 1"));
    EXPECT_EQ(caller->last(), "Completed");
}

TEST_F(ComponentLoop, AComponentThatAsksForAReplugGetsAPlugInRequest)
{
    // Answered or not, the next component follows.
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "unanswered");
        TearDown();
        SetUp();
        wait->timesOut = !answered;
        caller->answer = answered ? Caller::Answer::Continue : Caller::Answer::Nothing;
        run({{"usb", "usb.bin", true}, {"tuning", "t.bin"}});
        EXPECT_THAT(starts(), ElementsAre("usb.bin", "t.bin"));
        EXPECT_THAT(caller->requests(), ElementsAre("ActionRequest 0 17177"));
        EXPECT_THAT(wait->times(), ElementsAre(300000));
        EXPECT_EQ(caller->last(), "Completed");
    }
}

TEST_F(ComponentLoop, CancellingInAWait)
{
    // In a replug wait the update ends at once as failed; in a plug-in wait
    // the next component follows.
    caller->answer = Caller::Answer::Cancel;
    krvtest::update::setScript("usb.bin", krvtest::update::failingStarts(kAlways));
    run({{"usb", "usb.bin"}, {"tuning", "t.bin"}});
    EXPECT_THAT(starts(), ElementsAre("usb.bin"));
    EXPECT_THAT(caller->requests(), ElementsAre("ActionRequest 1 17177"));
    EXPECT_EQ(caller->last(), "Failed");
    EXPECT_TRUE(fs::exists(recovery() / "0x4319.zip"));

    TearDown();
    SetUp();
    caller->answer = Caller::Answer::Cancel;
    run({{"usb", "usb.bin", true}, {"tuning", "t.bin"}});
    EXPECT_THAT(starts(), ElementsAre("usb.bin", "t.bin"));
    EXPECT_EQ(caller->last(), "Completed");
}

TEST_F(ComponentLoop, AContinueGivenBeforeTheRequestIsForgotten)
{
    wait->timesOut = true; // nobody answers the request itself
    caller->answer = Caller::Answer::Nothing;
    krvtest::update::setScript("usb.bin", krvtest::update::failingStarts(kAlways));
    manager->ContinueDFU();
    run({{"usb", "usb.bin"}});
    EXPECT_THAT(starts(), ElementsAre("usb.bin"));
    EXPECT_THAT(caller->requests(), ElementsAre("ActionRequest 1 17177"));
    EXPECT_EQ(caller->last(), "Failed");
}

TEST_F(ComponentLoop, AThrowingDriverFailsItsComponentOnly)
{
    const struct {
        const char* name;
        DriverScript::Throw when;
        std::vector<std::string> events;
    } rows[] = {
        {"in Create", DriverScript::Throw::OnCreate, {"create usb.bin", "clear usb.bin", "start usb.bin", "delete usb.bin"}},
        {"in Start", DriverScript::Throw::OnStart,
         {"create usb.bin", "clear usb.bin", "start usb.bin", "delete usb.bin", "create usb.bin", "clear usb.bin",
          "start usb.bin", "delete usb.bin"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        DriverScript script;
        script.throws = row.when;
        script.throwTimes = 1;
        krvtest::update::setScript("usb.bin", script);
        manager->SetRetries(1);
        run({{"usb", "usb.bin"}});
        EXPECT_EQ(krvtest::update::scriptedEvents(), row.events);
        EXPECT_THAT(caller->requests(), ElementsAre("ActionRequest 1 17177"));
        EXPECT_EQ(caller->last(), "Completed");
        EXPECT_THAT(caller->progressAtEnd, ElementsAre(false));
    }
    // Throwing every time: the update fails, with one final callback.
    TearDown();
    SetUp();
    DriverScript always;
    always.throws = DriverScript::Throw::OnStart;
    krvtest::update::setScript("usb.bin", always);
    manager->SetRetries(0);
    run({{"usb", "usb.bin"}});
    EXPECT_EQ(caller->last(), "Failed");
    const auto calls = caller->calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& c) { return c == "Failed" || c == "Completed"; }), 1);
}

TEST_F(ComponentLoop, ADriverThatCannotBeMadeIsRetriedThenFails)
{
    // A driver that cannot be made at any attempt: retried like any other
    // failure, then the update fails before the next component.
    DriverScript script;
    script.throws = DriverScript::Throw::OnCreate;
    krvtest::update::setScript("u.bin", script);
    manager->SetRetries(2);
    run({{"usb", "u.bin"}, {"tuning", "t.bin"}});
    EXPECT_TRUE(starts().empty());
    EXPECT_EQ(caller->requests().size(), 2u);
    EXPECT_EQ(caller->last(), "Failed");
}

TEST_F(ComponentLoop, AFailedUpdateLeavesItsRecoveryFiles)
{
    manager->SetRetries(0);
    krvtest::update::setScript("a.bin", krvtest::update::failingStarts(kAlways));
    run({{"usb", "a.bin"}, {"tuning", "b.bin"}});
    EXPECT_EQ(readAll(recovery() / "0x4319.zip"), readAll(root / "fw.zip"));
    flashmanager::DFURules saved;
    ASSERT_TRUE(flashmanager::ParseRulesFile(saved, (recovery() / "0x4319.json").string()));
    EXPECT_EQ(saved.version, "2.0");
    ASSERT_EQ(saved.components.size(), 2u);
    EXPECT_EQ(saved.components[0].filename, "a.bin");
    EXPECT_EQ(saved.components[1].filename, "b.bin");
    EXPECT_EQ(manager->GetDeviceRecoveryList(), std::set<uint16_t>{0x4319});
}

TEST_F(ComponentLoop, OnlyThisUpdatesFolderIsRemoved)
{
    std::string other;
    ASSERT_TRUE(Korvane::SystemUtils::MakeTempFolder(other));
    std::ofstream(fs::path(other) / "busy.bin") << "another update";
    run({{"usb", "usb.bin"}});
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(tempRoot()))
        left.push_back(entry.path());
    EXPECT_THAT(left, ElementsAre(fs::path(other)));
    EXPECT_TRUE(fs::exists(fs::path(other) / "busy.bin"));
}

TEST_F(ComponentLoop, ReleaseAfterCancelDFUReturnsPromptly)
{
    // Cancelled while the driver runs, which then fails with retries left:
    // no replug request is made and Release does not wait for one.
    DriverScript script;
    script.failures = kAlways;
    script.onStart = [this] { manager->CancelDFU(); };
    krvtest::update::setScript("usb.bin", script);
    ASSERT_EQ(manager->StartDFU(archive({{"usb", "usb.bin"}}), "", 0), 9);
    ASSERT_TRUE(caller->waitEnd());
    EXPECT_TRUE(caller->requests().empty());
    EXPECT_EQ(caller->last(), "Failed");

    // Cancelled and released while a replug request is pending.
    TearDown();
    SetUp();
    caller->answer = Caller::Answer::Nothing;
    krvtest::update::setScript("usb.bin", krvtest::update::failingStarts(kAlways));
    std::mutex asked;
    std::condition_variable waiting;
    bool inWait = false;
    manager->setReplugWaitForTests([&](flashmanager::ManualResetEvent& event, int32_t) {
        {
            std::lock_guard<std::mutex> lock(asked);
            inWait = true;
        }
        waiting.notify_all();
        return event.WaitFor(1000);
    });
    ASSERT_EQ(manager->StartDFU(archive({{"usb", "usb.bin"}}), "", 0), 9);
    {
        std::unique_lock<std::mutex> lock(asked);
        ASSERT_TRUE(waiting.wait_for(lock, krvtest::kHangBound, [&] { return inWait; }));
    }
    manager->CancelDFU();
    manager->Release(); // waits for the worker, delivers the final callback
    manager = nullptr;
    EXPECT_EQ(caller->last(), "Failed");
}

// A host that releases the manager from inside its first call of one kind,
// as a host may once it has heard what it waited for. It releases only once
// the test has armed it: StartDFU has returned by then.
class ReleasingHost final : public krvtest::update::CallbackRecorder {
public:
    ReleasingHost(flashmanager::IFlashManager* manager, std::string kind) : manager_(manager), kind_(std::move(kind)) {}

    void DFU_Started(const std::vector<flashmanager::DFUComponent>& components) override
    {
        CallbackRecorder::DFU_Started(components);
        releaseOn("Started");
    }
    void DFU_Progress(const flashmanager::DFUComponent& component, const uint32_t& code,
                      const uint32_t& percentage) override
    {
        CallbackRecorder::DFU_Progress(component, code, percentage);
        releaseOn("Progress");
    }
    void DFU_Error(const flashmanager::DFUComponent& component, const flashmanager::DFUPhase& phase) override
    {
        CallbackRecorder::DFU_Error(component, phase);
        releaseOn("Error");
    }
    void DFU_Failed() override
    {
        CallbackRecorder::DFU_Failed();
        releaseOn("Failed");
    }
    void DFU_Completed() override
    {
        CallbackRecorder::DFU_Completed();
        releaseOn("Completed");
    }
    void DFU_ActionRequest(const uint32_t& action, const uint16_t& pid) override
    {
        CallbackRecorder::DFU_ActionRequest(action, pid);
        releaseOn("ActionRequest");
    }

    void arm() { set(armed_); }
    // True once Release has returned to the callback that called it.
    bool waitReleased() { return waitFor(released_); }

private:
    void releaseOn(const std::string& kind)
    {
        if (kind != kind_ || !manager_ || !waitFor(armed_))
            return;
        std::exchange(manager_, nullptr)->Release();
        set(released_);
    }
    void set(bool& flag)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            flag = true;
        }
        changed_.notify_all();
    }
    bool waitFor(bool& flag)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, krvtest::kHangBound, [&] { return flag; });
    }

    flashmanager::IFlashManager* manager_; // touched only on the callback thread
    const std::string kind_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool released_ = false;
};

TEST_F(ComponentLoop, ReleaseFromInsideEachCallback)
{
    // The manager ends on a thread of its own; the host hears nothing after
    // the call it released from; the update still ends, removing its folder
    // and deleting its drivers. A request is not answered: its wait would
    // last as long as the manager lets it.
    const struct {
        const char* kind;
        unsigned failures;
        bool shouldReplug;
        uint32_t retries;
    } rows[] = {
        {"Started", 0, false, 4},        {"Progress", 0, false, 4},      {"Error", kAlways, false, 4},
        {"ActionRequest", kAlways, false, 4}, {"ActionRequest", 0, true, 4}, {"Completed", 0, false, 4},
        {"Failed", kAlways, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.kind) + (row.shouldReplug ? " (plug in)" : ""));
        TearDown();
        SetUp();
        manager->UnregisterCallback(caller.get());
        ReleasingHost host(manager, row.kind);
        manager->RegisterCallback(&host);
        manager->SetRetries(row.retries);
        manager->setReplugWaitForTests([](flashmanager::ManualResetEvent& event, int32_t) {
            event.Wait();
            return true;
        });
        krvtest::update::setScript("usb.bin", krvtest::update::failingStarts(row.failures));
        ASSERT_EQ(manager->StartDFU(archive({{"usb", "usb.bin", row.shouldReplug}, {"tuning", "t.bin"}}), "", 0), 9);
        manager = nullptr; // the host's now
        host.arm();
        ASSERT_TRUE(host.waitReleased());
        flashmanager::waitForReleasesForTests();

        const auto calls = host.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().rfind(row.kind, 0), 0u) << calls.back();
        EXPECT_TRUE(fs::is_empty(tempRoot()));
        const auto events = krvtest::update::scriptedEvents();
        EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.rfind("create", 0) == 0; }),
                  std::count_if(events.begin(), events.end(), [](auto& e) { return e.rfind("delete", 0) == 0; }));
    }
}

// The host may release the manager from a callback that comes before StartDFU
// has returned: from DFU_Started, from the first DFU_Progress, or from the
// DFU_Completed of an update that is over at once. The seam holds StartDFU
// from the moment its worker may call back until the manager has been
// released and destroyed: the destruction waits for the worker, and neither
// StartDFU nor the worker touches the manager afterwards.
TEST_F(ComponentLoop, ReleaseFromACallbackBeforeStartDFUHasReturned)
{
    struct HookReset {
        ~HookReset() { flashmanager::FlashManager::setWorkerLaunchedHookForTests(nullptr); }
    } hookReset;
    manager->Release();
    manager = nullptr;
    const std::string path = archive({{"usb", "usb.bin"}});
    const char* const kinds[] = {"Started", "Progress", "Completed"};
    for (int round = 0; round < 200; ++round) {
        const char* kind = kinds[round % 3];
        SCOPED_TRACE(std::string(kind) + ", round " + std::to_string(round));
        auto* released = new flashmanager::FlashManager();
        ReleasingHost host(released, kind);
        released->RegisterCallback(&host);
        host.arm();
        bool heard = false;
        flashmanager::FlashManager::setWorkerLaunchedHookForTests([&] {
            heard = host.waitReleased();
            flashmanager::waitForReleasesForTests();
        });
        const int code = released->StartDFU(path, "", 0);
        flashmanager::FlashManager::setWorkerLaunchedHookForTests(nullptr);
        krvtest::update::takeLog();
        ASSERT_EQ(code, 9);
        ASSERT_TRUE(heard);
        const auto calls = host.calls();
        ASSERT_FALSE(calls.empty());
        ASSERT_EQ(calls.back().rfind(kind, 0), 0u) << calls.back();
    }
    EXPECT_TRUE(fs::is_empty(tempRoot()));
    const auto events = krvtest::update::scriptedEvents();
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.rfind("create", 0) == 0; }), 200);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.rfind("delete", 0) == 0; }), 200);
}

// One update per device, whatever the host: while another manager of this
// process, or another host holding the device's update lock (as FlashTool
// does), updates the device, StartDFU answers 0 and starts nothing; once that
// update has ended the device is free. A lock that cannot be had for another
// reason refuses the update with 8. A lock the host handed over is taken
// over. The lock goes with the update's end, and with a start refused after
// it was taken.
TEST_F(ComponentLoop, OneUpdatePerDeviceWhateverTheHost)
{
    using Status = platform::hid::DeviceLockResult::Status;
    const auto lockNow = [this] { return platform::hid::activeBackend()->lockDevices({device.path}); };
    // The holder is this process (the lock's own record names it).
    const std::string held = "update lock: the device " + headset->id() + " is held by " +
                             platform::process::describeProcess(static_cast<uint32_t>(::getpid()));
    // Another manager of this process: its driver holds its update until told.
    flashmanager::ManualResetEvent running, finish;
    Caller otherCaller;
    krvtest::update::setScript("held.bin", [&] {
        DriverScript script;
        script.onStart = [&] {
            running.Set();
            finish.WaitFor(krvtest::kHangBoundMs);
        };
        return script;
    }());
    std::unique_ptr<flashmanager::FlashManager, void (*)(flashmanager::FlashManager*)> other(
        new flashmanager::FlashManager(), [](flashmanager::FlashManager* m) { m->Release(); });
    other->RegisterCallback(&otherCaller);
    otherCaller.manager = other.get();
    const fs::path otherArchive = root / "held.zip";
    archivetest::writeZip(otherArchive, {{"rules.json", rulesJson({{"usb", "held.bin"}})}, {"held.bin", "held"}});
    ASSERT_EQ(other->StartDFU(otherArchive.string(), "", 0), 9);
    ASSERT_TRUE(running.WaitFor(krvtest::kHangBoundMs));

    LogWatch watch;
    EXPECT_EQ(lockNow().status, Status::Busy);
    EXPECT_EQ(manager->StartDFU(archive({{"usb", "usb.bin"}}), "", 0), 0);
    finish.Set();
    ASSERT_TRUE(otherCaller.waitEnd());
    EXPECT_EQ(otherCaller.last(), "Completed");
    run({{"usb", "usb.bin"}});

    // Another host's lock of the device.
    auto hostLock = lockNow();
    ASSERT_EQ(hostLock.status, Status::Taken) << hostLock.why;
    EXPECT_EQ(manager->StartDFU(archive({{"usb", "usb.bin"}}), "", 0), 0);
    hostLock.lock.reset();
    run({{"usb", "usb.bin"}});

    // A host that hands its lock over to the library, as FlashTool does:
    // StartDFU takes it over, and the update's end lets go of it.
    auto handed = lockNow();
    ASSERT_EQ(handed.status, Status::Taken) << handed.why;
    platform::hid::handOverDeviceLock(std::move(handed.lock), {device.path});
    run({{"usb", "usb.bin"}});
    EXPECT_EQ(platform::hid::takeBackDeviceLock(), nullptr);
    EXPECT_EQ(lockNow().status, Status::Taken);

    // A start refused after the lock was taken (no driver for the type).
    EXPECT_EQ(manager->StartDFU(archive({{"lang", "l.bin"}}), "", 0), 17);
    EXPECT_EQ(lockNow().status, Status::Taken);

    // A device whose lock cannot be had.
    const std::wstring onBus = device.path;
    device.path = L"\\\\?\\hid#vid_047f&pid_4319#9&dead&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    EXPECT_EQ(manager->StartDFU(archive({{"usb", "usb.bin"}}), "", 0), 8);
    device.path = onBus;

    const std::string start = "FlashManager::StartDFU ";
    std::vector<std::string> refusals;
    for (const std::string& line : watch.lines())
        if (line.rfind(start, 0) == 0 && line != start + "entry" && line.rfind(start + "exit", 0) != 0 &&
            line.rfind(start + "temporary folder: ", 0) != 0)
            refusals.push_back(line.substr(start.size()));
    const std::string gone = std::string(flashmanager::kDeviceLockLogPrefix) +
                             "no device has the interface \\\\?\\hid#vid_047f&pid_4319#9&dead&0&0000#"
                             "{4d1e55b2-f16f-11cf-88cb-001111000030}";
    EXPECT_THAT(refusals, ElementsAre(held, "DFU is already in progress", held, "DFU is already in progress",
                                      "Handler not implemented", gone, "Unable to lock the device"));
    const auto calls = caller->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Started 1"), 3) << testing::PrintToString(calls);
    EXPECT_THAT(starts(), ElementsAre("held.bin", "usb.bin", "usb.bin", "usb.bin"));
}

TEST_F(ComponentLoop, ReleaseEndsAPendingRequestNobodyAnswers)
{
    // Released while a request waits, with the manager's own time-out: the
    // wait ends at once and the update goes on as a cancelled one. After a
    // replug request it ends as failed, with its recovery files; after a
    // plug-in request the next component follows. Every call is delivered
    // before Release returns.
    const struct {
        const char* name;
        unsigned failures;
        bool shouldReplug;
        const char* request;
        std::vector<std::string> starts;
        const char* final;
    } rows[] = {
        {"replug", kAlways, false, "ActionRequest 1 17177", {"usb.bin"}, "Failed"},
        {"plug in", 0, true, "ActionRequest 0 17177", {"usb.bin", "t.bin"}, "Completed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        LogWatch watch;
        caller->answer = Caller::Answer::Nothing;
        caller->afterCall = [&](const std::string& call) { watch.note("host: " + call); };
        manager->setReplugWaitForTests(nullptr);
        krvtest::update::setScript("usb.bin", krvtest::update::failingStarts(row.failures));
        ASSERT_EQ(manager->StartDFU(archive({{"usb", "usb.bin", row.shouldReplug}, {"tuning", "t.bin"}}), "", 0), 9);
        ASSERT_TRUE(watch.waitFor("host: ActionRequest"));
        manager->Release();
        manager = nullptr;

        EXPECT_THAT(caller->requests(), ElementsAre(row.request));
        EXPECT_EQ(starts(), row.starts);
        EXPECT_EQ(caller->last(), row.final);
        EXPECT_EQ(fs::exists(recovery() / "0x4319.zip"), std::string(row.final) == "Failed");
        EXPECT_TRUE(fs::is_empty(tempRoot()));
    }
}

TEST_F(ComponentLoop, SettersFromSeveralThreadsWhileUpdatesRun)
{
    // The retries and the version check may be set from any thread, also
    // while StartDFU reads them and the worker retries.
    krvtest::update::setScript("usb.bin", krvtest::update::failingStarts(1));
    std::atomic<bool> stop{false};
    std::vector<std::thread> setters;
    for (uint32_t i = 0; i < 6; ++i)
        setters.emplace_back([&, i] {
            for (int n = 0; n < 20000 && !stop; ++n) {
                if (i % 2)
                    manager->SetVersionCheck(n % 2 == 0);
                else
                    manager->SetRetries(i + 1);
            }
        });
    run({{"usb", "usb.bin"}});
    run({{"usb", "usb.bin"}});
    stop = true;
    for (auto& setter : setters)
        setter.join();
    EXPECT_THAT(starts(), ElementsAre("usb.bin", "usb.bin", "usb.bin"));
    EXPECT_EQ(caller->last(), "Completed");
}

TEST_F(ComponentLoop, TheTuningDirectoryIsClearedOncePerRun)
{
    DriverScript clears;
    clears.clearsTuning = true;
    krvtest::update::setScript("t1.bin", clears);
    run({{"tuning", "t1.bin"}, {"tuning", "t2.bin"}});
    EXPECT_THAT(krvtest::update::scriptedEvents(),
                ElementsAre("create t1.bin", "clear t1.bin", "start t1.bin", "delete t1.bin", "create t2.bin",
                            "start t2.bin", "delete t2.bin"));
    // A second update on the same manager asks nobody again.
    krvtest::update::registerScriptedDFU();
    run({{"tuning", "t1.bin"}});
    EXPECT_THAT(krvtest::update::scriptedEvents(), ElementsAre("create t1.bin", "start t1.bin", "delete t1.bin"));
}

TEST_F(ComponentLoop, ADriverReportingFromItsOwnThread)
{
    DriverScript threaded;
    threaded.reportFromThread = true;
    krvtest::update::setScript("usb.bin", threaded);
    run({{"usb", "usb.bin"}});
    EXPECT_THAT(caller->calls(), ElementsAre("Started 1", "Progress 17177 1 0", "Progress 17177 2 50",
                                            "Progress 17177 0 100", "Completed"));
}

// The first line equal to `first` and a later one equal to `then`.
bool inOrder(const std::vector<std::string>& lines, const std::string& first, const std::string& then)
{
    const auto at = std::find(lines.begin(), lines.end(), first);
    return at != lines.end() && std::find(at + 1, lines.end(), then) != lines.end();
}

// A slow host: its first call returns only once Release has begun ending the
// callback thread (it queues that thread's stop), so the worker's replug
// request and its final call are still queued then. Their handlers answer the
// manager being released, as FlashTool's do: every queued call is delivered
// before the destructor ends, while the event and the flags they reach still
// live.
TEST_F(ComponentLoop, ReleaseDeliversEveryQueuedCallBeforeTheManagerEnds)
{
    const std::string enqueued = "Korvane::BlockingQueue<ActiveObj::Task>::Enqueue entry";
    for (const auto answer : {Caller::Answer::Continue, Caller::Answer::Cancel}) {
        SCOPED_TRACE(answer == Caller::Answer::Continue ? "ContinueDFU" : "CancelDFU");
        TearDown();
        SetUp();
        LogWatch watch;
        caller->answer = answer;
        caller->afterCall = [&](const std::string& call) {
            watch.note("host: " + call);
            if (call == "Started")
                watch.waitUntil([&](const std::vector<std::string>& lines) {
                    return inOrder(lines, "FlashManager::~FlashManager entry", enqueued);
                });
        };
        wait->timesOut = true; // the request is not answered in time: the update fails
        krvtest::update::setScript("usb.bin", krvtest::update::failingStarts(kAlways));
        ASSERT_EQ(manager->StartDFU(archive({{"usb", "usb.bin"}}), "", 0), 9);
        // The worker's last call is queued after its loop has given up.
        ASSERT_TRUE(watch.waitUntil([&](const std::vector<std::string>& lines) {
            return inOrder(lines, std::string(kLoop) + " out of retries", enqueued);
        }));
        manager->Release();
        manager = nullptr;

        EXPECT_THAT(caller->requests(), ElementsAre("ActionRequest 1 17177"));
        EXPECT_EQ(caller->last(), "Failed");
        const size_t destroyed = watch.position("FlashManager::~FlashManager exit ");
        ASSERT_LT(destroyed, watch.lines().size());
        for (const char* handled : {"host: ActionRequest", "host: end"})
            EXPECT_LT(watch.position(handled), destroyed) << handled;
    }
}

// StartDFU while an update runs is refused and touches nothing of it: the
// running update goes on with its own archive, components and folder, and
// a failed one leaves the archive it checked as its recovery copy.
TEST_F(ComponentLoop, ASecondStartWhileAnUpdateRunsIsRefusedAndChangesNothing)
{
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the first update fails" : "the first update completes");
        TearDown();
        SetUp();
        LogWatch watch;
        manager->SetRetries(0);
        // The first driver holds the worker until the second StartDFU has
        // answered (or, refused nothing, has launched a second worker).
        DriverScript slow = krvtest::update::failingStarts(fails ? kAlways : 0);
        slow.onStart = [&] {
            watch.note("first driver running");
            watch.waitUntil([](const std::vector<std::string>& lines) {
                return std::count(lines.begin(), lines.end(), "second start answered") > 0 ||
                       std::count(lines.begin(), lines.end(), std::string(kLoop) + " entry") > 1;
            });
        };
        krvtest::update::setScript("usb.bin", slow);
        const std::string first = archive({{"usb", "usb.bin"}});
        const fs::path second = root / "other.zip";
        archivetest::writeZip(second, {{"rules.json", rulesJson({{"usb", "other.bin"}})}, {"other.bin", "other"}});
        const std::string firstBytes = readAll(first);

        ASSERT_EQ(manager->StartDFU(first, "", 0), 9);
        ASSERT_TRUE(watch.waitFor("first driver running"));
        EXPECT_TRUE(manager->IsDFUInProgress());
        EXPECT_EQ(manager->StartDFU(second.string(), "", 0), 0);
        watch.note("second start answered");
        ASSERT_TRUE(caller->waitEnd());

        EXPECT_THAT(starts(), ElementsAre("usb.bin"));
        const auto calls = caller->calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Started 1"), 1);
        EXPECT_EQ(caller->last(), fails ? "Failed" : "Completed");
        const auto lines = watch.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "FlashManager::StartDFU DFU is already in progress"), 1);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "FlashManager::process_component Filename: other.bin"), 0);
        if (fails)
            EXPECT_EQ(readAll(recovery() / "0x4319.zip"), firstBytes);
        else
            EXPECT_FALSE(fs::exists(recovery() / "0x4319.zip"));
        // Once it has ended, the next update starts.
        EXPECT_EQ(manager->StartDFU(second.string(), "", 0), 9);
        ASSERT_TRUE(caller->waitEnd(2));
        EXPECT_THAT(starts(), ElementsAre("usb.bin", "other.bin"));
    }
}

} // namespace
namespace {

// The worker's whole sequence of the manager's lines (level, function,
// message), in order, for each way a component can go: from the queued
// DFU_Started to the final call. The callback thread's own lines (its waits
// for a task, the host's answers) fall anywhere and are left out.
TEST_F(ComponentLoop, TheWorkerWritesItsLinesInOrder)
{
    using Lines = krvtest::LogLines;
    const auto traced = [](const std::string& function, Lines inside = {}) {
        return krvtest::tracedLines(function, std::move(inside));
    };
    const auto join = krvtest::joinLines;
    const Lines enqueue = traced("Korvane::BlockingQueue<ActiveObj::Task>::Enqueue");
    const auto report = [&](const std::string& kind, Lines details, const std::string& progress) {
        return traced("DFUBase::" + kind,
                      join({details, traced("FlashManager::OnDFUProgress",
                                            join({{"5 FlashManager::OnDFUProgress " + progress}, enqueue}))}));
    };
    // One component through the scripted driver, failing or not.
    const auto component = [&](const std::string& file, const std::string& type, bool fails) {
        return traced(
            "FlashManager::process_component",
            join({{"5 FlashManager::process_component Filename: " + file, "5 FlashManager::process_component Type: " + type},
                  traced("DFUConfigurationMap::find_config",
                         join({{"5 DFUConfigurationMap::find_config PID: 4319"},
                               traced("DFUConfigurationMap::load_dfu_config")})),
                  traced("DFUConfiguration::find_handler",
                         {"5 DFUConfiguration::find_handler PID: 17177", "5 DFUConfiguration::find_handler type: " + type,
                          "5 DFUConfiguration::find_handler transport: usb"}),
                  {"5 FlashManager::process_component Handler: ScriptedDFU"},
                  traced("dfu::Registry::Create", traced("DFUBase::DFUBase")), traced("DFUBase::RegisterCallback"),
                  report("report_status", {"5 DFUBase::report_status message: scripted start"},
                         " status: started phase: check percentage: 0 message: scripted start"),
                  report("report_progress",
                         {"5 DFUBase::report_progress message: scripted transfer", "5 DFUBase::report_progress progress: 50"},
                         " status: in progress phase: transfer percentage: 50 message: scripted transfer"),
                  fails ? report("report_error", {"5 DFUBase::report_error message: scripted failure"},
                                 " status: error phase: check percentage: 0 message: scripted failure")
                        : report("report_status", {"5 DFUBase::report_status message: scripted completion"},
                                 " status: completed phase: check percentage: 0 message: scripted completion"),
                  traced("DFUBase::UnregisterCallback"), traced("DFUBase::~DFUBase")}));
    };
    const auto index = [](int at, int attempt) {
        return "5 FlashManager::process_components index = " + std::to_string(at) + ", attempt = " + std::to_string(attempt);
    };
    const Lines success{"5 FlashManager::process_components success"};
    const Lines failure{"5 FlashManager::process_components failure"};
    const struct {
        const char* name;
        uint32_t retries;
        unsigned failures;
        std::vector<Part> parts;
        Lines lines;
    } rows[] = {
        {"one component installed", 0, 0, {{"usb", "usb.bin"}},
         join({enqueue, {index(0, 0)}, component("usb.bin", "usb", false), success, enqueue})},
        {"a failure, a replug and a retry that succeeds", 1, 1, {{"usb", "usb.bin"}},
         join({enqueue, {index(0, 0)}, component("usb.bin", "usb", true), failure,
               traced("FlashManager::ask_to_replug", enqueue),
               traced("FlashManager::rewind_component", {"5 FlashManager::rewind_component index = 0"}), {index(0, 1)},
               component("usb.bin", "usb", false), success, enqueue})},
        {"no retry left: the recovery files", 0, kAlways, {{"usb", "usb.bin"}},
         join({enqueue, {index(0, 0)}, component("usb.bin", "usb", true), failure,
               {"5 FlashManager::process_components out of retries"},
               traced("FlashManager::save_recovery_files",
                      join({traced("FlashManager::get_recovery_path"),
                            traced("SaveRulesFile",
                                   {"5 SaveRulesFile Output filename: ROOT/appdata/Korvane/Calder/FWUpgrade/0x4319.json"})})),
               enqueue})},
        {"a component asking for a replug: the plug-in request", 0, 0, {{"usb", "usb.bin", true}},
         join({enqueue, {index(0, 0)},
               [&] {
                   Lines lines = component("usb.bin", "usb", false);
                   const Lines plugIn = traced("FlashManager::ask_to_plugin", enqueue);
                   // after Start, before the driver is let go
                   lines.insert(lines.end() - 5, plugIn.begin(), plugIn.end());
                   return lines;
               }(),
               success, enqueue})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        manager->SetRetries(row.retries);
        caller->answer = Caller::Answer::Continue;
        krvtest::update::setScript(row.parts.front().filename, krvtest::update::failingStarts(row.failures));
        run(row.parts);
        // The final call may be delivered before the worker's last line is
        // written: releasing the manager waits for the worker's end, then
        // stops the callback thread (its stop task's two lines end the run).
        manager->Release();
        manager = nullptr;
        for (auto& line : krvtest::update::takeLog())
            log.push_back(std::move(line));
        Lines lines;
        bool started = false; // from the worker's launch on
        for (const auto& line : log) {
            // The worker starts inside process_components; the caller's
            // way out of it and of StartDFU may come between its lines.
            const bool callerTrace = line.level == flashmanager::kLogTrace &&
                                     (line.function == "FlashManager::process_components" ||
                                      line.function == "FlashManager::StartDFU");
            if (callerTrace) {
                started = started || line.function == "FlashManager::process_components";
                continue;
            }
            if (line.function == "FlashManager::~FlashManager" && line.message.rfind("exit", 0) == 0)
                break;
            if (!started || line.logger != "FlashManager" ||
                line.function == "Korvane::BlockingQueue<ActiveObj::Task>::Dequeue" ||
                line.function == "FlashManager::ContinueDFU" || line.function == "FlashManager::Release" ||
                line.function == "FlashManager::~FlashManager")
                continue;
            std::string text = std::to_string(line.level) + " " + line.function + " " + line.message;
            for (size_t at; (at = text.find(root.string())) != std::string::npos;)
                text.replace(at, root.string().size(), "ROOT");
            lines.push_back(text);
        }
        ASSERT_GE(lines.size(), enqueue.size());
        lines.resize(lines.size() - enqueue.size());
        EXPECT_EQ(lines, row.lines);
    }
}

} // namespace
