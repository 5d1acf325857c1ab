/*
 * Guards one flag with a mutex and a condition variable; waiters test the flag itself, so a Set
 * that comes before the wait is not lost.
 */
#include "flashmanager/manager/manual_reset_event.h"

#include <chrono>

namespace flashmanager {

void ManualResetEvent::Set()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        flag_ = true;
    }
    changed_.notify_all();
}

void ManualResetEvent::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    flag_ = false;
}

bool ManualResetEvent::WaitFor(int32_t milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A fixed deadline keeps early wake-ups from lengthening the wait; negative times count as 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
    return changed_.wait_until(lock, deadline, [this] { return flag_; });
}

void ManualResetEvent::Wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return flag_; });
}

} // namespace flashmanager
