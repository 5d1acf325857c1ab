#include "flashtool/update_lock.h"

#include "platform/safefs/safe_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace flashtool {

namespace {

namespace safefs = platform::safefs;

constexpr size_t kNameCharacters = 96;

// The lock folder by descriptor: a trusted folder (ours or root's, writable by
// nobody else, reached through no link); our own folder under the shared,
// sticky /run/lock is made when missing. Empty with the reason.
safefs::Fd openLockFolder(const std::filesystem::path& folder, std::string& why)
{
    if (safefs::Fd own = safefs::openTrustedFolder(folder.string(), &why))
        return own;
    const safefs::Fd up = safefs::openTemporaryFolder(folder.parent_path().string());
    struct stat st{};
    if (!up || ::fstat(up.get(), &st) != 0 || st.st_uid != 0 || !(st.st_mode & S_ISVTX))
        return {};
    if (safefs::Fd made = safefs::makeFolderAt(up.get(), folder.filename().string(), 0755))
        return made;
    if (errno == EEXIST)
        return safefs::openTrustedFolder(folder.string(), &why);
    why = "cannot make " + folder.string() + ": " + std::strerror(errno);
    return {};
}

} // namespace

DeviceUpdateLock::~DeviceUpdateLock() { release(); }

void DeviceUpdateLock::release()
{
    for (const int fd : held_)
        ::close(fd);
    held_.clear();
}

std::filesystem::path DeviceUpdateLock::defaultFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return runtime;
    const uid_t user = ::geteuid();
    return user == 0 ? std::filesystem::path("/run/lock/korvane")
                     : std::filesystem::path("/run/lock/korvane-" + std::to_string(user));
}

std::string DeviceUpdateLock::fileName(const std::string& device)
{
    uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a
    std::string name = "flashtool-";
    for (const char c : device) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
        if (name.size() < kNameCharacters) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                               c == '_' || c == '-';
            name.push_back(plain ? c : '_');
        }
    }
    std::ostringstream text;
    text << name << '-' << std::hex << hash << ".lock";
    return text.str();
}

DeviceUpdateLock::Result DeviceUpdateLock::take(const std::vector<std::string>& devices, std::string& why,
                                                const std::optional<std::filesystem::path>& folder)
{
    release();
    // A device with several interfaces is listed once per interface.
    std::vector<std::string> names;
    for (const std::string& device : devices)
        if (std::find(names.begin(), names.end(), device) == names.end())
            names.push_back(device);
    if (names.empty())
        return Result::Taken;
    const safefs::Fd dir = openLockFolder(folder ? *folder : defaultFolder(), why);
    if (!dir)
        return Result::Unavailable;
    Result result = Result::Taken;
    for (const std::string& device : names) {
        const std::string name = fileName(device);
        const int fd = ::openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        struct stat st{};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            why = "cannot use the lock file " + name + (fd < 0 ? std::string(": ") + std::strerror(errno) : "");
            if (fd >= 0)
                ::close(fd);
            result = Result::Unavailable;
            break;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool busy = errno == EWOULDBLOCK;
            why = busy ? "another process updates " + device : "cannot lock " + name + ": " + std::strerror(errno);
            ::close(fd);
            result = busy ? Result::Busy : Result::Unavailable;
            break;
        }
        held_.push_back(fd);
    }
    if (result != Result::Taken)
        release();
    return result;
}

} // namespace flashtool
