/*
 * Runs posted tasks in order on one worker thread; mutex_ guards the queue and both flags, and
 * changed_ wakes the worker as well as callers waiting in drain.
 */
#include "sim/wirepath/delivery_thread.h"

namespace sim::wirepath {

DeliveryThread::DeliveryThread() : thread_([this] { run(); }) {}

DeliveryThread::~DeliveryThread()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void DeliveryThread::post(std::function<void()> task)
{
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    changed_.notify_all();
}

void DeliveryThread::drain()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return tasks_.empty() && !busy_; });
}

bool DeliveryThread::idle()
{
    std::lock_guard lock(mutex_);
    return tasks_.empty() && !busy_;
}

void DeliveryThread::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        // Stopping ends the loop only once the queue is empty, so tasks still waiting at
        // destruction are run first.
        if (tasks_.empty())
            return;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        busy_ = true;
        // Unlocked during the task, so that it may post more; busy_ keeps drain waiting meanwhile.
        lock.unlock();
        task();
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

} // namespace sim::wirepath
