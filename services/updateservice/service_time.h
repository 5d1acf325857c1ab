#pragma once

// The update service's one time seam: every sleep and deadline of the
// upgrades goes through serviceTime(), so tests run the product's waits
// (5 s after a detach, 200 s before a download's output is read) at once.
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
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

ServiceTime& serviceTime();
// Test hook: replaces the real clock until the next call; null restores it.
void setServiceTimeForTests(std::shared_ptr<ServiceTime> time);

} // namespace updateservice
