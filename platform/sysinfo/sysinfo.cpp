#include "platform/sysinfo/sysinfo.h"

#include "platform/env/environment.h"
#include "platform/text/control_escape.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace platform::sysinfo {
namespace {

std::mutex overrideLock;
std::optional<std::string> localOverride;
std::optional<std::string> commonOverride;
std::optional<std::string> userOverride;
std::optional<std::string> passwordHomeOverride;

bool isDirectory(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> passwordHome()
{
    {
        std::lock_guard<std::mutex> lock(overrideLock);
        if (passwordHomeOverride)
            return passwordHomeOverride;
    }
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0] == '/')
        return std::string(result->pw_dir);
    return std::nullopt;
}

bool absolute(const std::optional<std::string>& path) { return path && path->front() == '/'; }

std::optional<std::string> homeFolder()
{
    if (auto home = env::folder("HOME"); absolute(home))
        return home;
    return passwordHome();
}

// The data folder of a privileged process: its own, in its home of the
// password database. HOME and XDG_DATA_HOME are the environment's, which may
// be another user's (sudo -E): a folder that passes the trust rule still
// need not be one root means to write in (/boot, say), so they are taken
// only inside the product's own folders, where no one else makes anything.
std::optional<std::string> trustedLocalAppDataFolder()
{
    const auto own = passwordHome();
    const std::optional<std::string> ownFolder = own ? std::optional(*own + "/.local/share") : std::nullopt;
    for (const auto& [variable, below] : {std::pair{"XDG_DATA_HOME", ""}, std::pair{"HOME", "/.local/share"}}) {
        const auto value = env::text(variable);
        if (!value || value->empty() || value->front() != '/')
            continue;
        const std::string folder = *value + below;
        // Its own folder named by the environment, as a root login sets it:
        // the default below, with nothing to tell.
        if (folder == ownFolder)
            continue;
        std::string why = "not inside the product's own folders";
        if (env::insideProductFolders(folder) && safefs::makeTrustedFolder(folder, &why))
            return folder;
        env::tellIgnored(variable, *value, why);
    }
    if (ownFolder && safefs::makeTrustedFolder(*ownFolder))
        return ownFolder;
    return std::nullopt;
}

} // namespace

bool runsPrivileged() { return env::privileged(); }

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

namespace {

// The local application-data folder; when there is none, `why` says which
// setting named what, and what is wrong with it.
std::optional<std::string> findLocalAppDataFolder(std::string* why)
{
    {
        std::lock_guard<std::mutex> lock(overrideLock);
        if (localOverride)
            return localOverride;
    }
    if (runsPrivileged()) {
        auto folder = trustedLocalAppDataFolder();
        if (!folder && why)
            *why = "there is no local application-data folder";
        return folder;
    }
    std::string folder;
    std::string named;
    if (auto xdg = env::folder("XDG_DATA_HOME"); absolute(xdg)) {
        folder = *xdg;
        named = "XDG_DATA_HOME=" + folder;
    } else {
        auto home = homeFolder();
        if (!home) {
            if (why)
                *why = "there is no local application-data folder: neither XDG_DATA_HOME nor HOME is set, and the "
                       "user has no home folder";
            return std::nullopt;
        }
        folder = *home + "/.local/share";
        named = "HOME=" + *home;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!isDirectory(folder)) {
        if (why)
            *why = "there is no local application-data folder: " + text::escapeControls(named) + " names " +
                   text::escapeControls(folder) + ", which is no folder and cannot be made" +
                   (ec ? " (" + ec.message() + ")" : "");
        return std::nullopt;
    }
    return folder;
}

// `relative` below `base`, with one separator between them ("/" and
// "Korvane/Logs" give "/Korvane/Logs").
std::string below(const std::string& base, const std::string& relative)
{
    return base.ends_with('/') ? base + relative : base + "/" + relative;
}

} // namespace

std::optional<std::string> localAppDataFolder() { return findLocalAppDataFolder(nullptr); }

safefs::Fd openLocalAppDataSubfolder(const std::string& relative, std::string* path, std::string* why, bool create)
{
    const auto base = findLocalAppDataFolder(why);
    if (!base)
        return {};
    const std::string full = below(*base, relative);
    if (runsPrivileged()) {
        safefs::Fd folder = create ? safefs::makeTrustedFolder(full, why) : safefs::openTrustedFolder(full, why);
        if (folder && path)
            *path = full;
        return folder;
    }
    // The user's own folders: the data folder as the user set it up (links
    // and all), then each folder below it without following a link.
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(*base, ec);
    }
    safefs::Fd folder(::open(base->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int failure = folder ? 0 : errno;
    std::string link; // the folder on the way that is a link, which is not followed
    for (const auto& part : std::filesystem::path(relative)) {
        if (!folder || part.empty() || part == "." || part == "/")
            continue;
        safefs::Fd next = safefs::openFolderAt(folder.get(), part.string());
        if (!next && errno == ENOENT && create) {
            next = safefs::makeFolderAt(folder.get(), part.string(), 0700);
            if (!next && errno == EEXIST)
                next = safefs::openFolderAt(folder.get(), part.string());
        }
        failure = next ? 0 : errno;
        struct stat info {};
        if (!next && ::fstatat(folder.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
            link = part.string();
        folder = std::move(next);
    }
    if (!folder) {
        if (why)
            *why = "cannot open " + text::escapeControls(full) + ": " +
                   (link.empty() ? std::string(std::strerror(failure))
                                 : text::escapeControls(link) + " in it is a symbolic link, which is not followed");
        return {};
    }
    if (path)
        *path = full;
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

bool hasEnvironmentVariable(const char* name) { return env::isSet(name); }

void overrideFoldersForTests(std::optional<std::string> localAppData, std::optional<std::string> commonAppData)
{
    std::lock_guard<std::mutex> lock(overrideLock);
    localOverride = std::move(localAppData);
    commonOverride = std::move(commonAppData);
}

void overridePasswordHomeForTests(std::optional<std::string> home)
{
    std::lock_guard<std::mutex> lock(overrideLock);
    passwordHomeOverride = std::move(home);
}

void overrideUserNameForTests(std::optional<std::string> name)
{
    std::lock_guard<std::mutex> lock(overrideLock);
    userOverride = std::move(name);
}

} // namespace platform::sysinfo
