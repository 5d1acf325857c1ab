#include "platform/sysinfo/sysinfo.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

extern char** environ;

namespace platform::sysinfo {
namespace {

std::mutex overrideLock;
std::optional<std::string> localOverride;
std::optional<std::string> commonOverride;
std::optional<std::string> userOverride;

bool isDirectory(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::string(home);
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0] == '/')
        return std::string(result->pw_dir);
    return std::nullopt;
}

} // namespace

std::optional<std::string> userName()
{
    {
        std::lock_guard<std::mutex> lock(overrideLock);
        if (userOverride)
            return userOverride->empty() ? std::nullopt : userOverride;
    }
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_name)
        return std::string(result->pw_name);
    return std::nullopt;
}

std::optional<std::string> computerName()
{
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return std::nullopt;
    return std::string(buffer);
}

std::optional<std::string> localAppDataFolder()
{
    {
        std::lock_guard<std::mutex> lock(overrideLock);
        if (localOverride)
            return localOverride;
    }
    std::string folder;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        folder = xdg;
    } else {
        auto home = homeFolder();
        if (!home)
            return std::nullopt;
        folder = *home + "/.local/share";
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!isDirectory(folder))
        return std::nullopt;
    return folder;
}

std::optional<std::string> commonAppDataFolder()
{
    {
        std::lock_guard<std::mutex> lock(overrideLock);
        if (commonOverride)
            return commonOverride;
    }
    return std::string("/var/lib");
}

std::optional<std::string> moduleFileOf(const void* address)
{
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return std::nullopt;
    std::error_code ec;
    auto full = std::filesystem::weakly_canonical(info.dli_fname, ec);
    return ec ? std::string(info.dli_fname) : full.string();
}

bool hasEnvironmentVariable(const char* name)
{
    const size_t length = std::strlen(name);
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=')
            return true;
    }
    return false;
}

void overrideFoldersForTests(std::optional<std::string> localAppData, std::optional<std::string> commonAppData)
{
    std::lock_guard<std::mutex> lock(overrideLock);
    localOverride = std::move(localAppData);
    commonOverride = std::move(commonAppData);
}

void overrideUserNameForTests(std::optional<std::string> name)
{
    std::lock_guard<std::mutex> lock(overrideLock);
    userOverride = std::move(name);
}

} // namespace platform::sysinfo
