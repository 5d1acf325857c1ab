/*
 * Hands input reports from the pushing side to blocked readers through a deque, one mutex and one
 * condition variable. push, cancel and markGone change the state under the lock and then wake
 * everyone, since readers and waitForCancel wait on the same variable for different conditions.
 * pop and popFor share takeLocked, which decides what a woken read ends with.
 */
#include "sim/input_queue.h"

#include <utility>

namespace sim {

void InputQueue::push(std::vector<uint8_t> report)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gone_)
            return;
        if (reports_.size() == kCapacity)
            reports_.pop_front();
        reports_.push_back(std::move(report));
    }
    changed_.notify_all();
}

InputQueue::Wait InputQueue::pop(std::vector<uint8_t>& report)
{
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.wait(lock, [&] { return cancelled_ || gone_ || !reports_.empty(); });
    --waiting_;
    return takeLocked(report);
}

InputQueue::Wait InputQueue::popFor(std::vector<uint8_t>& report, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    const bool woken = changed_.wait_for(lock, timeout, [&] { return cancelled_ || gone_ || !reports_.empty(); });
    --waiting_;
    if (!woken)
        return Wait::TimedOut;
    return takeLocked(report);
}

// Under mutex_, once a report, a cancel or the removal is there.
InputQueue::Wait InputQueue::takeLocked(std::vector<uint8_t>& report)
{
    // The order of the tests is the rule: an unread removal wins once, then a cancel, which also
    // hides reports still queued.
    if (std::exchange(goneUnread_, false))
        return Wait::Gone;
    if (cancelled_)
        return Wait::Cancelled;
    if (!reports_.empty()) {
        report = std::move(reports_.front());
        reports_.pop_front();
        return Wait::Report;
    }
    return Wait::Gone;
}

void InputQueue::cancel()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

void InputQueue::waitForCancel()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return cancelled_; });
}

void InputQueue::markGone()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        goneUnread_ = !gone_ && !cancelled_;
        gone_ = true;
        reports_.clear();
    }
    changed_.notify_all();
}

size_t InputQueue::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_.size();
}

// An empty queue is not enough: a reader may still be busy with the report it took, and waiting_
// shows one has come back.
bool InputQueue::drained() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_.empty() && (waiting_ > 0 || cancelled_ || gone_);
}

} // namespace sim
