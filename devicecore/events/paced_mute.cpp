/*
 * Paces mute changes with a clock and a one-shot timer, both reached through a MutePacingSeam. A
 * request reads the current mute, then sends at once or keeps its value in pending_ and arms the
 * timer, whose expiry sends it. Requests and expiry share the state under mutex_, so a timer whose
 * expiry may be running must be stopped without that lock.
 */
#include "devicecore/events/paced_mute.h"

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/timer.h"

namespace KRVDeviceCore {
namespace {

class TimerPacing final : public MutePacingSeam {
public:
    TimerPacing(const std::string& name, std::function<std::chrono::milliseconds()> clock)
        : timer_(name), clock_(std::move(clock))
    {
    }
    std::chrono::milliseconds now() override
    {
        if (clock_)
            return clock_();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
    void startOnce(std::function<void()> expiry, int64_t intervalMs) override
    {
        timer_.StartOnce(expiry, intervalMs);
    }
    void stop() override { timer_.Stop(); }
    bool isRunning() override { return timer_.IsRunning(); }

private:
    Korvane::Timer timer_;
    std::function<std::chrono::milliseconds()> clock_;
};

} // namespace

std::unique_ptr<MutePacingSeam> makeTimerPacing(const std::string& timerName,
                                                std::function<std::chrono::milliseconds()> clock)
{
    return std::make_unique<TimerPacing>(timerName, std::move(clock));
}

// The last change is set one interval back, so the first request finds the window over. The seam
// must be initialised before its clock is read here, which the order of the fields in the class
// ensures.
PacedMute::PacedMute(std::unique_ptr<MutePacingSeam> seam, PacedMuteRules rules, ReadMute read, SendMute send,
                     const char* expiryName)
    : seam_(std::move(seam)), rules_(rules), read_(std::move(read)), send_(std::move(send)),
      expiryName_(expiryName), lastChange_(seam_->now() - kInterval)
{
}

PacedMute::~PacedMute()
{
    // Not under mutex_: the expiry being waited for takes it.
    seam_->stop();
}

// Called with mutex_ held. Without stampOnlyOnSuccess, a failed send starts a new window too.
DMResult PacedMute::sendNow(bool muted)
{
    const DMResult sent = send_(muted);
    if (sent == DM_RESULT_SUCCESS || !rules_.stampOnlyOnSuccess)
        lastChange_ = seam_->now();
    return sent;
}

DMResult PacedMute::request(bool muted)
{
    std::unique_lock<std::mutex> lock(mutex_);
    bool current = false;
    const DMResult read = read_(&current);
    if (read != DM_RESULT_SUCCESS && rules_.failedReadIsResult)
        return read;
    const bool known = read == DM_RESULT_SUCCESS;
    const std::chrono::milliseconds elapsed = seam_->now() - lastChange_;
    const bool inWindow = elapsed < kInterval;

    if (state_ == 0) {
        if (known && current == muted)
            return DM_RESULT_SUCCESS;
        if (seam_->isRunning())
            return DM_RESULT_SUCCESS;
        if (!inWindow)
            return sendNow(muted);
        pending_ = muted;
        // The timer is idle here, so stopping it under the lock waits for nothing.
        seam_->stop();
        // Waits only for the rest of the window: 300 ms after the last change, the timer gets 1000
        // - 300 = 700 ms.
        seam_->startOnce([this] { expired(); }, (kInterval - elapsed).count());
        state_ = 1;
        return DM_RESULT_SUCCESS;
    }
    if (muted == pending_ || !seam_->isRunning())
        return DM_RESULT_SUCCESS;
    if (inWindow) {
        // The timer keeps running, so the newer value goes out when the first one would have.
        pending_ = muted;
        return DM_RESULT_SUCCESS;
    }
    // The window has passed but the expiry has not run yet: it would need the
    // lock, so the timer is stopped without it.
    lock.unlock();
    seam_->stop();
    lock.lock();
    state_ = 0;
    return sendNow(muted);
}

void PacedMute::expired()
{
    KRV_TRACE_SCOPE(expiryName_, kLoggerDeviceManager);
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == 1) {
        send_(pending_);
        // Stamped whatever the send returned; stampOnlyOnSuccess governs only changes sent at
        // once.
        lastChange_ = seam_->now();
    }
    state_ = 0;
}

} // namespace KRVDeviceCore
