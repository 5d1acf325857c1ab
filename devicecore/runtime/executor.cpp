#include "devicecore/runtime/executor.h"

#include "devicecore/runtime/exception_barriers.h"
#include "krvdevicecore/worker_tasks.h"

#include <vector>
#include <mutex>

// What a test on a simulated bus asks before its clock moves on: the tasks of
// each executor, queued or under way, and what its one worker waits for
// inside a task, if anything (markOwnTaskWaiting). Until that wait ends the
// task hands nothing on, nor can the tasks queued behind it start.
struct ExecutorTally {
    std::atomic<uint64_t> pending{0};
    std::atomic<const void*> waitsOn{nullptr};
};

namespace {

std::mutex talliesMutex;
std::vector<std::weak_ptr<ExecutorTally>> tallies; // under talliesMutex

std::shared_ptr<ExecutorTally> newTally()
{
    auto tally = std::make_shared<ExecutorTally>();
    std::lock_guard<std::mutex> lock(talliesMutex);
    std::erase_if(tallies, [](const auto& weak) { return weak.expired(); });
    tallies.push_back(tally);
    return tally;
}

// The tasks of every executor whose worker does not wait on `clock`.
uint64_t pendingBesides(const void* clock)
{
    uint64_t pending = 0;
    std::lock_guard<std::mutex> lock(talliesMutex);
    for (const auto& weak : tallies) {
        const auto tally = weak.lock();
        if (!tally)
            continue;
        if (const void* on = tally->waitsOn; !on || on != clock)
            pending += tally->pending;
    }
    return pending;
}

// The executor whose task this thread runs, while it runs one.
thread_local ExecutorTally* tlRunning = nullptr;

struct RunningTask {
    explicit RunningTask(ExecutorTally& tally) { tlRunning = &tally; }
    ~RunningTask()
    {
        tlRunning->waitsOn = nullptr;
        tlRunning = nullptr;
    }
    RunningTask(const RunningTask&) = delete;
    RunningTask& operator=(const RunningTask&) = delete;
};

// Counts its task from the moment it is queued until the last copy of the
// queued item is gone: after the task ran, or when the queue was cleared.
struct PendingTask {
    explicit PendingTask(std::shared_ptr<ExecutorTally> of) : tally(std::move(of)) { ++tally->pending; }
    ~PendingTask() { --tally->pending; }
    PendingTask(const PendingTask&) = delete;
    PendingTask& operator=(const PendingTask&) = delete;
    const std::shared_ptr<ExecutorTally> tally;
};

} // namespace

uint64_t KRVDeviceCore::testhooks::workerTasksPending() { return pendingBesides(nullptr); }

uint64_t KRVDeviceCore::testhooks::workerTasksPendingBesides(const void* clock) { return pendingBesides(clock); }

void KRVDeviceCore::testhooks::markOwnTaskWaiting(const void* on)
{
    if (tlRunning)
        tlRunning->waitsOn = on;
}

ExecutorTask::ExecutorTask(std::shared_ptr<ExecutorQueue> queue) : leave_(std::make_shared<std::atomic<bool>>(false))
{
    KRV_TRACE_SCOPE("ExecutorTask::ExecutorTask", kLoggerPlain);
    thread_ = std::thread([queue = std::move(queue), leave = leave_] { Run(queue, leave); });
}

ExecutorTask::~ExecutorTask()
{
    // Only reached without Stop when the owner failed to stop its executor;
    // the thread must not take the process down with it.
    if (thread_.joinable())
        thread_.detach();
}

void ExecutorTask::Run(const std::shared_ptr<ExecutorQueue>& queue, const std::shared_ptr<std::atomic<bool>>& leave)
{
    KRV_TRACE_SCOPE("ExecutorTask::Run", kLoggerPlain);
    for (;;) {
        const std::function<bool()> item = queue->Dequeue();
        if (item() || leave->load())
            break;
    }
}

void ExecutorTask::Stop()
{
    KRV_TRACE_SCOPE("ExecutorTask::Stop", kLoggerPlain);
    if (!thread_.joinable())
        return;
    if (IsCurrentThread()) {
        leave_->store(true);
        thread_.detach();
    } else {
        thread_.join();
    }
}

Executor::Executor() : queue_(std::make_shared<ExecutorQueue>()), tally_(newTally())
{
    KRV_TRACE_SCOPE("Executor::Executor", kLoggerPlain);
}

Executor::~Executor()
{
    queue_->Clear();
    if (!workers_.empty())
        Stop();
}

void Executor::Start()
{
    KRV_TRACE_SCOPE("Executor::Start", kLoggerPlain);
    Stop();
    for (int i = 0; i < workerCount_; ++i)
        workers_.push_back(std::make_unique<ExecutorTask>(queue_));
}

void Executor::AddTask(std::function<void()> task)
{
    KRV_TRACE_SCOPE("Executor::AddTask", kLoggerPlain);
    queue_->Enqueue(wrapTask(std::move(task), tally_));
}

bool Executor::runsOnCurrentThread() const
{
    for (const auto& worker : workers_)
        if (worker->IsCurrentThread())
            return true;
    return false;
}

void Executor::Stop()
{
    KRV_TRACE_SCOPE("Executor::Stop", kLoggerPlain);
    // Queued behind every task already waiting, one for each worker; a worker
    // that runs this very Stop leaves by itself and needs none.
    const std::function<bool()> stopTask = [] { return true; };
    for (const auto& worker : workers_) {
        if (!worker->IsCurrentThread())
            queue_->Enqueue(stopTask);
    }
    for (auto& worker : workers_)
        worker->Stop();
    workers_.clear();
}

std::function<bool()> Executor::wrapTask(std::function<void()> task, const std::shared_ptr<ExecutorTally>& tally)
{
    // A task that throws must not end the worker, nor the process: its
    // exception is logged and dropped, and the worker goes on.
    return [task = std::move(task), pending = std::make_shared<PendingTask>(tally)] {
        const RunningTask running(*pending->tally);
        void_xcptnet(task);
        return false;
    };
}
