#pragma once

// An event that stays set until it is reset; Set wakes every waiter.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace flashmanager {

class ManualResetEvent {
public:
    void Set();
    void Reset();
    // True when the event is set (at once when it already was), false when
    // the time ran out first.
    bool WaitFor(int32_t milliseconds);
    // Returns once the event is set, however long that takes.
    void Wait();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool flag_ = false;
};

} // namespace flashmanager
