/*
 * Supplies the clock, sleeps and timed waits behind timeSeam(), in a real and a virtual form. The
 * real seam follows the steady clock; the virtual one adds an offset to a fixed start, and sleeps
 * or expired waits move that offset. One global pointer under seamMutex selects the seam, and
 * ScopedVirtualTime sets and clears it. SeamEvent waits through whichever seam is current when its
 * wait begins.
 */
#include "flashmanager/drivers/time_seam.h"

#include <algorithm>
#include <thread>

namespace flashmanager::drivers {
namespace {

// Asks `done` until it gives true or the steady clock reaches `end`.
bool pauseUntil(TimeSeam::Clock::time_point end, const std::function<bool()>& done, const TimeSeam::Pause& pause)
{
    // The condition is asked before the clock, so a limit of 0 still gets one answer.
    while (!done()) {
        const auto left = end - TimeSeam::Clock::now();
        if (left <= TimeSeam::Clock::duration::zero())
            return false;
        // Rounded up: 0.4 ms left becomes a 1 ms pause, where rounding down would give 0 and spin.
        pause(std::chrono::ceil<std::chrono::milliseconds>(left));
    }
    return true;
}

class RealTimeSeam final : public TimeSeam {
public:
    Clock::time_point now() override { return Clock::now(); }
    void sleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
    bool waitUntil(std::chrono::milliseconds limit, const std::function<bool()>& done, const Pause& pause) override
    {
        return pauseUntil(Clock::now() + std::max(limit, std::chrono::milliseconds(0)), done, pause);
    }
};

std::mutex seamMutex;
std::shared_ptr<TimeSeam> current;

} // namespace

TimeSeam& timeSeam()
{
    static RealTimeSeam real;
    std::lock_guard<std::mutex> lock(seamMutex);
    // The reference does not share ownership, so a test seam must stay set until its last user has
    // finished.
    return current ? *current : static_cast<TimeSeam&>(real);
}

void setTimeSeamForTests(std::shared_ptr<TimeSeam> seam)
{
    std::lock_guard<std::mutex> lock(seamMutex);
    current = std::move(seam);
}

VirtualTimeSeam::VirtualTimeSeam(std::chrono::milliseconds realWait) : realWait_(realWait) {}

TimeSeam::Clock::time_point VirtualTimeSeam::now()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return start_ + offset_;
}

void VirtualTimeSeam::sleepFor(std::chrono::milliseconds duration)
{
    std::lock_guard<std::mutex> lock(mutex_);
    offset_ += duration;
    ++sleeps_;
}

bool VirtualTimeSeam::waitUntil(std::chrono::milliseconds limit, const std::function<bool()>& done, const Pause& pause)
{
    // Real time on purpose: now() stands still during the wait and could not measure it.
    const auto began = Clock::now();
    const std::chrono::milliseconds fallback = std::max(std::min(limit, realWait_), std::chrono::milliseconds(0));
    int streak = 0;
    while (!done()) {
        if (mayGiveUp(began, streak, fallback)) {
            // The virtual clock moves by the whole limit, then the condition is asked once more,
            // as it may have come true since the last question.
            advance(limit);
            return done();
        }
        pause(std::chrono::milliseconds(1));
    }
    return true;
}

void VirtualTimeSeam::setSettledCheck(std::function<bool()> settled)
{
    std::lock_guard<std::mutex> lock(mutex_);
    settled_ = std::move(settled);
}

bool VirtualTimeSeam::mayGiveUp(Clock::time_point began, int& streak, std::chrono::milliseconds fallback)
{
    // Copied out so that the check runs unlocked; a check that calls elapsed() or now() would
    // otherwise lock mutex_ twice.
    std::function<bool()> settled;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        settled = settled_;
    }
    const auto waited = Clock::now() - began;
    if (!settled)
        return waited >= fallback;
    // Answers true, false, true, true give streaks 1, 0, 1, 2, and the wait ends at the last.
    streak = settled() ? streak + 1 : 0;
    return streak >= 2 || waited >= kHungWait;
}

void VirtualTimeSeam::advance(std::chrono::milliseconds duration)
{
    std::lock_guard<std::mutex> lock(mutex_);
    offset_ += duration;
}

std::chrono::milliseconds VirtualTimeSeam::elapsed()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return offset_;
}

int VirtualTimeSeam::sleeps()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

void SeamEvent::Set()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        flag_ = true;
    }
    changed_.notify_all();
}

void SeamEvent::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    flag_ = false;
}

bool SeamEvent::WaitFor(int64_t milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return timeSeam().waitFor(changed_, lock, std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds),
                              [this] { return flag_; });
}

ScopedVirtualTime::ScopedVirtualTime(std::chrono::milliseconds realWait)
    : seam_(std::make_shared<VirtualTimeSeam>(realWait))
{
    setTimeSeamForTests(seam_);
}

ScopedVirtualTime::~ScopedVirtualTime() { setTimeSeamForTests(nullptr); }

} // namespace flashmanager::drivers
