#include "flashmanager/manager/watchdog_timer.h"

#include <gtest/gtest.h>

#include <atomic>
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
        if (hold) // a sleep that only a stop ends
            wake.wait(lock, [&] { return stopped.load(); });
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

    std::function<void()> onTick;
    std::atomic<bool> hold{false};
    std::atomic<int> sleeps{0};

private:
    std::mutex mutex_;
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
        ASSERT_EQ(threadEnded.wait_for(std::chrono::seconds(2)), std::future_status::ready) << destroy;
        EXPECT_EQ(timer == nullptr, destroy);
    }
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

} // namespace
