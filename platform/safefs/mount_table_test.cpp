/*
 * Exercises the mount table parser, the lookup by id and the file system type test, first on fixed
 * text and at the end on the running kernel. The parser tests feed single lines straight to
 * parseMountInfoLine and compare whole entries. The lookup test swaps in its own table through a
 * scoped hook, which must be gone before the descriptor test runs, since that one needs the
 * kernel's real table. There the expected mount id comes from statx, a source separate from /proc.
 */
#include "platform/safefs/mount_table.h"

#include "testsupport/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace platform::safefs;

namespace {

// Supplies the fields that most sample lines share, "41 27 0:50 / ... rw,relatime", so a case
// spells out only what it varies. The numbers here must stay in step with those lines, because
// entries are compared field by field.
MountEntry entry(std::string mountPoint, std::string type, std::string source = "none",
                 std::vector<std::string> optionalFields = {}, std::string superOptions = "rw")
{
    MountEntry e;
    e.id = 41;
    e.parentId = 27;
    e.major = 0;
    e.minor = 50;
    e.root = "/";
    e.mountPoint = std::move(mountPoint);
    e.options = "rw,relatime";
    e.optionalFields = std::move(optionalFields);
    e.type = std::move(type);
    e.source = std::move(source);
    e.superOptions = std::move(superOptions);
    return e;
}

// The line as proc(5) shows it, and what it says: only single spaces
// separate fields; a vertical tab, form feed or carriage return belongs to
// its field, and a blank, tab, newline or backslash in one is an escape.
TEST(MountTable, LinesAreReadAsTheKernelWritesThem)
{
    // The one case that overrides the shared defaults. Its ids and device numbers all differ (36,
    // 35, 98, 0), so a parser that swapped two of them would fail the comparison.
    MountEntry full = entry("/mnt2", "ext3", "/dev/root", {"master:1"}, "rw,errors=continue");
    full.id = 36;
    full.parentId = 35;
    full.major = 98;
    full.minor = 0;
    full.root = "/mnt1";
    full.options = "rw,noatime";
    // Splitting on any whitespace would break the \v, \f and \r cases: "/tmp/a\v-\vdevtmpfs" would
    // yield a lone "-" and then the type devtmpfs, while the real type is tmpfs. Decoding is a
    // single pass: "\134040" becomes a backslash followed by the plain characters 040, not a
    // blank. A second lone "-" after the separator is the source.
    const struct {
        std::string line;
        MountEntry expected;
    } cases[] = {
        {"36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue", full},
        {"41 27 0:50 / /tmp/a\v-\vdevtmpfs rw,relatime - tmpfs none rw", entry("/tmp/a\v-\vdevtmpfs", "tmpfs")},
        {"41 27 0:50 / /tmp/b\f-\ftmpfs rw,relatime - devtmpfs none rw", entry("/tmp/b\f-\ftmpfs", "devtmpfs")},
        {"41 27 0:50 / /tmp/c\r-\rtmpfs rw,relatime - devtmpfs none rw", entry("/tmp/c\r-\rtmpfs", "devtmpfs")},
        {"41 27 0:50 / /tmp/d\\040-\\040devtmpfs rw,relatime - tmpfs none rw", entry("/tmp/d - devtmpfs", "tmpfs")},
        {"41 27 0:50 / /t\\011a\\012b\\134c\\134040 rw,relatime - tmpfs none rw", entry("/t\ta\nb\\c\\040", "tmpfs")},
        {"41 27 0:50 / /- rw,relatime - tmpfs none rw", entry("/-", "tmpfs")},
        {"41 27 0:50 / /a-b rw,relatime - tmpfs - rw", entry("/a-b", "tmpfs", "-")},
        {"41 27 0:50 / /x rw,relatime shared:1 master:2 propagate_from:3 unbindable - tmpfs none rw",
         entry("/x", "tmpfs", "none", {"shared:1", "master:2", "propagate_from:3", "unbindable"})},
        // An empty source, a source with '#' (escaped by newer kernels), a
        // subtype, and super options that a file system wrote with a blank.
        {"41 27 0:50 / /x rw,relatime - tmpfs  rw", entry("/x", "tmpfs", "")},
        {"41 27 0:50 / /x rw,relatime - tmpfs s\\043r\\040c rw", entry("/x", "tmpfs", "s#r c")},
        {"41 27 0:50 / /x rw,relatime - fuse.sshfs u@h:/ rw,a b", entry("/x", "fuse.sshfs", "u@h:/", {}, "rw,a b")},
    };
    for (const auto& c : cases) {
        const auto got = parseMountInfoLine(c.line);
        ASSERT_TRUE(got) << c.line;
        EXPECT_EQ(*got, c.expected) << c.line << " -> mount point \"" << got->mountPoint << "\", type " << got->type;
    }
}

TEST(MountTable, LinesTheKernelNeverWritesAreRefused)
{
    // Must parse, or the refusals below would prove nothing: most cases are this line with one
    // flaw.
    const std::string good = "41 27 0:50 / /x rw,relatime - tmpfs none rw";
    ASSERT_TRUE(parseMountInfoLine(good));
    // Two cases turn on range: octal 400 is 256, one more than a byte holds, and the twenty-digit
    // id exceeds the largest 64-bit value, about 1.8e19.
    const char* const cases[] = {
        "",
        "41 27 0:50 / /x rw,relatime tmpfs none rw",          // no "-"
        "41 27 0:50 / /x rw,relatime shared:1  - tmpfs none rw",  // an empty optional field
        "41 27 0:50 / /x rw,relatime - tmpfs none",           // no super options
        "41 27 0:50 / /x rw,relatime - tmpfs none ",          // empty super options
        "41 27 0:50 / /x rw,relatime - tmpfs",                // no source
        "41 27 0:50 / /x rw,relatime -  none rw",             // no type
        "41 27 0:50 /  rw,relatime - tmpfs none rw",          // no mount point
        "4x 27 0:50 / /x rw,relatime - tmpfs none rw",        // an id that is no number
        "-41 27 0:50 / /x rw,relatime - tmpfs none rw",
        "41 27 050 / /x rw,relatime - tmpfs none rw",         // no major:minor
        "41 27 0:50 / /x  rw,relatime - tmpfs none rw",       // an empty options field
        "41 27 0:50 / /x\tdevtmpfs rw,relatime - tmpfs none rw",  // a tab left bare
        "41 27 0:50 / /x\\9 rw,relatime - tmpfs none rw",     // a backslash without an escape
        "41 27 0:50 / /x\\04 rw,relatime - tmpfs none rw",
        "41 27 0:50 / /x\\400 rw,relatime - tmpfs none rw",
        "41 27 0:50 / /x\\000 rw,relatime - tmpfs none rw",   // the byte 0
        "41 27 0:50 / /x rw,relatime - tmp\\fs none rw",
        "41 27 0:50 / /x rw,relatime - tmpfs none rw\nmore",
        "99999999999999999999 27 0:50 / /x rw,relatime - tmpfs none rw",
    };
    for (const char* line : cases)
        EXPECT_FALSE(parseMountInfoLine(line)) << line;
    // Kept as an array so that sizeof counts the bytes past the embedded zero; less one drops the
    // terminator. Passed as a plain pointer, the line would end at "/x" and be refused for its
    // missing fields instead.
    static constexpr char kWithZero[] = "41 27 0:50 / /x\0y rw - tmpfs none rw";
    EXPECT_FALSE(parseMountInfoLine(std::string(kWithZero, sizeof kWithZero - 1)));
}

// Ties the replacement table to a scope: the destructor restores the kernel's table even when a
// failed ASSERT leaves the test early.
struct TableHook {
    // The lambda owns a copy of the text and returns it afresh on each call, so repeated lookups
    // see the same table.
    explicit TableHook(std::string text) { setMountTableForTests([text] { return text; }); }
    ~TableHook() { setMountTableForTests({}); }
};

TEST(MountTable, AMountIsFoundByItsIdAndALineNotWellFormedNamesNone)
{
    // The last line has no newline at its end, and mount 43 must still be found.
    const TableHook table(
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "40 27 0:50 / /a\v-\vdevtmpfs rw - tmpfs tmpfs rw\n"
        "42 27 0:51 / /bad\\9 rw - devtmpfs devtmpfs rw\n"
        "43 40 0:52 / /a\v-\vdevtmpfs/mnt rw shared:4 - fuse.sshfs u@h: rw,user_id=1000");
    const auto found = findMount(40);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->type, "tmpfs");
    EXPECT_EQ(found->mountPoint, "/a\v-\vdevtmpfs");
    ASSERT_TRUE(findMount(43));
    EXPECT_EQ(findMount(43)->parentId, 40u);
    EXPECT_EQ(findMount(43)->type, "fuse.sshfs");
    EXPECT_FALSE(findMount(42));
    // 4 begins the ids 40, 42 and 43, so this fails if ids are matched by prefix.
    EXPECT_FALSE(findMount(4));
}

TEST(MountTable, FileSystemsAProcessServesAreKnownByTheirType)
{
    // The dot decides: "fuse." passes with nothing after it, while "fusectl" and "fuse3" merely
    // start with the same letters.
    const struct {
        const char* type;
        bool served;
    } cases[] = {
        {"fuse", true},       {"fuseblk", true}, {"fuse.sshfs", true}, {"fuseblk.ntfs-3g", true},
        {"fuse.", true},      {"fusectl", false}, {"fuse3", false},   {"tmpfs", false},
        {"devtmpfs", false},  {"", false},        {"xfuse", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(servedByProcess(c.type), c.served) << c.type;
}

// The mount a descriptor lies on is the one the kernel names for it, for a
// path-only descriptor as for an open one.
TEST(MountTable, TheMountOfADescriptorIsTheKernels)
{
    krvtest::TempDir temp;
    krvtest::writeFile(temp / "file", "x");
    for (const int flags : {O_RDONLY, O_PATH}) {
        const int fd = ::open((temp / "file").c_str(), flags | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct statx info {};
        // The empty path with AT_EMPTY_PATH asks about the descriptor itself, which also works for
        // the O_PATH one.
        ASSERT_EQ(::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &info), 0);
        EXPECT_EQ(mountIdOf(fd), std::optional<std::uint64_t>(info.stx_mnt_id));
        const auto mount = findMount(info.stx_mnt_id);
        EXPECT_TRUE(mount) << "mount " << info.stx_mnt_id;
        ::close(fd);
    }
    EXPECT_FALSE(mountIdOf(-1));
}

} // namespace
