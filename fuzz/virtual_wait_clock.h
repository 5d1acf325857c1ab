#pragma once

// The wait clock of the fuzz targets that drive the Wirepath engine or a
// command's waits: time passes only when a wait finds nothing, and then the
// whole limit at once, so a time-out costs nothing. Their devices answer on
// the caller's own thread, so a wait that finds nothing at first would find
// nothing later either.

#include "devicecore/wirepath/wp_wait_clock.h"

#include <chrono>

namespace krvfuzz {

class VirtualClock final : public KRVDeviceCore::WPWaitClock {
public:
    std::chrono::milliseconds now() override { return now_; }
    bool waitUntil(std::condition_variable_any&, Lock&, std::chrono::milliseconds limit,
                   const std::function<bool()>& ready) override
    {
        if (ready())
            return true;
        now_ += limit;
        return ready();
    }

private:
    std::chrono::milliseconds now_{0};
};

} // namespace krvfuzz
