#include "flashmanager/manager/watchdog_timer.h"

#include "flashmanager/client/client_test_doubles.h"
#include "flashmanager/manager/module_log.h"
#include "testsupport/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <string>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Time moves only when the watch thread sleeps: each sleep adds its interval.
// A tick hook runs on the watch thread before the time moves.
class SteppingClock : public flashmanager::WatchDogClock {
public:
    Clock::time_point now() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    void sleepFor(std::chrono::milliseconds interval, std::unique_lock<std::mutex>& lock,
                  std::condition_variable& wake, const std::atomic<bool>& stopped) override
    {
        if (hold) { // a sleep that only a stop ends
            {
                std::lock_guard<std::mutex> guard(mutex_);
                heldWake_ = &wake;
            }
            asleep = true; // with the sleep lock held: a stop comes once the wait has begun
            wake.wait(lock, [&] { return stopped.load(); });
        }
        if (stopped)
            return;
        if (onTick)
            onTick();
        std::lock_guard<std::mutex> guard(mutex_);
        now_ += interval;
        ++sleeps;
    }
    std::chrono::milliseconds elapsed()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - Clock::time_point{});
    }

    // Wakes a held sleep, as a stop should have.
    void wakeHeldSleep()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (heldWake_)
            heldWake_->notify_all();
    }

    std::function<void()> onTick;
    std::atomic<bool> hold{false};
    std::atomic<bool> asleep{false}; // a held sleep has begun
    std::atomic<int> sleeps{0};

private:
    std::mutex mutex_;
    std::condition_variable* heldWake_ = nullptr;
    Clock::time_point now_{};
};

class WatchDogTimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock = std::make_shared<SteppingClock>();
        WatchDogTimer::setClockForTests(clock);
        WatchDogTimer::setCheckIntervalForTests(1000ms);
    }
    void TearDown() override { WatchDogTimer::setClockForTests(nullptr); }

    std::shared_ptr<SteppingClock> clock;
};

TEST_F(WatchDogTimerTest, ExpiresOnceBetweenTimeoutAndOneIntervalLater)
{
    std::atomic<int> expiries{0};
    std::atomic<int64_t> firedAt{0};
    WatchDogTimer timer;
    timer.Start(
        [&] {
            ++expiries;
            firedAt = clock->elapsed().count();
        },
        5000ms);
    while (expiries == 0)
        std::this_thread::yield();
    timer.Stop();
    EXPECT_EQ(expiries, 1);
    EXPECT_GE(firedAt, 5000);
    EXPECT_LE(firedAt, 6000);
}

TEST_F(WatchDogTimerTest, PostponedNeverExpires)
{
    std::atomic<int> expiries{0};
    WatchDogTimer timer;
    clock->onTick = [&] { timer.Postpone(); };
    timer.Start([&] { ++expiries; }, 5000ms);
    while (clock->sleeps < 50) // 50 s of the timer's time
        std::this_thread::yield();
    timer.Stop();
    EXPECT_EQ(expiries, 0);
}

TEST_F(WatchDogTimerTest, StopRightAfterStartAndDestructorJoin)
{
    clock->hold = true; // the thread would sleep forever: only a stop wakes it
    std::atomic<int> expiries{0};
    {
        WatchDogTimer timer;
        timer.Start([&] { ++expiries; }, 1ms);
        timer.Stop();
        timer.Stop(); // a second stop finds nothing to join
    }
    {
        WatchDogTimer timer;
        timer.Start([&] { ++expiries; }, 1ms);
    } // the destructor stops and joins
    WatchDogTimer neverStarted;
    neverStarted.Stop();
    EXPECT_EQ(expiries, 0);
}

// A stop wakes the watch thread from its sleep rather than waiting for the
// sleep to end by itself (here it never would).
TEST_F(WatchDogTimerTest, StopWakesTheThreadFromItsSleep)
{
    clock->hold = true;
    WatchDogTimer timer;
    timer.Start([] {}, 5000ms);
    while (!clock->asleep)
        std::this_thread::yield();
    auto stopped = std::async(std::launch::async, [&] { timer.Stop(); });
    const bool returned = stopped.wait_for(krvtest::kHangBound) == std::future_status::ready;
    if (!returned)
        clock->wakeHeldSleep(); // lets the thread, and so the stop, end
    EXPECT_TRUE(returned) << "the stop waited for the sleep to end by itself";
}

// The expiry function may stop its timer or drop it: the watch thread ends
// by itself, touching nothing of the timer (AddressSanitizer watches).
TEST_F(WatchDogTimerTest, TheExpiryFunctionMayStopOrDestroyItsTimer)
{
    for (const bool destroy : {false, true}) {
        auto ended = std::make_shared<std::promise<void>>();
        auto threadEnded = ended->get_future();
        // Released with the thread's copy of the expiry function, when the thread ends.
        std::shared_ptr<int> endMark(new int(0), [ended](int* p) {
            delete p;
            ended->set_value();
        });
        std::promise<void> started;
        auto startedSeen = started.get_future().share();
        auto timer = std::make_unique<WatchDogTimer>();
        timer->Start(
            [&, startedSeen, mark = std::move(endMark)] {
                startedSeen.wait();
                if (destroy)
                    timer.reset();
                else
                    timer->Stop();
            },
            1000ms);
        started.set_value();
        ASSERT_EQ(threadEnded.wait_for(krvtest::kHangBound), std::future_status::ready) << destroy;
        EXPECT_EQ(timer == nullptr, destroy);
    }
}

// An expiry that comes at once and stops its timer meets Start still handing
// the new thread over: the stop waits for the hand-over (ThreadSanitizer
// watches the handle), finds its own thread and lets it end, so the timer
// can be started again, each time.
TEST_F(WatchDogTimerTest, AnExpiryAtOnceStopsTheThreadStartHandsOver)
{
    WatchDogTimer timer;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        auto ended = std::make_shared<std::promise<void>>();
        auto threadEnded = ended->get_future();
        // Released with the thread's copy of the expiry function, when the thread ends.
        std::shared_ptr<int> endMark(new int(0), [ended](int* p) {
            delete p;
            ended->set_value();
        });
        std::atomic<int> expiries{0};
        // The first check, one interval on, is past the time-out.
        timer.Start(
            [&timer, &expiries, mark = std::move(endMark)] {
                ++expiries;
                timer.Stop();
            },
            1ms);
        ASSERT_EQ(threadEnded.wait_for(krvtest::kHangBound), std::future_status::ready);
        EXPECT_EQ(expiries, 1);
    }
}

// A timer stopped once watches again from its next Start: a driver that
// runs a second transfer with the same timer is guarded again.
TEST_F(WatchDogTimerTest, AStoppedTimerWatchesAgainFromItsNextStart)
{
    std::atomic<int> expiries{0};
    WatchDogTimer timer;
    clock->hold = true; // the first watch sleeps until its stop: it cannot expire
    timer.Start([&] { ++expiries; }, 5000ms);
    timer.Stop();
    clock->hold = false;
    auto ended = std::make_shared<std::promise<void>>();
    auto threadEnded = ended->get_future();
    // Released with the thread's copy of the expiry function, when the thread ends.
    std::shared_ptr<int> endMark(new int(0), [ended](int* p) {
        delete p;
        ended->set_value();
    });
    const auto started = clock->elapsed();
    std::atomic<int64_t> firedAfter{-1};
    timer.Start(
        [&, mark = std::move(endMark)] {
            ++expiries;
            firedAfter = (clock->elapsed() - started).count();
        },
        5000ms);
    ASSERT_EQ(threadEnded.wait_for(krvtest::kHangBound), std::future_status::ready);
    timer.Stop();
    EXPECT_EQ(expiries, 1) << "the second watch ended without expiring";
    EXPECT_GE(firedAfter, 5000);
    EXPECT_LE(firedAfter, 6000);
}

TEST(WatchDogTimerSteady, RealClockExpiresWithAShortInterval)
{
    WatchDogTimer::setCheckIntervalForTests(5ms);
    std::atomic<bool> fired{false};
    {
        WatchDogTimer timer;
        timer.Start([&] { fired = true; }, 20ms);
        while (!fired)
            std::this_thread::sleep_for(1ms);
    }
    WatchDogTimer::setCheckIntervalForTests(1000ms);
    EXPECT_TRUE(fired);
}

// The module log's lines by the thread that wrote them: "level logger
// function message", the caller's thread apart from the watch thread.
struct ThreadLines {
    static std::mutex mutex;
    static std::thread::id caller;
    static std::vector<std::string> callerLines, otherLines;
    static void write(int level, const char* message, const char* function, const char* logger)
    {
        std::lock_guard<std::mutex> lock(mutex);
        (std::this_thread::get_id() == caller ? callerLines : otherLines)
            .push_back(std::to_string(level) + " " + logger + " " + function + " " + message);
    }
};
std::mutex ThreadLines::mutex;
std::thread::id ThreadLines::caller;
std::vector<std::string> ThreadLines::callerLines, ThreadLines::otherLines;

// Every operation's lines, on the caller's thread and on the watch thread,
// each in order: stopped from outside, and stopped by its own expiry.
TEST_F(WatchDogTimerTest, EveryOperationWritesItsLinesInOrder)
{
    using Lines = krvtest::LogLines;
    const auto traced = [](const std::string& function) {
        return krvtest::tracedLines("FlashManager WatchDogTimer::" + function);
    };
    const auto join = krvtest::joinLines;
    const Lines watched = join({{"6 FlashManager WatchDogTimer::watch entry"}, traced("Stop"),
                                {"6 FlashManager WatchDogTimer::watch exit "}});
    struct Row {
        const char* name;
        bool expires; // the expiry function stops its timer; else the caller does
        Lines caller, watch;
    };
    const Row rows[] = {
        {"postponed, then stopped by the caller", false,
         join({traced("WatchDogTimer"), traced("Start"), traced("Postpone"), traced("Stop"),
               {"6 FlashManager WatchDogTimer::~WatchDogTimer entry"}, traced("Stop"),
               {"6 FlashManager WatchDogTimer::~WatchDogTimer exit "}}),
         {"6 FlashManager WatchDogTimer::watch entry", "6 FlashManager WatchDogTimer::watch exit "}},
        {"stopped by its expiry function", true,
         join({traced("WatchDogTimer"), traced("Start"),
               {"6 FlashManager WatchDogTimer::~WatchDogTimer entry"}, traced("Stop"),
               {"6 FlashManager WatchDogTimer::~WatchDogTimer exit "}}),
         watched},
    };
    ThreadLines::caller = std::this_thread::get_id();
    flashmanager::setModuleLogCallback(&ThreadLines::write);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            std::lock_guard<std::mutex> lock(ThreadLines::mutex);
            ThreadLines::callerLines.clear();
            ThreadLines::otherLines.clear();
        }
        clock->hold = !row.expires; // a sleep only a stop ends
        auto ended = std::make_shared<std::promise<void>>();
        auto threadEnded = ended->get_future();
        // Released with the thread's copy of the expiry function, once the
        // watch thread has written its last line.
        std::shared_ptr<int> endMark(new int(0), [ended](int* p) {
            delete p;
            ended->set_value();
        });
        {
            WatchDogTimer timer;
            timer.Start([&timer, mark = std::move(endMark)] { timer.Stop(); }, 1ms);
            if (!row.expires) {
                timer.Postpone();
                timer.Stop();
            }
            ASSERT_EQ(threadEnded.wait_for(krvtest::kHangBound), std::future_status::ready);
        }
        std::lock_guard<std::mutex> lock(ThreadLines::mutex);
        EXPECT_EQ(ThreadLines::callerLines, row.caller);
        EXPECT_EQ(ThreadLines::otherLines, row.watch);
    }
    flashmanager::setModuleLogCallback([](int, const char*, const char*, const char*) {});
}

} // namespace
