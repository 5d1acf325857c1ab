#pragma once

// One update per device on the machine: the update lock of each device,
// which the HID layer keeps on the device itself (hid_backend.h,
// Backend::lockDevices), not in a folder of the caller's. Whatever the
// environment, user or program of two runs, the second is refused; no one
// who may not open a device can take or hold its lock. Held while the
// object lives, or by the update library once handed over and taken over;
// the locks go with the process however it ends.

#include "platform/hid/hid_backend.h"

#include <memory>
#include <string>
#include <vector>

namespace flashtool {

class DeviceUpdateLock {
public:
    enum class Result {
        Taken,      // every named device is ours until the object goes
        Busy,       // another process updates one of them (none is held)
        Unavailable // a device's lock could not be taken: nothing is held
    };

    DeviceUpdateLock() = default;
    DeviceUpdateLock(const DeviceUpdateLock&) = delete;
    DeviceUpdateLock& operator=(const DeviceUpdateLock&) = delete;

    // Takes the lock of the device of each interface path (several
    // interfaces of one device count once; empty paths are left out). `why`
    // says what failed.
    Result take(const std::vector<std::wstring>& devicePaths, std::string& why);
    // Hands the lock over to the update library of this process, which takes
    // it over as StartDFU begins (a lock still held here would refuse it).
    // What the library does not take over is taken back when this object goes.
    void handOver();
    ~DeviceUpdateLock();

private:
    std::unique_ptr<platform::hid::DeviceLock> held_;
    std::vector<std::wstring> paths_;
    bool handedOver_ = false;
};

} // namespace flashtool
