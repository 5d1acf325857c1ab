#pragma once

// The simulated Ferrow headset: the Ravik headset (ravik_model.h) with the
// release number the test or scenario chooses, and the hearing-protection
// settings in feature report 0x23 (3 bytes): value 0xAA (16 bits, little-
// endian). It also answers the serial requests [05][50] (base) and [05][52]
// (headset) on its pipe input report: [10][50 or 52][16 characters].

#include "sim/families/ravik_model.h"

namespace sim::families {

DeviceConfig ferrowConfig(std::string id, uint16_t productId, uint16_t release);

std::vector<headset::UsageRow> ferrowUsageRows();

class FerrowModel : public RavikModel {
public:
    explicit FerrowModel(DeviceModel& owner);
    void onReport(DeviceModel& model, const WriteRecord& report) override;
};

// Registers the scenario model "ferrow".
void registerFerrowModel();

} // namespace sim::families
