/*
 * Assignment and clearing both move the old references into a local first, so Release runs once
 * the member has its new state.
 */
#include "devicecore/manager/wp_devices_data.h"

#include "krvdevicecore/idevice.h"

namespace KRVDeviceCore {

DeviceReference& DeviceReference::operator=(DeviceReference&& other) noexcept
{
    if (this != &other) {
        // Its destructor releases the old device at the end of this block, after device_ is
        // replaced.
        DeviceReference old(std::move(*this));
        device_ = other.device_;
        other.device_ = nullptr;
    }
    return *this;
}

DeviceReference::~DeviceReference()
{
    if (device_)
        device_->Release();
}

void WPDevicesData::clearChildren()
{
    std::map<std::vector<uint8_t>, DeviceReference, RouteBytesLess> released;
    {
        std::lock_guard<std::mutex> lock(childrenLock);
        released.swap(children);
    }
}

} // namespace KRVDeviceCore
