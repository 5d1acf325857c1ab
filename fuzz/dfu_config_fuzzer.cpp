// Reads any bytes as dfu.config: every lookup ends with a configuration or a
// set, never a crash or an exception, and a table that did not load is
// looked for again on the next lookup.

#include "flashmanager/manager/dfu_configuration.h"
#include "platform/sysinfo/sysinfo.h"
#include "fuzz/scratch_folder.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path& configFile()
{
    static const fs::path file = [] {
        // Removed when the process ends: nothing of a run stays in /tmp.
        static const krvfuzz::ScratchFolder made("krv-dfuconfig-fuzz");
        const fs::path& common = made.path;
        fs::create_directories(common / "Korvane" / "Calder" / "Config");
        platform::sysinfo::overrideFoldersForTests(std::nullopt, common.string());
        ::unsetenv("KRVNEXO_SDK");
        return common / "Korvane" / "Calder" / "Config" / "dfu.config";
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using flashmanager::DFUConfigurationMap;
    {
        std::ofstream out(configFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    flashmanager::testhooks::resetDfuConfiguration();
    const bool loaded = DFUConfigurationMap::load_dfu_config();
    const auto config = DFUConfigurationMap::find_config(0xAE00);
    if (!loaded && config.pid != 0)
        std::abort();
    if (config.pid != 0 && config.pid != 0xAE00)
        std::abort();
    for (const char* type : {"usb", "bt", "lang", "hs", "setid"})
        (void)config.find_handler(type, "wpftp");
    for (uint16_t product : DFUConfigurationMap::find_corrupt(0x047F, 0xC030))
        if (DFUConfigurationMap::find_config(product).corrupt.pid != 0xC030)
            std::abort();
    (void)DFUConfigurationMap::find_corrupt(0x047F, 0xAE00, 0xFFA0);
    const unsigned reads = flashmanager::testhooks::dfuConfigurationReads();
    if (loaded ? reads != 1 : reads < 2)
        std::abort();
    return 0;
}
