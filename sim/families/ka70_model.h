#pragma once

// The simulated KA70 USB adapter on the usage-table model (page 0xFFA0):
//   feature report 3, byte 1: bit 0 registered 0x01, bit 1 ring, bit 2
//     extended 0x8F, bit 3 audio on 0xA1, bit 4 peripheral present 0x13
//   output report 4: the host command value 0xE7 (two bytes), when present
//   input report 5: the version report, product id and version number
//     (16 bits each)
// The ring bit has no usage of its own the host names; the adapter reads it
// as bit 1 of the state report. The host's state and registration reports
// are the set-features the model records.

#include "sim/headset/usage_table_headset.h"

#include <vector>

namespace sim::families {

// Without the host command usage 0xE7 when `hostCommand` is false.
std::vector<headset::UsageRow> ka70UsageRows(bool hostCommand = true);
DeviceConfig ka70Config(std::string id, uint16_t productId = 0xAB70, bool hostCommand = true);

class Ka70Model : public headset::UsageTableHeadset {
public:
    explicit Ka70Model(DeviceModel& owner, bool hostCommand = true);
    // The adapter's version report (input report 5).
    void sendVersionReport(uint16_t productId, uint16_t versionNumber);
};

// Registers the scenario model "ka70" (options "hostCommand", "peripheral").
void registerKa70Model();

} // namespace sim::families
