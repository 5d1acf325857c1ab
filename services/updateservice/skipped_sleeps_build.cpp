// Linked only into the build of the service that the end-to-end test runs
// (TovaVexaWindowsUpdateService-skipped-sleeps, never installed): before main
// starts, the service's clock is one whose sleeps (5 s after a detach, 200 s
// before a download's output is read) move it on at once instead of passing
// in real time; deadlines still run on real time plus the sleeps skipped.
// A stop is the product's own.
// The product's own program has no such clock, and nothing in the
// environment gives it one.

#include "platform/service/service_control.h"
#include "services/updateservice/service_time.h"

#include <memory>
#include <mutex>

namespace updateservice {
namespace {

class SkippedSleeps : public ServiceTime {
public:
    Clock::time_point now() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return Clock::now() + skipped_;
    }
    bool sleepFor(std::chrono::milliseconds duration) override
    {
        if (stopRequested())
            return false;
        std::lock_guard<std::mutex> lock(mutex_);
        skipped_ += duration;
        return true;
    }
    bool stopRequested() override { return platform::service::stopRequested(); }

private:
    std::mutex mutex_;
    Clock::duration skipped_{};
};

// The seam's mutex and pointer are constant-initialised: setting it from
// another source's static initialisation is safe.
const bool installed = [] {
    setServiceTimeForTests(std::make_shared<SkippedSleeps>());
    return true;
}();

} // namespace
} // namespace updateservice
