#pragma once

// The KA70 USB adapter's input-report decoder: the keys of button report 3
// (talk, RF link, volume up and down, mute) become events and steps of the
// adapter's audio endpoint, a held volume key repeats its step, and the
// adapter's version report and mute go to its KA70Command.
//
// Threads: reports arrive on the device's reader thread; the volume repeat
// ticks on a timer thread. Both take the decoder's lock, which covers the
// held key, the countdown and the lazily made mixer, so there is never more
// than one mixer. A timer is stopped (its thread joined) only after the lock
// has been let go, since its tick waits for that lock.

#include "devicecore/audiomixer/audio_mixer.h"
#include "devicecore/events/device_events_query.h"
#include "devicecore/events/observable_base.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_usage.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct IDeviceAttributes;
struct IHostCommand;

namespace KRVDeviceCore {

// A timer that calls its tick every period on a thread of its own until it
// is stopped; stop (and the destructor) wait for a tick under way.
class VolumeRepeatTimer {
public:
    virtual ~VolumeRepeatTimer() = default;
    virtual void start(std::function<void()> tick, std::chrono::milliseconds period) = 0;
    virtual void stop() = 0;
};

// Makes the decoder's volume timer (named "Timer_KA70Event_VolumeTimer");
// tests hand in timers that they tick themselves.
using VolumeRepeatTimers = std::function<std::unique_ptr<VolumeRepeatTimer>(const std::string& name)>;
VolumeRepeatTimers threadVolumeRepeatTimers();

namespace ka70_keys {
struct KeyRow;
}

class KA70Event final : public IDeviceEventsDisposable {
public:
    static constexpr int kRepeatDelayTicks = 10;
    static constexpr std::chrono::milliseconds kRepeatPeriod{30};

    explicit KA70Event(IDevice* device, VolumeRepeatTimers timers = threadVolumeRepeatTimers());
    ~KA70Event() override;
    KA70Event(const KA70Event&) = delete;
    KA70Event& operator=(const KA70Event&) = delete;

    void Release() override;
    IDeviceEventsQuery* getInterfaceQuery() override { return &query_; }
    DMResult regCbDeviceEvents(IDeviceEventsCallback* cb) override { return DMUtility::subscribe(callbacks_, cb); }
    DMResult unregCbDeviceEvents(IDeviceEventsCallback* cb) override
    {
        return DMUtility::unsubscribe(callbacks_, cb);
    }
    DMResult setInputReport(const uint8_t* report, int32_t length) override;

private:
    void versionReport(const uint8_t* report, int32_t length);
    DMResult buttonReport(const uint8_t* report, int32_t length, std::unique_ptr<VolumeRepeatTimer>& retired);
    void handle(const ka70_keys::KeyRow& row, std::unique_ptr<VolumeRepeatTimer>& retired);
    void startRepeat(USAGE key);
    void volumeTick(const VolumeRepeatTimer* timer);
    void stepVolume(USAGE key);
    void muteHandling(bool muted);
    void ensureMixer();

    IDevice* device_;
    IHostCommand* hostCommand_ = nullptr;
    IDeviceAttributes* attributes_ = nullptr;
    bool versionReportPresent_ = false;
    uint8_t versionReportId_ = 0;
    VolumeRepeatTimers timers_;

    std::mutex lock_; // the whole of setInputReport, and each tick
    std::vector<USAGE> previousUsages_;
    IAudioMixer* mixer_ = nullptr;
    USAGE volumeKey_ = 0;
    int repeatCountdown_ = 0;
    std::unique_ptr<VolumeRepeatTimer> volumeTimer_;

    DMUtility::detail::ObservableBase<IDeviceEventsCallback> callbacks_;
    DeviceEventsQuery query_;
};

} // namespace KRVDeviceCore
