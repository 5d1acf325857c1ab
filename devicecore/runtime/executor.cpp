#include "devicecore/runtime/executor.h"

#include "devicecore/runtime/exception_barriers.h"
#include "krvdevicecore/worker_tasks.h"

namespace {

std::atomic<uint64_t> tasksPending{0};

// Counts its task from the moment it is queued until the last copy of the
// queued item is gone: after the task ran, or when the queue was cleared.
struct PendingTask {
    PendingTask() { ++tasksPending; }
    ~PendingTask() { --tasksPending; }
    PendingTask(const PendingTask&) = delete;
    PendingTask& operator=(const PendingTask&) = delete;
};

} // namespace

uint64_t KRVDeviceCore::testhooks::workerTasksPending() { return tasksPending.load(); }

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

Executor::Executor() : queue_(std::make_shared<ExecutorQueue>())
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
    queue_->Enqueue(wrapTask(std::move(task)));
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

std::function<bool()> Executor::wrapTask(std::function<void()> task)
{
    // A task that throws must not end the worker, nor the process: its
    // exception is logged and dropped, and the worker goes on.
    return [task = std::move(task), pending = std::make_shared<PendingTask>()] {
        void_xcptnet(task);
        return false;
    };
}
