#include "services/updateservice/service_time.h"

#include "platform/env/environment.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace updateservice {
namespace {

class RealTime : public ServiceTime {
public:
    Clock::time_point now() override { return Clock::now(); }
    void sleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

// KRV_SERVICE_TIME=skip-sleeps (for runs of the program by tests): sleeps
// move the clock on at once instead of passing in real time; deadlines still
// run on real time plus the sleeps skipped.
class SkippedSleeps : public ServiceTime {
public:
    Clock::time_point now() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return Clock::now() + skipped_;
    }
    void sleepFor(std::chrono::milliseconds duration) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        skipped_ += duration;
    }

private:
    std::mutex mutex_;
    Clock::duration skipped_{};
};

bool sleepsSkipped()
{
    return platform::env::text("KRV_SERVICE_TIME") == "skip-sleeps";
}

std::mutex timeMutex;
std::shared_ptr<ServiceTime> current;

} // namespace

ServiceTime& serviceTime()
{
    static RealTime real;
    static SkippedSleeps skipped;
    static const bool skip = sleepsSkipped();
    std::lock_guard<std::mutex> lock(timeMutex);
    if (current)
        return *current;
    return skip ? static_cast<ServiceTime&>(skipped) : static_cast<ServiceTime&>(real);
}

void setServiceTimeForTests(std::shared_ptr<ServiceTime> time)
{
    std::lock_guard<std::mutex> lock(timeMutex);
    current = std::move(time);
}

} // namespace updateservice
