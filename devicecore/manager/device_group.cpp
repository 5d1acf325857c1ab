/*
 * Walks a device list once, with next_ dividing the entries handed out from those the group still
 * owns.
 */
#include "devicecore/manager/device_group.h"

#include "krvdevicecore/idevice.h"

namespace KRVDeviceCore {

DeviceGroup::DeviceGroup(std::vector<IDevice*> devices) : devices_(std::move(devices)) {}

DeviceGroup::~DeviceGroup()
{
    // Starts at next_ because earlier references now belong to callers; null entries are skipped.
    for (size_t i = next_; i < devices_.size(); ++i) {
        if (devices_[i])
            devices_[i]->Release();
    }
}

void DeviceGroup::Release() noexcept { delete this; }

IDevice* DeviceGroup::next()
{
    if (next_ >= devices_.size())
        return nullptr;
    IDevice* device = devices_[next_];
    devices_[next_] = nullptr;
    ++next_;
    return device;
}

uint32_t DeviceGroup::count() { return static_cast<uint32_t>(devices_.size() - next_); }

} // namespace KRVDeviceCore
