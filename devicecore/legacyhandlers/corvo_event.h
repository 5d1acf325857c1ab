#pragma once

// The Corvo family's input-report decoder. Each report is read as the list of
// vendor usages (page 0xFFA0) that are on; usages that appeared since the
// previous report are presses and become events, and of those that went away
// only the radio link 0xA1 counts. The volume keys step the desktop volume of
// the device's audio endpoint, the mute key asks the host command for the
// mute state, and the radio link going up or down is told to the Corvo
// command.

#include "devicecore/events/device_events_query.h"
#include "devicecore/events/observable_base.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_usage.h"

#include <cstdint>
#include <vector>

struct IAudioMixer;
struct IDevice;
struct IDeviceAttributes;

namespace KRVDeviceCore {

class CorvoEvent final : public IDeviceEventsDisposable {
public:
    explicit CorvoEvent(IDevice* device);
    ~CorvoEvent() override;

    void Release() override;
    IDeviceEventsQuery* getInterfaceQuery() override { return &query_; }
    DMResult regCbDeviceEvents(IDeviceEventsCallback* cb) override { return DMUtility::subscribe(callbacks_, cb); }
    DMResult unregCbDeviceEvents(IDeviceEventsCallback* cb) override
    {
        return DMUtility::unsubscribe(callbacks_, cb);
    }
    // 0 once the report was decoded (or ignored), 1 when an exception ended it.
    DMResult setInputReport(const uint8_t* report, int32_t length) override;

    // What a usage does when it appears or goes away.
    enum class Act : uint8_t { Nothing, Button, RFLinkUp, RFLinkDown, VolumeUp, VolumeDown, Mute, Talk };
    struct UsageRule {
        uint16_t usage;
        Act act;
        uint32_t button;
    };

private:
    DMResult decode(const uint8_t* report, int32_t length);
    void apply(const UsageRule* rules, size_t count, const UsageRule& otherwise, uint16_t usage);
    void fireButton(uint32_t button, bool onOff = false);
    void volume(bool up);
    void muteChanged();
    void RFLinkChanged(bool up);
    void Init();

    IDevice* device_;
    IDeviceAttributes* attributes_ = nullptr;
    IAudioMixer* audioMixer_ = nullptr;
    DMUtility::detail::ObservableBase<IDeviceEventsCallback> callbacks_;
    std::vector<USAGE> previousUsages_;
    DeviceEventsQuery query_;
};

} // namespace KRVDeviceCore
