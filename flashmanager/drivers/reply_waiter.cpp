/*
 * Passes the latest input report from the reader thread to a waiting worker through one buffer and
 * a flag, both guarded by the same mutex.
 */
#include "flashmanager/drivers/reply_waiter.h"

#include "flashmanager/drivers/time_seam.h"

#include <chrono>

namespace flashmanager::drivers {

void ReplyWaiter::arm()
{
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
    reply_.clear();
}

void ReplyWaiter::deliver(std::vector<uint8_t> report)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reply_ = std::move(report);
        set_ = true;
    }
    arrived_.notify_all();
}

bool ReplyWaiter::waitFor(int32_t milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate tests the flag under the lock, so a report that came before the wait returns
    // true at once.
    return timeSeam().waitFor(arrived_, lock, std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds),
                              [this] { return set_; });
}

std::vector<uint8_t> ReplyWaiter::reply() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reply_;
}

} // namespace flashmanager::drivers
