// The thread class and the stop-watch: starting, reaping, stopping through
// the time seam.

#include "hidboot/test_rig.h"

#include <gtest/gtest.h>

#include <atomic>

namespace hidboot::test {
namespace {

class Body : public Threadable {
public:
    // Stopped here rather than in the base destructor: by then body is destroyed and Run no longer
    // resolves to this class, while the worker may still be using both.
    ~Body() override { Stop(1000); }
    std::function<int(Body&)> body;
    void sleep(uint32_t ms) { Sleep(ms); }
    bool keepGoing() const { return KeepGoing(); }

protected:
    int Run() override { return body(*this); }
};

TEST(Threadable, StartRefusedWhileRunningAndReapsAFinishedThread)
{
    std::atomic<bool> release{false};
    Body t;
    t.body = [&](Body&) {
        while (!release)
            std::this_thread::yield();
        return 7;
    };
    ASSERT_TRUE(t.Start());
    EXPECT_TRUE(t.IsRunning());
    EXPECT_FALSE(t.Start());
    release = true;
    while (t.IsRunning())
        std::this_thread::yield();
    // Finished, not yet reaped.
    EXPECT_EQ(t.ExitCode(), 7);
    // Replacing the body is free of a race because IsRunning() turns false only after the old one
    // has returned. The old thread is still unjoined, so the next Start has to reap it first.
    t.body = [](Body&) { return 8; };
    ASSERT_TRUE(t.Start());
    EXPECT_TRUE(t.Wait(0));
    EXPECT_EQ(t.ExitCode(), 8);
    EXPECT_FALSE(t.IsRunning());
}

TEST(Threadable, StopEndsABodyWaitingThroughTheSeam)
{
    auto clock = std::make_shared<ManualClock>();
    // Without the hold, the manual clock would let the hour pass at once and the body would set
    // after before Stop is called.
    clock->holdAt(1);
    testhooks::setTimeSource(clock);
    Body t;
    std::atomic<bool> after{false};
    t.body = [&](Body& self) {
        self.sleep(3600 * 1000);
        after = true;
        return 0;
    };
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(clock->waitUntilHeld());
    // The stop request notifies the signal's own condition variable, not the clock's, so the held
    // sleeper needs a separate wake-up. A single poke could come before the request, hence the
    // loop until the body has ended.
    std::thread poke([&] {
        while (t.IsRunning())
            clock->poke();
    });
    t.Stop(1000);
    poke.join();
    // The held sleep returns false, Sleep throws StopRequested, and StartRoutine turns that into
    // this exit code.
    EXPECT_EQ(t.ExitCode(), 912082);
    EXPECT_FALSE(after);
    EXPECT_FALSE(t.IsRunning());
    testhooks::setTimeSource(nullptr);
}

TEST(Threadable, RealSleepEndsAtTheStopRequest)
{
    Body t;
    std::atomic<bool> sleptOut{false};
    t.body = [&](Body& self) {
        self.sleep(60 * 1000);
        sleptOut = true;
        return 0;
    };
    ASSERT_TRUE(t.Start());
    t.Stop(1000);
    EXPECT_FALSE(sleptOut) << "the sleep ran its whole minute";
    // Cancelled before the body began, or ended at its wait.
    EXPECT_TRUE(t.ExitCode() == 912082 || t.ExitCode() == 912081) << t.ExitCode();
}

TEST(StopWatch, ElapsedFollowsTheSeam)
{
    auto clock = std::make_shared<ManualClock>();
    testhooks::setTimeSource(clock);
    StopWatch watch;
    EXPECT_EQ(watch.ElapsedMs(), 0u);
    StopSignal stop;
    // No real time passes: the clock goes from 1000 to 2000 ms, and the watch, started at 1000,
    // reads 1000.
    clock->sleepFor(std::chrono::milliseconds(1000), stop);
    EXPECT_EQ(watch.ElapsedMs(), 1000u);
    StopWatch copy = watch;
    EXPECT_EQ(copy.ElapsedMs(), 1000u);
    testhooks::setTimeSource(nullptr);
    hi_res_time resolution;
    EXPECT_GT(hi_res_clock_init(&resolution), 0u);
    EXPECT_EQ(resolution.seconds, 0);
    hi_res_time now;
    hi_res_clock_now(now);
    EXPECT_GT(now.seconds, 1600000000); // wall-clock time since 1970
    EXPECT_LT(now.nanoseconds, 1000000000);
}

} // namespace
} // namespace hidboot::test
