#pragma once

// Device lists with the device filter given by the request. The filter of
// IDeviceManager (setDeviceFilterEnabled) is the host's setting, shared by
// everyone in the process: a library that wants a list under the other
// filter asks here, and never flips the host's setting for the length of
// its call. The device manager of this library implements it beside
// IDeviceManager; a caller reaches it by a run-time cast from the
// IDeviceManager it holds, so the slots of IDeviceManager stay as they are.

#include "krvdevicecore/dm_result.h"
#include "krvdevicecore/export.h"

struct IDeviceGroup;

namespace KRVDeviceCore {

struct KRV_API IFilteredDeviceLists {
    // IDeviceManager::getDevices(devices), the support rules applied when
    // `filter` is true, whatever the manager's own setting.
    virtual DMResult getDevicesFiltered(bool filter, IDeviceGroup** devices) = 0;
    // IDeviceManager::getDevices(vendorId, productId, devices), likewise.
    virtual DMResult getDevicesFiltered(unsigned int vendorId, unsigned int productId, bool filter,
                                        IDeviceGroup** devices) = 0;

protected:
    virtual ~IFilteredDeviceLists() = default;
};

} // namespace KRVDeviceCore
