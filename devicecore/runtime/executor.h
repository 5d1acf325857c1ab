#pragma once

// A small pool of worker threads that run queued tasks in queue order (one
// worker: one task at a time, in the order they were added). A task's
// exception is logged and dropped.

#include "devicecore/runtime/blocking_queue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

struct ExecutorTally;

// An item tells its worker whether to stop (true) or go on taking tasks (false).
using ExecutorQueue = Korvane::BlockingQueue<std::function<bool()>>;

// One worker: a thread that takes items from the executor's queue until one
// tells it to stop.
class ExecutorTask {
public:
    explicit ExecutorTask(std::shared_ptr<ExecutorQueue> queue);
    ~ExecutorTask();
    ExecutorTask(const ExecutorTask&) = delete;
    ExecutorTask& operator=(const ExecutorTask&) = delete;

    // Joins the worker's thread. Called from that very thread (a task stopping
    // its own executor) it cannot join: the worker then leaves after the
    // current task, without taking another item, and ends on its own.
    void Stop();
    bool IsCurrentThread() const { return thread_.get_id() == std::this_thread::get_id(); }

private:
    static void Run(const std::shared_ptr<ExecutorQueue>& queue, const std::shared_ptr<std::atomic<bool>>& leave);

    std::shared_ptr<std::atomic<bool>> leave_; // shared with the thread, which may outlive this object
    std::thread thread_;
};

class Executor {
public:
    Executor();
    // Drops the tasks still queued, then stops and joins the workers.
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Stops the current workers, then starts the worker count anew.
    void Start();
    // Tasks added before Start, or after Stop, wait for the next Start.
    void AddTask(std::function<void()> task);
    // Returns once every task queued before it has run and the workers have ended.
    void Stop();
    // True on one of the workers' threads (between Start and Stop).
    bool runsOnCurrentThread() const;

private:
    static std::function<bool()> wrapTask(std::function<void()> task, const std::shared_ptr<ExecutorTally>& tally);

    const int workerCount_ = 1; // ExecutorTally counts on one
    std::shared_ptr<ExecutorQueue> queue_;
    std::shared_ptr<ExecutorTally> tally_;
    std::vector<std::unique_ptr<ExecutorTask>> workers_;
};
