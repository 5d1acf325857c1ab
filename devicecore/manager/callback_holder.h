#pragma once

// One registration of a host callback with the device manager. Every copy of
// a callback list and every queued notification shares the holder, so an
// unregistration made after the copy is seen by it: the pointer is cleared
// and the holder cancelled. Unregistering waits until no other thread is
// inside a call to the callback, so the host may free it once that returns; a
// callback that unregisters itself from inside a call does not wait for itself.

#include "devicecore/events/observable_base.h"

#include <atomic>
#include <utility>

namespace KRVDeviceCore {

template <class Callback>
class CallbackHolder {
public:
    explicit CallbackHolder(Callback* callback) : callback_(callback) {}
    CallbackHolder(const CallbackHolder&) = delete;
    CallbackHolder& operator=(const CallbackHolder&) = delete;

    Callback* get() const { return callback_.load(); }

    // Calls the operation unless the registration has ended; true when called.
    template <class... Params, class... Args>
    bool call(void (Callback::*operation)(Params...), Args&&... args)
    {
        if (!state_.beginCall())
            return false;
        struct EndCall {
            DMUtility::detail::subscription_state& state;
            ~EndCall() { state.endCall(); }
        } end{state_};
        Callback* callback = callback_.load();
        if (!callback)
            return false;
        (callback->*operation)(std::forward<Args>(args)...);
        return true;
    }

    // Ends the registration; later calls do nothing.
    void cancel()
    {
        callback_.store(nullptr);
        state_.cancel();
    }

    // Returns once no other thread is inside a call.
    void waitForOtherCallers() { state_.waitForOtherCallers(); }

private:
    std::atomic<Callback*> callback_;
    DMUtility::detail::subscription_state state_;
};

} // namespace KRVDeviceCore
