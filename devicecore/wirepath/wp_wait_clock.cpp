#include "devicecore/wirepath/wp_wait_clock.h"

#include "devicecore/wirepath/wp_engine_clock.h"
#include "krvdevicecore/worker_tasks.h"
#include "platform/hid/hid_backend.h"
#include "sim/bus.h"

#include <algorithm>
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

// The clock of an engine made while a test's simulated bus is the HID
// backend: virtual milliseconds that move only when a wait runs out, and a
// wait runs out only once the bus and the device core's workers have handed
// on all they had (twice in a row), however slowly a loaded machine runs
// them; a wait that nothing ends for a minute of real time is a hang and
// ends too. A bus gone with its test leaves nothing to wait for.
class TestBusClock final : public WPWaitClock {
public:
    explicit TestBusClock(const std::shared_ptr<sim::Bus>& bus) : bus_(bus) {}

    bool isOf(const std::shared_ptr<sim::Bus>& bus) const { return bus_.lock() == bus; }

    std::chrono::milliseconds now() override
    {
        std::lock_guard guard(mutex_);
        return now_;
    }

    bool waitUntil(std::condition_variable_any& signal, Lock& lock, std::chrono::milliseconds limit,
                   const std::function<bool()>& ready) override
    {
        const auto hung = std::chrono::steady_clock::now() + kHungWait;
        // A worker's task that waits here hands nothing on meanwhile.
        const testhooks::OwnTaskWaits waits(this);
        for (int streak = 0;;) {
            if (ready())
                return true;
            streak = settled() ? streak + 1 : 0;
            if (streak >= 2 || std::chrono::steady_clock::now() >= hung) {
                std::lock_guard guard(mutex_);
                now_ += std::max(limit, std::chrono::milliseconds(0));
                break;
            }
            signal.wait_for(lock, std::chrono::milliseconds(1));
        }
        return ready();
    }

private:
    static constexpr std::chrono::seconds kHungWait{60};

    bool settled() const
    {
        // Upstream first: what the bus hands on after its look is still
        // counted among the workers' tasks.
        const auto bus = bus_.lock();
        return (!bus || bus->settled()) && testhooks::workerTasksPendingBesides(this) == 0;
    }

    const std::weak_ptr<sim::Bus> bus_;
    std::mutex mutex_;
    std::chrono::milliseconds now_{0};
};

std::mutex engineClockMutex;
std::shared_ptr<WPWaitClock> engineClock; // null: the steady clock, or a test bus's
// The clock of the test bus in place, one for every engine on it: a wait on
// it does not wait for a task that waits on it too.
std::shared_ptr<TestBusClock> busClock;

} // namespace

std::shared_ptr<WPWaitClock> engineWaitClock()
{
    // A test that put a simulated bus in place runs the engine's waits on
    // the bus's clock without a word: no fixture can leave them on the
    // steady clock, where a loaded machine runs a 5-s answer wait out.
    const auto bus = platform::hid::testhooks::testSimulatedBus();
    std::lock_guard lock(engineClockMutex);
    if (engineClock)
        return engineClock;
    if (!bus)
        return steadyWaitClock();
    if (!busClock || !busClock->isOf(bus))
        busClock = std::make_shared<TestBusClock>(bus);
    return busClock;
}

void testhooks::setEngineWaitClock(std::shared_ptr<WPWaitClock> clock)
{
    std::lock_guard lock(engineClockMutex);
    engineClock = std::move(clock);
}

} // namespace KRVDeviceCore
