#include "platform/safefs/safe_files.h"

#include "platform/safefs/mount_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::safefs {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kMaxAttempts = 100;
constexpr int kMaxDepth = 128;

std::mutex hookMutex;
std::function<void(int, const std::string&)> removalHook;
std::function<void(const std::string&)> listingHook;
std::function<void(int, const std::string&)> madeHook;

void say(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
}

std::string describeMode(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool writableByOthers(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0; }

// Checks one folder of a trusted chain; `holds` is true for the folder that
// is to hold the files (the last one), where the sticky exception ends.
bool folderPasses(const struct stat& info, const std::string& shown, bool holds, const Owners& owners,
                  std::string* why, bool stickyHolds = false)
{
    if (!S_ISDIR(info.st_mode)) {
        say(why, shown + " is not a folder");
        return false;
    }
    if (!owners.trusts(info.st_uid)) {
        say(why, shown + " is owned by user " + std::to_string(info.st_uid));
        return false;
    }
    if (!writableByOthers(info.st_mode))
        return true;
    if ((!holds || stickyHolds) && (info.st_mode & S_ISVTX) != 0 && info.st_uid == 0)
        return true;
    say(why, shown + " is writable by group or others (mode " + describeMode(info.st_mode) + ")");
    return false;
}

enum class MountVerdict { Passes, Refused, Unlisted };

// What the mount table says of the mount `fd` lies on, asking nothing of the
// file system itself: a FUSE daemon hears nothing of a descriptor refused
// here. Refused: a file system a process serves (FUSE: its daemon, maybe
// another user's, reports any owner it likes and may never answer), and
// devtmpfs, which reports itself as tmpfs and is known only by the table.
// Unlisted (`why` set): a mount the table does not show, one of the kernel's
// own (a memfd's, a pipe's) or one no longer or never in this namespace.
// `mountId` receives the mount's id.
MountVerdict checkMount(int fd, const std::string& shown, std::string* why, std::uint64_t* mountId = nullptr)
{
    const auto id = mountIdOf(fd);
    const auto entry = id ? findMount(*id) : std::nullopt;
    if (!entry) {
        say(why, shown + " lies on a mount that is not in the mount table");
        return MountVerdict::Unlisted;
    }
    if (servedByProcess(entry->type)) {
        say(why, shown + " lies on " + entry->type + ", a file system whose content a process serves");
        return MountVerdict::Refused;
    }
    if (entry->type == "devtmpfs") {
        say(why, shown + " lies on devtmpfs, a file system that stores no files");
        return MountVerdict::Refused;
    }
    if (mountId)
        *mountId = *id;
    return MountVerdict::Passes;
}

// The file systems whose entries the kernel makes up as they are read (a
// process's environment, a device's attributes, control groups) or that
// hold no files at all: nothing on them is a setting, a log or a folder of
// ours, whoever owns it.
const char* fileSystemWithoutFiles(int fd)
{
    struct statfs kind {};
    if (::fstatfs(fd, &kind) != 0)
        return "an unknown file system";
    switch (static_cast<unsigned long>(kind.f_type)) {
    case PROC_SUPER_MAGIC: return "procfs";
    case SYSFS_MAGIC: return "sysfs";
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC: return "cgroup";
    case DEBUGFS_MAGIC: return "debugfs";
    case TRACEFS_MAGIC: return "tracefs";
    case SECURITYFS_MAGIC: return "securityfs";
    case BPF_FS_MAGIC: return "bpf";
    case PSTOREFS_MAGIC: return "pstore";
    case EFIVARFS_MAGIC: return "efivarfs";
    case DEVPTS_SUPER_MAGIC: return "devpts";
    case 0x19800202: return "mqueue";
    case BINFMTFS_MAGIC: return "binfmt_misc";
    case NSFS_MAGIC: return "nsfs";
    case SELINUX_MAGIC: return "selinuxfs";
    case SMACK_MAGIC: return "smackfs";
    case 0x62656570: return "configfs";
    case 0x65735543: return "fusectl";
    case PIPEFS_MAGIC: return "pipefs";
    case SOCKFS_MAGIC: return "sockfs";
    case ANON_INODE_FS_MAGIC: return "anon_inodefs";
    default: return nullptr;
    }
}

// The check of storesFiles that asks the file system itself (fstatfs): only
// for a descriptor whose mount checkMount did not refuse.
bool kindStoresFiles(int fd, const std::string& shown, std::string* why)
{
    const char* kind = fileSystemWithoutFiles(fd);
    if (!kind)
        return true;
    say(why, shown + " lies on " + kind + ", a file system that stores no files");
    return false;
}

bool removeContentsAt(int dirFd, int depth);

bool removeEntry(int dirFd, const std::string& name, int depth)
{
    if (::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    Fd folder = openFolderAt(dirFd, name);
    if (!folder) {
        // Swapped for a link or a file since: only that entry goes.
        if (errno == ELOOP || errno == ENOTDIR)
            return ::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT;
        return errno == ENOENT;
    }
    if (depth >= kMaxDepth) {
        errno = ELOOP;
        return false;
    }
    const bool emptied = removeContentsAt(folder.get(), depth + 1);
    if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return emptied;
    if (errno == ENOTDIR)
        return ::unlinkat(dirFd, name.c_str(), 0) == 0 && emptied;
    return false;
}

bool removeContentsAt(int dirFd, int depth)
{
    std::vector<Entry> entries;
    if (!listFolder(dirFd, entries))
        return false;
    bool all = true;
    for (const auto& entry : entries) {
        std::function<void(int, const std::string&)> hook;
        {
            std::lock_guard<std::mutex> lock(hookMutex);
            hook = removalHook;
        }
        if (hook)
            hook(dirFd, entry.name);
        all = removeEntry(dirFd, entry.name, depth) && all;
    }
    return all;
}

} // namespace

Fd::~Fd() { reset(); }

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int Fd::release() { return std::exchange(fd_, -1); }

void Fd::reset(int fd)
{
    if (fd_ >= 0) {
        const int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

bool Owners::trusts(uid_t owner) const
{
    return owner == 0 || owner == ::geteuid() || (serviceUser && owner == *serviceUser);
}

bool storesFiles(int fd, const std::string& shown, std::string* why)
{
    // A descriptor met outside the walk (a name such as /proc/self/fd/N, with
    // links followed) may lie on a mount the table does not show, such as the
    // kernel's own of a memfd: its kind is then all there is to go by.
    std::string refusal;
    if (checkMount(fd, shown, &refusal) == MountVerdict::Refused) {
        say(why, refusal);
        return false;
    }
    return kindStoresFiles(fd, shown, why);
}

Fd openFolder(const std::string& path) { return Fd(::open(path.c_str(), kFolderFlags)); }

Fd openFolderAt(int dirFd, const std::string& name) { return Fd(::openat(dirFd, name.c_str(), kFolderFlags)); }

namespace {

constexpr int kMaxLinks = 40;

// The components of a path as written: empty ones and "." dropped, nothing
// else touched. False when one is "..": what it leads to depends on the links
// before it, so it is never taken.
bool splitComponents(const std::string& path, std::deque<std::string>& parts)
{
    std::deque<std::string> found;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        std::string part = path.substr(start, end - start);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            found.push_back(std::move(part));
        start = end + 1;
    }
    parts = std::move(found);
    return true;
}

std::string joinShown(const std::string& folder, const std::string& name)
{
    return (folder == "/" ? folder : folder + "/") + name;
}

struct WalkRule {
    const Owners& owners;
    bool stickyHolds = false;  // the last folder may be the shared sticky one
    bool make = false;         // missing folders are made (0700)
};

Fd refuse(std::string* why, const std::string& text, int error)
{
    say(why, text);
    errno = error;
    return {};
}

// Follows the link `name` of `folder` (described by `info`, shown as `shown`)
// when it passes the trust rule itself: the folder holding it is one no one
// else can change (no sticky exception: anyone may plant a link there) and
// its owner is trusted. Its target's components are put before the rest of
// the walk; `fromRoot` is set for an absolute target, which restarts the walk
// at "/".
bool followLink(int folder, const struct stat& info, const std::string& shown, const std::string& name,
                const struct stat& link, std::deque<std::string>& pending, const WalkRule& rule, bool& fromRoot,
                std::string* why)
{
    const std::string linkShown = joinShown(shown, name);
    std::string reason;
    if (!folderPasses(info, shown, true, rule.owners, &reason)) {
        say(why, linkShown + " is a link in a folder others can change: " + reason);
        errno = EPERM;
        return false;
    }
    if (!rule.owners.trusts(link.st_uid)) {
        say(why, linkShown + " is a link owned by user " + std::to_string(link.st_uid));
        errno = EPERM;
        return false;
    }
    std::string target(static_cast<size_t>(link.st_size > 0 ? link.st_size : 0) + 256, '\0');
    const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
        say(why, "cannot read the link " + linkShown);
        errno = length < 0 ? errno : EINVAL;
        return false;
    }
    target.resize(static_cast<size_t>(length));
    std::deque<std::string> parts;
    if (!splitComponents(target, parts)) {
        say(why, linkShown + " leads through \"..\"");
        errno = EPERM;
        return false;
    }
    pending.insert(pending.begin(), parts.begin(), parts.end());
    fromRoot = target.front() == '/';
    return true;
}

// One step of the walk: the folder `name` of `dirFd` (an absolute `name`:
// that folder itself). The entry is first reached as a path only (O_PATH),
// which asks nothing of a file system mounted there, and its mount is checked
// from the mount table when it is not the mount of `dirFd` (`mountId`, which
// receives the new one): the folder is opened for real only on a mount that
// passed, so no request of the walk reaches a FUSE daemon. Empty with errno
// from the open (ENOTDIR for a link or a file); `refused` is set, and `why`
// says why, when the mount did not pass.
Fd stepInto(int dirFd, const std::string& name, const std::string& shown, std::optional<std::uint64_t>& mountId,
            bool& refused, std::string* why)
{
    refused = false;
    // O_DIRECTORY, as a folder's open has it, lets an automount happen.
    Fd path(::openat(dirFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!path)
        return {};
    if (!mountId || mountIdOf(path.get()) != mountId) {
        // Whatever a walk from "/" enters is in the table: one that is not
        // went since, or was never this namespace's.
        std::uint64_t id = 0;
        if (checkMount(path.get(), shown, why, &id) != MountVerdict::Passes) {
            refused = true;
            errno = EPERM;
            return {};
        }
        mountId = id;
    }
    return Fd(::openat(path.get(), ".", kFolderFlags));
}

// The one walk of a path from outside the program: from "/", one component
// at a time, never following a link unless it passes followLink, every
// folder met checked by folderPasses, "..", relative paths and too many links
// refused. Hands back the descriptor of the last folder.
Fd walkFolder(const std::string& path, const WalkRule& rule, std::string* why)
{
    if (path.empty() || path.front() != '/')
        return refuse(why, "\"" + path + "\" is not an absolute path", EINVAL);
    std::deque<std::string> pending;
    if (!splitComponents(path, pending))
        return refuse(why, "\"" + path + "\" holds \"..\"", EPERM);
    std::optional<std::uint64_t> mountId;
    bool refused = false;
    std::string shown = "/";
    Fd folder = stepInto(AT_FDCWD, shown, shown, mountId, refused, why);
    int links = 0;
    for (;;) {
        if (refused) {
            errno = EPERM;
            return {};
        }
        struct stat info {};
        if (!folder || ::fstat(folder.get(), &info) != 0) {
            const int error = errno;
            return refuse(why, "cannot open " + shown + ": " + std::strerror(error), error);
        }
        if (!folderPasses(info, shown, pending.empty(), rule.owners, why, rule.stickyHolds) ||
            !kindStoresFiles(folder.get(), shown, why)) {
            errno = EPERM;
            return {};
        }
        if (pending.empty())
            return folder;
        const std::string name = std::move(pending.front());
        pending.pop_front();
        const std::string nextShown = joinShown(shown, name);
        Fd next = stepInto(folder.get(), name, nextShown, mountId, refused, why);
        if (!next && !refused && (errno == ELOOP || errno == ENOTDIR)) {
            struct stat link {};
            if (::fstatat(folder.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
                if (++links > kMaxLinks)
                    return refuse(why, "too many links on the way to " + path, ELOOP);
                bool fromRoot = false;
                if (!followLink(folder.get(), info, shown, name, link, pending, rule, fromRoot, why))
                    return {};
                if (fromRoot) {
                    shown = "/";
                    folder = stepInto(AT_FDCWD, shown, shown, mountId, refused, why);
                }
                continue;
            }
            errno = ENOTDIR;
        }
        if (!next && !refused && errno == ENOENT && rule.make) {
            next = makeFolderAt(folder.get(), name, 0700);
            if (!next && errno == EEXIST)
                next = stepInto(folder.get(), name, nextShown, mountId, refused, why);
            else if (next && mountIdOf(next.get()) != mountId)
                return refuse(why, nextShown + " was made on another mount than its folder's", EPERM);
        }
        shown = nextShown;
        folder = std::move(next);
    }
}

} // namespace

Fd openTrustedFolder(const std::string& path, std::string* why, const Owners& owners)
{
    return walkFolder(path, WalkRule{owners}, why);
}

Fd openTemporaryFolder(const std::string& path, std::string* why)
{
    const Owners owners;
    return walkFolder(path, WalkRule{owners, true}, why);
}

Fd makeTrustedFolder(const std::string& path, std::string* why, const Owners& owners)
{
    return walkFolder(path, WalkRule{owners, false, true}, why);
}

bool folderTrusted(const std::string& path, std::string* why, const Owners& owners)
{
    return static_cast<bool>(openTrustedFolder(path, why, owners));
}

Fd openTrustedParent(const std::string& path, std::string* name, std::string* why, const Owners& owners)
{
    const size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (slash == std::string::npos || path.front() != '/' || last.empty() || last == "." || last == "..")
        return refuse(why, "\"" + path + "\" is not an absolute path to a file", EINVAL);
    Fd folder = openTrustedFolder(slash == 0 ? "/" : path.substr(0, slash), why, owners);
    if (folder && name)
        *name = last;
    return folder;
}

bool programSafeToRun(const std::string& path, std::string* why, const Owners& owners)
{
    std::string name;
    Fd folder = openTrustedParent(path, &name, why, owners);
    if (!folder)
        return false;
    struct stat info {};
    if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        say(why, "cannot find " + path + ": " + std::strerror(errno));
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        say(why, path + " is not a regular file");
        return false;
    }
    if (!owners.trusts(info.st_uid)) {
        say(why, path + " is owned by user " + std::to_string(info.st_uid));
        return false;
    }
    if (writableByOthers(info.st_mode)) {
        say(why, path + " is writable by group or others (mode " + describeMode(info.st_mode) + ")");
        return false;
    }
    return true;
}

std::string keepForNames(int folderFd)
{
    struct stat wanted {};
    if (folderFd < 0 || ::fstat(folderFd, &wanted) != 0)
        return {};
    static std::mutex keptMutex;
    static std::vector<int> kept;
    std::lock_guard<std::mutex> lock(keptMutex);
    // A kept descriptor is never closed: its number, reused, would lead a
    // name handed out earlier to whatever was opened next.
    int found = -1;
    for (const int fd : kept) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_dev == wanted.st_dev && info.st_ino == wanted.st_ino)
            found = fd;
    }
    if (found < 0) {
        found = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
        if (found < 0)
            return {};
        kept.push_back(found);
    }
    return "/proc/self/fd/" + std::to_string(found);
}

Fd makeFolderAt(int dirFd, const std::string& name, mode_t mode)
{
    if (::mkdirat(dirFd, name.c_str(), 0700) != 0)
        return {};
    std::function<void(int, const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        hook = madeHook;
    }
    if (hook)
        hook(dirFd, name);
    Fd folder = openFolderAt(dirFd, name);
    struct stat info {};
    if (!folder || ::fstat(folder.get(), &info) != 0)
        return {};
    if (info.st_uid != ::geteuid() || ::fchmod(folder.get(), mode & 07777) != 0) {
        errno = EPERM;
        return {};
    }
    return folder;
}

Fd makePrivateFolderAt(int dirFd, const std::string& prefix, std::string* name)
{
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const std::string candidate = prefix + randomName(12);
        Fd folder = makeFolderAt(dirFd, candidate, 0700);
        if (folder) {
            if (name)
                *name = candidate;
            return folder;
        }
        if (errno != EEXIST)
            return {};
    }
    errno = EEXIST;
    return {};
}

Fd createFileAt(int dirFd, const std::string& name, mode_t mode)
{
    return Fd(::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
}

Fd createUniqueFileAt(int dirFd, const std::string& stem, const std::string& extension, mode_t mode,
                      std::string* name)
{
    std::string candidate = stem + extension;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        Fd file = createFileAt(dirFd, candidate, mode);
        if (file) {
            if (name)
                *name = candidate;
            return file;
        }
        if (errno != EEXIST)
            return {};
        candidate = stem + "-" + randomName(8) + extension;
    }
    errno = EEXIST;
    return {};
}

namespace {

Fd refuseOpen(const std::string& shown, std::string* why)
{
    const int error = errno;
    say(why, "cannot open " + shown + ": " + std::strerror(error));
    errno = error;
    return {};
}

// True for a regular file; otherwise `why` says so and errno is EINVAL (a
// link, as O_NOFOLLOW tells it: ELOOP).
bool regular(int fd, const std::string& shown, std::string* why)
{
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        return true;
    if (S_ISLNK(info.st_mode)) {
        errno = ELOOP;
        refuseOpen(shown, why);
        return false;
    }
    say(why, shown + " is not a regular file");
    errno = EINVAL;
    return false;
}

// The file a path-only descriptor stands for, opened for real with `flags`
// once it is known to be a regular file on a file system that stores files: a
// device's driver or a FIFO never sees an open, and the file reopened is the
// one looked at.
Fd reopenRegular(Fd handle, const std::string& shown, int flags, std::string* why)
{
    if (!handle)
        return refuseOpen(shown, why);
    // The mount first: even a stat of a file on FUSE is a request to its daemon.
    if (!storesFiles(handle.get(), shown, why)) {
        errno = EINVAL;
        return {};
    }
    if (!regular(handle.get(), shown, why))
        return {};
    const std::string self = "/proc/self/fd/" + std::to_string(handle.get());
    Fd file(::open(self.c_str(), flags | O_CLOEXEC | O_NOCTTY));
    if (!file)
        return refuseOpen(shown, why);
    return file;
}

constexpr int kPathFlags = O_PATH | O_CLOEXEC;

} // namespace

Fd openAppendFileAt(int dirFd, const std::string& name, mode_t mode, std::string* why)
{
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        Fd handle(::openat(dirFd, name.c_str(), kPathFlags | O_NOFOLLOW));
        if (handle)
            return reopenRegular(std::move(handle), name, O_WRONLY | O_APPEND, why);
        if (errno != ENOENT)
            return refuseOpen(name, why);
        // Made here, new: nothing else can be behind a name just created.
        Fd made = createFileAt(dirFd, name, mode);
        if (made) {
            const int flags = ::fcntl(made.get(), F_GETFL);
            if (flags < 0 || ::fcntl(made.get(), F_SETFL, flags | O_APPEND) != 0)
                return refuseOpen(name, why);
            return made;
        }
        if (errno != EEXIST)
            return refuseOpen(name, why);
    }
    errno = EEXIST;
    return refuseOpen(name, why);
}

Fd openRegularFile(const std::string& path, std::string* why)
{
    return reopenRegular(Fd(::open(path.c_str(), kPathFlags)), path, O_RDONLY, why);
}

Fd openRegularFileAt(int dirFd, const std::string& name, std::string* why)
{
    return reopenRegular(Fd(::openat(dirFd, name.c_str(), kPathFlags | O_NOFOLLOW)), name, O_RDONLY, why);
}

bool listFolder(int dirFd, std::vector<Entry>& entries)
{
    return listFolder(dirFd, entries, [](const std::string&) { return true; });
}

bool listFolder(int dirFd, std::vector<Entry>& entries, const std::function<bool(const std::string&)>& wanted)
{
    entries.clear();
    // A description of its own, so that the caller's descriptor keeps its place.
    Fd own(::openat(dirFd, ".", kFolderFlags));
    if (!own)
        return false;
    DIR* dir = ::fdopendir(own.get());
    if (!dir)
        return false;
    own.release();
    const auto folderMount = mountIdOf(::dirfd(dir));
    while (const dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name == "." || name == ".." || !wanted(name))
            continue;
        {
            std::lock_guard<std::mutex> lock(hookMutex);
            if (listingHook)
                listingHook(name);
        }
        // A mount on the entry is checked before the entry is looked at: even
        // a stat of a FUSE mount's root asks its daemon. One that does not
        // pass is left out.
        const Fd path(::openat(::dirfd(dir), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!path)
            continue;  // gone meanwhile
        if (!folderMount || mountIdOf(path.get()) != folderMount) {
            if (checkMount(path.get(), name, nullptr) != MountVerdict::Passes)
                continue;
        }
        struct stat info {};
        if (::fstat(path.get(), &info) != 0)
            continue;
        Entry entry;
        entry.name = name;
        entry.kind = S_ISREG(info.st_mode)   ? EntryKind::File
                     : S_ISDIR(info.st_mode) ? EntryKind::Folder
                     : S_ISLNK(info.st_mode) ? EntryKind::Link
                                             : EntryKind::Other;
        entry.size = entry.kind == EntryKind::File ? static_cast<std::uint64_t>(info.st_size) : 0;
        entry.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec);
        entry.owner = info.st_uid;
        entry.mode = info.st_mode;
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return true;
}

bool removeAt(int dirFd, const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    return removeEntry(dirFd, name, 0);
}

bool removeContents(int dirFd) { return removeContentsAt(dirFd, 0); }

bool writeAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::string randomName(std::size_t length)
{
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name;
    while (name.size() < length) {
        unsigned char bytes[32];
        const ssize_t got = ::getrandom(bytes, sizeof bytes, 0);
        if (got <= 0)
            continue;
        for (ssize_t i = 0; i < got && name.size() < length; ++i)
            if (bytes[i] < 248)  // 248 = 4 * 62: keeps the letters equally likely
                name.push_back(kAlphabet[bytes[i] % 62]);
    }
    return name;
}

void setRemovalHookForTests(std::function<void(int dirFd, const std::string& name)> hook)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    removalHook = std::move(hook);
}

void setListingHookForTests(std::function<void(const std::string& name)> hook)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    listingHook = std::move(hook);
}

void setMadeFolderHookForTests(std::function<void(int dirFd, const std::string& name)> hook)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    madeHook = std::move(hook);
}

} // namespace platform::safefs
