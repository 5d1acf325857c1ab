#pragma once

// Media a user brought: a file system mounted for a user, whose files'
// owners are whatever the medium's maker wrote (an image made on another
// machine may give root any file). No owner read there is believed.

#include "platform/safefs/mount_table.h"

#include <optional>
#include <string>

namespace platform::safefs {

// Why the mount `entry` holds media a user mounted, or nothing when it is
// the machine's own. Decided from what the kernel and the mounting helpers
// record, asking no file system on the medium anything:
// - a mount point beneath /media or /run/media, where udisks2 and desktop
//   mounters put a user's media;
// - "uhelper=udisks2" or "user=NAME" among its options, in the mount table or
//   in libmount's /run/mount/utab (where mount(8) and udisks2 keep them);
// - a line of /etc/fstab for its mount point with "user", "users", "owner" or
//   "group", which lets users mount it;
// - a loop device over a file (/sys/block/loopN/loop/backing_file) of
//   another user than root, a deleted one, one the resolver refuses (FUSE),
//   or one on media a user mounted. A backing file this namespace does not
//   see is the machine's own set-up, not judged.
std::optional<std::string> userMedia(const MountEntry& entry);

// Test hook: the files read in place of /run/mount/utab and /etc/fstab
// (empty: the real ones).
void setMediaFilesForTests(const std::string& utab, const std::string& fstab);

} // namespace platform::safefs
