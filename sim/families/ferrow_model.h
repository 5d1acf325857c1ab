#pragma once

// The simulated Ferrow headset: the Ravik headset (ravik_model.h) with the
// release number the test or scenario chooses.

#include "sim/families/ravik_model.h"

namespace sim::families {

DeviceConfig ferrowConfig(std::string id, uint16_t productId, uint16_t release);

// Registers the scenario model "ferrow": the Ravik headset's responder.
void registerFerrowModel();

} // namespace sim::families
