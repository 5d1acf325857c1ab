#pragma once

// What a HANDLE stands for in this library: an open HID connection or the
// device's transfer lock.

#include "QxAudioHid.h"

#include "platform/hid/hid_backend.h"

#include <memory>
#include <mutex>

namespace qxaudio {

struct HandleObject {
    virtual ~HandleObject() = default;
};

struct ConnectionHandle : HandleObject {
    std::unique_ptr<platform::hid::Connection> connection;
};

struct MutexHandle : HandleObject {
    std::timed_mutex mutex;
};

inline bool validHandle(HANDLE h) { return h && h != INVALID_HANDLE_VALUE; }

inline platform::hid::Connection* connectionOf(HANDLE h)
{
    auto* object = validHandle(h) ? dynamic_cast<ConnectionHandle*>(reinterpret_cast<HandleObject*>(h)) : nullptr;
    return object ? object->connection.get() : nullptr;
}

inline std::timed_mutex* mutexOf(HANDLE h)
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
inline std::timed_mutex* mutexOfHandleForTest(HANDLE h) { return mutexOf(h); }
} // namespace qxaudio
