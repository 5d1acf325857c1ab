// The callback thread, the replug event and reports made from a driver's own
// thread (also run under ThreadSanitizer).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "flashmanager/client/device_manager.h"
#include "flashmanager/manager/active_obj.h"
#include "flashmanager/manager/dfu_base.h"
#include "flashmanager/manager/flash_manager.h"
#include "flashmanager/manager/manual_reset_event.h"
#include "flashmanager/manager/update_callback_recorder.h"
#include "flashmanager/manager/update_test_support.h"

namespace {

using testing::ElementsAre;

TEST(CallbackThread, DestructionRunsEveryQueuedTaskInOrder)
{
    std::vector<int> ran;
    std::thread::id taskThread;
    {
        // The inner block ends the object's life before the checks: its destructor joins the
        // thread, so `ran` and `taskThread` can then be read without a lock.
        flashmanager::ActiveObj active;
        for (int i = 1; i <= 3; ++i)
            active.Enqueue([&ran, &taskThread, i] {
                ran.push_back(i);
                taskThread = std::this_thread::get_id();
            });
    }
    EXPECT_THAT(ran, ElementsAre(1, 2, 3));
    EXPECT_NE(taskThread, std::this_thread::get_id());
}

TEST(ReplugEvent, StaysSetUntilResetAndTimesOut)
{
    flashmanager::ManualResetEvent event;
    EXPECT_FALSE(event.WaitFor(1));
    event.Set();
    // A zero time-out only polls the state, so two successes in a row show that the first wait
    // left the event set.
    EXPECT_TRUE(event.WaitFor(0));
    EXPECT_TRUE(event.WaitFor(0)); // a wait does not reset it
    event.Reset();
    EXPECT_FALSE(event.WaitFor(5));

    std::thread setter([&] { event.Set(); });
    EXPECT_TRUE(event.WaitFor(60000)); // woken by Set long before the time-out
    setter.join();
}

// A driver that reports from a thread of its own while the caller
// (un)registers callbacks.
class ThreadedDriver : public flashmanager::DFUBase {
public:
    using DFUBase::DFUBase;
    bool Start() override
    {
        // Joined before Start returns, so the thread cannot outlive the driver it captured, and
        // all 51 reports have been made by then.
        std::thread reader([this] {
            for (uint32_t p = 1; p <= 50; ++p)
                report_progress(p, "chunk", flashmanager::DFU_PHASE_TRANSFER);
            report_status(flashmanager::FWU_STATUS_COMPLETED, "done");
        });
        reader.join();
        return true;
    }
};

TEST(CallbackThread, ADriverReportingFromItsThreadReachesTheCallbacksInOrder)
{
    krvtest::update::useDeviceManager(nullptr);
    krvtest::update::captureModuleLog();
    krvtest::update::CallbackRecorder callback;
    auto handle = flashmanager::FlashManager_create(nullptr);
    auto* manager = static_cast<flashmanager::FlashManager*>(handle.get());
    handle->RegisterCallback(&callback);

    flashmanager::DFUComponent component{};
    ThreadedDriver driver(component, flashmanager::DFUConfiguration{}, "");
    driver.RegisterCallback(manager);
    std::atomic<bool> stop{false};
    krvtest::update::CallbackRecorder churn;
    // Changes the subscriber list while reports are being delivered. Each round unregisters
    // `churn` before `stop` is looked at again, so it is not left registered. How many calls it
    // receives depends on timing, so none are checked.
    std::thread caller([&] {
        while (!stop) {
            handle->RegisterCallback(&churn);
            handle->UnregisterCallback(&churn);
        }
    });
    EXPECT_TRUE(driver.Start());
    stop = true;
    caller.join();
    driver.UnregisterCallback(manager);
    // Ending the manager delivers the calls still queued, so the recorder is complete only after
    // this.
    handle.reset();

    const auto calls = callback.calls();
    // 50 progress reports and the completion, which arrives as a progress call with code 0 and 100
    // percent. Index 49 is therefore the last chunk, at 50 percent.
    ASSERT_EQ(calls.size(), 51u);
    EXPECT_EQ(calls.front(), "Progress 0 2 1");
    EXPECT_EQ(calls[49], "Progress 0 2 50");
    EXPECT_EQ(calls.back(), "Progress 0 0 100");
    krvtest::update::takeLog();
}

} // namespace
