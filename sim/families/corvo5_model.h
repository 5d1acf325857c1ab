#pragma once

// The simulated Corvo5 headset, on the usage-table model (page 0xFFA0):
//   feature 1: 0xA2 VOIP bandwidth (bit 1), 0xC8 VOIP ring (bits 2-3) and
//              mobile ring (bits 4-5), 0xC2 VOIP ring volume (bits 4-5),
//              mute tone volume (bits 6-7) and mobile ring volume (bits 8-9),
//              0x10 base version (16 bits each); buttons 0xF8 Windows
//              speaker and 0xD8 dial tone
//   output 2:  sign-on 0x8D, 0x8F, version request 0xF2, VOIP call 0xDC (buttons)
//   input 3:   buttons 0xA1 radio link, 0xB1, 0xB2 volume, 0xB5 mute, 0xB7
//              talk, 0xB9-0xBF media keys, 0xC0, 0xF8, 0xF9, 0x82 range
//   input 4:   the version report [04][E7][product id lo, hi][version lo, hi]
//   input 7:   the MOC report [07][state code][flag][0]
// A version request makes the device send its version report. The variant
// with short reports has 3-byte input reports: no version report, and the
// MOC report cut to [07][state code][flag].

#include "sim/headset/usage_table_headset.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace sim::families {

inline constexpr uint8_t kCorvo5Buttons = 3, kCorvo5Version = 4, kCorvo5MOC = 7;

std::vector<headset::UsageRow> corvo5UsageRows(bool shortReports = false);

class Corvo5Model : public headset::UsageTableHeadset {
public:
    explicit Corvo5Model(DeviceModel& owner, bool shortReports = false);

    // The buttons that are down from now on (all others up), sent at once.
    void hold(std::initializer_list<uint16_t> usages);
    void setVersion(uint16_t productId, uint16_t version);
    void sendVersionReport();
    // As long as the device's input reports (4 bytes, or 3 when short).
    void sendMOC(uint8_t stateCode, uint8_t flag);

protected:
    void afterOutput(const std::vector<uint8_t>& report) override;

private:
    const bool shortReports_;
    std::mutex mutex_;
    uint16_t productId_ = 0;
    uint16_t version_ = 0;
};

// Registers the scenario model "corvo5" (option "shortReports": bool;
// "productId", "version": the numbers of its version report).
void registerCorvo5Model();

} // namespace sim::families
