/*
 * Turns handle objects into numbers and back through one map guarded by a mutex. toHandle stores
 * an object under the next number, handleObject gives out a shared reference to it, and
 * closeHandle takes it out of the map. An object that is in use during a close lives on until the
 * last reference goes.
 */
#include "qxaudiohid/handles.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace qxaudio {

namespace {

struct HandleRegistry {
    std::mutex mutex;
    // Counting starts above 0, so no early number can be the null that validHandle refuses.
    uintptr_t next = 0x100;
    std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> live;
};

HandleRegistry& registry()
{
    static HandleRegistry instance;
    return instance;
}

uintptr_t numberOf(HANDLE h) { return reinterpret_cast<uintptr_t>(h); }

} // namespace

void prepareHandles() { (void)registry(); }

HANDLE toHandle(std::unique_ptr<HandleObject> object)
{
    if (!object)
        return INVALID_HANDLE_VALUE;
    HandleRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const uintptr_t number = r.next++;
    r.live.emplace(number, std::move(object));
    return reinterpret_cast<HANDLE>(number);
}

std::shared_ptr<HandleObject> handleObject(HANDLE h)
{
    if (!validHandle(h))
        return nullptr;
    HandleRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.live.find(numberOf(h));
    return it == r.live.end() ? nullptr : it->second;
}

bool closeHandle(HANDLE& h)
{
    std::shared_ptr<HandleObject> closed;  // destroyed outside the lock
    if (validHandle(h)) {
        HandleRegistry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.live.find(numberOf(h));
        if (it != r.live.end()) {
            closed = std::move(it->second);
            r.live.erase(it);
        }
    }
    h = INVALID_HANDLE_VALUE;
    return closed != nullptr;
}

} // namespace qxaudio
