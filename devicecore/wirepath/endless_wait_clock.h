#pragma once

// A Wirepath engine clock for tests whose device holds an answer until the
// test lets it go: a wait on it never times out, so an exchange ends only
// when its answer comes or something wakes it for good.

#include "devicecore/wirepath/wp_wait_clock.h"

namespace krvtest {

class EndlessWaitClock final : public KRVDeviceCore::WPWaitClock {
public:
    std::chrono::milliseconds now() override { return std::chrono::milliseconds(0); }
    bool waitUntil(std::condition_variable_any& signal, Lock& lock, std::chrono::milliseconds,
                   const std::function<bool()>& ready) override
    {
        while (!ready())
            signal.wait_for(lock, std::chrono::milliseconds(1));
        return true;
    }
};

} // namespace krvtest
