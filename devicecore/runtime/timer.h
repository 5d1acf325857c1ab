#pragma once

// One-shot timer: runs a callback once, a number of milliseconds after it is
// started, on a worker thread of its own that lives only while a run is
// pending or firing.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Korvane {

class Timer {
public:
    // The name is kept for the life of the timer, e.g. "Timer_BaseDeviceListener_DelayedMuteTimer".
    explicit Timer(const std::string& name);
    // Cancels a pending callback and waits for one that is running, unless it
    // is that callback which destroys the timer.
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Ignored while a run is pending or firing, from the timer's own callback,
    // and for a negative interval. Throws std::system_error when no thread can
    // be created.
    void StartOnce(const std::function<void()>& callback, int64_t intervalMs);
    // Cancels a pending run; from another thread, also waits until the worker
    // (and a callback running on it) has finished.
    void Stop();
    bool IsRunning();

private:
    struct State;

    void start(const std::function<void()>& callback, int64_t intervalMs);
    void stop();
    bool is_running() const;
    static void callback_wrapper(State& state, bool cancelled);

    std::shared_ptr<State> state_; // shared with the worker, which may outlive a timer its callback destroyed
    std::string name_;
};

} // namespace Korvane
