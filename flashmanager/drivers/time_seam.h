#pragma once

// The drivers' one time seam. Every sleep, deadline and timed wait of an
// update driver goes through timeSeam(), so a test can run the product's
// waits (seconds, minutes) at once with a VirtualTimeSeam, while the device
// models still answer in real time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace flashmanager::drivers {

class TimeSeam {
public:
    using Clock = std::chrono::steady_clock;

    // Waits for a change for at most the given real time: the caller's own
    // condition variable, whatever its kind and lock.
    using Pause = std::function<void(std::chrono::milliseconds)>;

    virtual ~TimeSeam() = default;
    virtual Clock::time_point now() = 0;
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
    // Asks `done` until it gives true or `limit` has passed on this seam's
    // clock, pausing between two questions; the last answer of `done`.
    virtual bool waitUntil(std::chrono::milliseconds limit, const std::function<bool()>& done, const Pause& pause) = 0;
    // The same on `changed` (with `lock` held on entry and exit).
    bool waitFor(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit,
                 const std::function<bool()>& done)
    {
        return waitUntil(limit, done, [&](std::chrono::milliseconds most) { changed.wait_for(lock, most); });
    }
};

// The seam in use: the steady clock and real sleeps unless a test set another.
TimeSeam& timeSeam();
// Test hook: `seam` replaces the real one until the next call; null restores it.
void setTimeSeamForTests(std::shared_ptr<TimeSeam> seam);

// Shorthands over timeSeam().
inline void sleepMs(int64_t milliseconds)
{
    timeSeam().sleepFor(std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds));
}
inline TimeSeam::Clock::time_point steadyNow() { return timeSeam().now(); }

// A clock that only moves when asked: a sleep advances it at once, and a
// timed wait whose condition does not come true advances it by the whole
// limit and gives false. It gives up once the rig's settled check says that
// nothing more can come (the devices and the host's threads have handed on
// all they had), however slowly a loaded machine runs them; without a check,
// after `realWait` of real time.
class VirtualTimeSeam : public TimeSeam {
public:
    explicit VirtualTimeSeam(std::chrono::milliseconds realWait = std::chrono::milliseconds(200));

    Clock::time_point now() override;
    void sleepFor(std::chrono::milliseconds duration) override;
    bool waitUntil(std::chrono::milliseconds limit, const std::function<bool()>& done, const Pause& pause) override;

    // The rig's check that nothing is in motion (empty: wait `realWait`).
    void setSettledCheck(std::function<bool()> settled);
    // Whether a wait that began (in real time) at `began` and has not seen
    // its condition may give up: the settled check held twice in a row
    // (`streak` counts, kept by the caller from 0), or, without a check,
    // `fallback` has passed. Only a wait that nothing ends for kHungWait of
    // real time gives up without the check: that bounds a hang.
    bool mayGiveUp(Clock::time_point began, int& streak, std::chrono::milliseconds fallback);
    static constexpr std::chrono::seconds kHungWait{60};

    void advance(std::chrono::milliseconds duration);
    // Virtual time slept or waited out since construction.
    std::chrono::milliseconds elapsed();
    // Number of sleepFor calls.
    int sleeps();

private:
    std::mutex mutex_;
    const std::chrono::milliseconds realWait_;
    std::function<bool()> settled_; // under mutex_, called without it
    const Clock::time_point start_ = Clock::now();
    std::chrono::milliseconds offset_{0};
    int sleeps_ = 0;
};

// An event that stays set until reset; its timed wait goes through the time seam.
class SeamEvent {
public:
    void Set();
    void Reset();
    // True once set; a negative wait counts as 0.
    bool WaitFor(int64_t milliseconds);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool flag_ = false;
};

// Sets a VirtualTimeSeam for the scope of a test and restores the real seam after.
class ScopedVirtualTime {
public:
    explicit ScopedVirtualTime(std::chrono::milliseconds realWait = std::chrono::milliseconds(200));
    ~ScopedVirtualTime();
    ScopedVirtualTime(const ScopedVirtualTime&) = delete;
    ScopedVirtualTime& operator=(const ScopedVirtualTime&) = delete;
    VirtualTimeSeam& seam() { return *seam_; }

private:
    std::shared_ptr<VirtualTimeSeam> seam_;
};

} // namespace flashmanager::drivers
