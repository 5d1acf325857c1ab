// The update service's reading of dfu-util's output for the VEXA device: the
// listing (device, mode, version, configuration, serial number), the detach
// and download answers and the log agent's version line. The first byte
// picks what the output answers (0 listing, 1 detach, 2 download, 3
// version); the rest is the output. Whatever it says, the configuration
// stays a byte, the result one of the step's answers, and a serial number
// that would not be safe on a command line is never used for one.

#include "services/updateservice/upgrade_common.h"
#include "services/updateservice/vexa_upgrade.h"

#include "fuzz/vexa_fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "dfu-util output: %s\n", what);
    std::abort();
}

// A private folder with one package whose suffix names version 0200, so
// that a listed device of an older version needs the upgrade.
std::string packageFolder()
{
    const std::string folder = vexafuzz::privateFolder("vexa_dfu_util_fuzzer");
    {
        std::ofstream out(folder + "fw.dfu", std::ios::binary);
        const char suffix[16] = {0x00, 0x02, 0x34, 0x12, 0x5d, 0x09, 0x00, 0x01, 'U', 'F', 'D', 16};
        out.write(suffix, sizeof suffix);
    }
    ::chmod((folder + "fw.dfu").c_str(), 0644);
    vexafuzz::checkPackagePlace("dfu-util output", folder + "fw.dfu");
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace updateservice;
    static const std::string folder = [] {
        vexafuzz::dropEvents();
        return packageFolder();
    }();
    if (size == 0)
        return 0;
    const int mode = data[0] % 4;
    const std::string output(reinterpret_cast<const char*>(data + 1), size - 1);

    EventSources sources;
    UpdateSettings settings;
    settings.dfuUtil = "/nonexistent/dfu-util";
    VexaUpgradeProcess process(sources, settings);
    process.analyseBuffer(output, mode);
    // Again with the package's version to compare against, as the service reads a listing.
    if (!process.initUpgradeInfo(folder) || process.targetVersion() != "0200")
        fail("the package's version is not read");
    process.analyseBuffer(output, mode == 2 ? 2 : 0);

    if (process.configuration() < 0 || process.configuration() > 255)
        fail("the configuration is not a byte");
    if (process.mode() < 0 || process.mode() > 2)
        fail("the mode is none of run-time, DFU and unknown");
    const int result = process.result();
    if (result != 7 && result != 4 && result != 5)
        fail("the download result is none of its answers");
    if (process.upgradeNeeded() && process.mode() == 2)
        fail("an upgrade is needed of a device never found");
    if (usableSerial(process.serial())) {
        for (char c : process.serial())
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                fail("a serial number with other characters passes for a command line");
    }
    return 0;
}
