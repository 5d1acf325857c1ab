#include "devicecore/runtime/program_paths.h"

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/constants.h"
#include "devicecore/runtime/text_convert.h"
#include "platform/sysinfo/sysinfo.h"

#include <cwctype>
#include <filesystem>

namespace fs = std::filesystem;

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
    std::error_code ec;
    std::wstring common;
    if (GetCommonAppDataFolder(common) == 0) {
        const std::wstring& folder =
            IsSdkEnvironment() ? krv::constants::kSdkConfigFolder : krv::constants::kProductConfigFolder;
        // Folders are converted as UTF-8 so that a non-ASCII folder names the right file.
        const fs::path candidate =
            fs::path(krv::wideToUtf8(common)) / krv::wideToUtf8(folder) / krv::wideToUtf8(krv::constants::kDevicesConfigFile);
        if (fs::exists(candidate, ec))
            return krv::utf8ToWide(candidate.string());
    }
    if (auto module = platform::sysinfo::moduleFileOf(reinterpret_cast<const void*>(&GetDevicesConfigPath))) {
        const fs::path besideLibrary =
            fs::path(*module).parent_path() / krv::wideToUtf8(krv::constants::kDevicesConfigFile);
        if (fs::exists(besideLibrary, ec))
            return krv::utf8ToWide(besideLibrary.string());
    }
    return krv::constants::kDevicesConfigFile;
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
    std::wstring wide = krv::utf8ToWide(*name);
    for (auto& c : wide)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    out = wide;
    return true;
}

} // namespace korvane::utility
