#pragma once

// The update lock of a physical device under hidraw: an exclusive flock on
// each of its hidraw nodes. Only who may open a node can take or hold its
// lock, every process and user sees the same one (it belongs to the node, not
// to a folder of the caller's), and the kernel lets go of it when the holder's
// descriptors close, with the process at the latest.
//
// A device re-enumerating (into its boot loader and back) shows new nodes: a
// node of a locked device that this process opens joins the lock, so the
// device stays locked for the whole update.

#include "platform/hid/hid_backend.h"
#include "platform/hid/hidraw_enumeration.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::hid::hidraw {

// The nodes of one physical device.
struct DeviceNodes {
    std::string physicalId;
    std::vector<std::string> devnodes;
};

// The physical devices of the interface paths, each once and with all of its
// nodes among `nodes`; nothing (with `why`) when a path is no node's.
std::optional<std::vector<DeviceNodes>> devicesOf(const std::vector<NodeInfo>& nodes,
                                                  const std::vector<std::wstring>& paths, std::string& why);

// The process that took the flock of the file (`device`, `inode`), from the
// text of /proc/locks ("<n>: FLOCK ADVISORY WRITE <pid> <major>:<minor>:<inode>
// <start> <end>", fields apart by white space; major and minor in hex, the
// inode in decimal, each digits only; a waiter's line, marked "->", is no
// holder's). The pid of the first such line of that file that is a process id
// (from 1); nothing when there is none. The taker may have gone since, its
// lock held on by a child: who holds it now, the processes whose descriptors'
// fdinfo lists it (fdinfoListsFlock).
std::optional<uint32_t> flockHolder(std::string_view procLocks, dev_t device, ino_t inode);

// Whether the text of a /proc/<pid>/fdinfo/<fd> file lists a flock of the
// file (`device`, `inode`): a line "lock:" and a tab, then a holder's line as
// /proc/locks writes it. The kernel lists there the locks of that very open
// file, so every process with a descriptor of it holds the lock.
bool fdinfoListsFlock(std::string_view fdinfo, dev_t device, ino_t inode);

// Locks the nodes of one physical device (named by `physicalId`, which stays
// the same across its re-enumerations). Busy when another open of a node holds
// its lock (`why` naming the program, process and users of each process that
// holds it now, where the kernel's tables tell them); Failed for a node that cannot be opened or is no character device.
// Nothing is held unless all are.
DeviceLockResult lockNodes(const std::string& physicalId, const std::vector<std::string>& devnodes);

// Adds a node to the lock this process holds of `physicalId`, if it holds
// one: kSuccess when it holds none, the node was held already or is now;
// kAccessDenied when another holder has the node (the update must not go on).
uint32_t joinHeldLock(const std::string& physicalId, const std::string& devnode);

} // namespace platform::hid::hidraw
