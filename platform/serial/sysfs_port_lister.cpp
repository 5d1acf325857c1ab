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

std::string firstLine(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The USB product string of the device a tty hangs from: the nearest folder
// above the tty's device that has a "product" file.
std::string usbProduct(const std::filesystem::path& deviceFolder)
{
    std::error_code ec;
    auto folder = std::filesystem::canonical(deviceFolder, ec);
    if (ec)
        return {};
    for (int depth = 0; depth < 6 && folder.has_parent_path() && folder != folder.root_path(); ++depth) {
        if (std::filesystem::exists(folder / "product", ec))
            return firstLine(folder / "product");
        folder = folder.parent_path();
    }
    return {};
}

} // namespace

std::vector<SerialPort> listSysfsPorts()
{
    std::vector<SerialPort> ports;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty", ec)) {
        const auto device = entry.path() / "device";
        if (!std::filesystem::exists(device, ec))
            continue; // virtual consoles and pseudo-terminals have no device
        const std::string tty = entry.path().filename().string();
        std::string product = usbProduct(device);
        if (product.empty())
            product = tty;
        ports.push_back({text::utf8ToWide(product + " (" + tty + ")"), tty, {}});
    }
    return ports;
}

std::vector<SerialPort> listPorts()
{
    PortLister lister;
    {
        std::lock_guard<std::mutex> lock(listerLock);
        lister = installedLister;
    }
    if (lister)
        return lister();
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
