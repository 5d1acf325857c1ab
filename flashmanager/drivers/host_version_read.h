#pragma once

// A driver's read of the version a device names through its host command,
// back from an update's restart, judged by the manager's own rules.

#include <string>

#include "flashmanager/client/device.h"
#include "flashmanager/client/device_manager.h"
#include "flashmanager/client/host_command.h"
#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/manager/flash_manager.h"

namespace flashmanager::drivers {

// The version of `kind` that `device` names through `command`, against the
// archive's `version`. A device that has left named nothing, whatever its
// object still holds from its arrival. A Wirepath answer is awaited on the
// drivers' time seam.
VersionReadBack readHostVersion(DFUVersionType kind, HostCommand& command, DeviceManager& manager,
                                const Device& device, const std::string& version);

} // namespace flashmanager::drivers
