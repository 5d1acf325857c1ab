#include "platform/safefs/user_media.h"

#include "platform/safefs/block_device.h"
#include "platform/safefs/fstab_line.h"
#include "platform/safefs/safe_files.h"
#include "platform/safefs/utab.h"
#include "platform/safefs/whole_file.h"
#include "platform/test_hook.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::safefs {
namespace {

std::mutex filesMutex;
MediaFiles mediaFiles;

// What a medium stands on (a loop image's file, an overlay's layer) may
// stand on more: judged this deep at most.
constexpr int kMaxBeneath = 4;

platform::TestHook<const std::string&> loopNameHook;

MediaFiles currentFiles()
{
    std::lock_guard<std::mutex> lock(filesMutex);
    return mediaFiles;
}

bool beneath(const std::string& path, std::string_view folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The first of the comma-separated `options` that `wanted` takes.
std::optional<std::string_view> findOption(std::string_view options, const std::function<bool(std::string_view)>& wanted)
{
    for (size_t start = 0; start <= options.size();) {
        const size_t end = std::min(options.find(',', start), options.size());
        const std::string_view option = options.substr(start, end - start);
        if (wanted(option))
            return option;
        start = end + 1;
    }
    return std::nullopt;
}

// The options the mount table and utab keep for a mount a helper made.
std::optional<std::string> userOption(std::string_view options)
{
    const auto found = findOption(options, [](std::string_view option) {
        return option == "uhelper=udisks2" || option.starts_with("user=");
    });
    if (!found)
        return std::nullopt;
    return *found == "uhelper=udisks2" ? "mounted by udisks2" : "mounted by user " + std::string(found->substr(5));
}

// libmount's record of the mount: the options of the utab line tied to it
// as libmount ties a line to a live mount (a stale line of a mount gone
// since names no other mount of the same name).
std::optional<std::string> utabSays(const MountEntry& entry, const MediaFiles& files)
{
    std::string text;
    if (!readWholeFile(files.utab, text))
        return std::nullopt;
    const auto options = utabOptions(text, readMountTable(), entry.id);
    if (!options)
        return std::nullopt;
    if (auto reason = userOption(*options))
        return *reason + ", as " + files.utab + " says";
    return std::nullopt;
}

// The value of ` name="…"` in a line of the blkid cache (a backslash takes
// the next byte as it is); nothing when the line has none.
std::optional<std::string> cacheAttribute(std::string_view line, std::string_view name)
{
    const std::string key = " " + std::string(name) + "=\"";
    const size_t at = line.find(key);
    if (at == std::string_view::npos || at > line.find('>'))
        return std::nullopt;
    std::string value;
    for (size_t i = at + key.size(); i < line.size(); ++i) {
        if (line[i] == '"')
            return value;
        if (line[i] == '\\' && i + 1 < line.size())
            ++i;
        value.push_back(line[i]);
    }
    return std::nullopt;
}

// The block device a mount is from: its folder in sysfs and its number.
struct Medium {
    std::string folder;
    dev_t number = 0;
};

// Whether a file others may write to: another owner than root, a write bit
// for others, or for a group other than root's. Root's group may write only
// where no access list (whose mask the group bits then show) names others.
std::optional<std::string> othersMayWrite(int fd, const struct stat& info)
{
    if (info.st_uid != 0)
        return "a file of user " + std::to_string(info.st_uid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    if ((info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && info.st_gid != 0))
        return "a file that group " + std::to_string(info.st_gid) + " or others may write (mode " + mode + ")";
    if ((info.st_mode & S_IWGRP) == 0)
        return std::nullopt;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::getxattr(self.c_str(), "system.posix_acl_access", nullptr, 0) >= 0)
        return std::string("a file whose access list may let others write (mode ") + mode + ")";
    if (errno != ENODATA && errno != EOPNOTSUPP)
        return "a file whose access list cannot be read: " + std::string(std::strerror(errno));
    return std::nullopt;
}

// The text of a record the rule reads, only when no one but root may have
// written it: the file and every folder on its way root's and writable by no
// one else. Nothing, with `why` set, otherwise.
std::optional<std::string> rootsRecord(const std::string& path, std::string* why)
{
    const size_t slash = path.rfind('/');
    if (path.empty() || path.front() != '/' || slash + 1 == path.size()) {
        *why = "\"" + path + "\" is not an absolute path to a file";
        return std::nullopt;
    }
    const Fd folder = openRecordFolder(slash == 0 ? "/" : path.substr(0, slash), why);
    const Fd file = folder ? openRegularFileAt(folder.get(), path.substr(slash + 1), why) : Fd();
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0)
        return std::nullopt;
    if (auto reason = othersMayWrite(file.get(), info)) {
        *why = path + " is " + *reason;
        return std::nullopt;
    }
    std::string text;
    readWholeOpenedFile(file.get(), text);
    return text;
}

// The device the blkid cache knows by `name` `value`, by the number it
// recorded (DEVNO). The cache counts only as root's record: the set-uid
// mount(8) of a user may be the first to write it, in the user's group and
// writable by it; such a cache is not read.
std::optional<dev_t> cachedDevice(const std::string& cache, std::string_view name, const std::string& value)
{
    std::string why;
    const auto text = rootsRecord(cache, &why);
    if (!text)
        return std::nullopt;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("<device ", 0) != 0 || cacheAttribute(line, name) != value)
            continue;
        const auto number = cacheAttribute(line, "DEVNO");
        char* end = nullptr;
        errno = 0;
        const unsigned long long devno = number ? std::strtoull(number->c_str(), &end, 16) : 0;
        if (number && !number->empty() && errno == 0 && *end == '\0')
            return static_cast<dev_t>(devno);
    }
    return std::nullopt;
}

// Whether the device itself carries `name` `value` (LABEL, UUID, or a
// partition's PART_ENTRY_NAME, PART_ENTRY_UUID), as libblkid's probe of it
// reads them: its node, in the folder of device nodes, opened without
// following a link and checked to be that device. False when it cannot be
// probed.
bool deviceCarries(const Medium& medium, std::string_view name, const std::string& value, const MediaFiles& files)
{
    const std::string node = files.dev + "/" + std::filesystem::path(medium.folder).filename().string();
    const Fd device(::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!device || ::fstat(device.get(), &info) != 0 || !S_ISBLK(info.st_mode) || info.st_rdev != medium.number)
        return false;
    const std::unique_ptr<std::remove_pointer_t<blkid_probe>, decltype(&blkid_free_probe)> probe(blkid_new_probe(),
                                                                                                 blkid_free_probe);
    if (!probe || blkid_probe_set_device(probe.get(), device.get(), 0, 0) != 0)
        return false;
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID);
    blkid_probe_enable_partitions(probe.get(), 1);
    blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_ENTRY_DETAILS);
    if (blkid_do_safeprobe(probe.get()) != 0)
        return false;
    const char* data = nullptr;
    size_t size = 0;
    return blkid_probe_lookup_value(probe.get(), std::string(name).c_str(), &data, &size) == 0 && data &&
           std::string_view(data) == value;
}

// The folder of udev's links in /dev/disk, the blkid cache's name and the
// probe's name of each tag an fstab source may name a device by (neither
// knows an ID).
constexpr struct {
    std::string_view tag;
    std::string_view folder;
    std::string_view cacheName;
    std::string_view probeName;
} kSourceTags[] = {
    {"LABEL", "by-label", "LABEL", "LABEL"},
    {"UUID", "by-uuid", "UUID", "UUID"},
    {"PARTLABEL", "by-partlabel", "PARTLABEL", "PART_ENTRY_NAME"},
    {"PARTUUID", "by-partuuid", "PARTUUID", "PART_ENTRY_UUID"},
    {"ID", "by-id", "", ""},
};

// Whether an fstab source names the mount's device, found as mount(8) finds
// a device: a tag by udev's link in /dev/disk, by the blkid cache where it
// is root's record, or by the device itself carrying it (libblkid's probe);
// a node in /dev by itself. Never for any other source (a file, a server,
// "none").
bool namesDevice(const std::string& source, const Medium& medium, const MediaFiles& files)
{
    if (const auto tag = sourceTag(source)) {
        for (const auto& form : kSourceTags) {
            if (tag->name != form.tag)
                continue;
            const std::string link = files.devDisk + "/" + std::string(form.folder) + "/" + udevEncoded(tag->value);
            if (blockNodeNumber(link) == medium.number)
                return true;
            if (form.cacheName.empty())
                return false;
            return cachedDevice(files.blkidCache, form.cacheName, tag->value) == medium.number ||
                   deviceCarries(medium, form.probeName, tag->value, files);
        }
    }
    return source.starts_with("/dev/") && blockNodeNumber(source) == medium.number;
}

// An fstab mount point as mount(8) compares it: resolved, a trailing slash
// dropped, links followed, but only those that pass the trust rule: a user's
// link, which could lead anywhere (to "/" itself), leaves the name as written,
// which names no mount of root's. The walk asks no FUSE daemon anything.
std::string resolvedTarget(const std::string& target)
{
    if (target.empty() || target.front() != '/')
        return target;
    if (const Fd resolved = openThroughTrustedLinks(target)) {
        char path[4096];
        const std::string self = "/proc/self/fd/" + std::to_string(resolved.get());
        const ssize_t length = ::readlink(self.c_str(), path, sizeof path);
        if (length > 0 && static_cast<size_t>(length) < sizeof path)
            return std::string(path, static_cast<size_t>(length));
    }
    std::string text = target;
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The mount table's device number when sysfs knows it as a block device;
// otherwise (btrfs and others show an anonymous number) the device node its
// source names. Nothing for a file system on no block device.
std::optional<Medium> mediumOf(const MountEntry& entry, const MediaFiles& files)
{
    if (std::string folder = blockDeviceFolder(files.sysfs, entry.major, entry.minor); !folder.empty())
        return Medium{std::move(folder), makedev(entry.major, entry.minor)};
    if (!entry.source.starts_with("/dev/"))
        return std::nullopt;
    const auto number = blockNodeNumber(entry.source);
    if (!number)
        return std::nullopt;
    if (std::string folder = blockDeviceFolder(files.sysfs, major(*number), minor(*number)); !folder.empty())
        return Medium{std::move(folder), *number};
    return std::nullopt;
}

// A line of fstab with an option that lets users mount what it names, when
// it names this mount: by its mount point or by its device.
std::optional<std::string> fstabSays(const MountEntry& entry, const std::optional<Medium>& medium,
                                     const MediaFiles& files)
{
    for (const auto& [file, line] : readFstab(files.fstab)) {
        const auto option = userMountOption(line.options);
        if (!option)
            continue;
        if (line.target == entry.mountPoint || resolvedTarget(line.target) == entry.mountPoint ||
            (medium && namesDevice(line.source, *medium, files)))
            return "\"" + *option + "\" in " + file + " lets users mount it";
    }
    return std::nullopt;
}

std::optional<std::string> userMediaAt(const MountEntry& entry, int depth, const MediaFiles& files);

// The mount the file or folder `fd` lies on, judged as a mount; `over` names
// what stands on it in the reason. The mount `self` (an overlay judging its
// layer) is no ground for itself.
std::optional<std::string> mountBeneathSays(int fd, const std::string& over, int depth, const MediaFiles& files,
                                            std::uint64_t self = 0)
{
    const auto id = mountIdOf(fd);
    const auto mount = id ? findMount(*id) : std::nullopt;
    if (!mount)
        return over + ", on a mount that is not in the mount table";
    if (mount->id == self)
        return over + ", which is the mount itself now: what it stands on cannot be told";
    if (depth >= kMaxBeneath)
        return over + ", on mounts stacked too deep to judge";
    if (auto inner = userMediaAt(*mount, depth + 1, files))
        return over + ", on media that is not the machine's own: " + *inner;
    return std::nullopt;
}

std::optional<std::string> mediumSays(const Medium& medium, int depth, const MediaFiles& files);

// A loop device over a device node, judged as the block device the node
// names, by the rules of any disk.
std::optional<std::string> deviceNodeSays(const std::string& over, dev_t number, int depth, const MediaFiles& files)
{
    const std::string shown = std::to_string(major(number)) + ":" + std::to_string(minor(number));
    std::string folder = blockDeviceFolder(files.sysfs, major(number), minor(number));
    if (folder.empty())
        return over + ", the node of device " + shown + ", which is no block device the kernel lists";
    if (depth >= kMaxBeneath)
        return over + ", on devices stacked too deep to judge";
    if (auto inner = mediumSays(Medium{std::move(folder), number}, depth + 1, files))
        return over + ", the node of device " + shown + ", which is not the machine's own: " + *inner;
    return std::nullopt;
}

// A loop device, judged by the file the kernel holds (its device and inode):
// the name sysfs prints only finds that file, and counts only where it opens
// that very file. A device node is judged as the device it names; any other
// file must be root's, writable by no one else, and on the machine's own
// media.
std::optional<std::string> loopSays(const std::string& disk, int depth, const MediaFiles& files)
{
    std::string why;
    const auto held = loopFile(disk, &why);
    if (!held)
        return "a loop device whose file cannot be told (" + why + ")";
    const auto backing = loopBackingFile(disk, &why);
    if (!backing)
        return "a loop device whose file cannot be named (" + why + ")";
    const std::string over = "a loop device over " + *backing;
    static constexpr std::string_view kDeleted = " (deleted)";
    if (std::string_view(*backing).ends_with(kDeleted))
        return over + ", a file that is gone: whose it was cannot be told";
    loopNameHook.run(*backing);
    const Fd file = openPathForIdentity(*backing, &why);
    if (!file)
        return over + ", a name that leads to no file here (" + why + ")";
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return over + ", which cannot be looked at";
    if (info.st_dev != held->device || info.st_ino != held->inode)
        return over + ", a name that leads to another file than the one the device reads";
    if (S_ISBLK(info.st_mode))
        return deviceNodeSays(over, info.st_rdev, depth, files);
    if (auto reason = othersMayWrite(file.get(), info))
        return over + ", " + *reason;
    return mountBeneathSays(file.get(), over, depth, files);
}

// The disks of the machine's root file system: the machine's own, whatever
// bus they sit on (a board that starts from an SD card or a USB disk).
std::vector<std::string> machineDisks(const MediaFiles& files)
{
    const Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto id = root ? mountIdOf(root.get()) : std::nullopt;
    const auto entry = id ? findMount(*id) : std::nullopt;
    const auto medium = entry ? mediumOf(*entry, files) : std::nullopt;
    return medium ? underlyingDisks(medium->folder) : std::vector<std::string>();
}

// What the kernel says of the disks beneath the mount's device, and beneath
// every other device of its file system (a btrfs over several).
std::optional<std::string> mediumSays(const Medium& medium, int depth, const MediaFiles& files)
{
    std::optional<std::vector<std::string>> machine;
    for (const auto& device : devicesWith(files.sysfs, medium.folder)) {
        for (const auto& disk : underlyingDisks(device)) {
            if (isLoopDevice(disk)) {
                if (auto reason = loopSays(disk, depth, files))
                    return reason;
                continue;
            }
            const auto reason = hotPlugReason(files.sysfs, disk);
            if (!reason)
                continue;
            if (!machine)
                machine = machineDisks(files);
            if (std::find(machine->begin(), machine->end(), disk) == machine->end())
                return *reason;
        }
    }
    return std::nullopt;
}

// Kinds of file system without a block device whose content comes from no
// outside: held in memory (tmpfs, ramfs), or made up by the kernel (the walk
// refuses those itself, for what they are).
constexpr std::string_view kNoOutsideContent[] = {
    "tmpfs", "ramfs", "autofs", "hugetlbfs", "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2",
    "mqueue", "debugfs", "tracefs", "securityfs", "bpf", "pstore", "efivarfs", "binfmt_misc", "nsfs",
    "configfs", "fusectl", "selinuxfs", "smackfs",
};

// The layers of an overlay as the kernel reads its options (each first
// decoded from the mount table's escapes), each with the names it may have:
// lowerdir, its layers separated by ':' ("::" before the data layers), a
// backslash taking the next byte as it is; lowerdir+ and datadir+, a layer
// each, as written, for the kernel takes them without escapes; upperdir read
// either way, for given as text it is unescaped as lowerdir is, while given
// as a descriptor (fsconfig's FSCONFIG_SET_FD) it is shown as its path
// without escapes, and the table does not tell which. Empty when it names
// none.
std::vector<std::vector<std::string>> overlayLayers(std::string_view options)
{
    std::vector<std::vector<std::string>> layers;
    for (size_t start = 0; start < options.size();) {
        const size_t end = std::min(options.find(',', start), options.size());
        const std::string option = unmangle(options.substr(start, end - start));
        start = end + 1;
        const size_t equals = option.find('=');
        const std::string key = option.substr(0, equals);
        if (equals == std::string::npos || equals + 1 == option.size())
            continue;
        const std::string value = option.substr(equals + 1);
        if (key == "lowerdir+" || key == "datadir+") {
            layers.push_back({value});
            continue;
        }
        if (key != "lowerdir" && key != "upperdir")
            continue;
        std::string layer;
        for (size_t i = 0; i <= value.size(); ++i) {
            if (i == value.size() || (value[i] == ':' && key == "lowerdir")) {
                if (!layer.empty())
                    layers.push_back({layer});
                layer.clear();
            } else {
                if (value[i] == '\\' && i + 1 < value.size())
                    ++i;
                layer.push_back(value[i]);
            }
        }
        if (key == "upperdir" && !layers.empty() && layers.back().front() != value)
            layers.back().push_back(value);
    }
    return layers;
}

// An overlay, judged by each of its layers as the mount it lies on: every
// name a layer may have that leads to something here is judged; a layer none
// of whose names leads anywhere refuses.
std::optional<std::string> overlaySays(const MountEntry& entry, int depth, const MediaFiles& files)
{
    const auto layers = overlayLayers(entry.superOptions);
    if (layers.empty())
        return "an overlay whose layers its options do not name";
    for (const auto& names : layers) {
        std::optional<std::string> nowhere;
        bool found = false;
        for (const auto& layer : names) {
            const std::string over = "an overlay with the layer " + layer;
            if (layer.front() != '/')
                return over + ", a name relative to where it was mounted";
            std::string why;
            const Fd folder = openPath(layer, &why);
            if (!folder) {
                nowhere = nowhere.value_or(over + ", a name that leads to nothing here (" + why + ")");
                continue;
            }
            found = true;
            if (auto reason = mountBeneathSays(folder.get(), over, depth, files, entry.id))
                return reason;
        }
        if (!found)
            return nowhere;
    }
    return std::nullopt;
}

// True when `entry` is the mount the process's root lies on: what the
// machine starts from is its own, whatever its kind.
bool isRootMount(const MountEntry& entry)
{
    const Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto id = root ? mountIdOf(root.get()) : std::nullopt;
    return id == entry.id;
}

// A mount on no block device that sysfs knows: an overlay by its layers; a
// kind that holds no outside content passes; any other (a network or
// pooled file system, a block number sysfs does not list) cannot be looked
// beneath, so nothing says its owners are the machine's.
std::optional<std::string> withoutBlockDevice(const MountEntry& entry, int depth, const MediaFiles& files)
{
    if (isRootMount(entry) || std::find(std::begin(kNoOutsideContent), std::end(kNoOutsideContent), entry.type) !=
                                   std::end(kNoOutsideContent))
        return std::nullopt;
    if (entry.type == "overlay")
        return overlaySays(entry, depth, files);
    return "a " + entry.type + " file system on device " + std::to_string(entry.major) + ":" +
           std::to_string(entry.minor) + ", which is no block device the kernel lists: what it stands on cannot be told";
}

std::optional<std::string> userMediaAt(const MountEntry& entry, int depth, const MediaFiles& files)
{
    const auto medium = mediumOf(entry, files);
    if (medium) {
        if (auto reason = mediumSays(*medium, depth, files))
            return reason;
    } else if (auto reason = withoutBlockDevice(entry, depth, files)) {
        return reason;
    }
    for (const std::string_view folder : {std::string_view("/media"), std::string_view("/run/media")})
        if (entry.mountPoint == folder || beneath(entry.mountPoint, folder))
            return "mounted beneath " + std::string(folder);
    if (auto reason = userOption(entry.options))
        return reason;
    if (auto reason = userOption(entry.superOptions))
        return reason;
    if (auto reason = utabSays(entry, files))
        return reason;
    return fstabSays(entry, medium, files);
}

} // namespace

std::optional<std::string> userMedia(const MountEntry& entry) { return userMediaAt(entry, 0, currentFiles()); }

void setLoopNameHookForTests(std::function<void(const std::string&)> hook) { loopNameHook.set(std::move(hook)); }

void setMediaFilesForTests(const MediaFiles& files)
{
    std::lock_guard<std::mutex> lock(filesMutex);
    mediaFiles = files;
}

} // namespace platform::safefs
