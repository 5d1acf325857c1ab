// Korvane::Timer with short real intervals. Nothing here asserts how long
// something took: waits for an expected event are bounded generously, and a
// callback that must not run is checked after the timer was stopped (joined).

#include "devicecore/runtime/timer.h"

#include "testsupport/event.h"
#include "testsupport/log_capture.h"
#include "testsupport/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using Korvane::Timer;

namespace {

constexpr auto kPatience = krvtest::kHangBound; // only ever reached when something is broken

// Counts callback runs and lets a test wait for the n-th.
class Calls {
public:
    // The returned function holds a bare pointer to this object, so the Calls must outlive any run
    // it was given to. Most tests declare it before the Timer: locals die in reverse order, and
    // ~Timer waits for the worker first.
    std::function<void()> callback()
    {
        return [this] {
            // The count and the thread id change under one lock, so a test that waitFor has told
            // of a run also finds the id which that run stored.
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
            thread_ = std::this_thread::get_id();
            changed_.notify_all();
        };
    }
    bool waitFor(int n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Comparing with >= lets a run that was over before the wait began satisfy it at once;
        // false means that kPatience ran out.
        return changed_.wait_for(lock, kPatience, [&] { return count_ >= n; });
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    std::thread::id thread()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return thread_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
    std::thread::id thread_;
};

// Calls::waitFor can return while the worker is still finishing its run, and a StartOnce made then
// would be ignored. This polls until the run has ended by itself, without Stop, which would hide a
// timer that stays busy. False means it was still running after kPatience.
bool becomesIdle(Timer& timer)
{
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (timer.IsRunning()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(Timer, ZeroIntervalRunsPromptlyOnTheWorkerThreadThenIsIdle)
{
    Calls calls;
    Timer timer("Timer_Test_Zero");
    timer.StartOnce(calls.callback(), 0);
    ASSERT_TRUE(calls.waitFor(1));
    EXPECT_NE(calls.thread(), std::this_thread::get_id());
    EXPECT_TRUE(becomesIdle(timer));
    EXPECT_EQ(calls.count(), 1);
}

TEST(Timer, CanBeArmedAgainAfterItFired)
{
    Calls calls;
    Timer timer("Timer_Test_Rearm");
    for (int n = 1; n <= 3; ++n) {
        timer.StartOnce(calls.callback(), 2);
        ASSERT_TRUE(calls.waitFor(n));
        // Without this wait the next StartOnce could meet a run that is still firing and be
        // ignored, and waitFor(n + 1) would then time out.
        ASSERT_TRUE(becomesIdle(timer));
    }
    EXPECT_EQ(calls.count(), 3);
}

TEST(Timer, StartWhilePendingIsIgnored)
{
    Calls first;
    Calls second;
    Timer timer("Timer_Test_Pending");
    timer.StartOnce(first.callback(), 300); // long enough to still be pending below, even on a loaded machine
    timer.StartOnce(second.callback(), 0); // would fire first if it replaced the pending run
    EXPECT_TRUE(timer.IsRunning());
    ASSERT_TRUE(first.waitFor(1));
    // Joining first makes the count below final: no worker is left that could still run the second
    // callback.
    timer.Stop();
    EXPECT_EQ(second.count(), 0);
}

TEST(Timer, StopCancelsAPendingRun)
{
    Calls calls;
    Timer timer("Timer_Test_Stop");
    // A minute is far longer than the test takes, so a callback that runs before Stop cannot be
    // explained by the interval having passed.
    timer.StartOnce(calls.callback(), 60000);
    EXPECT_TRUE(timer.IsRunning());
    timer.Stop();
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_EQ(calls.count(), 0);

    timer.StartOnce(calls.callback(), 1); // cancelled runs leave it ready for the next
    ASSERT_TRUE(calls.waitFor(1));
}

TEST(Timer, NegativeIntervalDoesNothing)
{
    Calls calls;
    Timer timer("Timer_Test_Negative");
    timer.StartOnce(calls.callback(), -1);
    EXPECT_FALSE(timer.IsRunning());
    // Stop must also return when no run was ever accepted.
    timer.Stop();
    EXPECT_EQ(calls.count(), 0);
}

TEST(Timer, DestroyingAPendingTimerCancelsItsCallback)
{
    Calls calls;
    {
        Timer timer("Timer_Test_Destroy");
        // The inner scope ends with ~Timer, so the count is read after the destructor has
        // cancelled the run, and the Calls outside is still alive for it.
        timer.StartOnce(calls.callback(), 60000);
    }
    EXPECT_EQ(calls.count(), 0);
}

TEST(Timer, CallbackMayUseItsOwnTimerButNotRestartIt)
{
    Calls inner;
    krvtest::Event done;
    std::atomic<bool> seenRunning{false};
    Timer timer("Timer_Test_Own");
    timer.StartOnce(
        [&] {
            timer.StartOnce(inner.callback(), 0); // ignored
            // A run counts as running while its callback executes, not just while it is pending,
            // which is also why the StartOnce above has no effect.
            seenRunning.store(timer.IsRunning());
            timer.Stop(); // from its own thread: no join, no deadlock
            done.set();
        },
        0);
    // The flag is set before the event, so once the wait succeeds seenRunning holds the callback's
    // answer.
    ASSERT_TRUE(done.waitFor(kPatience));
    EXPECT_TRUE(seenRunning.load());
    ASSERT_TRUE(becomesIdle(timer));
    timer.Stop();
    EXPECT_EQ(inner.count(), 0);

    timer.StartOnce(inner.callback(), 0); // from another thread, after the callback returned
    ASSERT_TRUE(inner.waitFor(1));
}

// The callback blocks between two events, so the test can call Stop at a moment when it is known
// to be running. The finished flag is set after the release, so a Stop that did not wait would
// return while it is still false.
TEST(Timer, StopFromAnotherThreadWaitsForARunningCallback)
{
    krvtest::Event entered;
    krvtest::Event release;
    std::atomic<bool> finished{false};
    Timer timer("Timer_Test_Wait");
    timer.StartOnce(
        [&] {
            entered.set();
            release.waitFor(kPatience);
            finished.store(true);
        },
        0);
    ASSERT_TRUE(entered.waitFor(kPatience));
    // The release has to come from a third thread, since Stop blocks this one until the callback
    // returns. The 20 ms give Stop time to begin waiting; a slow machine makes the check weaker
    // but does not make it fail.
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        release.set();
    });
    timer.Stop();
    // These are EXPECTs because leaving the test before the join below would destroy a joinable
    // std::thread, which ends the process.
    EXPECT_TRUE(finished.load()) << "Stop returned while the callback was still running";
    EXPECT_FALSE(timer.IsRunning());
    releaser.join();
}

TEST(Timer, CallbackMayDestroyItsOwnTimer)
{
    krvtest::Event done;
    auto timer = std::make_unique<Timer>("Timer_Test_SelfDestroy");
    Timer* raw = timer.get();
    timer->StartOnce(
        [&] {
            // Ownership passes to the callback through the raw pointer. The event is set after the
            // reset, so it also shows that ~Timer returned on the worker's own thread instead of
            // trying to join itself.
            std::unique_ptr<Timer> own(raw);
            own.reset();
            done.set();
        },
        0);
    // Gives up the pointer without touching the Timer, so it does not matter whether the callback
    // has already destroyed it.
    timer.release();
    ASSERT_TRUE(done.waitFor(kPatience));
}

// Four threads make 50 starts each with intervals of 0, 1 and 2 ms, and each also stops the timer
// 8 times (i = 0, 7, ... 49). How many starts are accepted depends on scheduling, so only the idle
// state after a last Stop is checked, not the count.
TEST(Timer, IsRunningAndStartFromManyThreads)
{
    Calls calls;
    Timer timer("Timer_Test_Threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                timer.StartOnce(calls.callback(), i % 3);
                (void)timer.IsRunning();
                if (i % 7 == 0)
                    timer.Stop();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    timer.Stop();
    EXPECT_FALSE(timer.IsRunning());
}

// The whole ordered list of lines under "DeviceManager", split by thread: the
// caller's operations, and the worker's completion handler.
TEST(Timer, TracesItsOperationsAndTheJoin)
{
    krvtest::resetLogging();
    {
        krvtest::LogCapture cap;
        krvtest::ComponentLoggers loggers({"DeviceManager"});
        {
            Timer timer("Timer_Test_Trace");
            timer.StartOnce([] {}, -1);
            // This Calls is declared after the timer and so dies before it; the Stop below is what
            // ends the worker's use of it in time.
            Calls calls;
            timer.StartOnce(calls.callback(), 0);
            ASSERT_TRUE(calls.waitFor(1));
            timer.Stop();
            timer.IsRunning();
        }
        // The records are read after the timer's scope has closed, so the destructor's lines are
        // among them and the worker has been joined.
        std::vector<krvtest::CapturedRecord> caller, worker;
        // How the two threads' lines interleave is not fixed, but the order within each thread is,
        // so each list can be compared exactly.
        for (auto& line : cap.componentLines())
            (line.text.starts_with("Korvane::Timer::callback_wrapper") ? worker : caller).push_back(line);
        const auto traced = [](const std::string& operation, std::vector<krvtest::CapturedRecord> inner = {}) {
            return krvtest::scopeLines("DeviceManager", "Korvane::Timer::" + operation, std::move(inner));
        };
        // The refused start with -1 and the accepted one trace the same nested calls, so this
        // block is expected twice.
        const auto start = traced("StartOnce", traced("start", traced("is_running")));
        const krvtest::CapturedRecord joining{log4cplus::DEBUG_LOG_LEVEL, "DeviceManager",
                                              "Korvane::Timer::stop - joining..."};
        // The joining line belongs to Stop alone: by the time ~Timer calls stop again there is no
        // worker left to join.
        EXPECT_EQ(caller, krvtest::joinLines({traced("Timer"), start, start, traced("Stop", traced("stop", {joining})),
                                              traced("IsRunning", traced("is_running")),
                                              traced("~Timer", traced("stop"))}));
        // A single completion block shows that the refused start created no worker.
        EXPECT_EQ(worker, traced("callback_wrapper"));
    }
    krvtest::resetLogging();
}

} // namespace
