#pragma once

// The subscriber list behind every callback interface of the library.
//
// A delivery works on a snapshot taken under the list's mutex, so no lock of
// the list is held while subscriber code runs. Each entry shares its state
// (the cancelled flag and the threads now inside a call to it) with every
// snapshot, so a cancellation made during a delivery is seen by that delivery.
// Cancelled entries are only marked; the end of the next delivery erases them.
//
// A cancellation waits until no other thread is inside a call to that
// subscriber, so a subscriber may be freed as soon as its cancellation returns.
// Calls on the cancelling thread itself are not waited for: a subscriber may
// cancel itself (or anybody) from inside its own callback.

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/type_name.h"
#include "krvdevicecore/dm_result.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace DMUtility {
namespace detail {

// What one subscription shares with every snapshot that holds it.
struct subscription_state {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable idle;
    std::vector<std::thread::id> callers; // one element per call in progress

    // Registers a call on this thread unless the subscription is cancelled.
    bool beginCall()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (cancelled.load())
            return false;
        callers.push_back(std::this_thread::get_id());
        return true;
    }

    void endCall()
    {
        std::lock_guard<std::mutex> lock(mutex);
        callers.erase(std::find(callers.begin(), callers.end(), std::this_thread::get_id()));
        idle.notify_all();
    }

    // Marks the subscription cancelled; false when it already was.
    bool cancel()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return !cancelled.exchange(true);
    }

    // Returns once no thread but this one is inside a call.
    void waitForOtherCallers()
    {
        const auto self = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(mutex);
        idle.wait(lock, [&] {
            return std::all_of(callers.begin(), callers.end(), [&](std::thread::id id) { return id == self; });
        });
    }
};

template <class ICallback>
struct subscription_entry {
    ICallback* callback = nullptr;
    std::shared_ptr<subscription_state> state;

    bool isCancelled() const { return state->cancelled.load(); }
};

// How a list writes its trace lines: the scope that writes "entry" and "exit"
// and the readable name of the callback interface. This library's lists write
// through its own log writer; a library that logs elsewhere passes its own.
struct DeviceManagerTrace {
    using Scope = LogWriterScope;
    static std::string interfaceName(const std::type_info& type) { return krv::readableTypeName(type); }
};

template <class ICallback, class Ptr = ICallback*, class Trace = DeviceManagerTrace>
class ObservableBase {
public:
    // Results of subscribe and cancel_subscription.
    static constexpr int kNull = 0;
    static constexpr int kNotFound = 1;
    static constexpr int kAlreadyActive = 2;
    static constexpr int kDone = 4;

    ObservableBase() = default;
    // `logger`: the logger name of the list's trace lines ("DeviceManager"
    // unless the owner's family names its own).
    explicit ObservableBase(const char* logger) : logger_(logger) {}
    ObservableBase(const ObservableBase&) = delete;
    ObservableBase& operator=(const ObservableBase&) = delete;

    // 0 null; 2 already subscribed and active; 4 added or re-activated in place.
    int subscribe(Ptr callback)
    {
        typename Trace::Scope scope(names().subscribe.c_str(), logger_);
        if (!callback)
            return kNull;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = find(callback);
        if (it == entries_.end()) {
            entries_.push_back({callback, std::make_shared<subscription_state>()});
            return kDone;
        }
        if (!it->isCancelled())
            return kAlreadyActive;
        // A fresh state: snapshots that hold the old one keep skipping the callback.
        it->state = std::make_shared<subscription_state>();
        return kDone;
    }

    // 0 null; 1 not in the list or already cancelled; 4 cancelled now.
    int cancel_subscription(Ptr callback)
    {
        typename Trace::Scope scope(names().cancel.c_str(), logger_);
        if (!callback)
            return kNull;
        std::shared_ptr<subscription_state> state;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = find(callback);
            if (it == entries_.end() || !it->state->cancel())
                return kNotFound;
            state = it->state;
        }
        state->waitForOtherCallers();
        return kDone;
    }

    DMResult cancel_all_subscriptions()
    {
        typename Trace::Scope scope(names().cancelAll.c_str(), logger_);
        try {
            std::vector<std::shared_ptr<subscription_state>> states;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (auto& entry : entries_) {
                    entry.state->cancel();
                    states.push_back(entry.state);
                }
            }
            for (auto& state : states)
                state->waitForOtherCallers();
            return DM_RESULT_SUCCESS;
        } catch (...) {
            return DM_RESULT_ERROR;
        }
    }

    // Calls `member` with one shared copy of the arguments on every active
    // subscriber of a snapshot. An exception from a subscriber ends the
    // delivery there and leaves the cleanup for the next one.
    template <class... Params>
    void fire(void (ICallback::*member)(Params...), const std::type_identity_t<std::decay_t<Params>>&... args)
    {
        typename Trace::Scope scope(names().fire.c_str(), logger_);
        std::vector<subscription_entry<ICallback>> snapshot;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            snapshot = entries_;
        }
        const std::tuple<std::decay_t<Params>...> copy(args...);
        for (const auto& entry : snapshot) {
            if (!entry.state->beginCall())
                continue;
            CallGuard guard{entry.state.get()};
            std::apply([&](const auto&... values) { (entry.callback->*member)(values...); }, copy);
        }
        cleanup();
    }

    // fire, with every exception swallowed: the source never sees one.
    template <class... Params>
    void stable_fire(void (ICallback::*member)(Params...), const std::type_identity_t<std::decay_t<Params>>&... args)
    {
        typename Trace::Scope scope(names().stableFire.c_str(), logger_);
        try {
            fire(member, args...);
        } catch (...) {
        }
    }

    // Erases the cancelled entries, keeping the order of the others.
    void cleanup()
    {
        typename Trace::Scope scope(names().cleanup.c_str(), logger_);
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                      [](const subscription_entry<ICallback>& e) { return e.isCancelled(); }),
                       entries_.end());
    }

    // True while the callback is subscribed and not cancelled.
    bool is_subscribed(Ptr callback) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const subscription_entry<ICallback>& e) { return e.callback == callback; });
        return it != entries_.end() && !it->isCancelled();
    }

    // Entries in the list, cancelled ones not yet erased included.
    size_t size() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.size();
    }

private:
    struct CallGuard {
        subscription_state* state;
        ~CallGuard() { state->endCall(); }
    };

    struct Names {
        std::string subscribe, cancel, cancelAll, fire, stableFire, cleanup;
    };

    // "DMUtility::detail::ObservableBase<struct X,struct X *>::<operation>"
    static const Names& names()
    {
        static const Names value = [] {
            const std::string type = "struct " + Trace::interfaceName(typeid(ICallback));
            const std::string prefix = "DMUtility::detail::ObservableBase<" + type + "," + type + " *>::";
            return Names{prefix + "subscribe",    prefix + "cancel_subscription",
                         prefix + "cancel_all_subscriptions", prefix + "fire",
                         prefix + "stable_fire",  prefix + "cleanup"};
        }();
        return value;
    }

    typename std::vector<subscription_entry<ICallback>>::iterator find(Ptr callback)
    {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const subscription_entry<ICallback>& e) { return e.callback == callback; });
    }

    std::vector<subscription_entry<ICallback>> entries_;
    mutable std::mutex mutex_;
    const char* logger_ = kLoggerDeviceManager;
};

} // namespace detail

// DMResult faces of a list for the registering slots: 0 added or re-activated,
// 1 already registered or an internal failure, 3 null.
template <class ICallback, class Ptr, class Trace>
DMResult subscribe(detail::ObservableBase<ICallback, Ptr, Trace>& list, std::type_identity_t<Ptr> callback) noexcept
{
    if (!callback)
        return DM_RESULT_INVALID_ARGUMENT;
    try {
        switch (list.subscribe(callback)) {
        case detail::ObservableBase<ICallback, Ptr, Trace>::kDone: return DM_RESULT_SUCCESS;
        case detail::ObservableBase<ICallback, Ptr, Trace>::kAlreadyActive: return DM_RESULT_ERROR;
        default: return DM_RESULT_INVALID_ARGUMENT;
        }
    } catch (...) {
        return DM_RESULT_ERROR;
    }
}

// For the unregistering slots: 0 cancelled, 3 null, 4 not registered or
// already cancelled, 1 an internal failure.
template <class ICallback, class Ptr, class Trace>
DMResult unsubscribe(detail::ObservableBase<ICallback, Ptr, Trace>& list, std::type_identity_t<Ptr> callback) noexcept
{
    if (!callback)
        return DM_RESULT_INVALID_ARGUMENT;
    try {
        switch (list.cancel_subscription(callback)) {
        case detail::ObservableBase<ICallback, Ptr, Trace>::kDone: return DM_RESULT_SUCCESS;
        case detail::ObservableBase<ICallback, Ptr, Trace>::kNotFound: return DM_RESULT_NOT_FOUND;
        default: return DM_RESULT_INVALID_ARGUMENT;
        }
    } catch (...) {
        return DM_RESULT_ERROR;
    }
}

} // namespace DMUtility
