#pragma once

// The device table read from Devices.config: per product id, the handler
// classes to build, the usage page the device must report and a host-command
// delay. The file is read anew at every lookup.

#include "krvdevicecore/dm_result.h"

#include <memory>
#include <string>
#include <vector>

namespace KRVDeviceCore {

// One entry as the file holds it (texts unparsed; a missing or non-string
// member reads as empty).
struct DeviceConfig {
    std::wstring Name;
    std::wstring ProductID;             // hexadecimal, with or without "0x"
    std::wstring usagePage;             // hexadecimal
    std::wstring DeviceEventHandler;
    std::wstring HostCommandHandler;
    std::wstring DeviceListenerHandler;
    std::wstring HostCommandDelay;      // decimal milliseconds
};

// Appends every entry of the installed Devices.config in file order: 0 read,
// 1 failed (entries read before the failure stay).
int GetInstalledDevices(std::vector<std::shared_ptr<DeviceConfig>>& devices);

// The first entry whose ProductID equals productId: 0 found (config set),
// 4 not found or the table could not be read (config unchanged).
DMResult findDeviceConfig(int productId, std::shared_ptr<DeviceConfig>& config);

} // namespace KRVDeviceCore
