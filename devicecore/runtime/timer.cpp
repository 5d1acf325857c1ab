#include "devicecore/runtime/timer.h"

#include "devicecore/logwriter/log_writer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace Korvane {

using Clock = std::chrono::steady_clock;

struct Timer::State {
    boost::asio::io_context loop;
    boost::asio::steady_timer deadline{loop};

    // Guards the run's data (callback, interval, due) and the deadline timer.
    // Never held while joining, so a callback may take it (IsRunning, Stop).
    std::mutex lock;
    // Serialises worker creation and joins between threads other than the
    // worker; the worker never takes it while the timer lives.
    std::mutex lifecycle;

    std::thread worker; // guarded by lifecycle
    std::function<void()> callback;
    int64_t interval = 0;
    Clock::time_point due{}; // the default value never lies in the future
    // Set when a run is armed, cleared when its wait completes.
    std::atomic<bool> running{false};
    std::atomic<std::thread::id> workerId{};

    bool onWorkerThread() const { return workerId.load() == std::this_thread::get_id(); }

    void run()
    {
        workerId.store(std::this_thread::get_id());
        loop.restart();
        loop.run();
        workerId.store(std::thread::id{});
    }
};

namespace {

Clock::time_point dueAfter(int64_t intervalMs)
{
    const auto now = Clock::now();
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    if (intervalMs >= room.count())
        return Clock::time_point::max();
    return now + std::chrono::milliseconds(intervalMs);
}

} // namespace

Timer::Timer(const std::string& name) : state_(std::make_shared<State>()), name_(name)
{
    KRV_TRACE_SCOPE("Korvane::Timer::Timer", kLoggerDeviceManager);
}

Timer::~Timer()
{
    KRV_TRACE_SCOPE("Korvane::Timer::~Timer", kLoggerDeviceManager);
    State& s = *state_;
    if (s.onWorkerThread()) {
        // Destroyed by its own callback: cancel, and let the worker finish the
        // callback and release the shared state when its loop ends.
        stop();
        std::lock_guard<std::mutex> life(s.lifecycle);
        if (s.worker.joinable())
            s.worker.detach();
        return;
    }
    std::lock_guard<std::mutex> life(s.lifecycle);
    stop();
}

void Timer::StartOnce(const std::function<void()>& callback, int64_t intervalMs)
{
    KRV_TRACE_SCOPE("Korvane::Timer::StartOnce", kLoggerDeviceManager);
    if (state_->onWorkerThread()) {
        start(callback, intervalMs); // returns without effect
        return;
    }
    std::lock_guard<std::mutex> life(state_->lifecycle);
    start(callback, intervalMs);
}

void Timer::Stop()
{
    KRV_TRACE_SCOPE("Korvane::Timer::Stop", kLoggerDeviceManager);
    if (state_->onWorkerThread()) {
        stop();
        return;
    }
    std::lock_guard<std::mutex> life(state_->lifecycle);
    stop();
}

bool Timer::IsRunning()
{
    KRV_TRACE_SCOPE("Korvane::Timer::IsRunning", kLoggerDeviceManager);
    std::lock_guard<std::mutex> lock(state_->lock);
    return is_running();
}

void Timer::start(const std::function<void()>& callback, int64_t intervalMs)
{
    KRV_TRACE_SCOPE("Korvane::Timer::start", kLoggerDeviceManager);
    State& s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        if (is_running())
            return; // the pending or firing run keeps its callback and expiry
        if (s.onWorkerThread() || intervalMs < 0)
            return;
    }
    // Not running: an earlier worker has at most its loop's end left to run.
    if (s.worker.joinable())
        s.worker.join();

    std::lock_guard<std::mutex> lock(s.lock);
    s.callback = callback;
    s.interval = intervalMs;
    s.due = dueAfter(intervalMs);
    s.deadline.expires_at(s.due);
    State* state = &s;
    s.deadline.async_wait([state](const boost::system::error_code& ec) { callback_wrapper(*state, bool(ec)); });
    // Marked running before the worker is scheduled, so that a second start
    // that follows at once is ignored as the run is already pending.
    s.running.store(true);
    try {
        s.worker = std::thread([keep = state_] { keep->run(); });
    } catch (...) {
        s.deadline.cancel();
        s.running.store(false);
        s.due = Clock::time_point{};
        throw;
    }
}

void Timer::stop()
{
    KRV_TRACE_SCOPE("Korvane::Timer::stop", kLoggerDeviceManager);
    State& s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        s.interval = 0;
        // Expiring now cancels a pending wait; its completion clears the running flag.
        s.due = Clock::now();
        s.deadline.expires_at(s.due);
    }
    if (!s.onWorkerThread() && s.worker.joinable()) {
        LogWriter_debug("joining...", "Korvane::Timer::stop", kLoggerDeviceManager);
        s.worker.join();
    }
}

bool Timer::is_running() const
{
    KRV_TRACE_SCOPE("Korvane::Timer::is_running", kLoggerDeviceManager);
    const State& s = *state_;
    if (s.running.load())
        return true;
    return s.due != Clock::time_point::max() && s.due > Clock::now();
}

void Timer::callback_wrapper(State& state, bool cancelled)
{
    KRV_TRACE_SCOPE("Korvane::Timer::callback_wrapper", kLoggerDeviceManager);
    if (!cancelled)
        state.callback();
    state.running.store(false);
}

} // namespace Korvane
