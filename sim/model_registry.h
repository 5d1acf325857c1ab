#pragma once

// Device models by name, so that a scenario file can ask for a device that
// speaks a protocol ("model": "<name>"). A protocol's model registers its
// factory here; "generic" is the plain device without a responder.

#include "sim/device_model.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// Makes the responder of one device; `options` is the device's "modelOptions"
// object of the scenario (null when absent). Throws std::invalid_argument with
// the reason when the options are unusable.
using ResponderFactory = std::function<std::shared_ptr<Responder>(DeviceModel& device, const nlohmann::json& options)>;

// Registers (or replaces) a model.
void registerModel(const std::string& name, ResponderFactory factory);
bool hasModel(const std::string& name);
// Null for "generic"; throws std::invalid_argument for an unknown name.
std::shared_ptr<Responder> makeResponder(const std::string& name, DeviceModel& device, const nlohmann::json& options);

} // namespace sim
