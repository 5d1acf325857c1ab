#include "devicecore/wirepath/wp_wait_clock.h"

#include "devicecore/wirepath/wp_engine_clock.h"

#include <mutex>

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

namespace {

std::mutex engineClockMutex;
std::shared_ptr<WPWaitClock> engineClock; // null: the steady clock

} // namespace

std::shared_ptr<WPWaitClock> engineWaitClock()
{
    std::lock_guard lock(engineClockMutex);
    return engineClock ? engineClock : steadyWaitClock();
}

void testhooks::setEngineWaitClock(std::shared_ptr<WPWaitClock> clock)
{
    std::lock_guard lock(engineClockMutex);
    engineClock = std::move(clock);
}

} // namespace KRVDeviceCore
