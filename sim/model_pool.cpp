#include "sim/model_pool.h"

namespace sim {

ModelPool& ModelPool::shared()
{
    // Never destroyed: devices held by other static objects may still post
    // while the process ends.
    static ModelPool* pool = new ModelPool();
    return *pool;
}

ModelPool::ModelPool()
{
    for (size_t i = 0; i < kThreads; ++i)
        threads_.emplace_back([this] { work(); });
}

void ModelPool::post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void ModelPool::work()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [&] { return !tasks_.empty(); });
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

} // namespace sim
