#include "platform/safefs/utab.h"

#include "platform/safefs/mount_table.h"

#include <libmount/libmount.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace platform::safefs;

namespace {

// A file of no name holding `text`, for a library that reads files by name.
struct MemoryFile {
    explicit MemoryFile(const std::string& text) : fd(::memfd_create("table", MFD_CLOEXEC))
    {
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            ADD_FAILURE() << "memfd: " << std::strerror(errno);
    }
    ~MemoryFile() { ::close(fd); }
    std::string name() const { return "/proc/self/fd/" + std::to_string(fd); }
    int fd;
};

std::vector<MountEntry> tableOf(const std::string& mountinfo)
{
    std::vector<MountEntry> table;
    for (size_t start = 0; start < mountinfo.size();) {
        const size_t end = mountinfo.find('\n', start);
        if (auto entry = parseMountInfoLine(mountinfo.substr(start, end - start)))
            table.push_back(std::move(*entry));
        start = end + 1;
    }
    return table;
}

// What libmount merges into each mount of the table from utab: the user
// options it gives each mount id.
std::map<std::uint64_t, std::string> libmountMerges(const std::string& mountinfo, const std::string& utab)
{
    const MemoryFile table(mountinfo);
    const MemoryFile user(utab);
    ::setenv("LIBMOUNT_UTAB", user.name().c_str(), 1);
    std::unique_ptr<libmnt_table, decltype(&mnt_unref_table)> parsed(mnt_new_table(), mnt_unref_table);
    const int rc = mnt_table_parse_mtab(parsed.get(), table.name().c_str());
    ::unsetenv("LIBMOUNT_UTAB");
    EXPECT_EQ(rc, 0);
    std::map<std::uint64_t, std::string> merged;
    libmnt_iter* iterator = mnt_new_iter(MNT_ITER_FORWARD);
    libmnt_fs* fs = nullptr;
    while (mnt_table_next_fs(parsed.get(), iterator, &fs) == 0)
        if (const char* options = mnt_fs_get_user_options(fs))
            merged[static_cast<std::uint64_t>(mnt_fs_get_id(fs))] = options;
    mnt_free_iter(iterator);
    return merged;
}

std::map<std::uint64_t, std::string> ourMerges(const std::string& mountinfo, const std::string& utab)
{
    const auto table = tableOf(mountinfo);
    std::map<std::uint64_t, std::string> merged;
    for (const auto& mount : table)
        if (const auto options = utabOptions(utab, table, mount.id); options && !options->empty())
            merged[mount.id] = *options;
    return merged;
}

std::string shown(const std::map<std::uint64_t, std::string>& merged)
{
    std::string text;
    for (const auto& [id, options] : merged)
        text += std::to_string(id) + ":" + options + " ";
    return text;
}

const std::string kRoot = "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";

// Whether libmount takes the test's utab here: the installed one reads the
// file LIBMOUNT_UTAB names only when run by root.
bool libmountReadsTestUtab()
{
    const auto merged = libmountMerges(kRoot + "90 21 8:17 / /mnt rw shared:40 - vfat /dev/sdb1 rw\n",
                                       "SRC=/dev/sdb1 TARGET=/mnt ROOT=/ OPTS=user=bob\n");
    return merged.count(90) == 1;
}

} // namespace

// A user mounts its stick through a mount point linked to "/": mount(8)
// follows the link and records the stick under TARGET=/. The line is the
// stick's, not the root file system's; once the stick is gone the line ties
// to nothing.
TEST(Utab, ALineCountsOnlyForTheMountItWasWrittenFor)
{
    const std::string line = "SRC=/dev/sdb1 TARGET=/ ROOT=/ OPTS=user=bob\n";
    const std::string stick = "90 21 8:17 / / rw,nosuid,nodev,noexec shared:40 - vfat /dev/sdb1 rw\n";
    const struct {
        std::string table;
        std::string utab;
        std::uint64_t id;
        std::optional<std::string> options;
        bool asInstalledLibmount = true;  // false: util-linux 2.39's ID rule, which the installed one predates
    } cases[] = {
        {kRoot + stick, line, 90, "user=bob"},
        {kRoot + stick, line, 21, std::nullopt},
        {kRoot, line, 21, std::nullopt},
        // A later mount of the same name is another one: the newest takes
        // the newest line.
        {kRoot + stick + "91 21 8:33 / / rw shared:41 - ext4 /dev/sdb1 rw\n", line, 91, "user=bob"},
        {kRoot + stick + "91 21 8:33 / / rw shared:41 - ext4 /dev/sdb1 rw\n", line, 90, std::nullopt},
        // Where a line gives the mount's ID, the ID alone ties it.
        {kRoot + stick, "ID=90 " + line, 90, "user=bob", false},
        {kRoot, "ID=90 " + line, 21, std::nullopt, false},
        {kRoot + stick, "ID=21 SRC=/dev/sdb1 TARGET=/mnt ROOT=/ OPTS=user=bob\n", 21, "user=bob", false},
    };
    const bool oracle = libmountReadsTestUtab();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(utabOptions(c.utab, tableOf(c.table), c.id), c.options) << i;
        if (!c.asInstalledLibmount || !oracle)
            continue;
        const auto merged = libmountMerges(c.table, c.utab);
        EXPECT_EQ(merged.count(c.id) ? std::optional(merged.at(c.id)) : std::nullopt, c.options) << i;
    }
}

// The tie against libmount's own merge of utab into a mount table, over
// tables and utab lines made of the pieces that matter: paths with repeated
// and trailing slashes, a deleted mount point, tags, lines without a field
// libmount needs, fields repeated, stale lines of the same name as a live
// mount, and several lines for one mount. No line gives an ID: the
// installed libmount (util-linux 2.38) writes and reads none.
TEST(Utab, TiesLinesAsLibmountTiesThem)
{
    static const char* const kRoots[] = {"/", "/sub", "//sub/"};
    static const char* const kTargets[] = {"/", "/mnt", "/mnt/", "//mnt", "/mnt/x", "/mnt/x\\040(deleted)"};
    static const char* const kSources[] = {"/dev/sdb1", "/dev//sdb1", "/dev/sdb1/", "/dev/sdc1", "LABEL=x"};
    static const char* const kUtabTargets[] = {"/", "/mnt", "/mnt/", "/mnt//", "/mnt/x", "/mnt/x\\040(deleted)",
                                               "/mnt\\040x"};
    if (!libmountReadsTestUtab())
        GTEST_SKIP() << "the installed libmount reads the test's utab only when run by root";
    std::mt19937 random(115);
    const auto pick = [&](size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random); };
    int tiedLines = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string mountinfo = kRoot;
        // Each mount's root, target and source, which a line may copy.
        std::vector<std::vector<const char*>> mounts;
        for (int id = 22, count = static_cast<int>(pick(5)); id < 22 + count; ++id) {
            mounts.push_back({kRoots[pick(std::size(kRoots))], kTargets[pick(std::size(kTargets))],
                              kSources[pick(std::size(kSources))]});
            mountinfo += std::to_string(id) + " 21 8:" + std::to_string(16 + pick(3)) + " " + mounts.back()[0] +
                         " " + mounts.back()[1] + " rw shared:9 - ext4 " + mounts.back()[2] + " rw\n";
        }
        std::string utab;
        for (size_t line = pick(5), number = 0; line > 0; --line, ++number) {
            const auto* copied = !mounts.empty() && pick(2) == 0 ? &mounts[pick(mounts.size())] : nullptr;
            const auto field = [&](size_t i, const char* const* pieces, size_t count) {
                return copied && pick(3) != 0 ? (*copied)[i] : pieces[pick(count)];
            };
            std::vector<std::string> fields;
            if (pick(8) != 0)
                fields.push_back(std::string("SRC=") + field(2, kSources, std::size(kSources)));
            if (pick(8) != 0)
                fields.push_back(std::string("TARGET=") + field(1, kUtabTargets, std::size(kUtabTargets)));
            if (pick(8) != 0)
                fields.push_back(std::string("ROOT=") + field(0, kRoots, std::size(kRoots)));
            if (pick(4) != 0)
                fields.push_back("OPTS=user=u" + std::to_string(number) + (pick(3) == 0 ? ",uhelper=udisks2" : ""));
            if (pick(4) == 0)
                fields.push_back("ATTRS=x");
            if (pick(6) == 0)
                fields.push_back("BINDSRC=/a");
            if (pick(6) == 0)
                fields.push_back(fields.empty() ? "X=1" : fields[pick(fields.size())]);
            std::shuffle(fields.begin(), fields.end(), random);
            for (size_t i = 0; i < fields.size(); ++i)
                utab += (i > 0 ? (pick(5) == 0 ? "  " : " ") : pick(6) == 0 ? " " : "") + fields[i];
            utab += pick(10) == 0 ? "\r\n" : "\n";
        }
        const auto expected = libmountMerges(mountinfo, utab);
        tiedLines += static_cast<int>(expected.size());
        ASSERT_EQ(shown(ourMerges(mountinfo, utab)), shown(expected)) << mountinfo << "utab:\n" << utab;
    }
    // The pieces tie lines often enough to matter.
    EXPECT_GT(tiedLines, 300);
}
