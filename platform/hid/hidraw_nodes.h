#pragma once

// The hidraw nodes of the system as sysfs lists them, whether or not this user
// may open them: what a tool needs to tell a user why no device shows up.

#include <cstdint>
#include <string>
#include <vector>

namespace platform::hid {

struct HidrawNode {
    std::string devnode;   // /dev/hidrawN
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    bool openable = false; // this user may read and write it
};

// Every node under the class folder (sysfs' /sys/class/hidraw), its device
// node taken in `devFolder`. Nodes whose HID_ID cannot be read are left out.
std::vector<HidrawNode> listHidrawNodes(const std::string& classFolder = "/sys/class/hidraw",
                                        const std::string& devFolder = "/dev");

} // namespace platform::hid
