#pragma once

// The release number a device names once it is back from an update, judged
// as the update manager judges a component of type "usb" before it: the text
// of the host command's version of kind 1 and the archive's version agree
// when each is an unsigned decimal number of at most 18 digits and their low
// 16 bits are equal. A driver whose device names its version no other way
// reads it so, on the device object the device manager hands out after the
// return.

#include <string>

#include "flashmanager/client/device_manager.h"
#include "flashmanager/drivers/driver_log.h"

namespace flashmanager::drivers {

// `device` empty: the device manager handed out none (nothing named).
VersionReadBack readReleaseNumber(Device device, DeviceManager& manager, const std::string& archive);

} // namespace flashmanager::drivers
