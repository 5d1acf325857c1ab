// The VEXA update service's reading of the package in its folder: the input
// is the package file. Its version is the device release number (bcdDevice,
// little-endian) of the USB DFU suffix in its last 16 bytes, as four
// lower-case hexadecimal digits; a file shorter than a suffix has none, and
// the service then stops before comparing. A suffix with its signature always
// gives its version; 16 bytes without one may give theirs or none. A device
// of an older version is updated, one of the same version is not.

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
        return vexafuzz::privateFolder("vexa_package_fuzzer");
    }();
    const std::string package = folder + "fw.zip.dfu";
    {
        std::ofstream out(package, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out.flush())
            fail("cannot write the package");
    }
    ::chmod(package.c_str(), 0644);
    static const bool placeChecked = (vexafuzz::checkPackagePlace("VEXA package", package), true);
    (void)placeChecked;

    char expected[8] = "";
    if (size >= 16)
        std::snprintf(expected, sizeof expected, "%04x", data[size - 16] | data[size - 15] << 8);
    // A suffix that says it is one: "UFD" (stored reversed) and a length of 16.
    const bool signed_ = size >= 16 && data[size - 8] == 'U' && data[size - 7] == 'F' && data[size - 6] == 'D' &&
                         data[size - 5] == 16;
    // Without the signature the last 16 bytes may be taken as a suffix all the
    // same, or refused; a version read is still those bytes.
    const std::string version = dfuSuffixVersion(package);
    if (version != expected && (signed_ || !version.empty()))
        fail("the version is not the suffix's device release number");

    EventSources sources;
    UpdateSettings settings;
    VexaUpgradeProcess process(sources, settings);
    if (process.initUpgradeInfo(folder) != !version.empty() || process.targetVersion() != version)
        fail("the package's version is not the one read, or a package without one is taken");
    if (version.empty())
        return 0;
    if (process.checkVersion(version))
        fail("a device of the package's version is updated again");
    return 0;
}
