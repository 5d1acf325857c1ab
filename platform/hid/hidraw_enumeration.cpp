// Enumeration of the hidraw backend through udev and sysfs.

#include "platform/hid/hidraw_enumeration.h"

#include "platform/hid/hid_parser.h"
#include "platform/hid/hidraw_backend.h"
#include "platform/hid/interface_path.h"

#include <libudev.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform::hid {
namespace hidraw {
namespace {

struct UdevContext {
    udev* context = udev_new();
    ~UdevContext()
    {
        if (context)
            udev_unref(context);
    }
};

struct UdevDevice {
    udev_device* device;
    ~UdevDevice()
    {
        if (device)
            udev_device_unref(device);
    }
};

std::optional<long> hexAttribute(udev_device* device, const char* name)
{
    const char* value = device ? udev_device_get_sysattr_value(device, name) : nullptr;
    if (!value || !*value)
        return std::nullopt;
    char* end = nullptr;
    const long n = std::strtol(value, &end, 16);
    if (end == value)
        return std::nullopt;
    return n;
}

HidPathParts partsOf(const NodeInfo& info, size_t collection)
{
    HidPathParts parts;
    parts.vendorId = info.vendorId;
    parts.productId = info.productId;
    parts.interfaceNumber = info.interfaceNumber;
    parts.collection = static_cast<int>(collection);
    parts.collectionCount = static_cast<int>(info.collectionCount);
    parts.physicalId = info.physicalId;
    return parts;
}

} // namespace

std::optional<std::vector<uint8_t>> readSysfsFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            if (n < 0)
                return std::nullopt;
            return bytes;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

std::optional<std::string> readSysfsText(const std::string& path)
{
    auto bytes = readSysfsFile(path);
    if (!bytes)
        return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    return text;
}

std::optional<NodeInfo> describeNode(udev_device* node)
{
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(node, "hid", nullptr);
    const char* devnode = udev_device_get_devnode(node);
    if (!hid || !devnode)
        return std::nullopt;
    NodeInfo info;
    info.devnode = devnode;
    info.syspath = udev_device_get_syspath(node);
    unsigned bus = 0, vendor = 0, product = 0;
    const char* hidId = udev_device_get_property_value(hid, "HID_ID");
    if (!hidId || std::sscanf(hidId, "%x:%x:%x", &bus, &vendor, &product) != 3)
        return std::nullopt;
    info.vendorId = static_cast<uint16_t>(vendor);
    info.productId = static_cast<uint16_t>(product);
    if (const char* name = udev_device_get_property_value(hid, "HID_NAME"))
        info.hidName = name;
    if (const char* uniq = udev_device_get_property_value(hid, "HID_UNIQ"))
        info.hidUniq = uniq;
    info.descriptor = readSysfsFile(std::string(udev_device_get_syspath(hid)) + "/report_descriptor")
                          .value_or(std::vector<uint8_t>{});

    udev_device* usbInterface = udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_interface");
    udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device");
    if (auto number = hexAttribute(usbInterface, "bInterfaceNumber"))
        info.interfaceNumber = static_cast<int>(*number & 0xFF);
    if (usbDevice) {
        info.usbDevicePath = udev_device_get_syspath(usbDevice);
        info.physicalId = info.usbDevicePath;
        info.version = static_cast<uint16_t>(hexAttribute(usbDevice, "bcdDevice").value_or(0));
    } else {
        udev_device* parent = udev_device_get_parent(hid);
        info.physicalId = udev_device_get_syspath(parent ? parent : hid);
    }

    std::vector<std::shared_ptr<const PreparsedData>> collections;
    if (parseReportDescriptor(info.descriptor, collections) == Status::Success && !collections.empty())
        info.collectionCount = collections.size();
    return info;
}

std::vector<std::wstring> nodePaths(const NodeInfo& info)
{
    std::vector<std::wstring> paths;
    for (size_t k = 0; k < info.collectionCount; ++k)
        paths.push_back(makeHidInterfacePath(partsOf(info, k)));
    return paths;
}

std::optional<std::wstring> usbPath(udev_device* device)
{
    auto vendor = hexAttribute(device, "idVendor");
    auto product = hexAttribute(device, "idProduct");
    if (!vendor || !product)
        return std::nullopt;
    return makeUsbDevicePath(static_cast<uint16_t>(*vendor), static_cast<uint16_t>(*product),
                             udev_device_get_syspath(device));
}

void forEachDevice(const Guid& interfaceClass, const std::function<void(udev_device*)>& visit)
{
    const bool hid = interfaceClass == kHidInterfaceClass;
    if (!hid && !(interfaceClass == kUsbDeviceInterfaceClass))
        return;
    UdevContext udev;
    if (!udev.context)
        return;
    udev_enumerate* enumerate = udev_enumerate_new(udev.context);
    if (!enumerate)
        return;
    udev_enumerate_add_match_subsystem(enumerate, hid ? "hidraw" : "usb");
    if (!hid)
        udev_enumerate_add_match_property(enumerate, "DEVTYPE", "usb_device");
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
    {
        UdevDevice device{udev_device_new_from_syspath(udev.context, udev_list_entry_get_name(entry))};
        if (device.device)
            visit(device.device);
    }
    udev_enumerate_unref(enumerate);
}

} // namespace hidraw

using namespace hidraw;

std::vector<HidrawBackend::PresentDevice> HidrawBackend::presentDevices(const Guid& interfaceClass)
{
    std::vector<PresentDevice> devices;
    forEachDevice(interfaceClass, [&](udev_device* device) {
        auto paths = interfacePaths(device, interfaceClass);
        if (!paths.empty())
            devices.push_back({udev_device_get_syspath(device), std::move(paths)});
    });
    return devices;
}

std::vector<std::wstring> HidrawBackend::interfacePaths(udev_device* device, const Guid& interfaceClass)
{
    if (interfaceClass == kHidInterfaceClass) {
        if (auto info = describeNode(device))
            return nodePaths(*info);
    } else if (interfaceClass == kUsbDeviceInterfaceClass) {
        if (auto path = usbPath(device))
            return {*path};
    }
    return {};
}

std::vector<std::wstring> HidrawBackend::pathsFromSyspath(const std::string& syspath, const char* usbProduct,
                                                          const Guid& interfaceClass)
{
    if (interfaceClass == kUsbDeviceInterfaceClass) {
        unsigned vendor = 0, product = 0;
        if (!usbProduct || std::sscanf(usbProduct, "%x/%x", &vendor, &product) != 2)
            return {};
        return {makeUsbDevicePath(static_cast<uint16_t>(vendor), static_cast<uint16_t>(product), syspath)};
    }
    // .../<usb device>/<usb interface>/<bus>:<vendor>:<product>.<n>/hidraw/hidrawN
    std::vector<std::string> parts;
    for (size_t start = 0; start <= syspath.size();) {
        const size_t slash = syspath.find('/', start);
        const size_t end = slash == std::string::npos ? syspath.size() : slash;
        parts.push_back(syspath.substr(start, end - start));
        start = end + 1;
    }
    if (parts.size() < 4)
        return {};
    const std::string& hidName = parts[parts.size() - 3];
    unsigned bus = 0, vendor = 0, product = 0, instance = 0;
    if (std::sscanf(hidName.c_str(), "%x:%x:%x.%x", &bus, &vendor, &product, &instance) != 4)
        return {};
    HidPathParts path;
    path.vendorId = static_cast<uint16_t>(vendor);
    path.productId = static_cast<uint16_t>(product);
    const std::string& parentName = parts[parts.size() - 4];
    const size_t dot = parentName.rfind('.');
    const bool usb = bus == 0x03 && parentName.find(':') != std::string::npos && dot != std::string::npos;
    if (usb)
        path.interfaceNumber = std::atoi(parentName.c_str() + dot + 1) & 0xFF;
    // The physical device: the USB device above the interface, else the HID device's parent.
    const size_t keep = parts.size() - (usb ? 4 : 3);
    std::string physical;
    for (size_t i = 0; i < keep; ++i)
        physical += (i ? "/" : "") + parts[i];
    path.physicalId = physical;
    return {makeHidInterfacePath(path)};
}

std::vector<InterfaceInfo> HidrawBackend::enumerate(const Guid& interfaceClass)
{
    // A node exists only while a driver is bound to the device: present means installed.
    std::vector<InterfaceInfo> interfaces;
    for (auto& device : presentDevices(interfaceClass))
        for (auto& path : device.paths)
            interfaces.push_back({path, 0});
    return interfaces;
}

} // namespace platform::hid
