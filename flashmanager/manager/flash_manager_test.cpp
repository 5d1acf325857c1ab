// The update manager object: creation, callback registration and the
// mapping of driver reports onto the caller's callbacks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "flashmanager/client/client_test_doubles.h"
#include "flashmanager/client/device_manager.h"
#include "flashmanager/manager/flash_manager.h"
#include "flashmanager/manager/update_callback_recorder.h"
#include "flashmanager/manager/update_test_support.h"

namespace {

using flashmanager::FWUpdateProgress;
using krvtest::update::CallbackRecorder;
using testing::ElementsAre;
using testing::IsEmpty;


// Checks the update manager from the outside, through the callbacks it delivers and the module log
// lines it writes. The tests create a manager over a recording device manager, feed reports
// straight into OnDFUProgress and compare the results. Callbacks arrive on a thread of the
// manager's own, so a test destroys the handle first, which delivers what is queued, and reads the
// recorder afterwards. The log is emptied just before the step under test, so that earlier lines
// do not enter the comparison.
class UpdateManager : public testing::Test {
protected:
    void SetUp() override
    {
        // Installed before a test body runs, so that managers created there find the recording
        // one.
        krvtest::update::useDeviceManager(&manager);
        krvtest::update::captureModuleLog();
    }
    // Takes the pointer back while the member is still alive; the fixture's members are destroyed
    // only after TearDown.
    void TearDown() override { krvtest::update::useDeviceManager(nullptr); }

    krvtest::client::RecordingManager manager;
};

// Takes plain numbers, so that rows can name a status or phase by its value. The message is a
// fixed "m", which the log test expects to see again.
FWUpdateProgress report(uint32_t status, uint32_t phase, uint32_t percentage)
{
    FWUpdateProgress progress;
    progress.status = flashmanager::FWUpdateStatus(status);
    progress.phase = flashmanager::DFUPhase(phase);
    progress.percentage = percentage;
    progress.message = "m";
    return progress;
}

// "level logger function message" of each line but the callback thread's
// own waits for a task.
std::vector<std::string> callerLines(const std::vector<krvtest::update::LogLine>& lines)
{
    // The thread's Dequeue lines may land anywhere between the others, so a comparison of exact
    // order would fail at random with them included.
    std::vector<std::string> texts;
    for (const auto& line : lines)
        if (line.function != "Korvane::BlockingQueue<ActiveObj::Task>::Dequeue")
            texts.push_back(std::to_string(line.level) + " " + line.logger + " " + line.function + " " + line.message);
    return texts;
}

TEST_F(UpdateManager, CreationTracesAndRegistersCallbacks)
{
    auto handle = flashmanager::FlashManager_create(nullptr);
    ASSERT_NE(handle, nullptr);
    // The members in their order, then the constructor's own trace; the
    // callback thread's wait for its first task may come at any point.
    EXPECT_THAT(callerLines(krvtest::update::takeLog()),
                ElementsAre("6 <> GetDeviceManager entry", "6 <> DeviceManager::DeviceManager entry",
                            "6 <> DeviceManager::DeviceManager exit ", "6 <> GetDeviceManager exit ",
                            "6 FlashManager Korvane::BlockingQueue<ActiveObj::Task>::BlockingQueue entry",
                            "6 FlashManager Korvane::BlockingQueue<ActiveObj::Task>::BlockingQueue exit ",
                            "6 FlashManager FlashManager::FlashManager entry",
                            "6 FlashManager FlashManager::FlashManager exit "));

    CallbackRecorder callback;
    // Null is refused, and so is a second registration of the same callback. After
    // UnregisterCallback the same pointer is accepted again.
    EXPECT_FALSE(handle->RegisterCallback(nullptr));
    EXPECT_TRUE(handle->RegisterCallback(&callback));
    EXPECT_FALSE(handle->RegisterCallback(&callback));
    handle->UnregisterCallback(&callback);
    EXPECT_TRUE(handle->RegisterCallback(&callback));
    EXPECT_FALSE(handle->IsDFUInProgress());
    handle->ContinueDFU(); // nothing waits: both return at once
    handle->CancelDFU();
    // Discards the lines of the registrations above, so the list below holds the destruction
    // alone.
    krvtest::update::takeLog();
    handle.reset();
    // The callback thread is stopped inside the destructor, so that the calls
    // still queued reach a whole manager; then the members go.
    EXPECT_THAT(callerLines(krvtest::update::takeLog()),
                ElementsAre("6 FlashManager FlashManager::Release entry",
                            "6 FlashManager FlashManager::~FlashManager entry",
                            "6 FlashManager Korvane::BlockingQueue<ActiveObj::Task>::Enqueue entry",
                            "6 FlashManager Korvane::BlockingQueue<ActiveObj::Task>::Enqueue exit ",
                            "6 FlashManager FlashManager::~FlashManager exit ",
                            "6 <> DeviceManager::~DeviceManager entry", "6 <> DeviceManager::~DeviceManager exit ",
                            "6 FlashManager FlashManager::Release exit "));
}

TEST_F(UpdateManager, ReportsBecomeCallbacksByTheirStatus)
{
    // Statuses 6, 1 and 8 give phase 1 at 0 percent whatever was reported, so {6, 2, 40} becomes
    // "Progress 0 1 0". Statuses 2 and 0 pass phase and percentage on. Statuses 5, 3 and 9 keep
    // the phase but report 100, 10, 4 and 11 become errors that carry the phase, and 12 reaches no
    // callback.
    struct Row {
        uint32_t status, phase, percentage;
        const char* expected; // "" : no callback
    } rows[] = {
        {6, 2, 40, "Progress 0 1 0"},  {1, 3, 50, "Progress 0 1 0"},   {8, 0, 0, "Progress 0 1 0"},
        {2, 2, 37, "Progress 0 2 37"}, {0, 1, 5, "Progress 0 1 5"},    {5, 4, 12, "Progress 0 4 100"},
        {3, 3, 0, "Progress 0 3 100"}, {9, 2, 0, "Progress 0 2 100"},  {10, 2, 0, "Error 0 2"},
        {4, 1, 0, "Error 0 1"},        {11, 5, 0, "Error 0 5"},        {12, 2, 50, ""},
    };
    // A new manager and recorder for each row keep one row's calls out of the next.
    for (const auto& row : rows) {
        CallbackRecorder callback;
        auto handle = flashmanager::FlashManager_create(nullptr);
        handle->RegisterCallback(&callback);
        krvtest::update::takeLog();
        // The handle has the caller's interface type; the cast reaches the method that drivers
        // report to.
        static_cast<flashmanager::FlashManager*>(handle.get())->OnDFUProgress(report(row.status, row.phase, row.percentage));
        // Read before the handle is destroyed, as the log line is written during the call itself
        // and not on the callback thread.
        const auto lines = krvtest::update::infoLines(krvtest::update::takeLog(), "FlashManager::OnDFUProgress");
        handle.reset(); // delivers everything queued
        if (*row.expected)
            EXPECT_THAT(callback.calls(), ElementsAre(row.expected)) << "status " << row.status;
        else
            EXPECT_THAT(callback.calls(), IsEmpty()) << "status " << row.status;
        // Exactly one line is expected for each report, including status 12, which causes no
        // callback.
        EXPECT_EQ(lines.size(), 1u) << "status " << row.status;
    }
}

TEST_F(UpdateManager, ARetryReportLogsItsStatusAndPhaseTexts)
{
    auto handle = flashmanager::FlashManager_create(nullptr);
    krvtest::update::takeLog();
    // Status 10 must be logged as "retry" and phase 2 as "transfer". The leading space in the
    // expected text is part of the line.
    static_cast<flashmanager::FlashManager*>(handle.get())->OnDFUProgress(report(10, 2, 0));
    EXPECT_THAT(krvtest::update::infoLines(krvtest::update::takeLog(), "FlashManager::OnDFUProgress"),
                ElementsAre(" status: retry phase: transfer percentage: 0 message: m"));
}

// The caller's callback list writes its own lines through the module log
// callback: each operation traced under the list's logger with the template's
// name for the caller's interface, inside the manager's operation that uses it.
TEST_F(UpdateManager, TheCallbackListTracesEachOfItsOperations)
{
    const std::string list =
        "DeviceManager DMUtility::detail::ObservableBase<struct IDFUCallback,struct IDFUCallback *>::";
    // Puts the given lines between a function's entry and exit lines, so nested calls can be
    // written as nested expressions.
    const auto traced = [](const std::string& function, krvtest::LogLines inside = {}) {
        return krvtest::tracedLines(function, std::move(inside));
    };
    CallbackRecorder callback;
    auto handle = flashmanager::FlashManager_create(nullptr);
    struct Row {
        const char* name;
        std::function<void()> run;
        krvtest::LogLines lines;
    };
    // The rows run in order on one manager and build on each other: the first registers the
    // callback, the third removes it and the fourth finds it gone. The expected lines do not
    // depend on whether the operation succeeded.
    const Row rows[] = {
        {"RegisterCallback", [&] { handle->RegisterCallback(&callback); },
         traced("FlashManager FlashManager::RegisterCallback", traced(list + "subscribe"))},
        {"RegisterCallback of null", [&] { handle->RegisterCallback(nullptr); },
         traced("FlashManager FlashManager::RegisterCallback", traced(list + "subscribe"))},
        {"UnregisterCallback", [&] { handle->UnregisterCallback(&callback); },
         traced("FlashManager FlashManager::UnregisterCallback", traced(list + "cancel_subscription"))},
        {"UnregisterCallback of one not registered", [&] { handle->UnregisterCallback(&callback); },
         traced("FlashManager FlashManager::UnregisterCallback", traced(list + "cancel_subscription"))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        krvtest::update::takeLog();
        row.run();
        EXPECT_EQ(callerLines(krvtest::update::takeLog()), row.lines);
    }

    // A queued call reaches the subscribers through fire on the callback
    // thread: one fire, ended by the list's cleanup, per call.
    handle->RegisterCallback(&callback);
    auto* manager = static_cast<flashmanager::FlashManager*>(handle.get());
    // Taken after the registration, so its subscribe lines are not among those compared below.
    krvtest::update::takeLog();
    manager->OnDFUProgress(report(2, 2, 10));
    // Must come before the log is read: the queued call, and with it the fire, may not have run
    // until the destructor has stopped the thread.
    handle.reset();
    krvtest::LogLines listLines;
    // Keeps only lines under the list's logger. The callback thread and the destructor write at
    // the same time, so the order of the full log is not fixed; the manager's own "6 <>
    // DeviceManager::" lines do not have this prefix.
    for (const auto& line : callerLines(krvtest::update::takeLog()))
        if (line.rfind("6 DeviceManager ", 0) == 0)
            listLines.push_back(line);
    EXPECT_EQ(listLines, traced(list + "fire", traced(list + "cleanup")));
    EXPECT_EQ(callback.calls().size(), 1u);
}

TEST_F(UpdateManager, TwoCallbacksGetEveryCallFirstRegisteredFirst)
{
    // Both recorders append to this one vector, which shows the order between them; the prefixes
    // "a:" and "b:" tell whose call it was.
    std::vector<std::string> order;
    CallbackRecorder first("a:"), second("b:");
    first.shared = &order;
    second.shared = &order;
    auto handle = flashmanager::FlashManager_create(nullptr);
    handle->RegisterCallback(&first);
    handle->RegisterCallback(&second);
    auto* manager = static_cast<flashmanager::FlashManager*>(handle.get());
    // Two reports show that the first is delivered to both callbacks before the second reaches
    // either. Status 2 gives a progress call, and status 4 in phase 3 gives "Error 0 3".
    manager->OnDFUProgress(report(2, 2, 10));
    manager->OnDFUProgress(report(4, 3, 0));
    handle.reset();
    EXPECT_THAT(order, ElementsAre("a:Progress 0 2 10", "b:Progress 0 2 10", "a:Error 0 3", "b:Error 0 3"));
}

} // namespace
