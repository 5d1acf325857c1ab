#pragma once

// The simulated Vardel device, on the usage-table model: the Telephony
// ringer 0x000B/0x9E as an output button (report 2), the audio-enabled 0xA1
// and muted 0xB5 feature buttons (report 3), the firmware version bytes as a
// value array 0x09 of three bytes (feature report 4), and its input side:
// input report 5, byte 1 bits 0-7: the RF link 0xA1, 0xA5 (a key the host
// does not name), 0xB1 volume up, 0xB2 volume down, 0xB3 volume up held,
// 0xB4 volume down held, 0xB5 mute, 0xB6 mute held; byte 2 bit 0: 0xB7 talk.

#include "sim/headset/usage_table_headset.h"

#include <vector>

namespace sim::families {

std::vector<headset::UsageRow> vardelUsageRows();

class VardelModel : public headset::UsageTableHeadset {
public:
    explicit VardelModel(DeviceModel& owner);

    // Holds or lets go of a key (0xA1 is the link: held while it is up).
    void hold(uint16_t usage, bool down);
    // Sends input report 5 as it stands; cut to `length` bytes when not 0.
    void sendKeys(size_t length = 0);
    // The device's mute, as the host reads it (feature 0xB5).
    void setMuted(bool muted) { setFeature(0xB5, muted ? 1 : 0); }
};

// Registers the scenario model "vardel" (option "firmware": three bytes).
void registerVardelModel();

} // namespace sim::families
