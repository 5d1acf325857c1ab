#pragma once

// libmount's record of the mounts mount(8) and udisks2 made
// (/run/mount/utab), a line a mount with the options that live only there:
//
//   ID=36 SRC=/dev/sdb1 TARGET=/media/stick ROOT=/ OPTS=uhelper=udisks2
//
// A line outlives its mount when the mount goes by other means than
// umount(8) (a lazy unmount, a mount namespace's end, a mount made over a
// link whose name umount(8) no longer finds), and a later mount of the same
// name is another one: a line counts only for the live mount libmount ties
// it to.

#include "platform/safefs/mount_table.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::safefs {

// The options (OPTS=, escapes decoded) of the line of `utab` that libmount
// ties to the mount `id` of `table` (the mount table, in the kernel's
// order), as libmount merges utab into the mount table: lines taken from
// the last to the first, each tied to the newest mount not yet tied to
// another line, by its mount ID when the line gives one (ID=, above 0),
// otherwise by its source, root and target all agreeing with the mount's
// (paths compared with repeated and trailing slashes ignored). A line
// without a source, target or root, or without options and attributes
// (ATTRS=), or with an ID that is no number, ties to nothing. Nothing when
// no line ties to the mount, or when the line tied to it gives no options.
std::optional<std::string> utabOptions(std::string_view utab, const std::vector<MountEntry>& table, std::uint64_t id);

} // namespace platform::safefs
