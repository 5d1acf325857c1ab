// Lists the maker's attached devices exactly as an application sees them:
// through getDeviceManager and the device group it hands out. With
// KRV_SIM_SCENARIO (or --scenario) naming a scenario file, the devices are
// those of the simulated bus built from it.

#include "platform/process/standard_streams.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_listener.h"
#include "krvdevicecore/ihost_command.h"
#include "krvdevicecore/idevice_manager.h"
#include "krvdevicecore/logging.h"
#include "platform/hid/hidraw_backend.h"
#include "platform/hid/hidraw_nodes.h"
#include "platform/hid/interface_path.h"
#include "platform/text/escaping_stream.h"
#include "platform/text/text_convert.h"
#include "platform/env/environment.h"
#include "platform/hid/hid_backend.h"
#include "sim/busd/bus_client.h"
#include "sim/busd/busd_protocol.h"
#include "sim/scenario.h"
#include "tools/tool_options.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cxxabi.h>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <typeinfo>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Wide text as UTF-8 for the console.
std::string utf8(const wchar_t* text) { return platform::text::wideToUtf8(text); }

template <class Getter>
std::string text(IDevice* device, Getter getter)
{
    wchar_t buffer[1024] = {};
    if ((device->*getter)(buffer, 1024) != DM_RESULT_SUCCESS)
        return "";
    return utf8(buffer);
}

constexpr uint16_t kMakerVendorId = 0x047F;
const krvtools::ToolInfo kTool{"krvlist", "Lists the maker's attached devices as an application sees them."};

// Where a device comes from: the simulated bus, or the hidraw node behind its path.
std::string sourceOf(const std::string& path)
{
    if (krvtools::scenarioFile())
        return "simulated bus";
    const std::wstring wanted = platform::hid::lowerPath(std::wstring(path.begin(), path.end()));
    for (auto& device : platform::hid::HidrawBackend::presentDevices(platform::hid::kHidInterfaceClass))
        for (auto& candidate : device.paths)
            if (platform::hid::lowerPath(candidate) == wanted)
                return "hidraw " + ("/dev/" + std::filesystem::path(device.syspath).filename().string());
    return "hidraw";
}

// "0x%04X" of a 16-bit number.
std::string hex4(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// A vendor or product id of a scenario entry: a number or a hex text;
// `fallback` when absent or unreadable.
unsigned scenarioNumber(const nlohmann::json& entry, const char* key, unsigned fallback)
{
    const auto it = entry.find(key);
    if (it == entry.end())
        return fallback;
    if (it->is_number_unsigned())
        return it->get<unsigned>();
    if (!it->is_string())
        return fallback;
    try {
        return static_cast<unsigned>(std::stoul(it->get<std::string>(), nullptr, 0));
    } catch (const std::exception&) {
        return fallback;
    }
}

// Why the scenario's bus shows none of the maker's devices: it plugs none,
// the bus daemon has unplugged the ones it plugs, or the device manager
// supports none of those attached.
void printScenarioHint(std::ostream& out, const std::string& file)
{
    std::set<std::string> makers; // the ids of the maker's devices the scenario plugs
    const auto place = platform::env::open(platform::hid::kScenarioVariable, platform::env::PathKind::File);
    try {
        const nlohmann::json scenario = place ? sim::readScenarioFile(*place) : nlohmann::json::object();
        for (const auto& device : scenario.value("devices", nlohmann::json::array()))
            if (scenarioNumber(device, "vendorId", kMakerVendorId) == kMakerVendorId)
                makers.insert(device.value("id", std::string()));
    } catch (const std::exception&) {
    }
    if (makers.empty()) {
        out << "hint: the scenario " << file << " plugs no device of the maker\n";
        return;
    }
    std::string refused, why;
    const auto socket = place ? sim::busd::daemonSocketFor(*place, refused) : std::nullopt;
    const auto listed = socket ? sim::busd::requestOnce(*socket, {{"op", "list"}}, why) : std::nullopt;
    if (listed && listed->contains("devices")) {
        std::set<std::string> unplugged = makers;
        for (const auto& device : listed->at("devices"))
            unplugged.erase(device.value("id", std::string()));
        if (!unplugged.empty()) {
            std::string ids;
            for (const std::string& id : unplugged)
                ids += (ids.empty() ? "" : ", ") + id;
            out << "hint: the scenario " << file << " plugs the maker's device" << (unplugged.size() == 1 ? " " : "s ")
                << ids << ", which the bus daemon has unplugged; \"krv-simbus plug " << *unplugged.begin()
                << "\" plugs one in again\n";
            return;
        }
    }
    out << "hint: the maker's devices of the scenario " << file
        << " are attached, but the device manager supports none of them: a device Devices.config does not name "
           "needs the maker's call-control usages\n";
}

// Why nothing was found, as far as this tool can tell.
void printHint(std::ostream& out)
{
    if (auto file = krvtools::scenarioFile()) {
        printScenarioHint(out, *file);
        return;
    }
    size_t refused = 0;
    for (auto& node : platform::hid::listHidrawNodes())
        refused += node.vendorId == kMakerVendorId && !node.openable;
    if (refused > 0) {
        out << "hint: " << refused << " hidraw node" << (refused == 1 ? "" : "s") << " of the maker "
            << (refused == 1 ? "is" : "are") << " present but this user cannot open " << (refused == 1 ? "it" : "them")
            << "; install the udev rule 70-korvane-hid.rules (see README) and plug the device in again\n";
        return;
    }
    out << "hint: no device of the maker is attached; for simulated devices use --scenario FILE "
           "(or KRV_SIM_SCENARIO=FILE), e.g. --scenario /usr/share/korvane-device-layer/scenarios/krvlist.json\n";
}

// The VEXA room device is no device of the device manager (it has a vendor
// id of its own); the VEXA services reach it. Each attached one is named
// once, with its product id and serial number.
void printRoomDevices(std::ostream& out)
{
    constexpr uint16_t kVexaVendorId = 0x095D;
    const auto backend = platform::hid::activeBackend();
    std::map<std::wstring, uint16_t> seen; // serial number -> product id
    for (const platform::hid::InterfaceInfo& interface : backend->enumerate(platform::hid::kHidInterfaceClass)) {
        uint32_t error = 0;
        const auto connection = backend->open(interface.path, error);
        platform::hid::Attributes attributes;
        if (!connection || connection->getAttributes(attributes) != 0 || attributes.vendorId != kVexaVendorId)
            continue;
        std::wstring serial;
        connection->getString(platform::hid::StringKind::Serial, serial);
        seen.emplace(serial, attributes.productId);
    }
    for (const auto& [serial, productId] : seen)
        out << "VEXA room device: vendor id " << hex4(kVexaVendorId) << ", PID = " << hex4(productId) << ", serial "
            << utf8(serial.c_str()) << " (not one of the device manager's; devlog_agent reaches it)\n";
}

// The class of a handler object as its library names it, without namespaces.
template <class Interface>
std::string className(Interface* object)
{
    if (!object)
        return "none";
    const char* mangled = typeid(*object).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                      std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    for (const std::string prefix : {"KRVDeviceCore::", "(anonymous namespace)::"})
        for (size_t at; (at = name.find(prefix)) != std::string::npos;)
            name.erase(at, prefix.size());
    return name;
}

// "host command, events, listener": the classes the device manager built.
std::string handlersOf(IDevice* device)
{
    IHostCommand* command = nullptr;
    IDeviceEvents* events = nullptr;
    IDeviceListener* listener = nullptr;
    if (device->getHostCommand(&command) != DM_RESULT_SUCCESS)
        command = nullptr;
    if (device->getDeviceEvents(&events) != DM_RESULT_SUCCESS)
        events = nullptr;
    if (device->getDeviceListener(&listener) != DM_RESULT_SUCCESS)
        listener = nullptr;
    return className(command) + ", " + className(events) + ", " + className(listener);
}

// Devices behind a base arrive after the base has opened its Wirepath
// session: the count is read until it has stayed the same for a while, for a
// few seconds at most.
void waitForArrivalsToSettle(IDeviceManager* manager)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kPoll = std::chrono::milliseconds(100);
    constexpr auto kQuiet = std::chrono::milliseconds(700);
    constexpr auto kLimit = std::chrono::seconds(5);
    const auto start = Clock::now();
    auto changed = start;
    unsigned last = 0;
    while (Clock::now() - start < kLimit && Clock::now() - changed < kQuiet) {
        unsigned count = 0;
        IDeviceGroup* group = nullptr;
        if (manager->getDevices(&group) == DM_RESULT_SUCCESS && group) {
            count = group->count();
            group->Release();
        }
        if (count != last) {
            last = count;
            changed = Clock::now();
        }
        std::this_thread::sleep_for(kPoll);
    }
}

// The device's own strings come from the device: `out` shows them escaped.
void print(std::ostream& out, int index, IDevice* device)
{
    out << "[" << index << "] " << text(device, &IDevice::getProductName) << " : PID = "
        << hex4(device->getProductID()) << "\n";
    out << "    vendor id:    " << hex4(device->getVendorID()) << "\n";
    out << "    version:      " << hex4(device->getVersionNumber()) << "\n";
    out << "    manufacturer: " << text(device, &IDevice::getManufacturerName) << "\n";
    out << "    serial:       " << text(device, &IDevice::getSerialNumber) << "\n";
    out << "    handled as:   " << text(device, &IDevice::getDeviceName) << "\n";
    out << "    device id:    " << text(device, &IDevice::getDeviceID) << "\n";
    const std::string path = text(device, &IDevice::getDevicePath);
    out << "    path:         " << path << "\n";
    out << "    source:       " << (device->getParent() ? "behind a base" : sourceOf(path)) << "\n";
    out << "    handlers:     " << handlersOf(device) << "\n";
}

} // namespace

namespace {

int run(int argc, char** argv)
{
    platform::process::openStandardDescriptors();
    platform::env::withholdFromLibraries();
    if (auto status = krvtools::parseArguments(kTool, argc, argv))
        return *status;
    if (auto status = krvtools::checkScenario(kTool))
        return *status;
    InitNexoRuntime();
    SetLogLevelByName("off");
    IDeviceManager* manager = nullptr;
    getDeviceManager(&manager);
    if (!manager) {
        std::fprintf(stderr, "krvlist: the device manager could not be created\n");
        StopLogger();
        return 1;
    }
    waitForArrivalsToSettle(manager);
    IDeviceGroup* group = nullptr;
    const DMResult result = manager->getDevices(&group);
    int status = 0;
    platform::text::EscapingStream out(std::cout);
    if (result == DM_RESULT_NOT_FOUND || (result == DM_RESULT_SUCCESS && group && group->count() == 0)) {
        out << "0 devices\n";
        printRoomDevices(out);
        printHint(out);
        if (group)
            group->Release();
    } else if (result != DM_RESULT_SUCCESS || !group) {
        std::fprintf(stderr, "krvlist: getDevices failed with %d\n", static_cast<int>(result));
        status = 1;
    } else {
        out << group->count() << " device" << (group->count() == 1 ? "" : "s") << "\n";
        int index = 1;
        while (IDevice* device = group->next()) {
            print(out, index++, device);
            device->Release();
        }
        group->Release();
        printRoomDevices(out);
    }
    manager->Release();
    StopLogger();
    return status;
}

} // namespace

// A report that could not be written is no report: status 1 then.
int main(int argc, char** argv)
{
    return platform::process::statusAfterOutput(run(argc, argv), "krvlist");
}
