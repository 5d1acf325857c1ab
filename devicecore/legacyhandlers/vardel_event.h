#pragma once

// The Vardel family's input-report decoder: every report is read as the list
// of vendor-page usages that are on; usages that appear are key presses
// (events, volume steps, mute), the link usage 0xA1 appearing or vanishing is
// the radio link going up or down, recorded in the VardelCommand.
// Reports arrive on the device's reader thread, one at a time; the decoder
// keeps no lock of its own (the callback list has its own).

#include "devicecore/audiomixer/audio_mixer.h"
#include "devicecore/events/device_events_query.h"
#include "devicecore/events/observable_base.h"
#include "devicecore/legacyhandlers/usage_list.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_events.h"

#include <cstdint>

namespace KRVDeviceCore {

namespace vardel_keys {
struct KeyRow;
}

class VardelEvent final : public IDeviceEventsDisposable {
public:
    explicit VardelEvent(IDevice* device);
    ~VardelEvent() override;
    VardelEvent(const VardelEvent&) = delete;
    VardelEvent& operator=(const VardelEvent&) = delete;

    void Release() override;
    IDeviceEventsQuery* getInterfaceQuery() override { return &query_; }
    DMResult regCbDeviceEvents(IDeviceEventsCallback* cb) override { return DMUtility::subscribe(callbacks_, cb); }
    DMResult unregCbDeviceEvents(IDeviceEventsCallback* cb) override
    {
        return DMUtility::unsubscribe(callbacks_, cb);
    }
    DMResult setInputReport(const uint8_t* report, int32_t length) override;

private:
    void handle(const vardel_keys::KeyRow& row);
    IHostCommand* hostCommand();
    void linkChanged(bool up);
    void muteKey();
    void obtainMixer();

    IDevice* device_;
    UsageList previousUsages_;
    NullAudioMixer nullMixer_;
    IAudioMixer* mixer_ = &nullMixer_; // never null
    DMUtility::detail::ObservableBase<IDeviceEventsCallback> callbacks_;
    DeviceEventsQuery query_;
};

} // namespace KRVDeviceCore
