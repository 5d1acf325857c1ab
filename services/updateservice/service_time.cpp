/*
 * Hands out the clock the upgrades wait on: the replacement set last, or a real one whose sleeps a
 * service stop can end.
 */
#include "services/updateservice/service_time.h"

#include "platform/service/service_control.h"

#include <mutex>

namespace updateservice {
namespace {

class RealTime : public ServiceTime {
public:
    Clock::time_point now() override { return Clock::now(); }
    bool sleepFor(std::chrono::milliseconds duration) override
    {
        return platform::service::sleepUnlessStopped(duration);
    }
    bool stopRequested() override { return platform::service::stopRequested(); }
};

std::mutex timeMutex;
std::shared_ptr<ServiceTime> current;

} // namespace

ServiceTime& serviceTime()
{
    static RealTime real;
    // The lock covers only the choice, not the caller's later use; replacing a clock can destroy
    // it under a caller still holding the reference.
    std::lock_guard<std::mutex> lock(timeMutex);
    if (current)
        return *current;
    return real;
}

void setServiceTimeForTests(std::shared_ptr<ServiceTime> time)
{
    std::lock_guard<std::mutex> lock(timeMutex);
    current = std::move(time);
}

} // namespace updateservice
