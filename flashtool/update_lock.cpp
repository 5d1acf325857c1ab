/*
 * Takes the device locks through the active HID backend as one object, then either keeps it until
 * destruction or passes it to the HID layer, from which the destructor takes it back.
 */
#include "flashtool/update_lock.h"

namespace flashtool {

DeviceUpdateLock::~DeviceUpdateLock()
{
    if (handedOver_)
        platform::hid::takeBackDeviceLock();
}

void DeviceUpdateLock::handOver()
{
    if (!held_)
        return;
    platform::hid::handOverDeviceLock(std::move(held_), paths_);
    handedOver_ = true;
}

DeviceUpdateLock::Result DeviceUpdateLock::take(const std::vector<std::wstring>& devicePaths, std::string& why)
{
    // An earlier lock goes first, so whatever this call returns, nothing from before is still
    // held.
    held_.reset();
    std::vector<std::wstring> paths;
    for (const std::wstring& path : devicePaths)
        if (!path.empty())
            paths.push_back(path);
    // Taken with held_ empty: a later handOver() then does nothing.
    if (paths.empty())
        return Result::Taken;
    platform::hid::DeviceLockResult result = platform::hid::activeBackend()->lockDevices(paths);
    why = result.why;
    switch (result.status) {
    case platform::hid::DeviceLockResult::Status::Taken:
        held_ = std::move(result.lock);
        paths_ = std::move(paths);
        return Result::Taken;
    case platform::hid::DeviceLockResult::Status::Busy:
        return Result::Busy;
    case platform::hid::DeviceLockResult::Status::Failed:
        break;
    }
    return Result::Unavailable;
}

} // namespace flashtool
