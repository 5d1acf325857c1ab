#pragma once

// A list of devices handed to the host. Every device in it holds one
// reference; next() passes that reference on to the caller, and the group
// releases the ones nobody took.

#include "krvdevicecore/idevice_manager.h"

#include <cstddef>
#include <vector>

namespace KRVDeviceCore {

class DeviceGroup : public IDeviceGroup {
public:
    // Takes over one reference of every device.
    explicit DeviceGroup(std::vector<IDevice*> devices);
    DeviceGroup(const DeviceGroup&) = delete;
    DeviceGroup& operator=(const DeviceGroup&) = delete;
    ~DeviceGroup() override;

    void Release() noexcept override;
    // The next device with its reference, or null at the end.
    IDevice* next() override;
    // The devices not yet handed out.
    uint32_t count() override;

private:
    std::vector<IDevice*> devices_;
    std::size_t next_ = 0;
};

} // namespace KRVDeviceCore
