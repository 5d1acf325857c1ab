#pragma once

// The Halcyon family's input-report decoder: the older decoder whose volume
// keys leave the desktop's volume alone (their button events still fire);
// the two volume steps only trace.

#include "devicecore/events/base_device_events.h"

namespace KRVDeviceCore {

class HalcyonEvent final : public BaseDeviceEvents {
public:
    explicit HalcyonEvent(IDevice* device);
    ~HalcyonEvent() override;

    void AudioMixerIncreaseVolume() override;
    void AudioMixerDecreaseVolume() override;
};

} // namespace KRVDeviceCore
