#pragma once

// The Brisk family's input-report decoder: the older decoder whose volume
// keys leave the desktop's volume alone (their button events still fire).

#include "devicecore/audiomixer/audio_mixer.h"
#include "devicecore/events/base_device_events.h"

namespace KRVDeviceCore {

class BriskEvent final : public BaseDeviceEvents {
public:
    explicit BriskEvent(IDevice* device);
    ~BriskEvent() override;

    void AudioMixerIncreaseVolume() override;
    void AudioMixerDecreaseVolume() override;

private:
    // Kept with the object; nothing uses it.
    NullAudioMixer nullMixer_;
};

} // namespace KRVDeviceCore
