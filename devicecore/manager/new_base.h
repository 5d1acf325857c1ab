#pragma once

// One behaviour object for a device, from a handler name of the device table:
// the creator registered under the name when it builds something, else the
// generic class of the device's generation (the newer one when the device's
// attributes pass the vendor page 0xFFA2 test). Never null; an exception from
// a creator or a constructor goes to the caller.

#include "devicecore/manager/handler_creators.h"

#include <string>

namespace KRVDeviceCore {

IHostCommandDisposable* newBase(const HostCommandCreators& creators, const std::wstring& name, IDevice* device);
IDeviceEventsDisposable* newBase(const DeviceEventsCreators& creators, const std::wstring& name, IDevice* device);
IDeviceListenerDisposable* newBase(const DeviceListenerCreators& creators, const std::wstring& name, IDevice* device);

} // namespace KRVDeviceCore
