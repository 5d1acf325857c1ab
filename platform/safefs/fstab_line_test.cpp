#include "platform/safefs/fstab_line.h"

#include <blkid/blkid.h>
#include <libmount/libmount.h>

#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace platform::safefs;
using namespace std::string_literals;

namespace {

bool operator==(const FstabLine& a, const FstabLine& b)
{
    return a.source == b.source && a.target == b.target && a.type == b.type && a.options == b.options;
}

std::string shown(const std::optional<FstabLine>& line)
{
    if (!line)
        return "(none)";
    return "[" + line->source + "] [" + line->target + "] [" + line->type + "] [" + line->options + "]";
}

} // namespace

// Lines as mount(8) reads them: fields split at blanks and tabs only, every
// field unescaped, the options too (m21: "noauto\054users" lets users mount),
// a dump or pass field that is no number drops the line.
TEST(FstabLine, FieldsAreSplitAndUnescapedAsMountReadsThem)
{
    const struct {
        std::string line;
        std::optional<FstabLine> read;
    } cases[] = {
        {"/dev/sdb1 /mnt/usb ext4 noauto\\054users 0 0", FstabLine{"/dev/sdb1", "/mnt/usb", "ext4", "noauto,users"}},
        {"/dev/sdb1 /mnt/usb ext4 \\165ser", FstabLine{"/dev/sdb1", "/mnt/usb", "ext4", "user"}},
        {"\t /dev/sdb1\t/mnt/usb \t ext4\tuser\t", FstabLine{"/dev/sdb1", "/mnt/usb", "ext4", "user"}},
        {"/dev/sdb1 /mnt/usb\vext4 user", FstabLine{"/dev/sdb1", "/mnt/usb\vext4", "user", ""}},
        {"/dev/sdb1\f/mnt/usb ext4 user", FstabLine{"/dev/sdb1\f/mnt/usb", "ext4", "user", ""}},
        {"/dev/sdb1\r/mnt/usb ext4 user", FstabLine{"/dev/sdb1\r/mnt/usb", "ext4", "user", ""}},
        {"/dev/sdb1 /mnt/usb ext4 user\r", FstabLine{"/dev/sdb1", "/mnt/usb", "ext4", "user"}},
        {"/dev/sdb1 /mnt/usb ext4 user 0 0\r\r", std::nullopt},
        {"/dev/sdb1 /mnt/usb ext4", FstabLine{"/dev/sdb1", "/mnt/usb", "ext4", ""}},
        {"/dev/sdb1 /mnt/usb", std::nullopt},
        {"  # /dev/sdb1 /mnt/usb ext4 user", std::nullopt},
        {"", std::nullopt},
        {"/dev/sdb1 /mnt/usb ext4 user # a note", std::nullopt},
        {"/dev/sdb1 /mnt/usb ext4 user 0 0 # a note", FstabLine{"/dev/sdb1", "/mnt/usb", "ext4", "user"}},
        {"/dev/sdb1 /mnt/usb ext4 user +1 -2", FstabLine{"/dev/sdb1", "/mnt/usb", "ext4", "user"}},
        {"/dev/sdb1 /mnt/usb ext4 user \v1", FstabLine{"/dev/sdb1", "/mnt/usb", "ext4", "user"}},
        {"/dev/sdb1 /mnt/usb ext4 user 0x1", std::nullopt},
        {"/dev/sdb1 /mnt/usb ext4 user 0 1,", std::nullopt},
        {"/dev/sdb1 /mnt/u\\040b ext4 us\\400er", FstabLine{"/dev/sdb1", "/mnt/u b", "ext4", "us"}},
        {"/dev/sdb1 /mnt/\\134 ext4 user\\", FstabLine{"/dev/sdb1", "/mnt/\\", "ext4", "user\\"}},
        {"/dev/sdb1 /m\\777\\08 ext4 user", FstabLine{"/dev/sdb1", "/m\xff\\08", "ext4", "user"}},
        {"/dev/sdb1 /m ext4 us\0er"s, FstabLine{"/dev/sdb1", "/m", "ext4", "us"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(parseFstabLine(c.line)), shown(c.read)) << c.line;
}

// The options that let users mount, weighed as mount(8) weighs them, and
// udisks2's own.
TEST(FstabLine, TheOptionThatLetsUsersMount)
{
    const struct {
        const char* options;
        std::optional<std::string> option;
    } cases[] = {
        {"noauto,users", "users"},
        {"ro,noauto,user", "user"},
        {"user=bob", "user=bob"},
        {"user=", "user="},
        {"owner", "owner"},
        {"defaults,group", "group"},
        {",user,", "user"},
        {"nouser,user", "user"},
        {"defaults,users,noowner", "users"},
        {"user,x=\"a", "user"},
        {"x-udisks-auth", "x-udisks-auth"},
        {"user,nouser", std::nullopt},
        {"users,nousers", std::nullopt},
        {"group,nogroup", std::nullopt},
        {"users=x", std::nullopt},
        {"USER", std::nullopt},
        {"\"user\"", std::nullopt},
        {"x-a=\"b,user\",c", std::nullopt},
        {"x=\"a,user", std::nullopt},
        {"nosuid,nodev", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(userMountOption(c.options), c.option) << c.options;
}

TEST(FstabLine, ASourceNamesADeviceByATag)
{
    const struct {
        const char* source;
        std::optional<std::pair<std::string, std::string>> tag;
    } cases[] = {
        {"LABEL=DATA", std::pair("LABEL"s, "DATA"s)},
        {"LABEL=\"x\"y", std::pair("LABEL"s, "x"s)},
        {"LABEL=\"a\"b\"c", std::pair("LABEL"s, "a\"b"s)},
        {"PARTLABEL='x'", std::pair("PARTLABEL"s, "x"s)},
        {"UUID=a=b", std::pair("UUID"s, "a=b"s)},
        {"PARTUUID=5e1f0c2a-02", std::pair("PARTUUID"s, "5e1f0c2a-02"s)},
        {"ID=usb-Stick_0001-0:0", std::pair("ID"s, "usb-Stick_0001-0:0"s)},
        {"LABEL=''", std::nullopt},
        {"LABEL=\"x", std::nullopt},
        {"UUID=", std::nullopt},
        {"label=DATA", std::nullopt},
        {"/dev/sda1", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto tag = sourceTag(c.source);
        EXPECT_EQ(tag ? std::optional(std::pair(tag->name, tag->value)) : std::nullopt, c.tag) << c.source;
    }
}

// A label as udev names its link in /dev/disk: noncharacters and invalid
// UTF-8 as escapes, other characters as they are.
TEST(FstabLine, ALabelIsEncodedAsUdevNamesItsLink)
{
    const struct {
        const char* label;
        const char* link;
    } cases[] = {
        {"a b/c\\d", "a\\x20b\\x2fc\\x5cd"},
        {"#+-.:=@_09azAZ", "#+-.:=@_09azAZ"},
        {"\"'&*,;<>?[]^{|}~!$%()", "\\x22\\x27\\x26\\x2a\\x2c\\x3b\\x3c\\x3e\\x3f\\x5b\\x5d\\x5e\\x7b\\x7c\\x7d\\x7e"
                                   "\\x21\\x24\\x25\\x28\\x29"},
        {"\x01\x7f", "\\x01\\x7f"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"\xc2\x80", "\xc2\x80"},
        {"\xe2\x80\xae", "\xe2\x80\xae"},
        {"\xef\xbf\xbe", "\xef\xbf\xbe"},                    // U+FFFE
        {"\xef\xbf\xbf", "\\xef\\xbf\\xbf"},                 // U+FFFF
        {"\xef\xb7\x90", "\\xef\\xb7\\x90"},                 // U+FDD0
        {"\xef\xb7\xaf", "\\xef\\xb7\\xaf"},                 // U+FDEF
        {"\xef\xb7\xb0", "\xef\xb7\xb0"},                    // U+FDF0
        {"\xf0\x9f\xbf\xbe", "\xf0\x9f\xbf\xbe"},            // U+1FFFE
        {"\xf0\x9f\xbf\xbf", "\\xf0\\x9f\\xbf\\xbf"},        // U+1FFFF
        {"\xf4\x8f\xbf\xbf", "\\xf4\\x8f\\xbf\\xbf"},        // U+10FFFF
        {"\xc3\xa9\xc3", "\xc3\xa9\\xc3"},
        {"\xe0\x80\x80", "\\xe0\\x80\\x80"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf8\x88\x80\x80\x80", "\\xf8\\x88\\x80\\x80\\x80"},
        {"\xe0\xc3\xa9", "\\xe0\xc3\xa9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(udevEncoded(c.label), c.link) << c.label;
}

namespace {

// What libmount reads of one line: nothing, or the line and whether mount(8)
// lets users mount by it.
struct Oracle {
    std::optional<FstabLine> line;
    bool usersMount = false;
    std::optional<std::pair<std::string, std::string>> tag;
};

Oracle libmountReads(const std::string& line)
{
    Oracle said;
    // As fstab itself (libmount guesses another table's format from a first
    // line that starts with two numbers), from a file of no name on disk.
    const std::string text = line + "\n";
    const int file = ::memfd_create("fstab", MFD_CLOEXEC);
    if (file < 0 || ::write(file, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ADD_FAILURE() << "memfd: " << std::strerror(errno);
        return said;
    }
    std::unique_ptr<libmnt_table, decltype(&mnt_unref_table)> table(mnt_new_table(), mnt_unref_table);
    mnt_table_parse_fstab(table.get(), ("/proc/self/fd/" + std::to_string(file)).c_str());
    ::close(file);
    libmnt_fs* fs = nullptr;
    if (mnt_table_first_fs(table.get(), &fs) != 0 || !fs)
        return said;
    const auto text0 = [](const char* value) { return std::string(value ? value : ""); };
    said.line = FstabLine{text0(mnt_fs_get_source(fs)), text0(mnt_fs_get_target(fs)), text0(mnt_fs_get_fstype(fs)),
                          text0(mnt_fs_get_options(fs))};
    unsigned long flags = 0;
    if (const char* user = mnt_fs_get_user_options(fs))
        mnt_optstr_get_flags(user, &flags, mnt_get_builtin_optmap(MNT_USERSPACE_MAP));
    said.usersMount = (flags & (MNT_MS_USER | MNT_MS_USERS | MNT_MS_OWNER | MNT_MS_GROUP)) != 0;
    const char* name = nullptr;
    const char* value = nullptr;
    if (mnt_fs_get_tag(fs, &name, &value) == 0 && name && value)
        said.tag = std::pair(std::string(name), std::string(value));
    return said;
}

std::string visible(const std::string& text)
{
    std::string out;
    for (const unsigned char c : text) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, c < 0x20 || c >= 0x7f ? "<%02x>" : "%c", c);
        out += escaped;
    }
    return out;
}

} // namespace

// The reader against libmount itself, over lines made of the pieces that
// matter: blanks of every kind, escapes, quotation marks, tags, the options
// that let users mount and their "no" forms, dump and pass fields of every
// shape. Each line is read by both; they must agree on whether it is used,
// on its source, mount point and type, on whether users may mount by it, and
// on the tag its source names.
TEST(FstabLine, ReadsAsLibmountReads)
{
    static const char* const kSeparators[] = {" ", "\t", "  ", " \t", "\v", "\f", "\r"};
    // Pieces for each field in its place (source, mount point, type,
    // options, dump, pass), and pieces of any kind.
    static const std::vector<std::vector<const char*>> kFieldPieces = {
        {"/dev/sdb1", "LABEL=", "UUID=", "PARTLABEL=", "PARTUUID=", "ID=", "label=", "none", "\"", "'", "K", "#"},
        {"/mnt/usb", "/", "\\040", "\\011", "x", "\\"},
        {"ext4", "auto", "vfat"},
        {"user", "users", "owner", "group", "nouser", "nousers", "noowner", "nogroup", "user=bob", "users=x",
         "owner=x", "nouser=x", "user=", "defaults", "noauto", "x-udisks-auth", "USER", ",", ",", ",", "\"", "=",
         "\\054", "\\165", "\\400", "\\0"},
        {"0", "1", "-1", "+2", "x", "#", "0x1", "\v"},
        {"0", "2", "-", "1,", "#"},
    };
    static const char* const kAnyPieces[] = {"#", "\\040", "\\", "\v", "\r", "\f", "\xc3\xa9", "=", "\"", "'"};
    std::mt19937 random(20261218);
    const auto pick = [&](size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random); };
    int compared = 0;
    int used = 0;
    int userLines = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string line = pick(4) == 0 ? kSeparators[pick(std::size(kSeparators))] : "";
        const size_t fields = 2 + pick(6);
        for (size_t field = 0; field < fields; ++field) {
            if (field > 0)
                line += kSeparators[pick(pick(4) == 0 ? std::size(kSeparators) : 4)];
            const auto& pieces = kFieldPieces[field < kFieldPieces.size() ? field : kFieldPieces.size() - 1];
            for (size_t piece = 1 + pick(field == 3 ? 5 : 2); piece > 0; --piece)
                line += pick(8) == 0 ? kAnyPieces[pick(std::size(kAnyPieces))] : pieces[pick(pieces.size())];
        }
        if (pick(6) == 0)
            line += kSeparators[pick(std::size(kSeparators))];
        const Oracle said = libmountReads(line);
        const auto read = parseFstabLine(line);
        ++compared;
        ASSERT_EQ(read.has_value(), said.line.has_value()) << visible(line) << " read as " << visible(shown(read));
        if (!read)
            continue;
        ++used;
        EXPECT_EQ(read->source, said.line->source) << visible(line);
        EXPECT_EQ(read->target, said.line->target) << visible(line);
        EXPECT_EQ(read->type, said.line->type) << visible(line);
        const auto option = userMountOption(read->options);
        const bool usersMount = option && *option != "x-udisks-auth";
        userLines += usersMount;
        EXPECT_EQ(usersMount, said.usersMount) << visible(line) << " options " << visible(read->options);
        const auto tag = sourceTag(read->source);
        EXPECT_EQ(tag ? std::optional(std::pair(tag->name, tag->value)) : std::nullopt, said.tag) << visible(line);
        if (HasFailure())
            return;
    }
    // The pieces make lines of every kind.
    EXPECT_GT(used, compared / 4);
    EXPECT_GT(userLines, used / 40);
}

// udev's encoding against libblkid's blkid_encode_string (which udev's
// blkid builtin uses for the links of /dev/disk), over strings of bytes that
// lie at the edges of UTF-8.
TEST(FstabLine, EncodesAsLibblkidEncodes)
{
    static const char* const kPieces[] = {
        "a", "Z", "9", " ", "/", "\\", "#", "_", "\x01", "\x7f", "\x80", "\xbf", "\xc0", "\xc1", "\xc2", "\xdf", "\xe0",
        "\xed", "\xef", "\xf0", "\xf4", "\xf5", "\xf8", "\xfc", "\xfe", "\xff", "\xa0", "\x9f", "\x8f", "\x90", "\xb7",
        "\xbe", "\xaf", "\xb0"};
    std::mt19937 random(1108);
    const auto pick = [&](size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random); };
    for (int round = 0; round < 20000; ++round) {
        std::string label;
        for (size_t piece = 1 + pick(8); piece > 0; --piece)
            label += kPieces[pick(std::size(kPieces))];
        std::vector<char> encoded(label.size() * 4 + 16);
        ASSERT_EQ(blkid_encode_string(label.c_str(), encoded.data(), encoded.size()), 0) << visible(label);
        ASSERT_EQ(udevEncoded(label), std::string(encoded.data())) << visible(label);
    }
}

// fstab as a folder, read as libmount reads it: only its files named
// "*.fstab" that do not start with ".", a link to a file among them, in
// strverscmp(3) order ("a9" before "a10"); folders, links to folders or to
// nothing, a FIFO and other names are left out.
TEST(FstabLine, AFolderIsReadAsLibmountReadsIt)
{
    namespace fs = std::filesystem;
    const krvtest::TempDir temp;
    const fs::path folder = temp / "fstab";
    const auto line = [](const std::string& name) { return "/dev/" + name + " /mnt/" + name + " ext4 user 0 0\n"; };
    for (const char* name : {"b", "a10", "a9", "a09", "a9x", "1", "01", "A", "_"})
        krvtest::writeFile(folder / (std::string(name) + ".fstab"), "# " + std::string(name) + "\n" + line(name));
    for (const char* name : {".hidden.fstab", "x.fstab.bak", "y.FSTAB", "fstab"})
        krvtest::writeFile(folder / name, line("left-out"));
    krvtest::writeFile(folder / ".fstab", line("dot"));
    krvtest::writeFile(temp / "elsewhere", line("linked"));
    fs::create_symlink(temp / "elsewhere", folder / "linked.fstab");
    fs::create_symlink(temp / "nowhere", folder / "dangling.fstab");
    fs::create_directories(folder / "folder.fstab");
    krvtest::writeFile(folder / "folder.fstab" / "inner.fstab", line("inner"));
    fs::create_symlink(folder / "folder.fstab", folder / "to-folder.fstab");
    ASSERT_EQ(::mkfifo((folder / "fifo.fstab").c_str(), 0600), 0);
    krvtest::writeFile(folder / "two.fstab", line("two1") + "#\n" + line("two2"));

    std::unique_ptr<libmnt_table, decltype(&mnt_unref_table)> table(mnt_new_table(), mnt_unref_table);
    ASSERT_EQ(mnt_table_parse_fstab(table.get(), folder.c_str()), 0);
    std::string libmount;
    libmnt_iter* iterator = mnt_new_iter(MNT_ITER_FORWARD);
    libmnt_fs* read = nullptr;
    while (mnt_table_next_fs(table.get(), iterator, &read) == 0)
        libmount += std::string(mnt_fs_get_source(read)) + " ";
    mnt_free_iter(iterator);
    std::string ours;
    for (const auto& entry : readFstab(folder.string())) {
        ours += entry.line.source + " ";
        EXPECT_EQ(fs::path(entry.file).parent_path(), folder) << entry.file;
    }
    EXPECT_EQ(ours, libmount);
    EXPECT_NE(ours.find("/dev/a9 /dev/a9x /dev/a10 "), std::string::npos) << ours;
    // A file is read as itself.
    std::string single;
    for (const auto& entry : readFstab((temp / "elsewhere").string()))
        single += entry.file + " " + entry.line.source;
    EXPECT_EQ(single, (temp / "elsewhere").string() + " /dev/linked");
}
