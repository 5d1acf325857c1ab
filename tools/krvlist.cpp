// Lists the maker's attached devices exactly as an application sees them:
// through getDeviceManager and the device group it hands out. With
// KRV_SIM_SCENARIO naming a scenario file, the devices are those of the
// simulated bus built from it.

#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_manager.h"
#include "krvdevicecore/logging.h"

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// Wide text as UTF-8 for the console.
std::string utf8(const wchar_t* text)
{
    std::string out;
    for (; *text; ++text) {
        const auto c = static_cast<uint32_t>(*text);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

template <class Getter>
std::string text(IDevice* device, Getter getter)
{
    wchar_t buffer[1024] = {};
    if ((device->*getter)(buffer, 1024) != DM_RESULT_SUCCESS)
        return "";
    return utf8(buffer);
}

void print(int index, IDevice* device)
{
    std::printf("[%d] %s : PID = 0x%04X\n", index, text(device, &IDevice::getProductName).c_str(),
                device->getProductID());
    std::printf("    vendor id:    0x%04X\n", device->getVendorID());
    std::printf("    version:      0x%04X\n", device->getVersionNumber());
    std::printf("    manufacturer: %s\n", text(device, &IDevice::getManufacturerName).c_str());
    std::printf("    serial:       %s\n", text(device, &IDevice::getSerialNumber).c_str());
    std::printf("    handled as:   %s\n", text(device, &IDevice::getDeviceName).c_str());
    std::printf("    device id:    %s\n", text(device, &IDevice::getDeviceID).c_str());
    std::printf("    path:         %s\n", text(device, &IDevice::getDevicePath).c_str());
}

} // namespace

int main()
{
    InitNexoRuntime();
    SetLogLevelByName("off");
    IDeviceManager* manager = nullptr;
    getDeviceManager(&manager);
    if (!manager) {
        std::fprintf(stderr, "krvlist: the device manager could not be created\n");
        StopLogger();
        return 1;
    }
    IDeviceGroup* group = nullptr;
    const DMResult result = manager->getDevices(&group);
    int status = 0;
    if (result == DM_RESULT_NOT_FOUND) {
        std::printf("0 devices\n");
    } else if (result != DM_RESULT_SUCCESS || !group) {
        std::fprintf(stderr, "krvlist: getDevices failed with %d\n", static_cast<int>(result));
        status = 1;
    } else {
        std::printf("%u device%s\n", group->count(), group->count() == 1 ? "" : "s");
        int index = 1;
        while (IDevice* device = group->next()) {
            print(index++, device);
            device->Release();
        }
        group->Release();
    }
    manager->Release();
    StopLogger();
    return status;
}
