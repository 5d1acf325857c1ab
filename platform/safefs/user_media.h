#pragma once

// Media that is not the machine's own: a disk that can leave the machine, or
// a file system a user mounted, whose files' owners are whatever the medium's
// maker wrote (an image made on another machine may give root any file). No
// owner read there is believed.

#include "platform/safefs/mount_table.h"

#include <functional>
#include <optional>
#include <string>

namespace platform::safefs {

// Why the mount `entry` holds media that is not the machine's own, or nothing
// when it is the machine's. Decided from what the kernel and the mounting
// helpers record, asking no file system on the medium anything. First the
// medium itself, as sysfs describes the block device the mount is from (the
// mount table's device number, or the device node its source names where
// that number is an anonymous one), and every disk beneath it (a partition's
// disk, the slaves of a device-mapper, LVM or md volume):
// - a disk that is removable, or has a parent on a hot-plug bus (USB,
//   MMC/SD, FireWire, Thunderbolt) or one the kernel marks removable, unless
//   it is a disk of the machine's root file system;
// - a loop device whose file, the device and inode the kernel holds, is not
//   root's alone: another user's, writable by others (or by a group other
//   than root's), or on such media; a loop over a block device node is
//   judged as the device the node names, by these same rules. Its
//   loop/backing_file name only finds the file (through /dev too, as for an
//   image in /dev/shm: see openPathForIdentity): a name that cannot be read,
//   leads to no file here (gone, another mount namespace's, one the
//   resolver refuses) or to another file refuses.
// A mount on no block device sysfs lists is judged by what it stands on: an
// overlay by each layer its options name (escapes read as the kernel reads
// them: none in a "lowerdir+" or "datadir+" layer; an "upperdir", shown
// without escapes when it was given as a descriptor, by both readings),
// each judged as a mount; a btrfs by
// every device sysfs lists for it; kinds that hold no outside content (tmpfs,
// ramfs, the kernel's own) pass, and any other refuses, unless it is the
// mount the process's root lies on.
// Then the signs that a user mounted it:
// - a mount point beneath /media or /run/media, where udisks2 and desktop
//   mounters put a user's media (FHS keeps them for removable media);
// - "uhelper=udisks2" or "user=NAME" among its options, in the mount table or
//   in libmount's /run/mount/utab (where mount(8) and udisks2 keep them), in
//   the line tied to this mount as libmount ties it (see utab.h): a stale
//   line of a mount gone since names no other mount of its name;
// - a line of /etc/fstab (or of its "*.fstab" files where it is a folder),
//   read as mount(8) reads it (see readFstab in fstab_line.h),
//   whose options let users mount it, that names this mount as mount(8)
//   finds a line: its mount point resolved (a trailing slash dropped, links
//   followed only where they pass the trust rule, so a user's link names no
//   mount of root's) is this one's, or its source (a device path, LABEL=,
//   UUID=, PARTLABEL=, PARTUUID=, ID=) is this mount's device by number:
//   a tag looked up in /dev/disk as udev names its links, in the blkid cache
//   only where it is root's record (a user's set-uid mount(8) may make it in
//   the user's group, writable by it: then it is not read), and on the
//   device itself (libblkid's probe of its node).
// "nosuid" and "nodev" are no sign: hardened machines mount /tmp, /var/tmp
// and /home so.
std::optional<std::string> userMedia(const MountEntry& entry);

// The kernel's and the mounting helpers' records the rule reads.
struct MediaFiles {
    std::string sysfs = "/sys";
    std::string dev = "/dev";  // the device nodes libblkid probes
    std::string devDisk = "/dev/disk";
    std::string blkidCache = "/run/blkid/blkid.tab";
    std::string utab = "/run/mount/utab";
    std::string fstab = "/etc/fstab";
};

// Test hook: the records read in place of the real ones (a default
// MediaFiles restores them).
void setMediaFilesForTests(const MediaFiles& files);

// Test hook: called with a loop device's file name between reading it and
// opening it; an empty function removes it.
void setLoopNameHookForTests(std::function<void(const std::string&)> hook);

} // namespace platform::safefs
