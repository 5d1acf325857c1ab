#pragma once

// The udev and sysfs side of the hidraw backend: finding the hidraw nodes (or
// USB devices) of a class, what each node tells of its device, and the
// interface paths made from that. The device I/O lives in hidraw_backend.cpp.

#include "platform/hid/guid.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct udev_device;

namespace platform::hid::hidraw {

// Everything the backend needs to know of one hidraw node.
struct NodeInfo {
    std::string devnode;
    std::string syspath;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t version = 0;
    int interfaceNumber = -1;
    std::string physicalId;
    std::string usbDevicePath;  // sysfs folder with the USB strings; empty off USB
    std::string hidName;        // off USB: the product string
    std::string hidUniq;        // off USB: the serial number
    std::vector<uint8_t> descriptor;
    size_t collectionCount = 1;
};

// What udev and sysfs tell of one hidraw node; nothing when it is no HID device.
std::optional<NodeInfo> describeNode(udev_device* node);
// The interface paths of a node, one per top-level collection.
std::vector<std::wstring> nodePaths(const NodeInfo& info);
// The interface path of a USB device.
std::optional<std::wstring> usbPath(udev_device* device);
// Calls `visit` with every present device of the class.
void forEachDevice(const Guid& interfaceClass, const std::function<void(udev_device*)>& visit);

// A whole sysfs file; a sysfs text without its trailing newlines and NULs.
std::optional<std::vector<uint8_t>> readSysfsFile(const std::string& path);
std::optional<std::string> readSysfsText(const std::string& path);

} // namespace platform::hid::hidraw
