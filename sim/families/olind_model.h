#pragma once

// The simulated Olind display phone: the display phone of the HID pipe
// (sim/hidpipe/display_phone.h) with its display controls: output 0xA1
// audio link and 0x31 HID pipe mode, feature 0xC9 pipe acknowledgement and
// 0xCE display, beside the sign-on and version-request outputs.

#include "sim/hidpipe/display_phone.h"

#include <string>

namespace sim::families {

DeviceConfig olindConfig(std::string id, uint16_t productId = 0xAD81);

// Registers the scenario model "olind".
void registerOlindModel();

} // namespace sim::families
