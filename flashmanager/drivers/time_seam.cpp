#include "flashmanager/drivers/time_seam.h"

#include <thread>

namespace flashmanager::drivers {
namespace {

class RealTimeSeam final : public TimeSeam {
public:
    Clock::time_point now() override { return Clock::now(); }
    void sleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
    bool waitFor(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit,
                 const std::function<bool()>& done) override
    {
        return changed.wait_for(lock, limit < std::chrono::milliseconds(0) ? std::chrono::milliseconds(0) : limit,
                                done);
    }
};

std::mutex seamMutex;
std::shared_ptr<TimeSeam> current;

} // namespace

TimeSeam& timeSeam()
{
    static RealTimeSeam real;
    std::lock_guard<std::mutex> lock(seamMutex);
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

bool VirtualTimeSeam::waitFor(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                              std::chrono::milliseconds limit, const std::function<bool()>& done)
{
    const std::chrono::milliseconds real = limit < realWait_ ? limit : realWait_;
    if (changed.wait_for(lock, real < std::chrono::milliseconds(0) ? std::chrono::milliseconds(0) : real, done))
        return true;
    advance(limit);
    return done();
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
