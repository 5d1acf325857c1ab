#pragma once

// Arrival and removal of hidraw nodes (the HID class) or USB devices (the USB
// device class), from a udev monitor.

#include "platform/hid/guid.h"
#include "platform/notify/device_monitor.h"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct udev;
struct udev_monitor;

namespace platform::notify {

class UdevMonitor : public DeviceMonitor {
public:
    // Null, with a Windows error number, when udev cannot be reached.
    static std::unique_ptr<UdevMonitor> create(const hid::Guid& interfaceClass, uint32_t& error);
    ~UdevMonitor() override;

    uint32_t subscribe() override;
    bool next(DeviceEvent& event) override;
    void close() override;
    const void* handle() const override { return monitor_; }

private:
    UdevMonitor(const hid::Guid& interfaceClass, udev* context, udev_monitor* monitor, int closeFd);
    void receive();

    const hid::Guid interfaceClass_;
    udev* context_;
    udev_monitor* monitor_;
    const int closeFd_;
    std::deque<DeviceEvent> pending_;
    // The paths each present device showed, so that its removal names them.
    std::map<std::string, std::vector<std::wstring>> known_;
};

} // namespace platform::notify
