// Reads any bytes as the installed Devices.config: every lookup ends with a
// result code, never a crash or an exception, and the entries read carry the
// file's texts only.

#include "devicecore/manager/device_config.h"
#include "platform/sysinfo/sysinfo.h"
#include "fuzz/scratch_folder.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A common application-data folder of this process's own, made once.
const fs::path& tableFile()
{
    static const fs::path file = [] {
        // Removed when the process ends: nothing of a run stays in /tmp.
        static const krvfuzz::ScratchFolder made("krv-devconfig-fuzz");
        const fs::path& common = made.path;
        fs::create_directories(common / "Korvane" / "Calder" / "Config");
        platform::sysinfo::overrideFoldersForTests(std::nullopt, common.string());
        ::unsetenv("KRVNEXO_SDK");
        return common / "Korvane" / "Calder" / "Config" / "Devices.config";
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        std::ofstream out(tableFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::vector<std::shared_ptr<KRVDeviceCore::DeviceConfig>> devices;
    const int result = KRVDeviceCore::GetInstalledDevices(devices);
    if (result != 0 && result != 1)
        std::abort();
    std::shared_ptr<KRVDeviceCore::DeviceConfig> config;
    const DMResult found = KRVDeviceCore::findDeviceConfig(0xC056, config);
    if (found != DM_RESULT_SUCCESS && found != DM_RESULT_NOT_FOUND)
        std::abort();
    for (const auto& device : devices)
        if (!device)
            std::abort();
    return 0;
}
