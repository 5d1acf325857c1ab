/*
 * Reads the wall clock and keeps the one replaceable time source behind stop-watches and thread
 * sleeps. Callers fetch the source through timeSource(), which prefers a source set by a test over
 * the built-in steady one; a mutex guards the switch.
 */
#include "hidboot/win32/hi_res_clock.h"

#include "hidboot/win32/thread.h"

#include <mutex>
#include <time.h>

namespace hidboot {

uint32_t hi_res_clock_init(hi_res_time* resolution)
{
    timespec res{};
    // Falls back to 1 ms when the system reports no usable resolution below one second.
    uint32_t ns = 1000000;
    if (::clock_getres(CLOCK_REALTIME, &res) == 0 && res.tv_sec == 0 && res.tv_nsec > 0)
        ns = static_cast<uint32_t>(res.tv_nsec);
    if (resolution)
        *resolution = {0, static_cast<int32_t>(ns)};
    return ns;
}

void hi_res_clock_now(hi_res_time& out)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    out.seconds = now.tv_sec;
    out.nanoseconds = static_cast<int32_t>(now.tv_nsec);
}

namespace {

class SteadyTime : public TimeSource {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    bool sleepFor(std::chrono::milliseconds duration, StopSignal& stop) override { return stop.waitFor(duration); }
};

struct Seam {
    std::mutex mutex;
    std::shared_ptr<TimeSource> steady = std::make_shared<SteadyTime>();
    std::shared_ptr<TimeSource> source;
};

// Built on first use, so static objects in other files can call it during their own construction.
Seam& seam()
{
    static Seam instance;
    return instance;
}

} // namespace

std::shared_ptr<TimeSource> timeSource()
{
    auto& s = seam();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The caller gets its own reference, so a source replaced meanwhile lives on until its last
    // user drops it.
    return s.source ? s.source : s.steady;
}

namespace testhooks {
void setTimeSource(std::shared_ptr<TimeSource> source)
{
    auto& s = seam();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.source = std::move(source);
}
} // namespace testhooks

struct StopWatch::Impl {
    std::shared_ptr<TimeSource> clock;
    std::chrono::steady_clock::time_point start;
};

StopWatch::StopWatch()
{
    // The watch keeps the clock it started on; a later setTimeSource cannot make it subtract times
    // of two different clocks.
    auto clock = timeSource();
    const auto start = clock->now();
    m_impl = std::make_shared<const Impl>(Impl{std::move(clock), start});
}

uint32_t StopWatch::ElapsedMs() const
{
    const auto elapsed = m_impl->clock->now() - m_impl->start;
    // Wraps to 0 after 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

} // namespace hidboot
