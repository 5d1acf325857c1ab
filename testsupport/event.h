#pragma once

// A one-way signal between test threads, built on a mutex and a condition
// variable so that ThreadSanitizer sees the hand-over (std::promise waits on
// raw futexes, which it does not follow).

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace krvtest {

class Event {
public:
    // Notifies under the lock: a waiter may destroy the event as soon as it wakes.
    void set()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
        changed_.notify_all();
    }
    // True once set; false when the wait ran out first.
    bool waitFor(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return set_; });
    }
    bool isSet()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return set_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

} // namespace krvtest
