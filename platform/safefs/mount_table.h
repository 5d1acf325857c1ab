#pragma once

// The process's mount table as the kernel writes it in
// /proc/thread-self/mountinfo (proc(5)), one mount a line:
//
//   36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue
//   (1)(2)(3)   (4)   (5)      (6)      (7)   (8) (9)    (10)         (11)
//
// mount id, parent id, major:minor, root, mount point, mount options, zero or
// more optional fields, the lone "-", file system type, source, super options.
// Fields are separated by single spaces; the kernel escapes a space, tab,
// newline or backslash (and, in the type and source, some more) inside a
// field as a backslash and three octal digits. Every other byte, a vertical
// tab or carriage return included, is part of its field.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::safefs {

struct MountEntry {
    std::uint64_t id = 0;
    std::uint64_t parentId = 0;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::string root;        // escapes decoded
    std::string mountPoint;  // escapes decoded
    std::string options;     // as written
    std::vector<std::string> optionalFields;  // "shared:1", "master:2", ...
    std::string type;        // escapes decoded, with its subtype ("fuse.sshfs")
    std::string source;      // escapes decoded; may be empty
    std::string superOptions;  // the rest of the line, as written

    bool operator==(const MountEntry&) const = default;
};

// One line (without its '\n'), or nothing when it is not one the kernel
// writes: a missing or empty field where one is required, an id that is not
// a decimal number, no lone "-", a tab or newline left unescaped in an
// escaped field, a backslash not followed by three octal digits, or an
// escape of the byte 0.
std::optional<MountEntry> parseMountInfoLine(std::string_view line);

// Every mount of the calling thread's mount table, read afresh, in the
// kernel's order (a line not well formed left out); empty when the table
// cannot be read.
std::vector<MountEntry> readMountTable();

// The entry of the mount `id` in the calling thread's mount table, read
// afresh; nothing when the table cannot be read or holds no such line. A
// mount that a descriptor holds open keeps its id, so the entry found for it
// is that mount's.
std::optional<MountEntry> findMount(std::uint64_t id);

// The id of the mount `fd` lies on, as /proc tells it for the descriptor:
// nothing is asked of the file system itself (a FUSE daemon hears nothing),
// so it works on an O_PATH descriptor of any file. Nothing when it cannot be
// told.
std::optional<std::uint64_t> mountIdOf(int fd);

// True for the types of file systems a process serves: "fuse", "fuseblk" and
// every "fuse.<subtype>" or "fuseblk.<subtype>".
bool servedByProcess(std::string_view type);

// Test hook: the text findMount reads in place of the kernel's table; an
// empty function restores the kernel's.
void setMountTableForTests(std::function<std::string()> table);

} // namespace platform::safefs
