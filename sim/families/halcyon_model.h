#pragma once

// The simulated Halcyon mobile adapter, on the usage-table model (page 0xFFA0):
//   feature 1: 0xAA protection settings (16 bits), 0xA5 audio link state (8),
//              hold buttons 0x23 (PSTN), 0x22 (VOIP), 0x24 (mobile)
//   output 2:  link buttons 0xAC (PSTN), 0xA1 (VOIP, also audio), mute 0xB5,
//              sign-on 0x8D, 0x8F, version request 0xF2; mobile link 0xAD (8)
//   output 3:  the mobile-call command report, 0x30 as 17 bytes
//   input 3:   the device's answers, 0x30 as 17 bytes
//   input 4:   line buttons 0xD3, 0xD4, 0xD2, connected 0x34, audio location
//              0xC6, DECT mode 0xD6; firmware versions 0x84, 0x85, 0x8D, 0x86
//              (16 bits) and 0x91 (32 bits); 0xAA (16 bits)
//   input 5:   the volume keys 0xB1 (up) and 0xB2 (down), buttons
// The device records every command report [03][61][command][digits...] and
// status request [03][5F], and answers a status request with
// [03][5F][status] on input report 3; [03][50] and [03][52] ask for the
// base's and the headset's 16-character serial, answered as [03][50 or 52][serial].

#include "sim/headset/usage_table_headset.h"

#include <vector>

namespace sim::families {

std::vector<headset::UsageRow> halcyonUsageRows();

class HalcyonModel : public headset::UsageTableHeadset {
public:
    explicit HalcyonModel(DeviceModel& owner);

    // The mobile-call reports the host sent (0x61 and 0x5F), trailing zeros after the
    // command byte cut.
    std::vector<std::vector<uint8_t>> mobileCommands() const;
    void setCallStatus(uint8_t status);
    // Holds the volume key (0xB1 or 0xB2; 0 releases both) and sends the keys report.
    void holdVolumeKey(uint16_t usage);

protected:
    void afterOutput(const std::vector<uint8_t>& report) override;

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<uint8_t>> commands_;
    uint8_t status_ = 0;
};

// Registers the scenario model "halcyon".
void registerHalcyonModel();

} // namespace sim::families
