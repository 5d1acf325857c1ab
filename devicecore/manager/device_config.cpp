#include "devicecore/manager/device_config.h"
#include "platform/text/text_convert.h"

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/exception_barriers.h"
#include "devicecore/runtime/program_paths.h"
#include "devicecore/runtime/text_convert.h"

#include "platform/json/json_file.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cwchar>
#include <stdexcept>

namespace KRVDeviceCore {
namespace {

constexpr const char* kReader = "KRVDeviceCore::GetInstalledDevices";

// The member's text when it is a JSON string, else empty; widened byte by byte.
std::wstring memberText(const nlohmann::json& entry, const char* key)
{
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string())
        return {};
    return NarrowToWide(it->get_ref<const std::string&>());
}

std::shared_ptr<DeviceConfig> makeConfig(const nlohmann::json& entry)
{
    if (!entry.is_object())
        throw std::runtime_error("Devices.config entry is not an object: " + platform::json::excerpt(entry));
    auto config = std::make_shared<DeviceConfig>();
    config->Name = memberText(entry, "Name");
    config->ProductID = memberText(entry, "ProductID");
    config->usagePage = memberText(entry, "usagePage");
    config->DeviceEventHandler = memberText(entry, "DeviceEventHandler");
    config->HostCommandHandler = memberText(entry, "HostCommandHandler");
    config->DeviceListenerHandler = memberText(entry, "DeviceListenerHandler");
    config->HostCommandDelay = memberText(entry, "HostCommandDelay");
    return config;
}

// Bounded like every JSON file from outside: a regular file of at most a few
// MiB and a few dozen levels, read as the file system names it (UTF-8).
nlohmann::json readDocument(const std::wstring& path)
{
    if (path.empty())
        throw std::runtime_error("no Devices.config in the common application-data folder or beside the library");
    return platform::json::readFile(krv::wideToUtf8(path));
}

// Every element of an array, every member value of an object in key order,
// nothing for null, the value itself otherwise.
void visitEntries(const nlohmann::json& devices, std::vector<std::shared_ptr<DeviceConfig>>& out)
{
    if (devices.is_null())
        return;
    if (devices.is_array() || devices.is_object()) {
        for (const auto& entry : devices)
            out.push_back(makeConfig(entry));
        return;
    }
    out.push_back(makeConfig(devices));
}

// wcstol with base 16 and a 32-bit long: out-of-range values saturate.
long parseProductId(const std::wstring& text)
{
    return platform::text::wideToLong32(text.c_str(), 16);
}

} // namespace

int GetInstalledDevices(std::vector<std::shared_ptr<DeviceConfig>>& devices)
{
    const std::wstring path = GetDevicesConfigPath();
    LogWriter_info(("Loading device configuration from: " + WideToAscii(path)).c_str(), kReader,
                   kLoggerDeviceManager);
    return xcptnet<int>(1, [&] {
        const nlohmann::json root = readDocument(path);
        if (root.is_null() || (root.is_object() && !root.contains("devices")))
            return 0;
        visitEntries(root.at("devices"), devices);
        return 0;
    });
}

DMResult findDeviceConfig(int productId, std::shared_ptr<DeviceConfig>& config)
{
    std::vector<std::shared_ptr<DeviceConfig>> devices;
    if (GetInstalledDevices(devices) != 0)
        return DM_RESULT_NOT_FOUND;
    for (const auto& device : devices) {
        if (parseProductId(device->ProductID) == productId) {
            config = device;
            return DM_RESULT_SUCCESS;
        }
    }
    return DM_RESULT_NOT_FOUND;
}

} // namespace KRVDeviceCore
