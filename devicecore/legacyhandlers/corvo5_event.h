#pragma once

// The Corvo5 family's input-report decoder: the older decoder with its own
// report routing. The version report (input usage 0xE7) gives the command
// the product id and version, report 7 is the MOC report, and every other
// report goes to the vendor usages that came on or went off, each looked up
// in the pressed or the released table of corvo5_event.cpp. Events that need
// a command interface the device's command lacks are not fired.

#include "devicecore/events/base_device_events.h"

#include <cstdint>
#include <vector>

namespace KRVDeviceCore {

class Corvo5Event final : public BaseDeviceEvents {
public:
    explicit Corvo5Event(IDevice* device);

    // 0 after a version or MOC report, 1 after a usage report.
    DMResult setInputReport(const uint8_t* report, int32_t length) override;

private:
    enum class Walk { Next, Stop };

    void usageReport(const uint8_t* report, int32_t length);
    void decode(const std::vector<USAGE>& pressed, const std::vector<USAGE>& released);
    Walk pressed(uint16_t usage, IHostCommand* command);
    void released(uint16_t usage);
    Walk talk(IHostCommand* command);
    void mocReport(const uint8_t* report);
    void battery();
    void mocStates(void (IMOCEventsCallback::*operation)(const MOCEventArgs&));
    void link(bool up);
    void speaker();
    void sense(bool on, uint32_t mocBit, uint32_t kind);
    void conferenceChanged();
    void headsetState(uint32_t kind);
    void button(uint32_t buttonId, bool on = false);
    void mute(bool on);
};

} // namespace KRVDeviceCore
