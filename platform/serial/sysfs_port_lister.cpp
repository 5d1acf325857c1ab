/*
 * Gathers serial ports and gives each a searchable name. A walk of the tty class folder resolves
 * each entry's device link, climbs from there to a USB product text and joins that to the tty
 * name. An installed lister or an active simulated bus replaces the walk entirely; the installed
 * lister is the only state kept between calls, under its own lock.
 */
#include "platform/serial/port_lister.h"

#include "platform/hid/sim_backend.h"
#include "platform/text/text_convert.h"

#include <filesystem>
#include <fstream>
#include <mutex>

namespace platform::serial {
namespace {

std::mutex listerLock;
PortLister installedLister;

// The text of a sysfs file (one page at most).
std::string fileText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string text(4096, '\0');
    // A file shorter than the buffer fails this read, yet gcount still gives the bytes read; an
    // unopened file gives 0, so empty text.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// The "product" file of the USB device a tty hangs from: the nearest folder
// above the tty's device that has one; empty when none has.
std::string usbProduct(const std::filesystem::path& deviceFolder)
{
    std::error_code ec;
    // The device entry is a link: unresolved, parent_path would climb the class folder instead of
    // the device tree.
    auto folder = std::filesystem::canonical(deviceFolder, ec);
    if (ec)
        return {};
    // Looks at the device's own folder, then at most five parents.
    for (int depth = 0; depth < 6 && folder.has_parent_path() && folder != folder.root_path(); ++depth) {
        if (std::filesystem::exists(folder / "product", ec))
            return fileText(folder / "product");
        folder = folder.parent_path();
    }
    return {};
}

} // namespace

std::wstring portName(std::string_view productFile, const std::string& tty)
{
    std::string product(productFile.substr(0, productFile.find('\n')));
    if (product.empty())
        product = tty;
    return text::utf8ToWide(product + " (" + tty + ")");
}

std::vector<SerialPort> listSysfsPorts()
{
    return listSysfsPortsIn("/sys/class/tty");
}

std::vector<SerialPort> listSysfsPortsIn(const std::string& ttyClassFolder)
{
    std::vector<SerialPort> ports;
    std::error_code ec;
    // With `ec`, a folder that does not open gives an empty list instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(ttyClassFolder, ec)) {
        const auto device = entry.path() / "device";
        if (!std::filesystem::exists(device, ec))
            continue; // virtual consoles and pseudo-terminals have no device
        const std::string tty = entry.path().filename().string();
        ports.push_back({portName(usbProduct(device), tty), tty, {}});
    }
    return ports;
}

std::vector<SerialPort> listPorts()
{
    PortLister lister;
    {
        // Copied so the lister runs unlocked and may itself call setPortLister without deadlock.
        std::lock_guard<std::mutex> lock(listerLock);
        lister = installedLister;
    }
    if (lister)
        return lister();
    // An active bus without ports gives an empty list, not the machine's ports.
    if (const auto bus = platform::hid::activeSimulatedBus()) {
        std::vector<SerialPort> ports;
        for (const auto& port : bus->serialPorts())
            ports.push_back({port.name, port.tty, port.node});
        return ports;
    }
    return listSysfsPorts();
}

namespace testhooks {

void setPortLister(PortLister lister)
{
    std::lock_guard<std::mutex> lock(listerLock);
    installedLister = std::move(lister);
}

} // namespace testhooks
} // namespace platform::serial
