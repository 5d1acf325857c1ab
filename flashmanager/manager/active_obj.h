#pragma once

// The manager's callback thread: runs queued tasks one at a time, in queue
// order. Stop (and destruction) queues a stop task and joins, so every task
// queued before it still runs.

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace flashmanager {

class ActiveObj {
public:
    using Task = std::function<void()>;

    ActiveObj();
    ~ActiveObj();
    ActiveObj(const ActiveObj&) = delete;
    ActiveObj& operator=(const ActiveObj&) = delete;

    void Enqueue(Task task);
    // Delivers every task queued so far, then ends the thread; later calls do
    // nothing. Never from a task: the thread would join itself.
    void Stop();
    // True inside a task, on the thread that runs it.
    bool runsOnCurrentThread() const;

private:
    void Run();
    Task Dequeue();

    std::list<Task> queue_;
    std::mutex mutex_;
    std::condition_variable notEmpty_;
    bool stop_ = false; // touched only on the thread
    std::thread thread_;
};

} // namespace flashmanager
