/*
 * Runs a function on a separate thread once kicks stop coming for longer than the time-out. Start
 * and Postpone stamp the last kick, and the watch loop alternates between a sleep on the clock and
 * a comparison with that stamp. The timer and its thread share one State, in which the kick time
 * and the sleep have separate locks, so Postpone need not wait for a sleep to end.
 */
#include "flashmanager/manager/watchdog_timer.h"

#include "flashmanager/manager/module_log.h"

using flashmanager::kManagerLogger;
using flashmanager::TraceScope;

namespace {

class SteadyClock final : public flashmanager::WatchDogClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::milliseconds interval, std::unique_lock<std::mutex>& lock,
                  std::condition_variable& wake, const std::atomic<bool>& stopped) override
    {
        // The predicate is tested before waiting and after each wake-up, so an earlier stop
        // returns at once and a spurious wake-up sleeps on.
        wake.wait_for(lock, interval, [&] { return stopped.load(); });
    }
};

std::mutex hookLock;
std::chrono::milliseconds defaultInterval{1000};
std::shared_ptr<flashmanager::WatchDogClock> defaultClock;

} // namespace

WatchDogTimer::WatchDogTimer()
{
    TraceScope trace("WatchDogTimer::WatchDogTimer", kManagerLogger);
    std::lock_guard<std::mutex> lock(hookLock);
    state_->check_interval = defaultInterval;
    state_->clock = defaultClock ? defaultClock : std::make_shared<SteadyClock>();
}

// The delegated constructor has already set the interval and a default clock; a null argument
// keeps that clock.
WatchDogTimer::WatchDogTimer(std::shared_ptr<flashmanager::WatchDogClock> clock) : WatchDogTimer()
{
    if (clock)
        state_->clock = std::move(clock);
}

WatchDogTimer::~WatchDogTimer()
{
    TraceScope trace("WatchDogTimer::~WatchDogTimer", kManagerLogger);
    // Destroying a std::thread that is still joinable would terminate the process.
    Stop();
}

void WatchDogTimer::Start(std::function<void()> on_expiry, std::chrono::milliseconds timeout)
{
    TraceScope trace("WatchDogTimer::Start", kManagerLogger);
    {
        std::lock_guard<std::mutex> lock(state_->kick_lock);
        // Stamped before the thread exists, so its first check cannot measure from an earlier
        // run's kick.
        state_->last_kick = state_->clock->now();
    }
    // Clears the flag left by an earlier Stop, or the new thread would leave its loop at once.
    state_->stop_requested = false;
    std::lock_guard<std::mutex> lock(thread_lock);
    watch_thread = std::thread(&WatchDogTimer::watch, state_, std::move(on_expiry), timeout);
}

void WatchDogTimer::Postpone()
{
    TraceScope trace("WatchDogTimer::Postpone", kManagerLogger);
    std::lock_guard<std::mutex> lock(state_->kick_lock);
    state_->last_kick = state_->clock->now();
}

void WatchDogTimer::Stop()
{
    TraceScope trace("WatchDogTimer::Stop", kManagerLogger);
    {
        // Setting the flag under sleep_lock keeps it from falling between the sleeper's test and
        // its wait, where the notification would be lost.
        std::lock_guard<std::mutex> lock(state_->sleep_lock);
        state_->stop_requested = true;
    }
    state_->wake.notify_all();
    // The handle is moved out so that the join happens without thread_lock: an expiry function
    // calling Stop meanwhile needs that lock. A second Stop finds nothing joinable.
    std::thread watcher;
    {
        std::lock_guard<std::mutex> lock(thread_lock);
        watcher = std::move(watch_thread);
    }
    if (!watcher.joinable())
        return;
    // From the expiry function: the thread ends right after it, on its own.
    if (watcher.get_id() == std::this_thread::get_id())
        watcher.detach();
    else
        watcher.join();
}

void WatchDogTimer::watch(const std::shared_ptr<State>& state, std::function<void()> on_expiry,
                          std::chrono::milliseconds timeout)
{
    TraceScope trace("WatchDogTimer::watch", kManagerLogger);
    State& s = *state;
    while (!s.stop_requested) {
        {
            std::unique_lock<std::mutex> lock(s.sleep_lock);
            s.clock->sleepFor(s.check_interval, lock, s.wake, s.stop_requested);
        }
        // A stop that ended the sleep must not be followed by an expiry.
        if (s.stop_requested)
            break;
        std::lock_guard<std::mutex> lock(s.kick_lock);
        // Strictly less: with a 5000 ms time-out and checks at exact 1000 ms steps, the check at
        // 5000 passes and the one at 6000 expires.
        if (s.last_kick + timeout < s.clock->now()) {
            on_expiry();
            break;
        }
    }
}

void WatchDogTimer::setCheckIntervalForTests(std::chrono::milliseconds interval)
{
    std::lock_guard<std::mutex> lock(hookLock);
    defaultInterval = interval;
}

void WatchDogTimer::setClockForTests(std::shared_ptr<flashmanager::WatchDogClock> clock)
{
    // A null clock gives timers made later a SteadyClock again.
    std::lock_guard<std::mutex> lock(hookLock);
    defaultClock = std::move(clock);
}
