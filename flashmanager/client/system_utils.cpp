#include "flashmanager/client/system_utils.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string_view>
#include <system_error>

#include "flashmanager/client/device_utility.h"
#include "flashmanager/client/pe_version.h"
#include "platform/text/text_convert.h"
#include "platform/sysinfo/host_paths.h"
#include "platform/sysinfo/sysinfo.h"

namespace Korvane::SystemUtils {
namespace {

namespace fs = std::filesystem;

constexpr const char* kConfigFileName = "dfu.config";
constexpr std::string_view kTempAlphabet = "qwertyuioplkjhgfdsazxcvbnm1234567890";

bool pathExists(const fs::path& path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// The configuration folder below the common application data.
fs::path configFolder(const std::string& commonAppData)
{
    fs::path folder(commonAppData);
    if (IsSdkEnvironment())
        return folder / "Korvane" / "Calder SDK" / "Config";
    return folder / "Korvane" / "Calder" / "Config";
}

} // namespace

std::string GetFileVersion(const std::string& path)
{
    const auto version = readPeFileVersion(path);
    if (!version)
        return {};
    const auto [ms, ls] = *version;
    return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
           std::to_string(ls & 0xFFFF);
}

std::wstring MakeDevicePath(const std::wstring& name) { return L"/dev/" + name; }

bool IsSdkEnvironment()
{
    return platform::sysinfo::hasEnvironmentVariable("KRVNEXO_SDK");
}

std::string FindConfigFile()
{
    std::string common;
    if (auto folder = platform::sysinfo::commonAppDataFolder()) {
        const auto candidate = configFolder(*folder) / kConfigFileName;
        if (pathExists(candidate))
            return candidate.string();
        common = candidate.string();
    }
    // The file of the module holding this code: libFlashManager.so, or the
    // program itself when the code is linked into it. Returned even when the
    // file is missing there, so that its load fails instead of reading a
    // dfu.config of the current folder.
    if (auto module = platform::sysinfo::moduleFileOf(reinterpret_cast<const void*>(&FindConfigFile)))
        return (fs::path(*module).parent_path() / kConfigFileName).string();
    return common;
}

int GetLocalAppDataPath(std::string& path)
{
    auto folder = platform::sysinfo::localAppDataFolder();
    if (!folder)
        return 1;
    path = *folder;
    return 0;
}

int GetProgramFolder(std::wstring& folder)
{
    auto program = platform::sysinfo::programFile();
    if (!program)
        return 1;
    const auto cut = program->find_last_of('/');
    folder = platform::text::utf8ToWideKeepingBytes(cut == std::string::npos ? *program : program->substr(0, cut));
    return 0;
}

bool GetTempFolder(std::string& folder)
{
    auto temp = platform::sysinfo::temporaryFolder();
    if (!temp)
        return false;
    folder = *temp == "/" ? *temp : *temp + "/";
    return true;
}

std::string GetTempRootFolderName()
{
    return "KorvaneNexo-" + std::to_string(platform::sysinfo::currentUserId());
}

bool MakeTempFolder(std::string& path)
{
    std::string temp;
    if (!GetTempFolder(temp))
        return false;
    // A shared temporary folder may hold a planted "KorvaneNexo" of another
    // user: the parent is this user's own, private folder or nothing is made.
    const std::string root = temp + GetTempRootFolderName();
    if (!platform::sysinfo::ensurePrivateFolder(root))
        return false;
    std::random_device source;
    std::mt19937 generator(source());
    std::string name(kTempAlphabet);
    std::shuffle(name.begin(), name.end(), generator);
    const std::string candidate = root + "/" + name;
    if (!platform::sysinfo::createNewFolder(candidate))
        return false;
    path = candidate;
    return true;
}

std::wstring GetHidBootLibraryPath()
{
    std::wstring folder;
    if (GetProgramFolder(folder) != 0)
        return {};
    return folder + L"/Components/FlashManager/libhidBoot.so";
}

std::filesystem::path GetMakerFolderName() { return "Korvane"; }

std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters)
{
    std::vector<std::string> pieces;
    size_t start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        const size_t end = text.find_first_of(delimiters, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = text.find_first_not_of(delimiters, end);
    }
    return pieces;
}

} // namespace Korvane::SystemUtils
