// Fuzz target of the device texts the kernel relays, as the hidraw backend
// reads them. The first byte picks the reader; the rest is its text:
//   0  a node's uevent file (its HID_ID line) in a sysfs-like class folder,
//      as the node listing reads it;
//   1  a removed device's sysfs path and the PRODUCT of its event (split at
//      the first NUL), turned into interface paths;
//   2  a sysfs string file (a USB device's product, maker or serial), read
//      and widened as the backend hands it on;
//   3  a USB string descriptor as the device sent it (byte 1 its index).
// Checks:
//  - an interface path has the shape the layer above parses: printable ASCII
//    in lower case, four parts split by '#', an 8-digit hardware key; no
//    device text is copied into it;
//  - a sysfs text loses only its trailing newlines and NULs;
//  - a string descriptor (bLength, bDescriptorType 3, UTF-16LE units up to
//    bLength, an odd last byte dropped) decodes as the fuzz targets' UTF-16
//    model reads it: a pair is one character, a lone surrogate U+FFFD;
//    index 0's language ids stay one unit a character; anything shorter than
//    two bytes or of another type is refused and leaves the text alone.

#include "platform/hid/hid_backend.h"
#include "platform/hid/hidraw_backend.h"
#include "platform/hid/hidraw_enumeration.h"
#include "platform/hid/hidraw_nodes.h"
#include "platform/hid/interface_path.h"
#include "platform/hid/usb_strings.h"
#include "platform/text/text_convert.h"

#include "fuzz/scratch_folder.h"
#include "fuzz/utf16_model.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace platform::hid;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "device strings: %s\n", what);
    std::abort();
}

// A scratch folder of this process, laid out once and removed at its exit.
const fs::path& scratch()
{
    static const krvfuzz::ScratchFolder folder("krv-device-strings");
    static const bool laidOut = [] {
        fs::create_directories(folder.path / "class" / "hidraw0" / "device");
        fs::create_directories(folder.path / "dev");
        return true;
    }();
    (void)laidOut;
    return folder.path;
}

void writeFile(const fs::path& path, std::span<const uint8_t> bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool isHex(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

void checkPath(const std::wstring& path)
{
    std::vector<size_t> hashes;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] < 0x20 || path[i] > 0x7E)
            fail("an interface path holds a character outside printable ASCII");
        if (path[i] >= L'A' && path[i] <= L'Z')
            fail("an interface path is not in lower case");
        if (path[i] == L'#')
            hashes.push_back(i);
    }
    if (hashes.size() != 3)
        fail("an interface path is not four parts split by '#'");
    // "<n>&<hardware key>&..." after the second '#'.
    const size_t first = path.find(L'&', hashes[1]);
    const size_t second = first == std::wstring::npos ? first : path.find(L'&', first + 1);
    if (second == std::wstring::npos || second > hashes[2] || second - first - 1 != 8)
        fail("an interface path has no 8-digit hardware key");
    for (size_t i = first + 1; i < second; ++i)
        if (!isHex(path[i]))
            fail("a hardware key holds a character that is no hex digit");
}

void listNode(std::span<const uint8_t> uevent)
{
    writeFile(scratch() / "class" / "hidraw0" / "device" / "uevent", uevent);
    for (const HidrawNode& node : listHidrawNodes((scratch() / "class").string(), (scratch() / "dev").string()))
        if (node.devnode != (scratch() / "dev" / "hidraw0").string())
            fail("a node listed under another name");
}

void removedDevice(std::span<const uint8_t> text)
{
    const std::string all(text.begin(), text.end());
    const size_t nul = all.find('\0');
    const std::string syspath = all.substr(0, nul);
    const std::string product = nul == std::string::npos ? std::string() : all.substr(nul + 1);
    for (const Guid& interfaceClass : {kHidInterfaceClass, kUsbDeviceInterfaceClass})
        for (const std::wstring& path :
             HidrawBackend::pathsFromSyspath(syspath, nul == std::string::npos ? nullptr : product.c_str(),
                                             interfaceClass))
            checkPath(path);
}

void sysfsText(std::span<const uint8_t> bytes)
{
    const fs::path file = scratch() / "product";
    writeFile(file, bytes);
    const auto text = hidraw::readSysfsText(file.string());
    if (!text)
        fail("a sysfs file that is there could not be read");
    if (text->size() > bytes.size() || text->compare(0, text->size(), std::string(bytes.begin(), bytes.end()), 0,
                                                     text->size()) != 0)
        fail("a sysfs text is not the start of the file");
    for (size_t i = text->size(); i < bytes.size(); ++i)
        if (bytes[i] != '\n' && bytes[i] != '\0')
            fail("a sysfs text lost more than its trailing newlines and NULs");
    if (!text->empty() && (text->back() == '\n' || text->back() == '\0'))
        fail("a sysfs text kept a trailing newline or NUL");
    platform::text::utf8ToWide(*text);
}

void stringDescriptor(std::span<const uint8_t> bytes)
{
    if (bytes.empty())
        return;
    const uint32_t index = bytes[0];
    const std::span<const uint8_t> descriptor = bytes.subspan(1);
    std::wstring out = L"untouched";
    const uint32_t result = decodeUsbStringDescriptor(descriptor, index, out);
    if (descriptor.size() < 2 || descriptor[1] != 3) {
        if (result == WinError::kSuccess || out != L"untouched")
            fail("bytes that are no string descriptor were decoded");
        return;
    }
    const auto body = descriptor.subspan(2, std::max<size_t>(std::min<size_t>(descriptor.size(), descriptor[0]), 2) - 2);
    std::u32string expected;
    if (index == 0) {
        for (size_t at = 0; at + 1 < body.size(); at += 2)
            expected += static_cast<char32_t>(body[at] | body[at + 1] << 8);
    } else {
        expected = utf16model::decodeLe(body);
    }
    if (result != WinError::kSuccess || std::u32string(out.begin(), out.end()) != expected)
        fail("a string descriptor is not decoded as its UTF-16 units read");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0: listNode(rest); break;
    case 1: removedDevice(rest); break;
    case 2: sysfsText(rest); break;
    case 3: stringDescriptor(rest); break;
    }
    return 0;
}
