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

// A HANDLE is a number that the library handed out, never an address: the
// library keeps the objects of the handles it gave out, so that a foreign or
// closed handle finds nothing rather than memory that is not an object.
// Numbers are not reused.
HANDLE toHandle(std::unique_ptr<HandleObject> object);
// Builds the set of handles now. A static object that calls it while it is
// built may still close handles in its destructor: the set is destroyed after
// it, and with it the objects of handles nobody closed.
void prepareHandles();
// The object of a handle the library gave out and has not closed; null else.
// The caller's reference keeps it alive through a close on another thread.
std::shared_ptr<HandleObject> handleObject(HANDLE h);
// Closes a handle the library gave out; false (and nothing done) for an
// invalid, unknown or already closed one. `h` becomes invalid.
bool closeHandle(HANDLE& h);

inline std::shared_ptr<platform::hid::Connection> connectionOf(HANDLE h)
{
    auto object = std::dynamic_pointer_cast<ConnectionHandle>(handleObject(h));
    if (!object || !object->connection)
        return nullptr;
    return std::shared_ptr<platform::hid::Connection>(object, object->connection.get());
}

inline std::shared_ptr<TransferMutex> mutexOf(HANDLE h)
{
    auto object = std::dynamic_pointer_cast<MutexHandle>(handleObject(h));
    return object ? std::shared_ptr<TransferMutex>(object, &object->mutex) : nullptr;
}

} // namespace qxaudio

namespace qxaudio {
// For tests: the lock behind a mutex handle of a device record.
inline TransferMutex* mutexOfHandleForTest(HANDLE h) { return mutexOf(h).get(); }
} // namespace qxaudio
