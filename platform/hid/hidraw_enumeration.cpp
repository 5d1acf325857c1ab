// Enumeration of the hidraw backend through udev and sysfs.

#include "platform/hid/hidraw_enumeration.h"

#include "platform/hid/hid_parser.h"
#include "platform/hid/hidraw_backend.h"
#include "platform/hid/interface_path.h"

#include <libudev.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <utility>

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

// A sysfs attribute that is a hexadecimal number up to `max`, as the kernel
// writes one (its trailing newline aside); anything else is taken as absent:
// no sign, no "0x", no blank or other byte around the digits, no value cut
// to fit.
std::optional<unsigned long> hexAttribute(udev_device* device, const char* name, unsigned long max)
{
    const char* value = device ? udev_device_get_sysattr_value(device, name) : nullptr;
    if (!value)
        return std::nullopt;
    std::string_view text(value);
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    unsigned long n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n, 16);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || n > max)
        return std::nullopt;
    return n;
}

constexpr unsigned kBusUsb = 0x03;

// The collection counts of the nodes described lately, by sysfs path: a
// removal that finds its node gone still names every collection the arrival
// named. Kept to the last few hundred nodes.
class DescribedNodes {
public:
    void remember(const std::string& syspath, size_t collections)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        forget(syspath);
        if (nodes_.size() >= kKept)
            nodes_.pop_front();
        nodes_.emplace_back(syspath, collections);
    }

    // The count last described for the node (1 when it never was), which
    // the record then drops.
    size_t take(const std::string& syspath)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return forget(syspath).value_or(1);
    }

private:
    static constexpr size_t kKept = 256;

    std::optional<size_t> forget(const std::string& syspath)
    {
        for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
            if (it->first == syspath) {
                const size_t collections = it->second;
                nodes_.erase(it);
                return collections;
            }
        }
        return std::nullopt;
    }

    std::mutex mutex_;
    std::deque<std::pair<std::string, size_t>> nodes_;
};

DescribedNodes& describedNodes()
{
    static DescribedNodes nodes;
    return nodes;
}

bool hasSubsystem(udev_device* device, const char* subsystem, const char* devtype)
{
    const char* have = device ? udev_device_get_subsystem(device) : nullptr;
    const char* type = device ? udev_device_get_devtype(device) : nullptr;
    return have && std::strcmp(have, subsystem) == 0 && type && std::strcmp(type, devtype) == 0;
}

// Off USB the HID device's parent is the physical device (a Bluetooth
// connection, an I2C client), unless the parent is a virtual device that
// carries many HID devices (uhid, which Bluetooth LE devices come through):
// then each HID device stands for itself.
std::string physicalOffUsb(const std::string& hid, const char* parent)
{
    constexpr std::string_view kVirtual = "/sys/devices/virtual/";
    if (!parent || std::string_view(parent).starts_with(kVirtual))
        return hid;
    return parent;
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

    // The USB interface and device are the HID device's own only on the USB
    // bus, right above it: a Bluetooth device behind a USB controller has the
    // controller's USB folders further up, which are not its.
    udev_device* parent = udev_device_get_parent(hid);
    udev_device* usbInterface = bus == kBusUsb && hasSubsystem(parent, "usb", "usb_interface") ? parent : nullptr;
    udev_device* usbDevice = usbInterface ? udev_device_get_parent(usbInterface) : nullptr;
    if (usbInterface && hasSubsystem(usbDevice, "usb", "usb_device")) {
        if (auto number = hexAttribute(usbInterface, "bInterfaceNumber", 0xFF))
            info.interfaceNumber = static_cast<int>(*number);
        info.usbDevicePath = udev_device_get_syspath(usbDevice);
        info.physicalId = info.usbDevicePath;
        info.version = static_cast<uint16_t>(hexAttribute(usbDevice, "bcdDevice", 0xFFFF).value_or(0));
    } else {
        info.physicalId =
            physicalOffUsb(udev_device_get_syspath(hid), parent ? udev_device_get_syspath(parent) : nullptr);
    }

    std::vector<std::shared_ptr<const PreparsedData>> collections;
    if (parseReportDescriptor(info.descriptor, collections) == Status::Success && !collections.empty())
        info.collectionCount = collections.size();
    describedNodes().remember(info.syspath, info.collectionCount);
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
    auto vendor = hexAttribute(device, "idVendor", 0xFFFF);
    auto product = hexAttribute(device, "idProduct", 0xFFFF);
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
    // A USB interface is named "<device>:<configuration>.<interface>", the
    // interface number in decimal; its parent is the USB device.
    const std::string& parentName = parts[parts.size() - 4];
    const std::string& grandparentName = parts.size() > 4 ? parts[parts.size() - 5] : std::string();
    const size_t colon = parentName.find(':');
    const size_t dot = parentName.rfind('.');
    const bool usb = bus == kBusUsb && colon != std::string::npos && dot != std::string::npos && dot > colon &&
                     parentName.compare(0, colon, grandparentName) == 0 && colon == grandparentName.size();
    if (usb)
        path.interfaceNumber = std::atoi(parentName.c_str() + dot + 1) & 0xFF;
    // The physical device: the USB device above the interface, else as
    // describeNode takes it.
    const auto joined = [&](size_t keep) {
        std::string text;
        for (size_t i = 0; i < keep; ++i)
            text += (i ? "/" : "") + parts[i];
        return text;
    };
    const std::string hidPath = joined(parts.size() - 2);
    const std::string parentPath = joined(parts.size() - 3);
    path.physicalId = usb ? joined(parts.size() - 4) : physicalOffUsb(hidPath, parentPath.c_str());
    // Every collection the node showed when it was described.
    path.collectionCount = static_cast<int>(describedNodes().take(syspath));
    std::vector<std::wstring> paths;
    for (int k = 0; k < path.collectionCount; ++k) {
        path.collection = k;
        paths.push_back(makeHidInterfacePath(path));
    }
    return paths;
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
