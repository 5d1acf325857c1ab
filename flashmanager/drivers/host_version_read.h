#pragma once

// A driver's read of the version a device names, back from an update's
// restart: the one loop that waits for the device within the driver's wait
// and reads the object that is back, and the read through the host command,
// judged by the manager's own rules.

#include <chrono>
#include <functional>
#include <string>

#include "flashmanager/client/device.h"
#include "flashmanager/client/device_manager.h"
#include "flashmanager/client/host_command.h"
#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/time_seam.h"
#include "flashmanager/manager/flash_manager.h"

namespace flashmanager::drivers {

// The version of `kind` that `device` names through `command`, against the
// archive's `version`. A device that has left named nothing, whatever its
// object still holds from its arrival; one that gives no text yet names it
// later (its version report may still come). A Wirepath answer is awaited on
// the drivers' time seam.
VersionReadBack readHostVersion(DFUVersionType kind, HostCommand& command, DeviceManager& manager,
                                const Device& device, const std::string& version);

// Test hook: `hook` runs at the start of each readHostVersion (a device
// that leaves just before its version is read); null: none.
void setBeforeVersionReadForTests(std::function<void()> hook);

// Reads the device back from an update's restart within the driver's wait
// for it, which ends at `deadline` on the drivers' clock. `lookUp` hands out
// the device that is there now (empty: none), `read` asks it. A device not
// there, one that left before it answered, and one that names its version
// only later are looked up again every `pause` while the wait lasts (a
// device that leaves and comes back, or re-enumerates, is read as the object
// that is back); the first look is made whatever the time. What is left at
// the end: gone (departed), or named none (no longer pending). `pauseFor`,
// when given, takes the place of the sleep between two looks (a driver that
// is told of an arrival ends it early).
VersionReadBack readBackWithinWait(TimeSeam::Clock::time_point deadline, std::chrono::milliseconds pause,
                                   const std::function<Device()>& lookUp,
                                   const std::function<VersionReadBack(Device)>& read,
                                   const std::function<void(std::chrono::milliseconds)>& pauseFor = {});

// The same through the host command for `kind`, on the device with these ids
// that is back (never `sentAway`, the object that took the update).
VersionReadBack readHostVersionWithinWait(TimeSeam::Clock::time_point deadline, std::chrono::milliseconds pause,
                                          DeviceManager& manager, uint16_t vendorId, uint16_t productId,
                                          const Device& sentAway, DFUVersionType kind, const std::string& version);

} // namespace flashmanager::drivers
