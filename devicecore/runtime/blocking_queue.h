#pragma once

// The producer-consumer queue of the system: any thread adds items, consumers
// block until one is there. No capacity limit, no time-out, no closing.

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/type_name.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <string>

namespace Korvane {

template <typename T>
class BlockingQueue {
public:
    BlockingQueue()
    {
        static const std::string name = qualifiedName("BlockingQueue");
        KRV_TRACE_SCOPE(name.c_str(), kLoggerPlain);
    }

    // Appends a copy of the item and wakes every waiting consumer.
    void Enqueue(const T& item)
    {
        static const std::string name = qualifiedName("Enqueue");
        KRV_TRACE_SCOPE(name.c_str(), kLoggerPlain);
        {
            std::lock_guard<std::mutex> lock(lock_);
            items_.push_back(item);
        }
        notEmpty_.notify_all();
    }

    // Blocks while the queue is empty, then removes and returns the oldest item.
    T Dequeue()
    {
        static const std::string name = qualifiedName("Dequeue");
        KRV_TRACE_SCOPE(name.c_str(), kLoggerPlain);
        std::unique_lock<std::mutex> lock(lock_);
        notEmpty_.wait(lock, [this] { return !items_.empty(); });
        T item = items_.front();
        items_.pop_front();
        return item;
    }

    // Removes every queued item without handing it out.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(lock_);
        items_.clear();
    }

private:
    // "Korvane::BlockingQueue<item type>::operation"
    static std::string qualifiedName(const char* operation)
    {
        return "Korvane::BlockingQueue<" + krv::readableTypeName(typeid(T)) + ">::" + operation;
    }

    std::list<T> items_;
    std::mutex lock_;
    std::condition_variable notEmpty_;
};

} // namespace Korvane
