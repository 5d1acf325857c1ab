#include "flashmanager/manager/active_obj.h"

#include "flashmanager/manager/module_log.h"

namespace flashmanager {
namespace {

// The object whose thread this is, on that thread.
thread_local const ActiveObj* tlRunning = nullptr;

} // namespace

ActiveObj::ActiveObj()
{
    // The queue is built before its consumer starts, and traces as the device
    // core's queue does.
    { TraceScope trace("Korvane::BlockingQueue<ActiveObj::Task>::BlockingQueue", kManagerLogger); }
    thread_ = std::thread([this] { Run(); });
}

ActiveObj::~ActiveObj()
{
    Stop();
}

void ActiveObj::Stop()
{
    if (!thread_.joinable())
        return;
    Enqueue([this] { stop_ = true; });
    thread_.join();
}

void ActiveObj::Enqueue(Task task)
{
    TraceScope trace("Korvane::BlockingQueue<ActiveObj::Task>::Enqueue", kManagerLogger);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(task));
    }
    notEmpty_.notify_all();
}

ActiveObj::Task ActiveObj::Dequeue()
{
    TraceScope trace("Korvane::BlockingQueue<ActiveObj::Task>::Dequeue", kManagerLogger);
    std::unique_lock<std::mutex> lock(mutex_);
    notEmpty_.wait(lock, [this] { return !queue_.empty(); });
    Task task = std::move(queue_.front());
    queue_.pop_front();
    return task;
}

bool ActiveObj::runsOnCurrentThread() const
{
    return tlRunning == this;
}

void ActiveObj::Run()
{
    tlRunning = this;
    while (!stop_)
        Dequeue()();
}

} // namespace flashmanager
