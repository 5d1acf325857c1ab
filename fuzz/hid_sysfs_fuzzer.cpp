// Fuzz target of what the hidraw backend makes of a node's sysfs folders: the
// real describeNode through libudev, on a made-up /sys (umockdev's preloaded
// library shows libudev a folder of this process as sysfs), and the removal's
// reading of the node's sysfs path alone. Checks:
//  - both readers of one node name the same interface paths;
//  - a node has the USB interface, version and strings of a USB device only
//    when its HID device is on the USB bus right below that device's
//    interface (a Bluetooth controller's USB side is not its devices');
//  - two HID devices on two connections (Bluetooth links, uhid instances)
//    never share a path.
//
// Input: byte 0 the layout (below), byte 1 the bus when bit 7 of byte 5 is
// set (else the layout's own), byte 2 the USB interface number, bytes 3-4 the
// USB device's bcdDevice, byte 5 flags (bit 0: a HID_ID that does not parse,
// bit 2: no DEVNAME), bytes 6-9 vendor and product id; the rest is the report
// descriptor of every HID device.
//   layout 0  a USB device's interface, the HID device below it
//   layout 1  two links of a Bluetooth controller that sits on USB
//   layout 2  two HID devices over uhid (a virtual parent)
//   layout 3  a HID device on an I2C client
//   layout 4  a USB device behind a hub, the HID device below its interface
//
// Without umockdev (its package not installed) the target says so once and
// checks nothing.

#include "platform/hid/hid_backend.h"
#include "platform/hid/hidraw_backend.h"
#include "platform/hid/hidraw_enumeration.h"
#include "testsupport/umockdev_preload.h"

#include <fcntl.h>
#include <libudev.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace platform::hid;

[[noreturn]] void fail(const char* what, const std::string& node)
{
    std::fprintf(stderr, "hid sysfs: %s (%s)\n", what, node.c_str());
    std::abort();
}

bool writeText(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && whole;
}

// The folder umockdev shows as the root of /sys, /dev and /proc, made at
// the first input and removed at the process's end; empty without umockdev.
class FakeRoot {
public:
    FakeRoot()
    {
        if (!krvtest::underUmockdevPreload())
            return;
        std::string name = (fs::temp_directory_path() / "krv-hid-sysfs-XXXXXX").string();
        if (!::mkdtemp(name.data()))
            return;
        path = name;
        ::setenv("UMOCKDEV_DIR", path.c_str(), 1);
    }
    ~FakeRoot()
    {
        if (path.empty())
            return;
        ::unsetenv("UMOCKDEV_DIR");
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string path;
};

const std::string& fakeRoot()
{
    static const FakeRoot root;
    return root.path;
}

struct Input {
    unsigned layout = 0;
    std::optional<unsigned> bus;
    unsigned interfaceNumber = 0;
    unsigned bcdDevice = 0;
    bool badHidId = false;
    bool noDevname = false;
    unsigned vendor = 0;
    unsigned product = 0;
    std::vector<uint8_t> descriptor;
};

struct HidDevice {
    std::string node;  // the hidraw node's sysfs folder
    unsigned bus;
    // The USB device whose interface the HID device sits right below, if any.
    std::string usbDevice;
    // What stands for the device off USB: its parent, or the HID device itself
    // when the parent is a virtual device that carries many.
    std::string offUsb;
};

class MadeUpSysfs {
public:
    MadeUpSysfs(const std::string& root, const Input& in) : root_(root), in_(in)
    {
        std::error_code ignored;
        fs::remove_all(root_ + "/sys", ignored);
    }

    // A device folder with its subsystem link and uevent.
    void device(const std::string& path, const char* subsystem, const std::string& uevent)
    {
        fs::create_directories(root_ + path);
        fs::create_directories(root_ + "/sys/class/" + subsystem);
        fs::create_symlink(std::string("/sys/class/") + subsystem, root_ + path + "/subsystem");
        write(path + "/uevent", uevent);
    }

    // A file of the made-up sysfs.
    void write(const std::string& path, const std::string& text) { writeText(root_ + path, text); }

    void usbDevice(const std::string& path)
    {
        device(path, "usb", "DEVTYPE=usb_device\nPRODUCT=47f/c056/100\n");
        char bcd[8];
        std::snprintf(bcd, sizeof bcd, "%04x\n", in_.bcdDevice & 0xFFFF);
        write(path + "/bcdDevice", bcd);
        write(path + "/idVendor", "047f\n");
        write(path + "/idProduct", "c056\n");
        write(path + "/product", "USB product\n");
    }

    // The interface of a USB device, named as the kernel names it.
    std::string usbInterface(const std::string& usbDevice)
    {
        const std::string name = usbDevice.substr(usbDevice.rfind('/') + 1);
        const std::string path = usbDevice + "/" + name + ":1." + std::to_string(in_.interfaceNumber);
        device(path, "usb", "DEVTYPE=usb_interface\n");
        char number[8];
        std::snprintf(number, sizeof number, "%02x\n", in_.interfaceNumber);
        write(path + "/bInterfaceNumber", number);
        return path;
    }

    HidDevice hid(const std::string& parent, unsigned bus, unsigned instance, const std::string& usbDevice = {})
    {
        char name[32];
        std::snprintf(name, sizeof name, "%04X:%04X:%04X.%04X", bus & 0xFFFF, in_.vendor, in_.product, instance);
        const std::string path = parent + "/" + name;
        char hidId[64];
        if (in_.badHidId)
            std::snprintf(hidId, sizeof hidId, "HID_ID=%04X-%X\n", bus & 0xFFFF, in_.vendor);
        else
            std::snprintf(hidId, sizeof hidId, "HID_ID=%04X:%08X:%08X\n", bus & 0xFFFF, in_.vendor, in_.product);
        device(path, "hid", std::string(hidId) + "HID_NAME=Made-up " + std::to_string(instance) + "\n");
        write(path + "/report_descriptor", std::string(in_.descriptor.begin(), in_.descriptor.end()));
        const std::string raw = "hidraw" + std::to_string(instance);
        const std::string node = path + "/hidraw/" + raw;
        device(node, "hidraw", in_.noDevname ? std::string() : "DEVNAME=" + raw + "\n");
        const bool shared = parent.rfind("/sys/devices/virtual/", 0) == 0;
        return {node, bus, usbDevice, shared ? path : parent};
    }

    std::vector<HidDevice> build()
    {
        const std::string root = "/sys/devices/pci0000:00/0000:00:14.0/usb1";
        device(root, "usb", "DEVTYPE=usb_device\n");
        const auto busOr = [&](unsigned natural) { return in_.bus.value_or(natural); };
        switch (in_.layout % 5) {
        case 0: {
            usbDevice(root + "/1-2");
            return {hid(usbInterface(root + "/1-2"), busOr(0x03), 1, root + "/1-2")};
        }
        case 1: {
            usbDevice(root + "/1-9");
            const std::string hci = usbInterface(root + "/1-9") + "/bluetooth/hci0";
            device(hci, "bluetooth", "DEVTYPE=host\n");
            device(hci + "/hci0:256", "bluetooth", "DEVTYPE=link\n");
            device(hci + "/hci0:512", "bluetooth", "DEVTYPE=link\n");
            return {hid(hci + "/hci0:256", busOr(0x05), 2), hid(hci + "/hci0:512", busOr(0x05), 3)};
        }
        case 2: {
            const std::string uhid = "/sys/devices/virtual/misc/uhid";
            device(uhid, "misc", "");
            return {hid(uhid, busOr(0x05), 4), hid(uhid, busOr(0x05), 5)};
        }
        case 3: {
            const std::string client = "/sys/devices/platform/AMDI0010:00/i2c-0/i2c-ELAN0001:00";
            device(client, "i2c", "");
            return {hid(client, busOr(0x18), 6)};
        }
        default: {
            usbDevice(root + "/1-3");
            device(root + "/1-3/1-3:1.0", "usb", "DEVTYPE=usb_interface\n");
            usbDevice(root + "/1-3/1-3.4");
            return {hid(usbInterface(root + "/1-3/1-3.4"), busOr(0x03), 7, root + "/1-3/1-3.4")};
        }
        }
    }

private:
    const std::string root_;
    const Input& in_;
};

std::optional<Input> readInput(std::span<const uint8_t> data)
{
    if (data.size() < 10)
        return std::nullopt;
    Input in;
    in.layout = data[0];
    if (data[5] & 0x80)
        in.bus = data[1];
    in.interfaceNumber = data[2];
    in.bcdDevice = static_cast<unsigned>(data[3] << 8 | data[4]);
    in.badHidId = (data[5] & 0x01) != 0;
    in.noDevname = (data[5] & 0x04) != 0;
    in.vendor = static_cast<unsigned>(data[6] << 8 | data[7]);
    in.product = static_cast<unsigned>(data[8] << 8 | data[9]);
    in.descriptor.assign(data.begin() + 10, data.end());
    return in;
}

void checkNode(udev* context, const HidDevice& device, std::set<std::wstring>& seen)
{
    udev_device* node = udev_device_new_from_syspath(context, device.node.c_str());
    if (!node)
        fail("libudev does not know the node", device.node);
    const auto info = hidraw::describeNode(node);
    udev_device_unref(node);
    if (!info)
        return;
    const bool usb = device.bus == 0x03 && !device.usbDevice.empty();
    if (!usb && (!info->usbDevicePath.empty() || info->interfaceNumber >= 0 || info->version != 0))
        fail("a HID device off USB took a USB device's interface, version or strings", device.node);
    if (usb && info->usbDevicePath.empty())
        fail("a USB HID device lost its USB device", device.node);
    if (info->physicalId != (usb ? device.usbDevice : device.offUsb))
        fail("the physical device is not the HID device's own", info->physicalId);
    const auto paths = hidraw::nodePaths(*info);
    if (paths.size() != info->collectionCount)
        fail("not one path per collection", device.node);
    if (HidrawBackend::pathsFromSyspath(info->syspath, nullptr, kHidInterfaceClass) != paths)
        fail("the removal names other paths than the arrival", device.node);
    for (const auto& path : paths)
        if (!seen.insert(path).second)
            fail("two HID devices share a path", device.node);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool announced = [] {
        if (fakeRoot().empty())
            std::fprintf(stderr, "hid sysfs: umockdev's library (%s) is not preloaded; nothing is checked\n",
                         krvtest::kUmockdevPreload);
        return true;
    }();
    (void)announced;
    const auto in = readInput({data, size});
    if (fakeRoot().empty() || !in)
        return 0;
    static udev* const context = udev_new();
    if (!context)
        fail("no udev context", "");
    MadeUpSysfs sysfs(fakeRoot(), *in);
    std::set<std::wstring> seen;
    for (const HidDevice& device : sysfs.build())
        checkNode(context, device, seen);
    return 0;
}
