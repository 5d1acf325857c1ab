#pragma once

// Block devices as the kernel describes them in sysfs: the device behind a
// number, the disks beneath a partition or a device-mapper, LVM or md
// volume, and whether a disk can leave the machine. Only the kernel's own
// records are read (sysfs, and device nodes in /dev); no file system on a
// device is asked anything.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::safefs {

// The folder of the block device numbered `major`:`minor` in the sysfs
// mounted at `sysfs` ("/sys"), as <sysfs>/dev/block/MAJ:MIN leads to it
// (…/devices/…/block/sdb/sdb1); empty when the kernel knows no block device
// of that number (tmpfs, overlay and btrfs show an anonymous one).
std::string blockDeviceFolder(const std::string& sysfs, unsigned major, unsigned minor);

// The disks that hold the content of the block device at `folder`: the
// device itself, or the devices in its slaves/ (device-mapper, LVM, md),
// followed down; a partition stands for its disk. Folders as
// blockDeviceFolder gives them.
std::vector<std::string> underlyingDisks(const std::string& folder);

// Why the disk at `folder` can leave the machine, or nothing when it
// cannot: its `removable` flag, or a parent on a hot-plug bus (USB, MMC/SD,
// FireWire, Thunderbolt) or one the kernel marks removable (a PCI device
// behind an external port).
std::optional<std::string> hotPlugReason(const std::string& sysfs, const std::string& folder);

// True when the disk at `folder` is a loop device: the kernel names it
// loopN and gives it a loop/ folder while it reads a file.
bool isLoopDevice(const std::string& folder);

// The file the kernel holds for a loop device: the device and inode that
// stat(2) gives it.
struct LoopFile {
    dev_t device = 0;
    ino_t inode = 0;
};

// The file the loop disk at `folder` reads, asked of its node in /dev
// (LOOP_GET_STATUS64), the node checked to be the device sysfs numbers (its
// `dev`); nothing, with `why` set, when it cannot be told.
std::optional<LoopFile> loopFile(const std::string& folder, std::string* why);

// The name the kernel prints for the file the loop disk at `folder` reads
// (its loop/backing_file, with " (deleted)" when that file is gone): only a
// way to find that file. Nothing, with `why` set, when it cannot be read
// (a name longer than a page, a device that reads no file).
std::optional<std::string> loopBackingFile(const std::string& folder, std::string* why);

// The folders of every device of the multi-device file system (btrfs) that
// sysfs lists the device at `folder` in (<sysfs>/fs/btrfs/<fsid>/devices/),
// `folder` among them; only `folder` when no such file system lists it.
std::vector<std::string> devicesWith(const std::string& sysfs, const std::string& folder);

// The number of the block device node `path` names, its links followed by
// the kernel; nothing when it names no block device. Only for paths the
// machine's administrator or the kernel made (/dev, /dev/disk).
std::optional<dev_t> blockNodeNumber(const std::string& path);

} // namespace platform::safefs
