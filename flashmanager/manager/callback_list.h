#pragma once

// The subscriber list behind the manager's and the drivers' callback
// interfaces, with the device manager's rules: a delivery works on a snapshot
// taken under the list's mutex and calls subscribers with no lock held; a
// cancellation waits until no other thread is inside a call to that
// subscriber (so it may be freed once the cancellation returns), and a
// subscriber may cancel itself from inside its own callback.
//
// Our own copy of the list rather than the device manager's: that one logs
// through libKRVDeviceCore.so's internal writer, which this library cannot
// reach; every line of this library goes through the module log callback.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace flashmanager {

template <class ICallback>
class CallbackList {
public:
    CallbackList() = default;
    CallbackList(const CallbackList&) = delete;
    CallbackList& operator=(const CallbackList&) = delete;

    // True when the callback was added, or a cancelled entry of it revived.
    bool subscribe(ICallback* callback)
    {
        if (!callback)
            return false;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = find(callback);
        if (it == entries_.end()) {
            entries_.push_back({callback, std::make_shared<State>()});
            return true;
        }
        if (!it->state->cancelled.load())
            return false;
        // A fresh state: snapshots holding the old one keep skipping it.
        it->state = std::make_shared<State>();
        return true;
    }

    // Returns once no other thread is inside a call to the callback.
    void cancel(ICallback* callback)
    {
        if (!callback)
            return;
        std::shared_ptr<State> state;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = find(callback);
            if (it == entries_.end() || it->state->cancelled.exchange(true))
                return;
            state = it->state;
        }
        const auto self = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(state->mutex);
        state->idle.wait(lock, [&] {
            return std::all_of(state->callers.begin(), state->callers.end(),
                               [&](std::thread::id id) { return id == self; });
        });
    }

    // Cancels every subscriber, as cancel does each one.
    void cancelAll()
    {
        std::vector<ICallback*> all;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& entry : entries_)
                all.push_back(entry.callback);
        }
        for (ICallback* callback : all)
            cancel(callback);
    }

    // Calls `call(callback)` on every live subscriber, in subscription order.
    template <class Call>
    void fire(Call&& call)
    {
        std::vector<Entry> snapshot;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            snapshot = entries_;
        }
        for (const auto& entry : snapshot) {
            if (!entry.state->beginCall())
                continue;
            CallGuard guard{entry.state.get()};
            call(entry.callback);
        }
        cleanup();
    }

    bool is_subscribed(ICallback* callback) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return e.callback == callback; });
        return it != entries_.end() && !it->state->cancelled.load();
    }

private:
    struct State {
        std::atomic<bool> cancelled{false};
        std::mutex mutex;
        std::condition_variable idle;
        std::vector<std::thread::id> callers;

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
    };
    struct Entry {
        ICallback* callback;
        std::shared_ptr<State> state;
    };
    struct CallGuard {
        State* state;
        ~CallGuard() { state->endCall(); }
    };

    typename std::vector<Entry>::iterator find(ICallback* callback)
    {
        return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.callback == callback; });
    }

    void cleanup()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                      [](const Entry& e) { return e.state->cancelled.load(); }),
                       entries_.end());
    }

    std::vector<Entry> entries_;
    mutable std::mutex mutex_;
};

} // namespace flashmanager
