/*
 * Turns kernel records in sysfs into answers about block devices. A device number leads to a
 * canonical sysfs folder, and that folder is the argument from which the disks beneath it, the
 * hot-plug reason and the loop or btrfs details are found. Folders are matched as text, so they
 * must be in the canonical form blockDeviceFolder gives. Nothing is cached: each call reads the
 * current state again. Loop devices are the case where a node in /dev is opened as well, because
 * the device and inode of the backing file come from an ioctl.
 */
#include "platform/safefs/block_device.h"

#include "platform/safefs/safe_files.h"
#include "platform/safefs/whole_file.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform::safefs {
namespace {

namespace fs = std::filesystem;

// Volumes stacked on volumes (LVM on md on partitions) are followed this
// deep, and this many disks at most are judged.
constexpr int kMaxStackDepth = 8;
constexpr size_t kMaxDisks = 64;

// The buses whose devices come and go while the machine runs, by the name
// of their sysfs subsystem.
constexpr struct {
    // Compared whole with the last part of a parent's subsystem link; `shown` goes only into the
    // reason text.
    std::string_view subsystem;
    std::string_view shown;
} kHotPlugBuses[] = {
    {"usb", "USB"},
    {"mmc", "MMC/SD"},
    {"firewire", "FireWire"},
    {"thunderbolt", "Thunderbolt"},
};

// A sysfs attribute's text without its line end; empty when there is none.
std::string attribute(const fs::path& file)
{
    std::string text;
    if (!readWholeFile(file.string(), text))
        return {};
    // With the line end gone, callers can compare whole values: "1\n" becomes "1".
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Resolves every link, so that two ways to the same device give the same text; empty when the path
// does not resolve.
std::string canonicalText(const fs::path& path)
{
    std::error_code error;
    const fs::path found = fs::canonical(path, error);
    return error ? std::string() : found.string();
}

// Walks down slaves/ depth first and adds a folder once it has none left to follow. `disks` is
// shared by the whole walk, and each call adds at most one entry itself, so the check on entry
// keeps the list within kMaxDisks.
void collectDisks(const fs::path& folder, int depth, std::vector<std::string>& disks)
{
    if (disks.size() >= kMaxDisks)
        return;
    std::error_code error;
    std::vector<fs::path> slaves;
    // At the depth limit slaves/ is not listed, so the volume reached there is recorded as if it
    // were a disk.
    if (depth < kMaxStackDepth)
        for (fs::directory_iterator it(folder / "slaves", error), end; !error && it != end; it.increment(error))
            slaves.push_back(it->path());
    if (slaves.empty()) {
        // A partition's folder lies inside its disk's.
        const fs::path disk = fs::exists(folder / "partition", error) ? folder.parent_path() : folder;
        // Two partitions of one disk can carry the same volume: sdb1 and sdb2 both lead to sdb,
        // which is listed once.
        if (std::find(disks.begin(), disks.end(), disk.string()) == disks.end())
            disks.push_back(disk.string());
        return;
    }
    // Directory order is unspecified; sorting keeps the result, and which disks fit under the
    // limit, the same between calls.
    std::sort(slaves.begin(), slaves.end());
    for (const auto& slave : slaves)
        if (const std::string found = canonicalText(slave); !found.empty())
            collectDisks(found, depth + 1, disks);
}

} // namespace

std::string blockDeviceFolder(const std::string& sysfs, unsigned major, unsigned minor)
{
    // Device 8:17 is looked up as <sysfs>/dev/block/8:17, a link that is resolved to the device's
    // own folder.
    const std::string found =
        canonicalText(fs::path(sysfs) / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)));
    std::error_code error;
    return !found.empty() && fs::is_directory(found, error) ? found : std::string();
}

std::vector<std::string> underlyingDisks(const std::string& folder)
{
    std::vector<std::string> disks;
    collectDisks(folder, 0, disks);
    return disks;
}

std::optional<std::string> hotPlugReason(const std::string& sysfs, const std::string& folder)
{
    const fs::path disk(folder);
    const std::string name = disk.filename().string();
    if (attribute(disk / "removable") == "1")
        return name + " is a removable disk";
    const std::string devices = canonicalText(fs::path(sysfs) / "devices");
    if (devices.empty())
        return std::nullopt;
    // Climbs from the disk's parent to just below devices/. With "/sys/devices",
    // "/sys/devices/pci0000:00" is still examined and "/sys/devices" itself ends the loop, as its
    // length is no longer greater. A folder outside devices/ is not climbed at all.
    for (fs::path at = disk.parent_path(); at.string().size() > devices.size() && at.string().starts_with(devices);
         at = at.parent_path()) {
        std::error_code error;
        // `subsystem` is a link whose last part is the bus name; a parent without one sets `error`
        // and matches no bus.
        const std::string subsystem = fs::read_symlink(at / "subsystem", error).filename().string();
        for (const auto& bus : kHotPlugBuses)
            if (!error && subsystem == bus.subsystem)
                return name + " sits on the " + std::string(bus.shown) + " bus (" + at.filename().string() + ")";
        // A parent device holds the word "removable" here, whereas the disk's own flag tested
        // above is "1".
        if (attribute(at / "removable") == "removable")
            return name + " is behind " + at.filename().string() + ", which the kernel marks removable";
    }
    return std::nullopt;
}

bool isLoopDevice(const std::string& folder)
{
    std::error_code error;
    return fs::path(folder).filename().string().starts_with("loop") || fs::is_directory(fs::path(folder) / "loop", error);
}

std::optional<LoopFile> loopFile(const std::string& folder, std::string* why)
{
    const std::string number = attribute(fs::path(folder) / "dev");
    unsigned major = 0;
    unsigned minor = 0;
    char rest = 0;
    // The third conversion catches trailing text: "7:0" fills two fields and passes, "7:0x" fills
    // three and is refused, and an empty attribute fills none.
    if (std::sscanf(number.c_str(), "%u:%u%c", &major, &minor, &rest) != 2) {
        *why = folder + "/dev gives no device number";
        return std::nullopt;
    }
    const std::string node = "/dev/" + fs::path(folder).filename().string();
    const Fd device(::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!device || ::fstat(device.get(), &info) != 0) {
        *why = node + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // The node was found by name only, so its type and number are compared with sysfs before it is
    // asked anything. The check and the ioctl use the same descriptor, so both concern the same
    // device.
    if (!S_ISBLK(info.st_mode) || info.st_rdev != makedev(major, minor)) {
        *why = node + " is not the device " + number;
        return std::nullopt;
    }
    loop_info64 status {};
    if (::ioctl(device.get(), LOOP_GET_STATUS64, &status) != 0) {
        *why = "asking " + node + " which file it reads: " + std::strerror(errno);
        return std::nullopt;
    }
    return LoopFile{static_cast<dev_t>(status.lo_device), static_cast<ino_t>(status.lo_inode)};
}

std::optional<std::string> loopBackingFile(const std::string& folder, std::string* why)
{
    const std::string file = folder + "/loop/backing_file";
    std::string backing;
    bool failed = false;
    if (!readWholeFile(file, backing, &failed) || failed) {
        *why = file + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // Only the one line end the kernel adds is removed; unlike in attribute(), a trailing blank
    // stays, since it can belong to the file's name.
    if (!backing.empty() && backing.back() == '\n')
        backing.pop_back();
    if (backing.empty()) {
        *why = file + " names no file";
        return std::nullopt;
    }
    return backing;
}

std::vector<std::string> devicesWith(const std::string& sysfs, const std::string& folder)
{
    std::error_code error;
    // Each entry is one file system. An error while listing its devices ends that inner list only,
    // and the search goes on with the next file system.
    for (fs::directory_iterator it(fs::path(sysfs) / "fs" / "btrfs", error), end; !error && it != end;
         it.increment(error)) {
        std::vector<std::string> devices;
        std::error_code inner;
        for (fs::directory_iterator device(it->path() / "devices", inner), none; !inner && device != none;
             device.increment(inner))
            if (const std::string found = canonicalText(device->path()); !found.empty())
                devices.push_back(found);
        // Sorted so that the same set of devices gives the same list whichever member was asked
        // about.
        std::sort(devices.begin(), devices.end());
        if (std::find(devices.begin(), devices.end(), folder) != devices.end())
            return devices;
    }
    return {folder};
}

std::optional<dev_t> blockNodeNumber(const std::string& path)
{
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode))
        return std::nullopt;
    // st_rdev is the number of the device the node stands for; st_dev would be that of the file
    // system holding the node.
    return info.st_rdev;
}

} // namespace platform::safefs
