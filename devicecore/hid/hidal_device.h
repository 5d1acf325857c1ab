#pragma once

// An open HID interface of the KRVHID layer: the synchronous handle through
// which every report write and read of one device goes.

#include "devicecore/hid/hidal_types.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::hid {
class Connection;
}

namespace KRVHID {

class HIDAL_Device {
public:
    // Opens the interface; `handle` stays null when that fails.
    explicit HIDAL_Device(const wchar_t* path);
    // Closes the handle and unlinks every parser made for the device.
    ~HIDAL_Device();
    HIDAL_Device(const HIDAL_Device&) = delete;
    HIDAL_Device& operator=(const HIDAL_Device&) = delete;

    std::unique_ptr<platform::hid::Connection> handle;
    std::wstring devicePath;
    HIDAL_DeviceCaps caps;
    std::vector<std::shared_ptr<HIDAL_Parser>> parsers;
};

} // namespace KRVHID
