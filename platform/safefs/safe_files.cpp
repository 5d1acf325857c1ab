#include "platform/safefs/safe_files.h"

#include "platform/safefs/mount_table.h"
#include "platform/safefs/user_media.h"
#include "platform/test_hook.h"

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

platform::TestHook<int, const std::string&> removalHook;
platform::TestHook<int, const std::string&> madeHook;
std::mutex listingHookMutex;
std::function<void(const std::string&)> listingHook; // called under listingHookMutex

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
// `found` receives the mount's entry when it passed.
MountVerdict checkMount(int fd, const std::string& shown, std::string* why, MountEntry* found = nullptr,
                        bool devicesPass = false)
{
    const auto id = mountIdOf(fd);
    auto entry = id ? findMount(*id) : std::nullopt;
    if (!entry) {
        say(why, shown + " lies on a mount that is not in the mount table");
        return MountVerdict::Unlisted;
    }
    if (servedByProcess(entry->type)) {
        say(why, shown + " lies on " + entry->type + ", a file system whose content a process serves");
        return MountVerdict::Refused;
    }
    if (entry->type == "devtmpfs" && !devicesPass) {
        say(why, shown + " lies on devtmpfs, a file system that stores no files");
        return MountVerdict::Refused;
    }
    if (found)
        *found = std::move(*entry);
    return MountVerdict::Passes;
}

// The mount a resolution is on: its id and entry, kept so that the table is
// read again only where a step reaches another mount.
struct OnMount {
    std::optional<std::uint64_t> id;
    MountEntry entry;
    // The walk believes owners: media that is not the machine's own
    // (userMedia) does not pass.
    bool judgeMedia = false;
    // The resolution only finds a file whose identity its caller checks:
    // devtmpfs passes (see openPathForIdentity).
    bool devicesPass = false;
};

// Checks the mount of `fd`, just reached from a folder on `on` (or from
// nowhere when `on.id` is empty), and moves `on` to it: the table is read
// only when the mount is another one. A mount the table does not show
// passes only with `unlistedPasses`; `on` then stays as it was.
MountVerdict enterMount(int fd, const std::string& shown, OnMount& on, std::string* why, bool unlistedPasses = false)
{
    const auto id = mountIdOf(fd);
    if (on.id && id == on.id)
        return MountVerdict::Passes;
    MountEntry entry;
    MountVerdict verdict = checkMount(fd, shown, why, &entry, on.devicesPass);
    if (verdict == MountVerdict::Passes && on.judgeMedia) {
        if (const auto reason = userMedia(entry)) {
            say(why, shown + " lies on media that is not the machine's own (" + entry.type + " from " +
                         entry.source + ", " + *reason + "): its owners are whatever the medium's maker wrote");
            verdict = MountVerdict::Refused;
        }
    }
    if (verdict == MountVerdict::Passes) {
        on.id = id;
        on.entry = std::move(entry);
    }
    if (verdict == MountVerdict::Unlisted && unlistedPasses)
        return MountVerdict::Passes;
    return verdict;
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
        removalHook.run(dirFd, entry.name);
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

Fd openFolderAt(int dirFd, const std::string& name) { return Fd(::openat(dirFd, name.c_str(), kFolderFlags)); }

namespace {

constexpr int kMaxLinks = 40;

// The components of a path as written: empty ones and "." dropped, nothing
// else touched. False when one is ".." and `dotDot` is false: what it leads
// to depends on the links before it, so a walk never takes it.
bool splitComponents(const std::string& path, std::deque<std::string>& parts, bool dotDot = false)
{
    std::deque<std::string> found;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        std::string part = path.substr(start, end - start);
        if (part == ".." && !dotDot)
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
    bool judgeFolders = true;  // false: only the links on the way are judged
    bool judgeMedia = true;    // false: the media beneath the folders is not judged
};

Fd refuse(std::string* why, const std::string& text, int error)
{
    say(why, text);
    errno = error;
    return {};
}

// One step of every walk and resolution: the entry `name` of `dirFd` (an
// absolute `name`: that file itself) reached as a path only (O_PATH, and
// O_NOFOLLOW: a link is the link), which asks nothing of a file system
// mounted on it, and its mount checked (enterMount, from `on`) before
// anything else is asked of it: no stat, open, connect or bind reaches a
// mount that does not pass. With `folder`, O_DIRECTORY is asked first (it
// lets an automount happen), the entry itself when it is no folder. Empty
// with errno from the open; `refused` is set (errno EPERM, `why` saying
// why) when the mount did not pass.
Fd stepAt(int dirFd, const std::string& name, const std::string& shown, OnMount& on, bool folder, bool& refused,
          std::string* why)
{
    refused = false;
    constexpr int kEntryFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    Fd path(::openat(dirFd, name.c_str(), kEntryFlags | (folder ? O_DIRECTORY : 0)));
    if (!path && folder && (errno == ENOTDIR || errno == ELOOP))
        path.reset(::openat(dirFd, name.c_str(), kEntryFlags));
    if (!path)
        return {};
    // Whatever a walk from "/" enters is in the table: one that is not
    // went since, or was never this namespace's.
    if (enterMount(path.get(), shown, on, why) != MountVerdict::Passes) {
        refused = true;
        errno = EPERM;
        return {};
    }
    return path;
}

// The target of the link `linkFd` (a path-only descriptor of the link
// itself, whose mount passed); empty with errno set when it cannot be read.
std::string linkTarget(int linkFd, const struct stat& link)
{
    std::string target(static_cast<size_t>(link.st_size > 0 ? link.st_size : 0) + 256, '\0');
    const ssize_t length = ::readlinkat(linkFd, "", target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
        errno = length < 0 ? errno : EINVAL;
        return {};
    }
    target.resize(static_cast<size_t>(length));
    return target;
}

// Follows the link `linkFd`, the entry `name` of `folder` (described by
// `info`, shown as `shown`), when it passes the trust rule itself: the folder
// holding it is one no one else can change (no sticky exception: anyone may
// plant a link there) and its owner is trusted. Its target's components are
// put before the rest of the walk; `fromRoot` is set for an absolute target,
// which restarts the walk at "/".
bool followLink(const struct stat& info, const std::string& shown, const std::string& name, int linkFd,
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
    const std::string target = linkTarget(linkFd, link);
    if (target.empty()) {
        say(why, "cannot read the link " + linkShown);
        return false;
    }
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

// The folder a path-only descriptor stands for, opened for real; empty with
// errno ENOTDIR for anything else (a link among them).
Fd openAsFolder(Fd path)
{
    struct stat info {};
    if (!path || ::fstat(path.get(), &info) != 0)
        return {};
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return {};
    }
    return Fd(::openat(path.get(), ".", kFolderFlags));
}

// The one walk of a path from outside the program: from "/", one component
// at a time (stepAt), never following a link unless it passes followLink,
// every folder met checked by folderPasses, "..", relative paths and too many
// links refused. Hands back the descriptor of the last folder.
Fd walkFolder(const std::string& path, const WalkRule& rule, std::string* why)
{
    if (path.empty() || path.front() != '/')
        return refuse(why, "\"" + path + "\" is not an absolute path", EINVAL);
    std::deque<std::string> pending;
    if (!splitComponents(path, pending))
        return refuse(why, "\"" + path + "\" holds \"..\"", EPERM);
    OnMount on;
    on.judgeMedia = rule.judgeFolders && rule.judgeMedia;
    bool refused = false;
    std::string shown = "/";
    Fd folder = openAsFolder(stepAt(AT_FDCWD, shown, shown, on, true, refused, why));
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
        if (rule.judgeFolders && (!folderPasses(info, shown, pending.empty(), rule.owners, why, rule.stickyHolds) ||
                                  !kindStoresFiles(folder.get(), shown, why))) {
            errno = EPERM;
            return {};
        }
        if (pending.empty())
            return folder;
        const std::string name = std::move(pending.front());
        pending.pop_front();
        const std::string nextShown = joinShown(shown, name);
        Fd next = stepAt(folder.get(), name, nextShown, on, true, refused, why);
        if (!next && !refused && errno == ENOENT && rule.make) {
            Fd made = makeFolderAt(folder.get(), name, 0700);
            if (!made && errno == EEXIST) {
                next = stepAt(folder.get(), name, nextShown, on, true, refused, why);
            } else {
                if (made && mountIdOf(made.get()) != on.id)
                    return refuse(why, nextShown + " was made on another mount than its folder's", EPERM);
                shown = nextShown;
                folder = std::move(made);
                continue;
            }
        }
        struct stat entry {};
        if (next && ::fstat(next.get(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
            if (++links > kMaxLinks)
                return refuse(why, "too many links on the way to " + path, ELOOP);
            bool fromRoot = false;
            if (!followLink(info, shown, name, next.get(), entry, pending, rule, fromRoot, why))
                return {};
            if (fromRoot) {
                shown = "/";
                folder = openAsFolder(stepAt(AT_FDCWD, shown, shown, on, true, refused, why));
            }
            continue;
        }
        shown = nextShown;
        folder = openAsFolder(std::move(next));
    }
}

// Where a resolution of a name from outside stopped: `why` says how, errno
// is the cause, and a mount refused is told apart from a missing file.
Fd resolutionFailed(const std::string& path, std::string* why, bool refused)
{
    if (refused) {
        errno = EPERM;
        return {};
    }
    const int error = errno;
    say(why, "cannot open " + path + ": " + std::strerror(error));
    errno = error;
    return {};
}

// A name as its user wrote it (links followed, ".." as the kernel takes it,
// relative to the current folder), resolved one component at a time by
// stepAt, so that the kernel looks a name up only in a folder whose mount
// passed and nothing is asked of an entry before its own mount passed. A
// link is read and its target resolved the same way, except on procfs,
// whose links (a process's descriptors, its folders) lead to a file rather
// than a name: the kernel follows those, which asks no file system anything,
// and the mount they lead to is checked as any other (one the table does not
// show, such as a memfd's, only at the name's end). With `followLast` false,
// a link at the end is handed back as the link. `refused` is set when a
// mount did not pass.
Fd resolve(const std::string& path, bool followLast, std::string* why, bool& refused, bool devicesPass = false)
{
    refused = false;
    if (path.empty()) {
        errno = ENOENT;
        return resolutionFailed(path, why, false);
    }
    std::deque<std::string> pending;
    splitComponents(path, pending, true);
    const bool folderWanted = path.back() == '/';
    OnMount on;
    on.devicesPass = devicesPass;
    std::string shown = path.front() == '/' ? "/" : ".";
    Fd at = stepAt(AT_FDCWD, shown, shown, on, true, refused, why);
    int links = 0;
    while (at && !pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        const bool last = pending.empty();
        const std::string nextShown = joinShown(shown, name);
        // A name with more after it must be a folder: asked for as one, which
        // lets an automount happen, as the kernel's own lookup would.
        Fd next = stepAt(at.get(), name, nextShown, on, !last || folderWanted, refused, why);
        struct stat entry {};
        if (!next || ::fstat(next.get(), &entry) != 0)
            return resolutionFailed(path, why, refused);
        if (!S_ISLNK(entry.st_mode) || (last && !followLast && !folderWanted)) {
            at = std::move(next);
            shown = nextShown;
            continue;
        }
        if (++links > kMaxLinks) {
            errno = ELOOP;
            return resolutionFailed(path, why, false);
        }
        if (on.entry.type == "proc") {
            Fd followed(::openat(at.get(), name.c_str(), O_PATH | O_CLOEXEC));
            if (!followed)
                return resolutionFailed(path, why, false);
            if (enterMount(followed.get(), nextShown, on, why, last) != MountVerdict::Passes)
                return resolutionFailed(path, why, refused = true);
            at = std::move(followed);
            shown = nextShown;
            continue;
        }
        const std::string target = linkTarget(next.get(), entry);
        if (target.empty())
            return resolutionFailed(path, why, false);
        std::deque<std::string> parts;
        splitComponents(target, parts, true);
        pending.insert(pending.begin(), parts.begin(), parts.end());
        if (target.front() == '/') {
            shown = "/";
            at = stepAt(AT_FDCWD, shown, shown, on, true, refused, why);
        }
    }
    if (!at)
        return resolutionFailed(path, why, refused);
    struct stat info {};
    if (folderWanted && (::fstat(at.get(), &info) != 0 || !S_ISDIR(info.st_mode))) {
        errno = ENOTDIR;
        return resolutionFailed(path, why, false);
    }
    return at;
}

} // namespace

Fd openPath(const std::string& path, std::string* why, bool followLast)
{
    bool refused = false;
    return resolve(path, followLast, why, refused);
}

Fd openPathForIdentity(const std::string& path, std::string* why)
{
    bool refused = false;
    return resolve(path, true, why, refused, true);
}

Fd openEntryAt(int dirFd, const std::string& name, const std::string& shown, std::string* why)
{
    OnMount on;
    bool refused = false;
    Fd entry = stepAt(dirFd, name, shown, on, false, refused, why);
    if (!entry && !refused)
        return resolutionFailed(shown, why, false);
    return entry;
}

Fd openFolder(const std::string& path)
{
    Fd last = openPath(path, nullptr, false);
    struct stat info {};
    if (last && ::fstat(last.get(), &info) == 0 && S_ISLNK(info.st_mode)) {
        errno = ELOOP;  // as O_NOFOLLOW refuses it
        return {};
    }
    return openAsFolder(std::move(last));
}

Fd openTrustedFolder(const std::string& path, std::string* why, const Owners& owners)
{
    return walkFolder(path, WalkRule{owners}, why);
}

Fd openThroughTrustedLinks(const std::string& path, std::string* why)
{
    const Owners root;
    WalkRule rule{root};
    rule.judgeFolders = false;
    return walkFolder(path, rule, why);
}

Fd openRecordFolder(const std::string& path, std::string* why)
{
    const Owners owners;
    WalkRule rule{owners};
    rule.judgeMedia = false;
    return walkFolder(path, rule, why);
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
    // The program itself as a path only, its mount checked before it is
    // looked at: a mount on the name is asked nothing.
    OnMount on;
    on.judgeMedia = true;
    bool refused = false;
    const Fd program = stepAt(folder.get(), name, path, on, false, refused, why);
    struct stat info {};
    if (!program || ::fstat(program.get(), &info) != 0) {
        if (!refused)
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
    madeHook.run(dirFd, name);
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
    bool refused = false;
    Fd handle = resolve(path, true, why, refused);
    if (!handle) {
        // Refused as a file on such a mount always was: not a regular file.
        if (refused)
            errno = EINVAL;
        return {};
    }
    return reopenRegular(std::move(handle), path, O_RDONLY, why);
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
            std::lock_guard<std::mutex> lock(listingHookMutex);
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
    removalHook.set(std::move(hook));
}

void setListingHookForTests(std::function<void(const std::string& name)> hook)
{
    std::lock_guard<std::mutex> lock(listingHookMutex);
    listingHook = std::move(hook);
}

void setMadeFolderHookForTests(std::function<void(int dirFd, const std::string& name)> hook)
{
    madeHook.set(std::move(hook));
}

} // namespace platform::safefs
