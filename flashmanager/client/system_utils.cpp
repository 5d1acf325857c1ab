#include "flashmanager/client/system_utils.h"

#include <filesystem>
#include <system_error>

#include "platform/sysinfo/sysinfo.h"

namespace Korvane::SystemUtils {
namespace {

constexpr const char* kConfigFileName = "dfu.config";

bool pathExists(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

// The configuration folder below the common application data.
std::filesystem::path configFolder(const std::string& commonAppData)
{
    std::filesystem::path folder(commonAppData);
    if (IsSdkEnvironment())
        return folder / "Korvane" / "Calder SDK" / "Config";
    return folder / "Korvane" / "Calder" / "Config";
}

} // namespace

bool IsSdkEnvironment()
{
    return platform::sysinfo::hasEnvironmentVariable("KRVNEXO_SDK");
}

std::string FindConfigFile()
{
    if (auto common = platform::sysinfo::commonAppDataFolder()) {
        const auto candidate = configFolder(*common) / kConfigFileName;
        if (pathExists(candidate))
            return candidate.string();
    }
    // The file of the module holding this code: libFlashManager.so, or the
    // program itself when the code is linked into it.
    if (auto module = platform::sysinfo::moduleFileOf(reinterpret_cast<const void*>(&FindConfigFile))) {
        const auto candidate = std::filesystem::path(*module).parent_path() / kConfigFileName;
        if (pathExists(candidate))
            return candidate.string();
    }
    return kConfigFileName;
}

} // namespace Korvane::SystemUtils
