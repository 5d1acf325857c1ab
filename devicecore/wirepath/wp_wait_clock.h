#pragma once

// The time seam of the Wirepath engine: every wait of an exchange goes through
// one of these, so that tests can run the engine's time-outs on a clock of
// their own. Production uses the steady clock in milliseconds.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace KRVDeviceCore {

class WPWaitClock {
public:
    using Lock = std::unique_lock<std::recursive_mutex>;

    virtual ~WPWaitClock() = default;

    // Milliseconds on a clock that never goes back.
    virtual std::chrono::milliseconds now() = 0;
    // Waits on `signal` (with `lock` held on entry and on return) until `ready`
    // answers true or `limit` has passed; answers what `ready` answers last.
    virtual bool waitUntil(std::condition_variable_any& signal, Lock& lock, std::chrono::milliseconds limit,
                           const std::function<bool()>& ready) = 0;
};

std::shared_ptr<WPWaitClock> steadyWaitClock();

} // namespace KRVDeviceCore
