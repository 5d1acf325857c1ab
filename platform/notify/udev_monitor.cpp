/*
 * Delivers udev's device events through a poll loop on two descriptors: the monitor's socket and
 * an eventfd that close() makes readable. receive() turns one udev event into zero or more entries
 * of pending_, which next() hands out one at a time, while known_ remembers paths for later
 * removals. Neither container has a lock, so subscribe() must finish before the reader enters
 * next(); close() touches only the eventfd and may come from another thread.
 */
#include "platform/notify/udev_monitor.h"

#include "platform/hid/hid_backend.h"
#include "platform/hid/hidraw_backend.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::notify {

std::unique_ptr<UdevMonitor> UdevMonitor::create(const hid::Guid& interfaceClass, uint32_t& error)
{
    const bool hid = interfaceClass == hid::kHidInterfaceClass;
    udev* context = udev_new();
    if (!context) {
        error = hid::winErrorFromErrno(errno);
        return nullptr;
    }
    // "udev" selects events sent after the udev daemon has handled a device, not the kernel's raw
    // ones.
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    const int closeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The HID class listens to hidraw nodes of any type; otherwise only whole USB devices match,
    // without their separate interfaces.
    if (!monitor || closeFd < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor, hid ? "hidraw" : "usb", hid ? nullptr : "usb_device") < 0) {
        // errno may be 0 here; EIO then keeps the failure from being reported as success.
        error = hid::winErrorFromErrno(errno ? errno : EIO);
        if (closeFd >= 0)
            ::close(closeFd);
        if (monitor)
            udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    error = hid::WinError::kSuccess;
    return std::unique_ptr<UdevMonitor>(new UdevMonitor(interfaceClass, context, monitor, closeFd));
}

UdevMonitor::UdevMonitor(const hid::Guid& interfaceClass, udev* context, udev_monitor* monitor, int closeFd)
    : interfaceClass_(interfaceClass), context_(context), monitor_(monitor), closeFd_(closeFd)
{
}

UdevMonitor::~UdevMonitor()
{
    ::close(closeFd_);
    udev_monitor_unref(monitor_);
    udev_unref(context_);
}

uint32_t UdevMonitor::subscribe()
{
    // Receiving starts before the devices are listed, so one plugged in between is not lost. Those
    // already present go into known_ without an Arrival.
    if (udev_monitor_enable_receiving(monitor_) < 0)
        return hid::winErrorFromErrno(errno ? errno : EIO);
    for (auto& device : hid::HidrawBackend::presentDevices(interfaceClass_))
        known_[device.syspath] = device.paths;
    return hid::WinError::kSuccess;
}

bool UdevMonitor::next(DeviceEvent& event)
{
    for (;;) {
        // The close event is never read, so that it stays in force.
        pollfd fds[2] = {{closeFd_, POLLIN, 0}, {udev_monitor_get_fd(monitor_), POLLIN, 0}};
        const bool waiting = pending_.empty();
        // With events pending, only the close descriptor is polled, without waiting, so close()
        // takes effect even before queued events are handed out.
        if (::poll(fds, waiting ? 2 : 1, waiting ? -1 : 0) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (fds[0].revents & POLLIN)
            return false;
        if (!pending_.empty()) {
            event = std::move(pending_.front());
            pending_.pop_front();
            return true;
        }
        // receive() may queue nothing, for example for an added device without a matching path;
        // the loop then waits again.
        if (fds[1].revents & POLLIN)
            receive();
    }
}

void UdevMonitor::close()
{
    // An eventfd takes an 8-byte number and adds it to its counter, so closing twice does no harm.
    const uint64_t one = 1;
    (void)!::write(closeFd_, &one, sizeof one);
}

void UdevMonitor::receive()
{
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (!device)
        return;
    const char* action = udev_device_get_action(device);
    const std::string syspath = udev_device_get_syspath(device);
    if (action && std::strcmp(action, "add") == 0) {
        auto paths = hid::HidrawBackend::interfacePaths(device, interfaceClass_);
        for (auto& path : paths)
            pending_.push_back({DeviceEvent::Kind::Arrival, path, 0});
        // Moved only after the loop above has copied each path into its event.
        known_[syspath] = std::move(paths);
    } else if (action && std::strcmp(action, "remove") == 0) {
        std::vector<std::wstring> paths;
        // A removed device can no longer be examined, so the paths noted at its arrival or at
        // subscription are used; failing that, they are rebuilt from the event's own data.
        if (auto it = known_.find(syspath); it != known_.end()) {
            paths = std::move(it->second);
            known_.erase(it);
        } else {
            paths = hid::HidrawBackend::pathsFromSyspath(syspath, udev_device_get_property_value(device, "PRODUCT"),
                                                         interfaceClass_);
        }
        for (auto& path : paths)
            pending_.push_back({DeviceEvent::Kind::Removal, path, 0});
    } else {
        // Any other action, or none, is reported without a path.
        pending_.push_back({DeviceEvent::Kind::Changed, {}, kDevNodesChanged});
    }
    udev_device_unref(device);
}

} // namespace platform::notify
