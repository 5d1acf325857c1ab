#pragma once

// The Linux HID backend: hidraw nodes found through udev. One interface per
// top-level collection of a node's report descriptor; the hardware key comes
// from the USB device (or, off USB, the HID device's parent), so all
// interfaces of one physical device share it.

#include "platform/hid/hid_backend.h"

#include <functional>
#include <string>
#include <vector>

struct udev_device;

namespace platform::hid {

class HidrawBackend : public Backend {
public:
    std::vector<InterfaceInfo> enumerate(const Guid& interfaceClass) override;
    std::unique_ptr<Connection> open(const std::wstring& path, uint32_t& error) override;
    std::unique_ptr<notify::DeviceMonitor> openMonitor(const Guid& interfaceClass, uint32_t& error) override;
    // A flock on every hidraw node of each physical device (hidraw_lock.h).
    DeviceLockResult lockDevices(const std::vector<std::wstring>& paths) override;

    // A present device of a class (a hidraw node, or a USB device) with its
    // interface paths.
    struct PresentDevice {
        std::string syspath;
        std::vector<std::wstring> paths;
    };
    static std::vector<PresentDevice> presentDevices(const Guid& interfaceClass);
    // The interface paths of a present device (from a udev event).
    static std::vector<std::wstring> interfacePaths(udev_device* device, const Guid& interfaceClass);
    // The paths a device had, worked out from its sysfs path alone, for a
    // removal whose device can no longer be asked. `usbProduct` is the
    // PRODUCT property of a USB device's event ("47f/c056/100"), or null.
    static std::vector<std::wstring> pathsFromSyspath(const std::string& syspath, const char* usbProduct,
                                                      const Guid& interfaceClass);
};

namespace hidraw::testhooks {
// `hook` runs before each wait of a reader for input, given the error 0; an
// error it leaves there fails that wait as poll(2) would with it. Empty: none.
void setBeforeWait(std::function<void(int& error)> hook);
} // namespace hidraw::testhooks

} // namespace platform::hid
