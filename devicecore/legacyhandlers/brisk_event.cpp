// The Brisk family's input-report decoder.

#include "devicecore/legacyhandlers/brisk_event.h"

#include <cassert>

namespace KRVDeviceCore {

BriskEvent::BriskEvent(IDevice* device) : BaseDeviceEvents(device)
{
    // The device must not be null; assert checks it only in debug builds, after the base
    // constructor received the pointer.
    assert(device != nullptr);
}

BriskEvent::~BriskEvent() = default;

void BriskEvent::AudioMixerIncreaseVolume() {}

void BriskEvent::AudioMixerDecreaseVolume() {}

} // namespace KRVDeviceCore
