#pragma once

// A device of the manager's kind over a model plugged into the simulated bus,
// for rigs that build a device by hand instead of through the device manager.

#include "devicecore/hid/hidal_access.h"
#include "devicecore/manager/device.h"
#include "sim/device_model.h"

#include <cstdint>
#include <vector>

namespace krvtest {

struct SimDevice {
    KRVDeviceCore::Device* device = nullptr; // owned by the caller (Release)
    KRVHID::HIDAL_Device* hid = nullptr;     // owned by the device
};

// Opens the model's first HID interface and wraps it in a device with no
// attributes, command or events yet: the rig adds what it tests.
SimDevice openSimDevice(const sim::DeviceModel& model);

// The output and feature reports the model received since the last call, in
// order, once it has handled all that were sent; the model's record is cleared.
std::vector<std::vector<uint8_t>> takeWrites(sim::DeviceModel& model);

} // namespace krvtest
