#include "devicecore/wirepath/wp_wait_clock.h"

namespace KRVDeviceCore {

namespace {

class SteadyWaitClock final : public WPWaitClock {
public:
    std::chrono::milliseconds now() override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }

    bool waitUntil(std::condition_variable_any& signal, Lock& lock, std::chrono::milliseconds limit,
                   const std::function<bool()>& ready) override
    {
        return signal.wait_for(lock, limit, ready);
    }
};

} // namespace

std::shared_ptr<WPWaitClock> steadyWaitClock()
{
    static const auto clock = std::make_shared<SteadyWaitClock>();
    return clock;
}

} // namespace KRVDeviceCore
