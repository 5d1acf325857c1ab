#pragma once

// Clock utilities of the HID DFU library: a wall clock with nanoseconds, a
// stop-watch on the steady clock, and the library's time seam (the clock the
// stop-watch reads and the sleeps of the engine), which tests replace.

#include <chrono>
#include <cstdint>
#include <memory>

namespace hidboot {

class StopSignal;

struct hi_res_time {
    int64_t seconds = 0;     // since 1970-01-01 UTC
    int32_t nanoseconds = 0; // 0..999,999,999
};

// The wall clock's resolution in nanoseconds; fills `resolution` (seconds 0)
// when given.
uint32_t hi_res_clock_init(hi_res_time* resolution = nullptr);
void hi_res_clock_now(hi_res_time& out);

class TimeSource {
public:
    virtual ~TimeSource() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // Sleeps for the time unless the stop signal comes first; false then.
    virtual bool sleepFor(std::chrono::milliseconds duration, StopSignal& stop) = 0;
};

// The seam in use: the steady clock and real sleeps unless a test set one.
// A static object that calls it while it is being built (as every
// Threadable does) is destroyed before the seam.
std::shared_ptr<TimeSource> timeSource();

namespace testhooks {
// Null goes back to the steady clock.
void setTimeSource(std::shared_ptr<TimeSource> source);
} // namespace testhooks

class StopWatch {
public:
    StopWatch();
    // Milliseconds since construction, on the steady clock.
    uint32_t ElapsedMs() const;

private:
    struct Impl;
    std::shared_ptr<const Impl> m_impl; // copies share the start
};

} // namespace hidboot
