#pragma once

// Calls a function once when it has not been postponed for a given time. The
// watch thread wakes every check interval (1000 ms) and compares the time of
// the last kick plus the time-out with now, on a steady clock. Stop wakes the
// thread at once and joins it.
//
// The expiry function runs on the watch thread with the kick lock held: it
// must not call Postpone of the same timer. It may stop or destroy it: the
// thread keeps what it still uses, and a stop from the thread itself lets it
// end by itself instead of joining it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace flashmanager {

// The timer's clock: now, and a sleep that a stop ends early.
class WatchDogClock {
public:
    virtual ~WatchDogClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // Sleeps for `interval` unless `stopped` turns true first (checked under
    // `lock`, woken through `wake`).
    virtual void sleepFor(std::chrono::milliseconds interval, std::unique_lock<std::mutex>& lock,
                          std::condition_variable& wake, const std::atomic<bool>& stopped) = 0;
};

} // namespace flashmanager

class WatchDogTimer {
public:
    WatchDogTimer();
    // A timer on the given clock (a driver's time seam) instead of the steady one.
    explicit WatchDogTimer(std::shared_ptr<flashmanager::WatchDogClock> clock);
    ~WatchDogTimer();
    WatchDogTimer(const WatchDogTimer&) = delete;
    WatchDogTimer& operator=(const WatchDogTimer&) = delete;

    // Starts watching from now. Not for a timer whose thread is still joinable.
    void Start(std::function<void()> on_expiry, std::chrono::milliseconds timeout);
    void Postpone();
    // Ends the watch and joins the thread (from the watch thread itself: lets
    // it end after the expiry function).
    void Stop();

    // Test hooks: the check interval and the clock of timers made afterwards
    // (nothing restores the steady clock and 1000 ms).
    static void setCheckIntervalForTests(std::chrono::milliseconds interval);
    static void setClockForTests(std::shared_ptr<flashmanager::WatchDogClock> clock);

private:
    // What the watch thread uses, shared with it: an expiry function that
    // destroys the timer leaves the thread all it still touches.
    struct State {
        std::chrono::steady_clock::time_point last_kick;
        std::chrono::milliseconds check_interval{1000};
        std::atomic<bool> stop_requested{false};
        std::mutex kick_lock;
        std::shared_ptr<flashmanager::WatchDogClock> clock;
        std::mutex sleep_lock;
        std::condition_variable wake;
    };
    static void watch(const std::shared_ptr<State>& state, std::function<void()> on_expiry,
                      std::chrono::milliseconds timeout);

    std::shared_ptr<State> state_ = std::make_shared<State>();
    // Guards watch_thread: Start's assignment and a Stop from the expiry
    // function on the new thread may otherwise meet.
    std::mutex thread_lock;
    std::thread watch_thread;
};
