#pragma once

// Identity texts of one device as wide strings: its path, its id, and the
// serial number its host command reports. Takes no reference on the device.

#include <chrono>
#include <functional>
#include <string>

struct IDevice;

namespace KRVDeviceCore {

class DeviceDecorator {
public:
    explicit DeviceDecorator(IDevice* device) : device_(device) {}
    virtual ~DeviceDecorator() = default;

    // Empty when the device's getter fails.
    std::wstring getDevicePath();
    std::wstring getDeviceID();
    // The 16-byte serial number of the device's host command in lower-case hex
    // (asked again every 10 ms, up to 30 times, while the answer is pending);
    // empty when the command has no serial number face, gives none, or gives
    // one starting with 0xFF. Throws DevMgrExc (1, "Failed to get Host
    // Command") when the device has no host command.
    std::wstring getHostCommandSerial();

private:
    IDevice* device_;
};

namespace decorator_testing {
// Replaces the 10 ms pause between serial number polls; an empty function
// restores the real sleep.
void setPollSleep(std::function<void(std::chrono::milliseconds)> sleep);
} // namespace decorator_testing

} // namespace KRVDeviceCore
