#pragma once

// The simulated Brisk headset, on the usage-table model (page 0xFFA0):
//   feature 1: 0xAA protection settings (16 bits), 0xA5 audio link state (8),
//              0xC7 VOIP ring (8), with 0xC8 (8) when the device has the base
//              ring layout, and the Docksense button 0xA3 when it has that dock
//   output 2:  0xA1 audio enable, 0x8D sign-on, 0x8F exclusive sign-on,
//              0xF2 version request (buttons)
//   output 3:  the vendor command report, 0x30 as 15 bytes
//   input 4:   0x84, 0x85, 0x8D firmware versions and 0xAA (16 bits each):
//              the version report, with the headset id in 0xAA's low byte and
//              the feature mask in its high byte
//   input 5:   the device's answers, 0x30 as 17 bytes: [05][50 or 52][serial]
//   input 6:   the volume keys 0xB1 (up) and 0xB2 (down), buttons
// A version request makes the device send its version report. A vendor
// command [03][10][password][0...] is taken as the device password; [03][50]
// and [03][52] ask for the base's and the headset's 16-character serial.

#include "sim/headset/usage_table_headset.h"

#include <string>
#include <vector>

namespace sim::families {

struct BriskOptions {
    bool baseRingLayout = false; // usage 0xC8
    bool docksense = false;      // feature button 0xA3
};

std::vector<headset::UsageRow> briskUsageRows(const BriskOptions& options);

class BriskModel : public headset::UsageTableHeadset {
public:
    BriskModel(DeviceModel& owner, const BriskOptions& options);

    // The features the device reports (bit 0 anti-startle, 1 G616, 2 audio
    // limit, 3 TWA period) in its version report.
    void setFeatureMask(uint8_t mask);
    // Holds the volume key (0xB1 or 0xB2; 0 releases both) and sends the keys report.
    void holdVolumeKey(uint16_t usage);
    // The passwords the host sent, in order (the bytes up to the first zero).
    std::vector<std::string> passwords() const;

protected:
    void afterOutput(const std::vector<uint8_t>& report) override;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> passwords_;
};

// Registers the scenario model "brisk" (options "baseRingLayout",
// "docksense": booleans; "featureMask": a number).
void registerBriskModel();

} // namespace sim::families
