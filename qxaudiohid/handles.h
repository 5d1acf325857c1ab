#pragma once

// What a HANDLE stands for in this library: an open HID connection or the
// device's transfer lock.

#include "QxAudioHid.h"

#include "platform/hid/hid_backend.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace qxaudio {

struct HandleObject {
    virtual ~HandleObject() = default;
};

struct ConnectionHandle : HandleObject {
    std::unique_ptr<platform::hid::Connection> connection;
};

// A lock with a bounded wait. Built on a condition variable rather than
// std::timed_mutex, whose timed wait ThreadSanitizer cannot follow.
class TransferMutex {
public:
    bool tryLockFor(std::chrono::milliseconds wait)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!released_.wait_for(lock, wait, [&] { return !held_; }))
            return false;
        held_ = true;
        return true;
    }
    void lock()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        released_.wait(lock, [&] { return !held_; });
        held_ = true;
    }
    void unlock()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        released_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
};

struct MutexHandle : HandleObject {
    TransferMutex mutex;
};

inline bool validHandle(HANDLE h) { return h && h != INVALID_HANDLE_VALUE; }

inline platform::hid::Connection* connectionOf(HANDLE h)
{
    auto* object = validHandle(h) ? dynamic_cast<ConnectionHandle*>(reinterpret_cast<HandleObject*>(h)) : nullptr;
    return object ? object->connection.get() : nullptr;
}

inline TransferMutex* mutexOf(HANDLE h)
{
    auto* object = validHandle(h) ? dynamic_cast<MutexHandle*>(reinterpret_cast<HandleObject*>(h)) : nullptr;
    return object ? &object->mutex : nullptr;
}

inline HANDLE toHandle(HandleObject* object) { return reinterpret_cast<HANDLE>(object); }

// Closes (deletes) the object; invalid handles are ignored.
inline void closeHandle(HANDLE& h)
{
    if (validHandle(h))
        delete reinterpret_cast<HandleObject*>(h);
    h = INVALID_HANDLE_VALUE;
}

} // namespace qxaudio

namespace qxaudio {
// For tests: the lock behind a mutex handle of a device record.
inline TransferMutex* mutexOfHandleForTest(HANDLE h) { return mutexOf(h); }
} // namespace qxaudio
