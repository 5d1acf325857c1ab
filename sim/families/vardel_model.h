#pragma once

// The simulated Vardel device, on the usage-table model: the Telephony
// ringer 0x000B/0x9E as an output button (report 2), the audio-enabled 0xA1
// and muted 0xB5 feature buttons (report 3), the firmware version bytes as a
// value array 0x09 of three bytes (feature report 4).

#include "sim/headset/usage_table_headset.h"

#include <vector>

namespace sim::families {

std::vector<headset::UsageRow> vardelUsageRows();

// Registers the scenario model "vardel" (option "firmware": three bytes).
void registerVardelModel();

} // namespace sim::families
