/*
 * Finds the application-data folders, the device table and the user's name by asking
 * platform::sysinfo, whose UTF-8 answers are widened for the caller. The table lookup tries the
 * common folder first and then the folder of the library's own file, which a test can replace.
 * Paths are joined as UTF-8 and widened only on return.
 */
#include "devicecore/runtime/program_paths.h"

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/constants.h"
#include "devicecore/runtime/text_convert.h"
#include "platform/sysinfo/sysinfo.h"

#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace {

// Guards libraryFileOverride, which is read and replaced only while this is held.
std::mutex libraryFileLock;
std::optional<std::string> libraryFileOverride;

std::optional<std::string> ownLibraryFile()
{
    {
        std::lock_guard<std::mutex> lock(libraryFileLock);
        if (libraryFileOverride)
            return libraryFileOverride;
    }
    // The address of a function from this code identifies the module that contains it, so the
    // answer does not depend on the module's file name.
    return platform::sysinfo::moduleFileOf(reinterpret_cast<const void*>(&GetDevicesConfigPath));
}

std::string utf8(std::wstring_view text) { return krv::wideToUtf8(text); }

} // namespace

bool IsSdkEnvironment() { return platform::sysinfo::hasEnvironmentVariable(krv::constants::kSdkEnvironmentVariable); }

int GetLocalAppDataFolder(std::wstring& out)
{
    auto folder = platform::sysinfo::localAppDataFolder();
    if (!folder)
        return 1;
    out = krv::utf8ToWide(*folder);
    return 0;
}

int GetCommonAppDataFolder(std::wstring& out)
{
    auto folder = platform::sysinfo::commonAppDataFolder();
    if (!folder)
        return 1;
    out = krv::utf8ToWide(*folder);
    return 0;
}

std::wstring GetDevicesConfigPath()
{
    using namespace krv::constants;
    // With an error code, fs::exists reports a failure as false instead of throwing, so the lookup
    // simply goes on.
    std::error_code ec;
    std::wstring common;
    if (GetCommonAppDataFolder(common) == 0) {
        // The SDK switch selects one folder; the other one is not tried afterwards.
        const std::wstring_view folder = IsSdkEnvironment() ? kSdkConfigFolder : kProductConfigFolder;
        const fs::path candidate = fs::path(utf8(common)) / utf8(folder) / utf8(kDevicesConfigFile);
        if (fs::exists(candidate, ec))
            return krv::utf8ToWide(candidate.string());
    }
    if (auto library = ownLibraryFile()) {
        // Converted as UTF-8, not widened byte by byte: a folder with non-ASCII
        // characters must still name this file.
        const fs::path besideLibrary = fs::path(*library).parent_path() / utf8(kDevicesConfigFile);
        if (fs::exists(besideLibrary, ec))
            return krv::utf8ToWide(besideLibrary.string());
    }
    // Never a bare name: that would be looked up in whatever folder the host
    // application happens to start in.
    return {};
}

namespace korvane::utility {

bool SystemInfo::getCurrentUserId(std::wstring& out)
{
    auto name = platform::sysinfo::userName();
    if (!name) {
        LogWriter_error("Could not retrieve user id from the system", "korvane::utility::SystemInfo::getCurrentUserId",
                        kLoggerPlain);
        return false;
    }
    // Lower-casing comes after widening, so it works on characters and not on UTF-8 bytes.
    out = krv::toLower(krv::utf8ToWide(*name));
    return true;
}

} // namespace korvane::utility

namespace krv::paths {

void overrideLibraryFileForTests(std::optional<std::string> file)
{
    std::lock_guard<std::mutex> lock(libraryFileLock);
    libraryFileOverride = std::move(file);
}

} // namespace krv::paths
