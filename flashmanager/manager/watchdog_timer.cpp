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
    check_interval = defaultInterval;
    clock_ = defaultClock ? defaultClock : std::make_shared<SteadyClock>();
}

WatchDogTimer::WatchDogTimer(std::shared_ptr<flashmanager::WatchDogClock> clock) : WatchDogTimer()
{
    if (clock)
        clock_ = std::move(clock);
}

WatchDogTimer::~WatchDogTimer()
{
    TraceScope trace("WatchDogTimer::~WatchDogTimer", kManagerLogger);
    Stop();
}

void WatchDogTimer::Start(std::function<void()> on_expiry, std::chrono::milliseconds timeout)
{
    TraceScope trace("WatchDogTimer::Start", kManagerLogger);
    {
        std::lock_guard<std::mutex> lock(kick_lock);
        last_kick = clock_->now();
    }
    stop_requested = false;
    watch_thread = std::thread(&WatchDogTimer::watch, this, std::move(on_expiry), timeout);
}

void WatchDogTimer::Postpone()
{
    TraceScope trace("WatchDogTimer::Postpone", kManagerLogger);
    std::lock_guard<std::mutex> lock(kick_lock);
    last_kick = clock_->now();
}

void WatchDogTimer::Stop()
{
    TraceScope trace("WatchDogTimer::Stop", kManagerLogger);
    {
        std::lock_guard<std::mutex> lock(sleep_lock_);
        stop_requested = true;
    }
    wake_.notify_all();
    if (watch_thread.joinable())
        watch_thread.join();
}

void WatchDogTimer::watch(std::function<void()> on_expiry, std::chrono::milliseconds timeout)
{
    TraceScope trace("WatchDogTimer::watch", kManagerLogger);
    while (!stop_requested) {
        {
            std::unique_lock<std::mutex> lock(sleep_lock_);
            clock_->sleepFor(check_interval, lock, wake_, stop_requested);
        }
        if (stop_requested)
            break;
        std::lock_guard<std::mutex> lock(kick_lock);
        if (last_kick + timeout < clock_->now()) {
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
    std::lock_guard<std::mutex> lock(hookLock);
    defaultClock = std::move(clock);
}
