#pragma once

// A moment in the product a test can step into: a function the product calls
// there, empty unless a test set one. A test may set or clear it while the
// product runs on other threads; the product calls a copy taken under the
// lock, so the hook itself may block or set hooks.

#include <functional>
#include <mutex>
#include <utility>

namespace platform {

template <typename... Args>
class TestHook {
public:
    // An empty function removes the hook.
    void set(std::function<void(Args...)> hook)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook_ = std::move(hook);
    }

    // Runs the hook, if one is set.
    void run(Args... args) const
    {
        std::function<void(Args...)> hook;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hook = hook_;
        }
        if (hook)
            hook(args...);
    }

private:
    mutable std::mutex mutex_;
    std::function<void(Args...)> hook_;
};

} // namespace platform
