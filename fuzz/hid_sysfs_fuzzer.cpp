// Fuzz target of what the hidraw backend makes of a node's sysfs folders: the
// real describeNode through libudev, on a made-up /sys (umockdev's preloaded
// library shows libudev a folder of this process as sysfs), and the removal's
// reading of the node's sysfs path alone. Checks:
//  - both readers of one node name the same interface paths;
//  - a node has the USB interface, version and strings of a USB device only
//    when its HID device is on the USB bus right below that device's
//    interface (a Bluetooth controller's USB side is not its devices');
//  - two HID devices on two connections (Bluetooth links, uhid instances)
//    never share a path;
//  - the device's own texts come through as the device wrote them: the HID
//    name and unique id off USB as their properties read, the USB product,
//    manufacturer and serial from the folder the node names, without the
//    trailing newlines and NULs sysfs may end a text with;
//  - bcdDevice and bInterfaceNumber count only when wholly hexadecimal
//    digits in 16 and 8 bits (a trailing newline aside, which libudev drops):
//    else the version is 0 and the node has no interface number, never a
//    part of the text or a number cut to fit.
//
// Input: byte 0 the layout (below), byte 1 the bus when bit 7 of byte 5 is
// set (else the layout's own), byte 2 the USB interface number, bytes 3-4 the
// USB device's bcdDevice, byte 5 flags (bit 0: a HID_ID that does not parse,
// bit 2: no DEVNAME, bit 3: texts follow), bytes 6-9 vendor and product id.
// With bit 3 set, seven pieces follow, each a length byte (0: not written; at
// most 48) and its bytes: HID_NAME, HID_UNIQ, the USB product, manufacturer
// and serial, and the texts of bcdDevice and bInterfaceNumber. The rest is
// the report descriptor of every HID device.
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
#include "fuzz/length_prefixed.h"

#include <fcntl.h>
#include <libudev.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <charconv>
#include <array>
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
    // The device's texts, written as given when present; else the fixed ones.
    enum Text { kHidName, kHidUniq, kProduct, kManufacturer, kSerial, kBcdDevice, kInterfaceNumber, kTexts };
    std::array<std::optional<std::string>, kTexts> texts;
};

// What the hidraw backend promises of an attribute number: wholly hex digits
// up to `max`, else absent. libudev has dropped the trailing newlines first.
std::optional<unsigned long> modelNumber(std::string text, unsigned long max)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (text.empty() || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    const size_t digits = text.find_first_not_of('0') == std::string::npos ? 0 : text.size() - text.find_first_not_of('0');
    if (digits > 8)
        return std::nullopt;
    const unsigned long value = std::stoul(text, nullptr, 16);
    return value <= max ? std::optional<unsigned long>(value) : std::nullopt;
}

// A sysfs text as the backend reads it back: without trailing newlines and NULs.
std::string modelText(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    return text;
}

struct HidDevice {
    std::string node;  // the hidraw node's sysfs folder
    unsigned bus;
    // The USB device whose interface the HID device sits right below, if any.
    std::string usbDevice;
    // What stands for the device off USB: its parent, or the HID device itself
    // when the parent is a virtual device that carries many.
    std::string offUsb;
    unsigned instance;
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
        deviceText(path + "/bcdDevice", Input::kBcdDevice, bcd);
        write(path + "/idVendor", "047f\n");
        write(path + "/idProduct", "c056\n");
        deviceText(path + "/product", Input::kProduct, "USB product\n");
        deviceText(path + "/manufacturer", Input::kManufacturer, "");
        deviceText(path + "/serial", Input::kSerial, "");
    }

    // The interface of a USB device, named as the kernel names it.
    std::string usbInterface(const std::string& usbDevice)
    {
        const std::string name = usbDevice.substr(usbDevice.rfind('/') + 1);
        const std::string path = usbDevice + "/" + name + ":1." + std::to_string(in_.interfaceNumber);
        device(path, "usb", "DEVTYPE=usb_interface\n");
        char number[8];
        std::snprintf(number, sizeof number, "%02x\n", in_.interfaceNumber);
        deviceText(path + "/bInterfaceNumber", Input::kInterfaceNumber, number);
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
        std::string uevent = std::string(hidId) + "HID_NAME=" +
                             in_.texts[Input::kHidName].value_or("Made-up " + std::to_string(instance)) + "\n";
        if (in_.texts[Input::kHidUniq])
            uevent += "HID_UNIQ=" + *in_.texts[Input::kHidUniq] + "\n";
        device(path, "hid", uevent);
        write(path + "/report_descriptor", std::string(in_.descriptor.begin(), in_.descriptor.end()));
        const std::string raw = "hidraw" + std::to_string(instance);
        const std::string node = path + "/hidraw/" + raw;
        device(node, "hidraw", in_.noDevname ? std::string() : "DEVNAME=" + raw + "\n");
        const bool shared = parent.rfind("/sys/devices/virtual/", 0) == 0;
        return {node, bus, usbDevice, shared ? path : parent, instance};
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
    // The device's text `which` when the input has one, else `fixed` (not
    // written when empty).
    void deviceText(const std::string& path, Input::Text which, const std::string& fixed)
    {
        const std::string text = in_.texts[which].value_or(fixed);
        if (!text.empty())
            write(path, text);
    }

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
    size_t at = 10;
    if (data[5] & 0x08) {
        for (auto& text : in.texts) {
            if (at >= data.size())
                break;
            const size_t n = std::min<size_t>({data[at++], 48, data.size() - at});
            if (n > 0)
                text = std::string(data.begin() + at, data.begin() + at + n);
            at += n;
        }
        // A property is one line of the uevent file; libudev reads the
        // attribute numbers as C strings.
        for (auto which : {Input::kHidName, Input::kHidUniq, Input::kBcdDevice, Input::kInterfaceNumber})
            if (auto& text = in.texts[which])
                for (char& c : *text)
                    if (c == '\n' ? which <= Input::kHidUniq : c == '\0' || c == '\r')
                        c = '?';
    }
    in.descriptor.assign(data.begin() + at, data.end());
    return in;
}

// The device's texts and numbers as the input wrote them.
void checkTexts(const Input& in, const HidDevice& device, const hidraw::NodeInfo& info)
{
    const bool usb = !info.usbDevicePath.empty();
    const std::string name = in.texts[Input::kHidName].value_or("Made-up " + std::to_string(device.instance));
    if (info.hidName != name || info.hidUniq != in.texts[Input::kHidUniq].value_or(""))
        fail("the HID name or unique id is not the device's", device.node);
    if (!usb)
        return;
    char fixed[8];
    std::snprintf(fixed, sizeof fixed, "%04x", in.bcdDevice & 0xFFFF);
    const auto version = modelNumber(in.texts[Input::kBcdDevice].value_or(fixed), 0xFFFF);
    if (info.version != version.value_or(0))
        fail("the version is not bcdDevice's whole number", device.node);
    std::snprintf(fixed, sizeof fixed, "%02x", in.interfaceNumber);
    const auto number = modelNumber(in.texts[Input::kInterfaceNumber].value_or(fixed), 0xFF);
    if (info.interfaceNumber != (number ? static_cast<int>(*number) : -1))
        fail("the interface number is not bInterfaceNumber's whole number", device.node);
    const std::pair<const char*, Input::Text> strings[] = {
        {"/product", Input::kProduct}, {"/manufacturer", Input::kManufacturer}, {"/serial", Input::kSerial}};
    for (const auto& [file, which] : strings) {
        const std::string written = in.texts[which].value_or(which == Input::kProduct ? "USB product\n" : "");
        const auto read = hidraw::readSysfsText(info.usbDevicePath + file);
        if (written.empty() ? read.has_value() : read != modelText(written))
            fail("a USB string is not the device's", device.node);
    }
}

void checkNode(udev* context, const Input& in, const HidDevice& device, std::set<std::wstring>& seen)
{
    udev_device* node = udev_device_new_from_syspath(context, device.node.c_str());
    if (!node)
        fail("libudev does not know the node", device.node);
    const auto info = hidraw::describeNode(node);
    udev_device_unref(node);
    if (!info)
        return;
    checkTexts(in, device, *info);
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
    // The removal has only the folder names, whose interface number the
    // kernel writes in bInterfaceNumber too; a made-up text that says another
    // number is no layout the kernel makes.
    const bool kernelNumber = !usb || info->interfaceNumber == static_cast<int>(in.interfaceNumber);
    if (kernelNumber && HidrawBackend::pathsFromSyspath(info->syspath, nullptr, kHidInterfaceClass) != paths)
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
        checkNode(context, *in, device, seen);
    return 0;
}
