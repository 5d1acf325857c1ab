// The Halcyon family's input-report decoder.

#include "devicecore/legacyhandlers/halcyon_event.h"

#include "devicecore/logwriter/log_writer.h"

// Relies on the joining of adjacent string literals, so op must be a literal.
#define HALCYON_EVENT_NAME(op) "KRVDeviceCore::HalcyonEvent::" op

namespace KRVDeviceCore {

HalcyonEvent::HalcyonEvent(IDevice* device) : BaseDeviceEvents(device)
{
    KRV_TRACE_SCOPE(HALCYON_EVENT_NAME("HalcyonEvent"), kLoggerPlain);
}

HalcyonEvent::~HalcyonEvent()
{
    KRV_TRACE_SCOPE(HALCYON_EVENT_NAME("~HalcyonEvent"), kLoggerPlain);
}

// Does not call the base version; adding that call would bring the base class's volume handling
// back for this family. The same holds for the decrease below.
void HalcyonEvent::AudioMixerIncreaseVolume()
{
    KRV_TRACE_SCOPE(HALCYON_EVENT_NAME("AudioMixerIncreaseVolume"), kLoggerPlain);
}

void HalcyonEvent::AudioMixerDecreaseVolume()
{
    KRV_TRACE_SCOPE(HALCYON_EVENT_NAME("AudioMixerDecreaseVolume"), kLoggerPlain);
}

} // namespace KRVDeviceCore
