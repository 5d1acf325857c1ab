#pragma once

// File work for code that runs as root or writes where others could: a folder
// is opened once and everything inside is reached through its descriptor, no
// symbolic link is followed, new files are created exclusively, and a folder
// (or a program) is trusted only when no one else can change it.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::safefs {

// A file descriptor that closes itself; -1 when empty.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Who may own a trusted folder or program: root, the process's effective
// user, and the service's own user when one is given.
struct Owners {
    std::optional<uid_t> serviceUser;
    bool trusts(uid_t owner) const;
};

// False, with `why` naming `shown` and the file system, when `fd` lies on a
// file system that stores no files: procfs, sysfs, devtmpfs, cgroup,
// debugfs and the like, whose entries the kernel makes up (a process's
// environment, a device's attributes); or on one whose content a process
// serves (FUSE: "fuse", "fuseblk" and their subtypes), whose daemon reports
// any owner it likes and may never answer. The mount is looked up in the
// mount table first, so a FUSE daemon hears nothing of a descriptor refused
// (`fd` may be an O_PATH one); a descriptor on a mount the table does not
// show (the kernel's own, such as a memfd's) is judged by its file system's
// kind alone, while the walks below refuse such a mount.
// Whatever their owner and mode, no path from outside leads there: the walks
// below and the regular-file openers check every folder and file they meet
// with it.
bool storesFiles(int fd, const std::string& shown, std::string* why = nullptr);

// The file, folder or link `path` names as its user wrote it (relative to the
// current folder, links followed, ".." as the kernel takes it), opened as a
// path only (O_PATH). Resolved one name at a time, so that the kernel looks a
// name up only in a folder whose mount passed the mount table's check (see
// storesFiles) and nothing is asked of an entry, a mount point's root
// included, before its own mount passed: no lookup, stat, open, connect or
// bind reaches a FUSE daemon. A link is read and its target resolved the same
// way, except a link of procfs (a process's descriptors and folders), which
// leads to a file, not a name: the kernel follows it, asking no file system
// anything. With `followLast` false, a link at the end is handed back as the
// link. Empty with errno set (EPERM for a mount that did not pass), `why`
// saying why.
Fd openPath(const std::string& path, std::string* why = nullptr, bool followLast = true);
// The same resolution for a name that only finds a file whose identity the
// caller then checks by its device and inode (a loop device's file, against
// the ones the kernel holds): the kernel's device file system (devtmpfs) may
// also lie on the way or hold the file (an image in /dev/shm, a device
// node), for no process serves it and nothing is opened there; a mount a
// process serves, or one the table does not show, still refuses.
Fd openPathForIdentity(const std::string& path, std::string* why = nullptr);
// The entry `name` of `dirFd`, never followed when a link, opened as a path
// only with its mount checked the same way: `shown` names it in `why`.
Fd openEntryAt(int dirFd, const std::string& name, const std::string& shown, std::string* why = nullptr);

// Opens the folder `path` names, resolved as openPath resolves it: a link in
// its last component is refused (ELOOP, as O_NOFOLLOW refuses it). Empty with
// errno set on failure.
Fd openFolder(const std::string& path);
// The same for the entry `name` of the folder `dirFd`.
Fd openFolderAt(int dirFd, const std::string& name);

// Opens an absolute folder one component at a time from "/" and checks every
// folder on the way: owned by a trusted owner and not writable by group or
// others. A root-owned sticky folder (such as /tmp) may lie on the way but is
// not trusted itself. The path's text is taken as written, never tidied: a
// ".." anywhere is refused, since what it leads to depends on the links
// before it. A link met on the way is followed only when it passes the rule
// itself (a trusted owner's, in a folder no one else can change: never in a
// sticky one), its target walked the same way (at most 40 links). On refusal
// the descriptor is empty and `why` says which folder or link failed and how.
// A folder on a file system that stores no files or that a process serves
// (see storesFiles) never passes, nor one on media that is not the
// machine's own (see userMedia: a disk that can leave the machine or one a
// user mounted, whose owners are whatever the medium's maker wrote); each folder
// is reached as a path only and its mount checked in the mount table before
// it is opened, so nothing of the walk, not even a lookup, reaches a FUSE
// daemon. Everything done afterwards goes through the descriptor.
Fd openTrustedFolder(const std::string& path, std::string* why = nullptr, const Owners& owners = {});
bool folderTrusted(const std::string& path, std::string* why = nullptr, const Owners& owners = {});
// The same walk, making each missing folder on the way (mode 0700, by
// descriptor, checked like the others): a folder is made only inside a chain
// that has passed so far.
Fd makeTrustedFolder(const std::string& path, std::string* why = nullptr, const Owners& owners = {});

// The folder an absolute `path` leads to when a link on the way is followed
// only where it passes the trust rule, as openTrustedFolder follows it (a
// trusted owner's, in a folder no one else can change), while the folders
// themselves are not judged (anyone's may lie on the way) nor the media
// beneath them: for a name root's own records give, such as a mount point in
// fstab, where a user may own a folder but no link of a user's decides where
// the name leads. Empty, with `why` set, where a link does not pass, a
// component is missing or no folder, or a mount is refused by the mount
// table (see storesFiles).
Fd openThroughTrustedLinks(const std::string& path, std::string* why = nullptr);

// The folder of a record the rule for media reads (the blkid cache's):
// walked as openTrustedFolder walks it, every folder a trusted owner's and
// writable by no one else, except that the media beneath is not judged, for
// such records are read to judge it.
Fd openRecordFolder(const std::string& path, std::string* why = nullptr);

// The temporary folder a program makes its own folders in: the same walk as
// openTrustedFolder, except that the folder itself may also be the shared,
// root-owned sticky one (such as /tmp), where no one can remove or rename
// another user's entries.
Fd openTemporaryFolder(const std::string& path, std::string* why = nullptr);

// The folder holding the file `path` names, opened as openTrustedFolder
// opens it, and the file's own name in it (not looked at): the file is then
// reached only through the descriptor.
Fd openTrustedParent(const std::string& path, std::string* name, std::string* why = nullptr,
                     const Owners& owners = {});

// A program that root may run: an absolute path to a regular file (not a
// link) of a trusted owner, not writable by group or others, in a trusted
// folder chain (walked as openTrustedParent walks it).
bool programSafeToRun(const std::string& path, std::string* why = nullptr, const Owners& owners = {});

// A name by which a library that opens files only by name reaches the folder
// `folderFd` is open on, whatever happens to the path it was found by:
// "/proc/self/fd/N" of a copy of the descriptor kept open for the rest of the
// process (one per folder, shared by every caller that asks for the same
// folder). Only for this process: the name means nothing to a child. Empty
// when the descriptor is not open.
std::string keepForNames(int folderFd);

// A new folder `name` in `dirFd` (mkdirat), opened without following links and
// checked to be a folder of this user. Empty with errno set (EEXIST when the
// name is taken).
Fd makeFolderAt(int dirFd, const std::string& name, mode_t mode = 0700);

// A new private folder (mode 0700) named `prefix` followed by random
// characters, made in `dirFd` like mkdtemp; `name` receives its name.
Fd makePrivateFolderAt(int dirFd, const std::string& prefix, std::string* name = nullptr);

// A new file `name` in `dirFd`: O_CREAT|O_EXCL|O_NOFOLLOW, write only.
Fd createFileAt(int dirFd, const std::string& name, mode_t mode = 0600);

// A new file named `stem` + `extension` or, when that name is taken (by a
// file, a folder or a link), `stem` + "-" + random characters + `extension`.
// `name` receives the name made.
Fd createUniqueFileAt(int dirFd, const std::string& stem, const std::string& extension, mode_t mode = 0600,
                      std::string* name = nullptr);

// Opens a regular file for reading. The name is first opened as a path only
// (O_PATH, resolved by openPath), which no driver or FIFO sees, and refused (EINVAL, `why` set)
// unless fstat shows a regular file on a file system that stores files
// (see storesFiles: /proc/self/environ is refused, while the name
// /proc/self/fd/N of a real file leads to that file); that very file is then opened for real
// through /proc/self/fd/N. `openRegularFile` follows links in the path, as the
// user named it; `openRegularFileAt` does not follow a link at `name` (it is
// refused as not a regular file).
Fd openRegularFile(const std::string& path, std::string* why = nullptr);
Fd openRegularFileAt(int dirFd, const std::string& name, std::string* why = nullptr);
// Opens the regular file `name` of `dirFd` for appending, made new with
// `mode` (O_EXCL) when missing; an existing entry is checked as above (never
// a link, FIFO or device) before it is opened.
Fd openAppendFileAt(int dirFd, const std::string& name, mode_t mode = 0600, std::string* why = nullptr);

enum class EntryKind { File, Folder, Link, Other };

struct Entry {
    std::string name;
    EntryKind kind = EntryKind::Other;
    std::uint64_t size = 0;  // bytes of a regular file; 0 for anything else
    std::int64_t modified = 0;  // seconds since the epoch
    uid_t owner = 0;
    mode_t mode = 0;
};

// The entries of the folder (without "." and ".."), each seen as it is: a link
// is a link, never its target. An entry with a mount on it is looked at only
// when the mount passes the mount table's check (see storesFiles): a FUSE
// mount point is left out, unasked. False when the folder cannot be read.
bool listFolder(int dirFd, std::vector<Entry>& entries);
// The same for the names `wanted` accepts only: no other entry is looked at
// beyond its name.
bool listFolder(int dirFd, std::vector<Entry>& entries, const std::function<bool(const std::string&)>& wanted);

// Removes the entry `name` of `dirFd`: a file or link with unlinkat, a folder
// with everything in it, every step by descriptor. A folder swapped for a link
// meanwhile loses only the link. False when something could not be removed.
bool removeAt(int dirFd, const std::string& name);
// Empties the folder `dirFd` the same way.
bool removeContents(int dirFd);

// Writes the whole buffer, retrying short writes.
bool writeAll(int fd, const void* data, std::size_t size);
inline bool writeAll(int fd, const std::string& text) { return writeAll(fd, text.data(), text.size()); }

// Random letters and digits from the system's random source.
std::string randomName(std::size_t length);

// Test hook: called in removeAt's walk just before each entry of a folder is
// removed, with the folder's descriptor and the entry's name; an empty
// function removes the hook.
void setRemovalHookForTests(std::function<void(int dirFd, const std::string& name)> hook);

// Test hook: called in listFolder just before an entry is looked at (stat),
// with the entry's name; an empty function removes the hook.
void setListingHookForTests(std::function<void(const std::string& name)> hook);

// Test hook: called in makeFolderAt just after the folder is made (the first
// moment another process can see it), with the folder's parent descriptor
// and its name; an empty function removes the hook.
void setMadeFolderHookForTests(std::function<void(int dirFd, const std::string& name)> hook);

} // namespace platform::safefs
