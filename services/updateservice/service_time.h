#pragma once

// The update service's one time seam: every sleep and deadline of the
// upgrades goes through serviceTime(), so tests run the product's waits
// (5 s after a detach, 200 s before a download's output is read) at once.
// The product's sleeps are the service's one stoppable wait: a stop (SIGTERM
// under systemd) ends them at once.
// Only code sets it, never the environment: the program that the end-to-end
// test runs is a build of its own that skips its sleeps
// (skipped_sleeps_build.cpp).

#include <chrono>
#include <memory>

namespace updateservice {

class ServiceTime {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~ServiceTime() = default;
    virtual Clock::time_point now() = 0;
    // Sleeps `duration`, or less once the service is asked to stop: true
    // when the whole duration passed, false when a stop cut it short.
    virtual bool sleepFor(std::chrono::milliseconds duration) = 0;
    // True once the service is asked to stop.
    virtual bool stopRequested() = 0;
};

ServiceTime& serviceTime();
// Test hook: replaces the real clock until the next call; null restores it.
void setServiceTimeForTests(std::shared_ptr<ServiceTime> time);

} // namespace updateservice
