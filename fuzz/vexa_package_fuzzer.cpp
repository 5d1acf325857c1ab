// The VEXA update service's reading of the package in its folder: the input
// is the package file. Its version is the device release number (bcdDevice,
// little-endian) of the USB DFU suffix in its last 16 bytes, as four
// lower-case hexadecimal digits; a file shorter than a suffix has none, and
// the service then stops before comparing. A device of an older version is
// updated, one of the same version is not.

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
    std::fprintf(stderr, "VEXA package: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace updateservice;
    static const std::string folder = [] {
        vexafuzz::dropEvents();
        const std::string made = vexafuzz::privateFolder("vexa_package_fuzzer");
        if (made.empty())
            fail("no temporary folder");
        return made;
    }();
    const std::string package = folder + "fw.zip.dfu";
    {
        std::ofstream out(package, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out.flush())
            fail("cannot write the package");
    }
    ::chmod(package.c_str(), 0644);

    char expected[8] = "";
    if (size >= 16)
        std::snprintf(expected, sizeof expected, "%04x", data[size - 16] | data[size - 15] << 8);
    if (dfuSuffixVersion(package) != expected)
        fail("the version is not the suffix's device release number");

    EventSources sources;
    UpdateSettings settings;
    VexaUpgradeProcess process(sources, settings);
    if (process.initUpgradeInfo(folder) != (size >= 16) || process.targetVersion() != expected)
        fail("the package's version is not the one read, or a package without one is taken");
    if (size < 16)
        return 0;
    if (process.checkVersion(expected))
        fail("a device of the package's version is updated again");
    return 0;
}
