#pragma once

// The listeners' microphone-mute pacing: at most one change reaches the device
// per 1000 ms; a request inside that window is held on a timer and applied
// when the window ends, the latest request winning.

#include "krvdevicecore/dm_result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace KRVDeviceCore {

// The time seam of the pacing: its clock and its one-shot timer. The product
// uses a steady clock and a named Korvane::Timer; tests put their own in.
class MutePacingSeam {
public:
    virtual ~MutePacingSeam() = default;
    virtual std::chrono::milliseconds now() = 0;
    virtual void startOnce(std::function<void()> expiry, int64_t intervalMs) = 0;
    // Cancels a pending expiry and waits for one that is running.
    virtual void stop() = 0;
    // True from arming until the expiry has returned or the timer was stopped.
    virtual bool isRunning() = 0;
};

// A named Korvane::Timer over the steady clock, or over `clock` when given.
std::unique_ptr<MutePacingSeam> makeTimerPacing(const std::string& timerName,
                                                std::function<std::chrono::milliseconds()> clock = {});

struct PacedMuteRules {
    // A failing read of the current mute ends the request with its code;
    // otherwise the current mute is taken as unknown and the request goes on.
    bool failedReadIsResult = true;
    // The last change time moves only when the device took a change sent at once.
    bool stampOnlyOnSuccess = true;
};

class PacedMute {
public:
    using ReadMute = std::function<DMResult(bool*)>;
    using SendMute = std::function<DMResult(bool)>;

    PacedMute(std::unique_ptr<MutePacingSeam> seam, PacedMuteRules rules, ReadMute read, SendMute send,
              const char* expiryName = "KRVDeviceCore::PacedMute::expired");
    // Stops the timer; an expiry in progress finishes first.
    ~PacedMute();
    PacedMute(const PacedMute&) = delete;
    PacedMute& operator=(const PacedMute&) = delete;

    // The result of a change sent at once, the read's code when it fails under
    // failedReadIsResult, else 0.
    DMResult request(bool muted);

    static constexpr std::chrono::milliseconds kInterval{1000};

private:
    DMResult sendNow(bool muted);
    void expired();

    std::unique_ptr<MutePacingSeam> seam_;
    PacedMuteRules rules_;
    ReadMute read_;
    SendMute send_;
    const char* expiryName_;
    std::mutex mutex_; // guards the three fields below and each pacing decision
    std::chrono::milliseconds lastChange_;
    bool pending_ = false;
    int32_t state_ = 0; // 0 nothing held, 1 a request is held and the timer armed
};

} // namespace KRVDeviceCore
