#include "platform/safefs/safe_files.h"

#include "platform/safefs/mount_table.h"
#include "platform/safefs/user_media.h"
#include "platform/safefs/whole_file.h"
#include "testsupport/eventually.h"
#include "testsupport/isolated_run.h"
#include "testsupport/run_program.h"
#include "testsupport/own_mounts_check.h"
#include "testsupport/silent_fuse.h"
#include "testsupport/temp_dir.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace platform::safefs;

namespace {

// Another user stands for a hostile one: files planted as root are handed to "nobody".
uid_t otherUser()
{
    const passwd* entry = ::getpwnam("nobody");
    return entry ? entry->pw_uid : 65534;
}

void makeFolder(const fs::path& folder, mode_t mode, bool foreign = false)
{
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0) << folder;
    if (foreign) {
        ASSERT_EQ(::chown(folder.c_str(), otherUser(), static_cast<gid_t>(-1)), 0) << folder;
    }
}

void makeProgram(const fs::path& file, mode_t mode, bool foreign = false)
{
    krvtest::writeFile(file, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(::chmod(file.c_str(), mode), 0) << file;
    if (foreign) {
        ASSERT_EQ(::chown(file.c_str(), otherUser(), static_cast<gid_t>(-1)), 0) << file;
    }
}

class SafeFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "planting files of another user needs root";
        std::string why;
        ASSERT_TRUE(folderTrusted(temp.path().string(), &why)) << "the scratch folder itself: " << why;
    }
    ~SafeFiles() override { setRemovalHookForTests({}); }

    krvtest::TempDir temp;
};

TEST_F(SafeFiles, FolderIsTrustedOnlyWhenNoOneElseCanChangeItOrAnyParent)
{
    const fs::path base = temp.path();
    makeFolder(base / "own", 0755);
    makeFolder(base / "group", 0775);
    makeFolder(base / "sticky", 01777);
    makeFolder(base / "sticky" / "own", 0755);
    makeFolder(base / "open", 0777);
    makeFolder(base / "open" / "own", 0755);
    makeFolder(base / "foreign", 0755, true);
    makeFolder(base / "foreign" / "own", 0755);
    fs::create_directory_symlink(base / "own", base / "link");
    struct Case {
        fs::path folder;
        bool trusted;
        std::string why;
    };
    const std::vector<Case> cases = {
        {base / "own", true, ""},
        {base / "own" / ".." / "own", false, "\"..\" on the way"},
        {base / "group", false, "group/other write"},
        {base / "sticky", false, "sticky folder holding the files"},
        {base / "sticky" / "own", true, "sticky folder on the way"},
        {base / "open" / "own", false, "other-writable parent"},
        {base / "foreign", false, "other user's folder"},
        {base / "foreign" / "own", false, "other user's parent"},
        {base / "link", true, "link of a trusted folder to a trusted one"},
        {base / "missing", false, "missing"},
        {"relative/folder", false, "relative"},
    };
    for (const auto& c : cases) {
        std::string why;
        Fd folder = openTrustedFolder(c.folder.string(), &why);
        EXPECT_EQ(static_cast<bool>(folder), c.trusted) << c.folder << " (" << c.why << "): " << why;
        if (!c.trusted) {
            EXPECT_FALSE(why.empty()) << c.folder;
        }
    }
    std::string why;
    EXPECT_FALSE(folderTrusted((base / "group").string(), &why));
    EXPECT_NE(why.find("writable by group or others (mode 0775)"), std::string::npos) << why;
    EXPECT_FALSE(folderTrusted((base / "foreign").string(), &why));
    EXPECT_NE(why.find("is owned by user " + std::to_string(otherUser())), std::string::npos) << why;
    EXPECT_TRUE(folderTrusted((base / "foreign").string(), &why, Owners{otherUser()})) << why;
}

// The walk takes the path as the kernel would, component by component: a
// ".." is never taken, and a link only where no one else could have put it
// there or changed what it points at.
TEST_F(SafeFiles, OutsidePathsAreWalkedAsWrittenAndLinksFollowedOnlyWhenTrusted)
{
    const fs::path base = temp.path();
    makeFolder(base / "own" / "sub", 0755);
    makeFolder(base / "own" / "share", 0700);
    makeFolder(base / "user", 0755, true);  // another user's tree
    makeFolder(base / "user" / "deep", 0755, true);
    makeFolder(base / "open", 0777);
    makeFolder(base / "sticky", 01777);
    makeFolder(base / "sticky" / "own", 0755);
    fs::create_directory_symlink(base / "own", base / "absolute");     // like /var/run -> /run
    fs::create_directory_symlink("own/sub", base / "relative");        // target read from the link's folder
    fs::create_directory_symlink(base / "own", base / "user" / "lnk"); // the user's link
    fs::create_directory_symlink(base / "own", base / "open" / "lnk");
    fs::create_directory_symlink(base / "own", base / "sticky" / "lnk");
    fs::create_directory_symlink(base / "user", base / "to-user");
    fs::create_directory_symlink(base / "open", base / "to-open");
    fs::create_directory_symlink("own/../own", base / "dotdot");
    fs::create_directory_symlink(base / "loop-b", base / "loop-a");
    fs::create_directory_symlink(base / "loop-a", base / "loop-b");
    fs::create_directory_symlink(base / "own", base / "planted");
    ASSERT_EQ(::lchown((base / "planted").c_str(), otherUser(), static_cast<gid_t>(-1)), 0);
    // <user>/lnk/../../<trusted>: the text's ".." cancels the link, the kernel's does not.
    fs::path dodge = base / "user" / "deep" / "lnk";
    fs::create_directory_symlink(base / "user", dodge);
    dodge = dodge / ".." / ".." / "own";

    struct Case {
        std::string path;
        bool opened;
        std::string why;  // part of the refusal
    };
    const std::vector<Case> cases = {
        {(base / "own" / "sub").string(), true, ""},
        {(base / "own" / "." / "sub" / "").string(), true, ""},
        {base.string() + "//own///sub", true, ""},
        {(base / "own" / ".." / "own").string(), false, "holds \"..\""},
        {(base / "..").string(), false, "holds \"..\""},
        {dodge.string(), false, "holds \"..\""},
        {(base / "absolute" / "sub").string(), true, ""},
        {(base / "relative").string(), true, ""},
        {(base / "user" / "lnk").string(), false, "is owned by user"},
        {(base / "open" / "lnk").string(), false, "writable by group or others"},
        {(base / "sticky" / "lnk").string(), false, "link in a folder others can change"},
        {(base / "sticky" / "own").string(), true, ""},
        {(base / "to-user").string(), false, "is owned by user"},
        {(base / "to-open").string(), false, "writable by group or others"},
        {(base / "dotdot").string(), false, "leads through \"..\""},
        {(base / "loop-a").string(), false, "too many links"},
        {(base / "planted").string(), false, "link owned by user"},
        {(base / "own" / "missing" / "sub").string(), false, "No such file"},
        {"own/sub", false, "not an absolute path"},
        {"", false, "not an absolute path"},
    };
    for (const auto& c : cases) {
        std::string why;
        Fd folder = openTrustedFolder(c.path, &why);
        EXPECT_EQ(static_cast<bool>(folder), c.opened) << c.path << ": " << why;
        if (!c.opened) {
            EXPECT_NE(why.find(c.why), std::string::npos) << c.path << ": " << why;
        }
    }
    // The descriptor handed back is the folder the link leads to.
    Fd followed = openTrustedFolder((base / "absolute" / "sub").string());
    struct stat seen {};
    struct stat real {};
    ASSERT_TRUE(followed);
    ASSERT_EQ(::fstat(followed.get(), &seen), 0);
    ASSERT_EQ(::stat((base / "own" / "sub").c_str(), &real), 0);
    EXPECT_EQ(seen.st_ino, real.st_ino);
    // Made through a trusted link, inside its target; never through the user's.
    EXPECT_TRUE(makeTrustedFolder((base / "absolute" / "made").string()));
    EXPECT_TRUE(fs::is_directory(base / "own" / "made"));
    EXPECT_FALSE(makeTrustedFolder((base / "user" / "lnk" / "other").string()));
    EXPECT_FALSE(fs::exists(base / "own" / "other"));
    // A file's folder: the same walk, the name itself untouched.
    std::string name;
    EXPECT_TRUE(openTrustedParent((base / "absolute" / "file.json").string(), &name));
    EXPECT_EQ(name, "file.json");
    EXPECT_FALSE(openTrustedParent((base / "user" / "lnk" / "file.json").string(), &name));
    EXPECT_FALSE(openTrustedParent((base / "own" / "..").string(), &name));
}

// A library that takes only names gets one that keeps leading to the checked
// folder when the path it was found by is changed afterwards.
TEST_F(SafeFiles, NamesKeptForLibrariesLeadToTheCheckedFolder)
{
    const fs::path base = temp.path();
    makeFolder(base / "logs", 0700);
    const std::string name = keepForNames(openTrustedFolder((base / "logs").string()).get());
    ASSERT_EQ(name.rfind("/proc/self/fd/", 0), 0u) << name;
    EXPECT_EQ(keepForNames(openTrustedFolder((base / "logs").string()).get()), name);  // one per folder
    fs::rename(base / "logs", base / "moved");
    makeFolder(base / "logs", 0700);
    krvtest::writeFile(name + "/file", "kept");
    EXPECT_EQ(krvtest::readFile(base / "moved" / "file"), "kept");
    EXPECT_FALSE(fs::exists(base / "logs" / "file"));
    EXPECT_EQ(keepForNames(-1), "");
}

TEST_F(SafeFiles, TheTemporaryFolderMayAlsoBeTheSharedStickyOne)
{
    const fs::path base = temp.path();
    makeFolder(base / "sticky", 01777);
    makeFolder(base / "own", 0700);
    makeFolder(base / "open", 0777);
    makeFolder(base / "foreign-sticky", 01777, true);
    makeFolder(base / "open-parent", 0777);
    makeFolder(base / "open-parent" / "sticky", 01777);
    fs::create_directory_symlink(base / "sticky", base / "link");
    fs::create_directory_symlink(base / "sticky", base / "open" / "link");
    const struct {
        fs::path folder;
        bool usable;
    } cases[] = {
        {base / "sticky", true},
        {base / "own", true},
        {base / "open", false},
        {base / "foreign-sticky", false},
        {base / "open-parent" / "sticky", false},
        {base / "link", true},  // a link of a trusted folder
        {base / "open" / "link", false},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(static_cast<bool>(openTemporaryFolder(c.folder.string(), &why)), c.usable) << c.folder << ": " << why;
    }
}

TEST_F(SafeFiles, ProgramRunsOnlyFromATrustedChainWhenNoOneElseCanChangeIt)
{
    const fs::path base = temp.path();
    makeFolder(base / "bin", 0755);
    makeProgram(base / "bin" / "good", 0755);
    makeProgram(base / "bin" / "writable", 0757);
    makeProgram(base / "bin" / "planted", 0755, true);
    fs::create_symlink(base / "bin" / "good", base / "bin" / "link");
    makeFolder(base / "bin" / "folder", 0755);
    makeFolder(base / "sticky", 01777);
    makeProgram(base / "sticky" / "good", 0755);
    makeFolder(base / "shared", 0775);
    makeProgram(base / "shared" / "good", 0755);
    struct Case {
        fs::path program;
        bool safe;
        std::string why;
    };
    const std::vector<Case> cases = {
        {base / "bin" / "good", true, ""},
        {base / "bin" / "folder" / ".." / "good", false, "\"..\" on the way"},
        {base / "bin" / "writable", false, "writable by others"},
        {base / "bin" / "planted", false, "another user's"},
        {base / "bin" / "link", false, "a link"},
        {base / "bin" / "folder", false, "not a file"},
        {base / "bin" / "missing", false, "missing"},
        {base / "sticky" / "good", false, "in a sticky shared folder"},
        {base / "shared" / "good", false, "in a group-writable folder"},
        {"bin/good", false, "relative"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(programSafeToRun(c.program.string(), &why), c.safe) << c.program << " (" << c.why << "): " << why;
        if (!c.safe) {
            EXPECT_FALSE(why.empty()) << c.program;
        }
    }
}

TEST_F(SafeFiles, ListingSeesLinksAsLinksAndNeverAtTheirTargetsSize)
{
    const fs::path base = temp.path();
    krvtest::writeFile(base / "outside" / "big", std::string(100000, 'x'));
    krvtest::writeFile(base / "logs" / "one.log", "12345");
    fs::create_symlink(base / "outside" / "big", base / "logs" / "big.log");
    fs::create_directory(base / "logs" / "sub");
    Fd folder = openFolder((base / "logs").string());
    ASSERT_TRUE(folder);
    std::vector<Entry> entries;
    ASSERT_TRUE(listFolder(folder.get(), entries));
    ASSERT_EQ(entries.size(), 3u);
    for (const auto& entry : entries) {
        if (entry.name == "one.log") {
            EXPECT_EQ(entry.kind, EntryKind::File);
            EXPECT_EQ(entry.size, 5u);
        } else if (entry.name == "big.log") {
            EXPECT_EQ(entry.kind, EntryKind::Link);
            EXPECT_EQ(entry.size, 0u);
        } else {
            EXPECT_EQ(entry.name, "sub");
            EXPECT_EQ(entry.kind, EntryKind::Folder);
        }
    }
    // Listing twice from the same descriptor sees the same entries.
    ASSERT_TRUE(listFolder(folder.get(), entries));
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_FALSE(openFolder((base / "logs" / "big.log").string()));
}

TEST_F(SafeFiles, RemovingATreeNeverReachesThroughLinksEvenWhenASubFolderIsSwappedMeanwhile)
{
    const fs::path base = temp.path();
    krvtest::writeFile(base / "outside" / "keep", "precious");
    krvtest::writeFile(base / "tree" / "a" / "b" / "file", "x");
    krvtest::writeFile(base / "tree" / "swap" / "file", "x");
    fs::create_directory_symlink(base / "outside", base / "tree" / "a" / "to-outside");
    fs::create_symlink(base / "outside" / "keep", base / "tree" / "keep-link");
    // Between the listing of "tree" and the removal of "swap", the folder is
    // replaced by a link to the folder outside.
    setRemovalHookForTests([&](int, const std::string& name) {
        if (name != "swap")
            return;
        fs::rename(base / "tree" / "swap", base / "moved");
        fs::create_directory_symlink(base / "outside", base / "tree" / "swap");
    });
    Fd parent = openFolder(base.string());
    ASSERT_TRUE(parent);
    EXPECT_TRUE(removeAt(parent.get(), "tree"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / "tree")));
    EXPECT_EQ(krvtest::readFile(base / "outside" / "keep"), "precious");
    EXPECT_TRUE(fs::exists(base / "moved" / "file"));
    EXPECT_FALSE(removeAt(parent.get(), "../x"));
}

TEST_F(SafeFiles, NewFilesAreNeverWrittenThroughAPlantedName)
{
    const fs::path base = temp.path();
    krvtest::writeFile(base / "outside" / "target", "root only");
    makeFolder(base / "out", 0755);
    fs::create_symlink(base / "outside" / "target", base / "out" / "report.zip");
    fs::create_symlink(base / "outside" / "created", base / "out" / "dangling");
    Fd folder = openFolder((base / "out").string());
    ASSERT_TRUE(folder);
    EXPECT_FALSE(createFileAt(folder.get(), "dangling"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(fs::exists(base / "outside" / "created"));
    std::string name;
    Fd file = createUniqueFileAt(folder.get(), "report", ".zip", 0600, &name);
    ASSERT_TRUE(file);
    EXPECT_NE(name, "report.zip");
    EXPECT_EQ(name.rfind("report-", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".zip") << name;
    EXPECT_TRUE(writeAll(file.get(), std::string("data")));
    EXPECT_EQ(krvtest::readFile(base / "outside" / "target"), "root only");
    EXPECT_EQ(krvtest::readFile(base / "out" / name), "data");
    std::string plain;
    EXPECT_TRUE(createUniqueFileAt(folder.get(), "fresh", ".zip", 0600, &plain));
    EXPECT_EQ(plain, "fresh.zip");
}

TEST_F(SafeFiles, OnlyRegularFilesOpenForReadingAndAFifoDoesNotBlock)
{
    const fs::path base = temp.path();
    krvtest::writeFile(base / "file", "content");
    ASSERT_EQ(::mkfifo((base / "fifo").c_str(), 0600), 0);
    fs::create_symlink(base / "file", base / "link");
    std::string why;
    // Opened on a thread of its own: an open that blocked on the fifo (no
    // writer comes) is released by one the test opens after the hang bound.
    auto fifo = std::async(std::launch::async, [&] { return bool(openRegularFile((base / "fifo").string(), &why)); });
    if (fifo.wait_for(krvtest::kHangBound) != std::future_status::ready) {
        ADD_FAILURE() << "opening a fifo blocked";
        Fd writer(::open((base / "fifo").c_str(), O_RDWR | O_CLOEXEC));
        fifo.wait();
    }
    EXPECT_FALSE(fifo.get());
    EXPECT_NE(why.find("is not a regular file"), std::string::npos) << why;
    EXPECT_FALSE(openRegularFile(base.string(), &why));
    Fd file = openRegularFile((base / "file").string(), &why);
    ASSERT_TRUE(file) << why;
    EXPECT_EQ(::fcntl(file.get(), F_GETFL) & O_NONBLOCK, 0);
    char text[16] = {};
    EXPECT_EQ(::read(file.get(), text, sizeof text), 7);
    EXPECT_TRUE(openRegularFile((base / "link").string(), &why)) << "the user's own named link";
    Fd folder = openFolder(base.string());
    EXPECT_TRUE(openRegularFileAt(folder.get(), "file"));
    EXPECT_FALSE(openRegularFileAt(folder.get(), "link"));
    EXPECT_FALSE(openRegularFileAt(folder.get(), "fifo", &why));
}

// True when something opened `watched` (for real: a path-only open is no
// open) while `run` ran. inotify sees every open a driver or FIFO would.
bool openedWhile(const fs::path& watched, const std::function<void()>& run)
{
    Fd watcher(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    EXPECT_TRUE(watcher);
    EXPECT_GE(::inotify_add_watch(watcher.get(), watched.c_str(), IN_OPEN), 0) << watched;
    run();
    alignas(inotify_event) char events[4096];
    return ::read(watcher.get(), events, sizeof events) > 0;
}

// A FIFO stands for a device: both act on the open alone (a FIFO's writer
// sees a reader arrive), so no opener may open one before refusing it.
TEST_F(SafeFiles, AFifoOrDeviceNamedForAFileIsNeverOpened)
{
    const fs::path base = temp.path();
    ASSERT_EQ(::mkfifo((base / "fifo").c_str(), 0600), 0);
    fs::create_symlink(base / "fifo", base / "link");
    krvtest::writeFile(base / "file", "content");
    Fd folder = openFolder(base.string());
    ASSERT_TRUE(folder);
    struct Case {
        const char* what;
        std::function<Fd(std::string*)> open;
    };
    const std::vector<Case> cases = {
        {"read by path", [&](std::string* why) { return openRegularFile((base / "fifo").string(), why); }},
        {"read through a link", [&](std::string* why) { return openRegularFile((base / "link").string(), why); }},
        {"read in a folder", [&](std::string* why) { return openRegularFileAt(folder.get(), "fifo", why); }},
        {"append in a folder", [&](std::string* why) { return openAppendFileAt(folder.get(), "fifo", 0600, why); }},
    };
    for (const auto& c : cases) {
        std::string why;
        Fd got;
        EXPECT_FALSE(openedWhile(base / "fifo", [&] { got = c.open(&why); })) << c.what;
        EXPECT_FALSE(got) << c.what;
        EXPECT_NE(why.find("is not a regular file"), std::string::npos) << c.what << ": " << why;
    }
    // A regular file is opened, and the one looked at: reading and appending work.
    std::string why;
    Fd reader;
    EXPECT_TRUE(openedWhile(base / "file", [&] { reader = openRegularFileAt(folder.get(), "file", &why); }));
    ASSERT_TRUE(reader) << why;
    char text[16] = {};
    EXPECT_EQ(::read(reader.get(), text, sizeof text), 7);
    for (const char* name : {"file", "new"}) {
        Fd appender = openAppendFileAt(folder.get(), name, 0600, &why);
        ASSERT_TRUE(appender) << name << ": " << why;
        EXPECT_NE(::fcntl(appender.get(), F_GETFL) & O_APPEND, 0) << name;
        EXPECT_TRUE(writeAll(appender.get(), std::string("+")));
    }
    EXPECT_EQ(krvtest::readFile(base / "file"), "content+");
    EXPECT_EQ(krvtest::readFile(base / "new"), "+");
}

TEST_F(SafeFiles, PrivateFoldersAreNewAndOnlyTheirMakersToEnter)
{
    Fd parent = openFolder(temp.path().string());
    ASSERT_TRUE(parent);
    std::string first;
    std::string second;
    Fd a = makePrivateFolderAt(parent.get(), "run-", &first);
    Fd b = makePrivateFolderAt(parent.get(), "run-", &second);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind("run-", 0), 0u);
    struct stat info {};
    ASSERT_EQ(::fstat(a.get(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_FALSE(makeFolderAt(parent.get(), first));
    EXPECT_EQ(errno, EEXIST);
}

} // namespace

namespace {

// What each walk makes of a path: the folder, the temporary folder, the
// folder of a file and the file itself.
enum class Walk { Folder, Temporary, FileIn, Regular };

std::string walked(Walk walk, const std::string& path)
{
    std::string why;
    switch (walk) {
    case Walk::Folder: return openTrustedFolder(path, &why) ? "passed" : why;
    case Walk::Temporary: return openTemporaryFolder(path, &why) ? "passed" : why;
    case Walk::FileIn: {
        std::string name;
        const Fd folder = openTrustedParent(path, &name, &why);
        if (!folder)
            return why;
        return openRegularFileAt(folder.get(), name, &why) ? "passed" : why;
    }
    case Walk::Regular: return openRegularFile(path, &why) ? "passed" : why;
    }
    return "";
}

} // namespace

// The kernel's own file systems hold no files of anyone's: a process's
// environment (whose first entry may be a whole JSON document), a folder of
// links to open descriptors, device attributes. Whoever owns them and
// whatever their mode, no path from outside reaches them, by any walk.
// Nothing here needs another user, so it runs for every user.
TEST(SafeFilesKinds, NoPathLeadsOntoAFileSystemThatStoresNoFiles)
{
    krvtest::TempDir temp;
    krvtest::writeFile(temp / "settings.json", "{}");
    const Fd file(::open((temp / "settings.json").c_str(), O_RDONLY | O_CLOEXEC));
    const Fd folder(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(file && folder);
    const std::string fileByDescriptor = "/proc/self/fd/" + std::to_string(file.get());
    const std::string folderByDescriptor = "/proc/self/fd/" + std::to_string(folder.get());
    const struct {
        Walk walk;
        std::string path;
        const char* why;  // part of the refusal
    } cases[] = {
        {Walk::FileIn, "/proc/self/environ", "/proc lies on procfs, a file system that stores no files"},
        {Walk::FileIn, "/proc/thread-self/environ", "procfs"},
        {Walk::FileIn, "/proc/" + std::to_string(::getpid()) + "/environ", "procfs"},
        {Walk::FileIn, fileByDescriptor, "procfs"},
        {Walk::FileIn, folderByDescriptor + "/settings.json", "procfs"},
        {Walk::Folder, folderByDescriptor, "procfs"},
        {Walk::Folder, "/proc/self", "procfs"},
        {Walk::Temporary, "/proc/self", "procfs"},
        {Walk::Temporary, "/proc/thread-self", "procfs"},
        {Walk::Folder, "/sys/kernel", "/sys lies on sysfs"},
        {Walk::FileIn, "/sys/kernel/mm/transparent_hugepage/enabled", "sysfs"},
        {Walk::Temporary, "/sys/fs/cgroup", "sysfs"},
        // The file itself, as a user names it (links followed): the one the
        // name leads to is looked at.
        {Walk::Regular, "/proc/self/environ", "/proc/self/environ lies on procfs"},
        {Walk::Regular, "/proc/thread-self/environ", "procfs"},
        {Walk::Regular, "/sys/kernel/mm/transparent_hugepage/enabled", "sysfs"},
    };
    for (const auto& c : cases)
        EXPECT_NE(walked(c.walk, c.path).find(c.why), std::string::npos)
            << c.path << ": " << walked(c.walk, c.path);
    // What the product names by descriptor itself keeps working: the name of
    // an open file leads to that file, on the file system that stores it.
    EXPECT_EQ(walked(Walk::Regular, fileByDescriptor), "passed");
    EXPECT_EQ(walked(Walk::FileIn, (temp / "settings.json").string()), "passed");
}

// The machine's own folders, judged with the kernel's own records (sysfs and
// the mount table) wherever the tests run: the file system the machine starts
// from, and what is mounted over it (the confined test run's overlays, each
// judged by its layers), are the machine's.
TEST(SafeFilesKinds, TheMachinesOwnFoldersPass)
{
    for (const auto& [walk, path] : {std::pair(Walk::Folder, "/"), std::pair(Walk::Folder, "/usr/bin"),
                                     std::pair(Walk::Folder, "/etc"), std::pair(Walk::Temporary, "/tmp"),
                                     std::pair(Walk::FileIn, "/etc/passwd")})
        EXPECT_EQ(walked(walk, path), "passed") << path;
}

namespace {

// The mount table seen by the walk, with the type of the mount `id` changed
// to `type` (or its line left out when `type` is empty).
std::string tableWithType(std::uint64_t id, const std::string& type)
{
    std::string real;
    EXPECT_TRUE(readWholeFile("/proc/thread-self/mountinfo", real));
    std::string table;
    std::istringstream lines(real);
    for (std::string line; std::getline(lines, line);) {
        const auto entry = parseMountInfoLine(line);
        if (entry && entry->id == id) {
            if (type.empty())
                continue;
            const std::string was = " - " + line.substr(line.find(" - ") + 3, entry->type.size()) + " ";
            line.replace(line.find(was), was.size(), " - " + type + " ");
        }
        table += line + "\n";
    }
    return table;
}

struct TableHook {
    explicit TableHook(std::string text) { setMountTableForTests([text] { return text; }); }
    ~TableHook() { setMountTableForTests({}); }
};

} // namespace

// What a mount is comes from the mount table: a file system a process serves
// (every FUSE type and subtype) and devtmpfs never pass, nor a mount the
// table does not show. Told through the table seam, so it runs for every
// user on any machine.
TEST(SafeFilesKinds, TheMountTableDecidesWhatAMountIs)
{
    krvtest::TempDir temp;
    fs::create_directories(temp / "sub");
    krvtest::writeFile(temp / "sub" / "settings.json", "{}");
    struct statx where {};
    ASSERT_EQ(::statx(AT_FDCWD, (temp / "sub").c_str(), 0, STATX_MNT_ID, &where), 0);
    const auto mount = findMount(where.stx_mnt_id);
    ASSERT_TRUE(mount);
    const struct {
        std::string type;
        const char* why;  // part of the refusal; empty: passes
    } cases[] = {
        {"fuse", "lies on fuse, a file system whose content a process serves"},
        {"fuseblk", "lies on fuseblk, a file system whose content a process serves"},
        {"fuse.sshfs", "lies on fuse.sshfs, a file system whose content a process serves"},
        {"fuseblk.ntfs-3g", "lies on fuseblk.ntfs-3g, a file system whose content a process serves"},
        {"devtmpfs", "lies on devtmpfs, a file system that stores no files"},
        {"", "lies on a mount that is not in the mount table"},
        {mount->type, ""},
    };
    for (const auto& c : cases) {
        const TableHook table(tableWithType(where.stx_mnt_id, c.type));
        for (const Walk walk : {Walk::Folder, Walk::Temporary, Walk::FileIn, Walk::Regular}) {
            const bool file = walk == Walk::FileIn || walk == Walk::Regular;
            const std::string path = (file ? temp / "sub" / "settings.json" : temp / "sub").string();
            const std::string got = walked(walk, path);
            // No name is looked up on a mount the table does not show, a
            // file named as a user names it included: whatever serves it is
            // unknown.
            if (*c.why == '\0') {
                EXPECT_EQ(got, "passed") << c.type << " " << path;
            } else {
                EXPECT_NE(got.find(c.why), std::string::npos) << c.type << " " << path << ": " << got;
            }
        }
    }
    // The product hands a sealed copy of a file on by the name of its memfd,
    // a mount the table does not show, which the kernel's link leads to.
    const Fd copy(::memfd_create("copy", MFD_CLOEXEC));
    ASSERT_TRUE(copy);
    EXPECT_EQ(walked(Walk::Regular, "/proc/self/fd/" + std::to_string(copy.get())), "passed");
}

namespace {

// A line of the mount table standing for a user's stick mounted at `point`
// from `source`: root's own file system's line under an unused ID, so that
// its medium passes and only the signs of a user's mount tell. Empty when
// the table holds no root.
std::string stickLine(const std::string& table, const std::string& point, const std::string& source)
{
    const Fd root(::open("/", O_PATH | O_CLOEXEC));
    const auto rootId = mountIdOf(root.get());
    std::uint64_t unused = 0;
    std::string stick;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        const auto entry = parseMountInfoLine(line);
        if (!entry)
            continue;
        unused = std::max(unused, entry->id + 1);
        if (entry->id != rootId)
            continue;
        const size_t from = line.find(' ', line.find(" - ") + 3) + 1;
        line.replace(from, line.find(' ', from) - from, source);
        const size_t rootField = line.find(' ', line.find(' ', line.find(' ') + 1) + 1) + 1;
        const size_t pointField = line.find(' ', rootField) + 1;
        line.replace(pointField, line.find(' ', pointField) - pointField, point);
        stick = line.substr(line.find(' ', line.find(' ') + 1));
    }
    return stick.empty() ? stick : std::to_string(unused) + " " + std::to_string(rootId.value_or(1)) + stick;
}

std::string realTable()
{
    std::string real;
    EXPECT_TRUE(readWholeFile("/proc/thread-self/mountinfo", real));
    return real;
}

} // namespace

// A user's mount(8) follows a link in the mount point of a "user" line of
// fstab: the stick mounted over "/" is recorded in utab as TARGET=/, and the
// line stays after the user's umount. The line is the stick's alone: root's
// own "/" is the machine's while the stick lies over it and once it is gone.
// Told through the table seam and a utab of the test's own.
TEST(SafeFilesKinds, AUtabLineNamesOnlyTheMountItWasWrittenFor)
{
    krvtest::TempDir temp;
    const std::string real = realTable();
    const std::string line = stickLine(real, "/", "/dev/sdz1");
    const auto stick = parseMountInfoLine(line);
    ASSERT_TRUE(stick) << line;
    // The line names the folder of its file system the stick shows, as
    // mount(8) writes it: "/" on a machine, the root's own folder in a
    // container whose "/" is a folder of the machine's disk.
    if (stick->root.find_first_of(" \t\n\\") != std::string::npos)
        GTEST_SKIP() << "the root file system's folder needs escapes in utab: " << stick->root;
    krvtest::writeFile(temp / "utab", "SRC=/dev/sdz1 TARGET=/ ROOT=" + stick->root + " OPTS=user=bob\n");
    setMediaFilesForTests({.utab = (temp / "utab").string()});
    for (const bool mounted : {true, false}) {
        const TableHook table(mounted ? real + line + "\n" : real);
        EXPECT_EQ(walked(Walk::Temporary, "/"), "passed") << (mounted ? "the stick over /" : "the stick gone");
        EXPECT_EQ(walked(Walk::FileIn, "/etc/passwd"), "passed") << (mounted ? "the stick over /" : "the stick gone");
        if (mounted) {
            EXPECT_NE(userMedia(*stick).value_or("").find("mounted by user bob"), std::string::npos)
                << userMedia(*stick).value_or("(passed)");
        }
    }
    setMediaFilesForTests({});
}

// An administrator's fstab may be a folder: mount(8) lets users mount by the
// lines of its "*.fstab" files, and so they are signs here; a file of
// another name is not read.
TEST(SafeFilesKinds, AnFstabFolderIsReadAsMountReadsIt)
{
    krvtest::TempDir temp;
    krvtest::writeFile(temp / "fstab" / "10-stick.fstab", "/dev/sdz1 /mnt/stick vfat user,noauto 0 0\n");
    krvtest::writeFile(temp / "fstab" / "20-other.fstab.off", "/dev/sdz2 /mnt/other vfat user,noauto 0 0\n");
    const std::string real = realTable();
    const auto stick = parseMountInfoLine(stickLine(real, "/mnt/stick", "/dev/sdz1"));
    const auto other = parseMountInfoLine(stickLine(real, "/mnt/other", "/dev/sdz2"));
    ASSERT_TRUE(stick && other);
    setMediaFilesForTests({.fstab = (temp / "fstab").string()});
    EXPECT_EQ(userMedia(*stick).value_or("(passed)"),
              "\"user\" in " + (temp / "fstab" / "10-stick.fstab").string() + " lets users mount it");
    EXPECT_EQ(userMedia(*other).value_or("(passed)"), "(passed)");
    setMediaFilesForTests({});
}

// Another user's FUSE daemon reports any owner it likes and may never answer:
// every way a name from outside comes in (the walks, a file or folder named
// as a user names it, an entry of a checked folder) refuses its mounts from
// the mount table alone, the last name included, so that no request, not
// even a lookup, a stat or a statfs, reaches it. Real mounts in the test's
// own mount namespace, served by a daemon that never answers.
TEST_F(SafeFiles, NoRequestOfAWalkReachesAFuseDaemon)
{
    const fs::path base = temp.path();
    makeFolder(base / "mounted", 0755);
    krvtest::writeFile(base / "file.json", "{}");
    fs::create_directory_symlink("mounted", base / "relative");
    fs::create_directory_symlink(base / "mounted", base / "absolute");
    const auto run = krvtest::inOwnMounts([&]() -> std::string {
        krvtest::SilentFuse fuse({{base / "mounted", true}, {base / "file.json", false}});
        if (!fuse.failed().empty())
            return "skip: " + fuse.failed();
        const std::string refusal = krvtest::kSilentFuseRefusal;
        const Fd parent = openFolder(base.string());
        // What a caller that takes no reason hands back: the refusal, told by
        // its errno.
        const auto refusedFolder = [&](const std::string& path) {
            const Fd folder = openFolder(path);
            return folder ? "passed" : errno == EPERM ? refusal : std::string(std::strerror(errno));
        };
        const auto named = [&](const std::string& path) {
            std::string why;
            return openPath(path, &why) ? "passed" : why;
        };
        const struct {
            const char* what;
            std::function<std::string()> walk;
        } cases[] = {
            {"folder", [&] { return walked(Walk::Folder, (base / "mounted").string()); }},
            {"folder beneath", [&] { return walked(Walk::Folder, (base / "mounted" / "deeper").string()); }},
            {"folder beneath a file", [&] { return walked(Walk::Folder, (base / "file.json" / "deeper").string()); }},
            {"temporary folder", [&] { return walked(Walk::Temporary, (base / "mounted").string()); }},
            {"relative link", [&] { return walked(Walk::Folder, (base / "relative" / "x").string()); }},
            {"absolute link", [&] { return walked(Walk::Folder, (base / "absolute").string()); }},
            {"file beneath", [&] { return walked(Walk::FileIn, (base / "mounted" / "settings.json").string()); }},
            {"file mounted", [&] { return walked(Walk::FileIn, (base / "file.json").string()); }},
            {"file by name", [&] { return walked(Walk::Regular, (base / "file.json").string()); }},
            {"file by name beneath", [&] { return walked(Walk::Regular, (base / "mounted" / "fw.zip").string()); }},
            {"file through a link", [&] { return walked(Walk::Regular, (base / "relative" / "fw.zip").string()); }},
            {"file through \"..\"", [&] {
                 return walked(Walk::Regular, (base / "absolute" / ".." / "mounted" / "fw.zip").string());
             }},
            {"file by a relative name", [&] {
                 return ::chdir(base.c_str()) == 0 ? walked(Walk::Regular, "mounted/fw.zip") : "chdir failed";
             }},
            {"path beneath", [&] { return named((base / "mounted" / "x").string()); }},
            {"path mounted", [&] { return named((base / "mounted").string()); }},
            {"entry mounted", [&] {
                 std::string why;
                 return openEntryAt(parent.get(), "file.json", "file.json", &why) ? "passed" : why;
             }},
            {"folder by name", [&] { return refusedFolder((base / "mounted").string()); }},
            {"folder by name beneath", [&] { return refusedFolder((base / "mounted" / "deeper").string()); }},
            {"made", [&] {
                 std::string why;
                 return makeTrustedFolder((base / "mounted" / "new").string(), &why) ? "passed" : why;
             }},
            {"appended", [&] {
                 std::string why;
                 return openAppendFileAt(parent.get(), "file.json", 0600, &why) ? "passed" : why;
             }},
            {"program", [&] {
                 std::string why;
                 return programSafeToRun((base / "file.json").string(), &why) ? "passed" : why;
             }},
        };
        std::string failures;
        for (const auto& c : cases) {
            const std::string got = c.walk();
            if (got.find(refusal) == std::string::npos || got.find('\n') != std::string::npos)
                failures += std::string(c.what) + ": " + got + "\n";
        }
        // A listing (the shared temporary folder's, say) leaves the mounts
        // out without looking at them.
        std::vector<Entry> entries;
        if (!listFolder(parent.get(), entries))
            failures += "the folder was not listed\n";
        for (const auto& entry : entries)
            if (entry.name == "mounted" || entry.name == "file.json")
                failures += "listed: " + entry.name + "\n";
        return failures + fuse.requestsHeard();
    });
    KRV_EXPECT_NO_FAILURES_IN_OWN_MOUNTS(run);
}

// A mount point holds any byte but 0: a vertical tab, form feed or carriage
// return is part of it, and what looks like a mount table's separator inside
// one is no separator. Real mounts in the test's own mount namespace.
TEST_F(SafeFiles, AMountIsKnownByItsOwnLineWhateverItsMountPointHolds)
{
    const fs::path base = temp.path();
    const struct {
        std::string folder;
        const char* type;
        bool passes;
    } cases[] = {
        {"a\v-\vdevtmpfs", "tmpfs", true},
        {"b\v-\vtmpfs", "devtmpfs", false},
        {"c\f-\fdevtmpfs", "tmpfs", true},
        {"d\r-\rtmpfs", "devtmpfs", false},
        {"e - devtmpfs", "tmpfs", true},
        {"f\t-\ttmpfs", "devtmpfs", false},
        {"g\\-\\devtmpfs", "tmpfs", true},
    };
    for (const auto& c : cases)
        makeFolder(base / c.folder, 0755);
    const auto run = krvtest::inOwnMounts([&]() -> std::string {
        for (const auto& c : cases)
            if (::mount(c.type, (base / c.folder).c_str(), c.type, MS_NOSUID,
                        std::strcmp(c.type, "tmpfs") == 0 ? "mode=0755" : nullptr) != 0)
                return "skip: mounting " + std::string(c.type) + ": " + std::strerror(errno);
        std::string failures;
        for (const auto& c : cases) {
            const std::string got = walked(Walk::Folder, (base / c.folder).string());
            const bool refused = got.find("lies on devtmpfs, a file system that stores no files") != std::string::npos;
            if (c.passes ? got != "passed" : !refused)
                failures += c.folder + " (" + c.type + "): " + got + "\n";
        }
        return failures;
    });
    KRV_EXPECT_NO_FAILURES_IN_OWN_MOUNTS(run);
}

namespace {

// A loop device over `image`, read only, that goes with its last user: its
// path and an open handle that holds it until the image is mounted. Empty,
// with `why` set, when none can be had.
struct Loop {
    std::string device;
    Fd handle;
};

Loop attachLoop(const fs::path& image, std::string& why)
{
    const Fd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    const Fd file(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
    if (!control || !file) {
        why = std::string(control ? image.string() : "/dev/loop-control") + ": " + std::strerror(errno);
        return {};
    }
    // Another program may take the free device first: the next one is asked.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (number < 0) {
            why = std::string("no free loop device: ") + std::strerror(errno);
            return {};
        }
        Loop loop{"/dev/loop" + std::to_string(number), {}};
        loop.handle.reset(::open(loop.device.c_str(), O_RDWR | O_CLOEXEC));
        if (!loop.handle) {
            why = loop.device + ": " + std::strerror(errno);
            return {};
        }
        loop_config config {};
        config.fd = static_cast<__u32>(file.get());
        config.info.lo_flags = LO_FLAGS_READ_ONLY | LO_FLAGS_AUTOCLEAR;
        if (::ioctl(loop.handle.get(), LOOP_CONFIGURE, &config) == 0)
            return loop;
        if (errno != EBUSY) {
            why = "attaching " + loop.device + ": " + std::strerror(errno);
            return {};
        }
    }
    why = "every free loop device was taken first";
    return {};
}

// Gives `file` the access list "user::rw-, user:<user>:rw-, group::r--,
// mask::rw-, other::r--" in the kernel's form of system.posix_acl_access (a
// version 2 header, then tag, permissions and id of each entry, in order).
bool letWrite(const fs::path& file, uid_t user)
{
    struct Entry {
        std::uint16_t tag;
        std::uint16_t perm;
        std::uint32_t id;
    };
    constexpr std::uint32_t kVersion = 2;
    constexpr std::uint32_t kNone = 0xFFFFFFFF;
    const Entry entries[] = {{0x01, 6, kNone}, {0x02, 6, user}, {0x04, 4, kNone}, {0x10, 6, kNone}, {0x20, 4, kNone}};
    std::string value(reinterpret_cast<const char*>(&kVersion), sizeof kVersion);
    value.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return ::setxattr(file.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

// Mounts an overlay of `lower` at `where`: given as "lowerdir" to mount(2),
// or with `added` as "lowerdir+" through the new mount API (fsconfig), and
// there with `upperByFd` its upper and work folders given as descriptors.
// The error, or empty when it is mounted.
std::string mountOverlay(const fs::path& where, const fs::path& lower, const fs::path& upper, const fs::path& work,
                         bool added, bool upperByFd = false)
{
    if (!added) {
        const std::string options =
            "lowerdir=" + lower.string() + ",upperdir=" + upper.string() + ",workdir=" + work.string();
        if (::mount("overlay", where.c_str(), "overlay", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            return std::strerror(errno);
        return {};
    }
    const Fd context(::fsopen("overlay", FSOPEN_CLOEXEC));
    if (!context)
        return "fsopen: " + std::string(std::strerror(errno));
    for (const auto& [key, value] : {std::pair("lowerdir+", lower), std::pair("upperdir", upper),
                                     std::pair("workdir", work)}) {
        const Fd folder(upperByFd && value != lower ? ::open(value.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1);
        if (folder ? ::fsconfig(context.get(), FSCONFIG_SET_FD, key, nullptr, folder.get()) != 0
                   : ::fsconfig(context.get(), FSCONFIG_SET_STRING, key, value.c_str(), 0) != 0)
            return std::string(key) + ": " + std::strerror(errno);
    }
    if (::fsconfig(context.get(), FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0)
        return "creating it: " + std::string(std::strerror(errno));
    const Fd mounted(::fsmount(context.get(), FSMOUNT_CLOEXEC, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV));
    if (!mounted || ::move_mount(mounted.get(), "", AT_FDCWD, where.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0)
        return "fsmount: " + std::string(std::strerror(errno));
    return {};
}

// mkfs.ext4 where the system keeps it; empty when it is not installed.
std::string mkfsExt4()
{
    for (const char* path : {"/usr/sbin/mkfs.ext4", "/sbin/mkfs.ext4"})
        if (::access(path, X_OK) == 0)
            return path;
    return {};
}

} // namespace

namespace {

// A stand-in for sysfs's view of block devices (the kernel's own cannot be
// made to show a USB stick): the test's loop devices shown where the kernel
// shows a disk on each bus. A chain is the device path above a disk, each
// component with its subsystem ("@usb", a link to that bus) and its
// `removable` attribute ("!removable") where it has them.
constexpr struct {
    std::string_view name;
    std::string_view chain;
    std::string_view diskRemovable;
} kSysfsShapes[] = {
    {"fixed", "pci0000:00/0000:00:17.0@pci!fixed/ata1@ata/host0@scsi/target0:0:0@scsi/0:0:0:0@scsi/block", "0"},
    {"usb",
     "pci0000:00/0000:00:14.0@pci!fixed/usb1@usb/1-2@usb!removable/1-2:1.0@usb/host7@scsi/target7:0:0@scsi/"
     "7:0:0:0@scsi/block",
     "0"},
    {"mmc", "platform/fe340000.mmc@platform/mmc_host/mmc1/mmc1:59b4@mmc/block", "0"},
    {"firewire",
     "pci0000:00/0000:00:1e.0@pci/0000:05:00.0@pci/fw1@firewire/fw1.0@firewire/host9@scsi/target9:0:0@scsi/"
     "9:0:0:0@scsi/block",
     "0"},
    {"thunderbolt", "pci0000:00/0000:00:07.0@pci!fixed/0000:2c:00.0@pci!removable/nvme/nvme1", "0"},
    {"flag", "pci0000:00/0000:00:17.0@pci/ata3@ata/host2@scsi/target2:0:0@scsi/2:0:0:0@scsi/block", "1"},
};

class FakeSysfs {
public:
    explicit FakeSysfs(fs::path root) : root_(std::move(root)) {}
    const fs::path& root() const { return root_; }

    // The disk `disk` of the shape `shape`, made with its chain: its folder.
    fs::path disk(std::string_view shape, const std::string& disk) const
    {
        for (const auto& known : kSysfsShapes) {
            if (known.name != shape)
                continue;
            fs::path at = root_ / "devices";
            std::string_view chain = known.chain;
            while (!chain.empty()) {
                const size_t slash = std::min(chain.find('/'), chain.size());
                const std::string_view part = chain.substr(0, slash);
                chain.remove_prefix(std::min(slash + 1, chain.size()));
                const size_t mark = std::min(part.find_first_of("@!"), part.size());
                at /= std::string(part.substr(0, mark));
                fs::create_directories(at);
                for (std::string_view marks = part.substr(mark); !marks.empty();) {
                    const size_t next = std::min(marks.find_first_of("@!", 1), marks.size());
                    const std::string value(marks.substr(1, next - 1));
                    if (marks.front() == '@' && !fs::is_symlink(at / "subsystem"))
                        fs::create_symlink(root_ / "bus" / value, at / "subsystem");
                    if (marks.front() == '!')
                        krvtest::writeFile(at / "removable", value + "\n");
                    marks.remove_prefix(next);
                }
            }
            fs::create_directories(at / disk);
            krvtest::writeFile(at / disk / "removable", std::string(known.diskRemovable) + "\n");
            return at / disk;
        }
        ADD_FAILURE() << "no sysfs shape " << shape;
        return {};
    }
    // The partition `number` of the disk at `disk`.
    static fs::path partition(const fs::path& disk, int number)
    {
        const fs::path folder = disk / (disk.filename().string() + "p" + std::to_string(number));
        fs::create_directories(folder);
        krvtest::writeFile(folder / "partition", std::to_string(number) + "\n");
        return folder;
    }
    // A folder of the kernel's own devices (loop, device-mapper).
    fs::path virtualDevice(const std::string& name) const
    {
        const fs::path folder = root_ / "devices" / "virtual" / "block" / name;
        fs::create_directories(folder);
        krvtest::writeFile(folder / "removable", "0\n");
        return folder;
    }
    // The device number `number` leads to `folder`, which gives it as its `dev`.
    void number(dev_t number, const fs::path& folder) const
    {
        krvtest::writeFile(folder / "dev", std::to_string(major(number)) + ":" + std::to_string(minor(number)) + "\n");
        fs::create_directories(root_ / "dev" / "block");
        fs::create_symlink(folder, root_ / "dev" / "block" / (std::to_string(major(number)) + ":" +
                                                              std::to_string(minor(number))));
    }

private:
    fs::path root_;
};

// A mount the table shows with an anonymous device number, as btrfs shows
// its mounts; with `typeAndSource` ("nfs4 server:/x") also as another kind.
struct AnonymousMount {
    std::string point;
    std::string typeAndSource;
};

// The kernel's mount table with each of `mounts` shown so.
std::string withAnonymousDevices(const std::vector<AnonymousMount>& mounts)
{
    std::string table;
    if (!readWholeFile("/proc/thread-self/mountinfo", table))
        return {};
    std::string shown;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        const auto entry = parseMountInfoLine(line);
        const auto mount = std::find_if(mounts.begin(), mounts.end(), [&](const AnonymousMount& m) {
            return entry && m.point == entry->mountPoint;
        });
        if (mount != mounts.end()) {
            const size_t device = line.find(' ', line.find(' ') + 1) + 1;
            line.replace(device, line.find(' ', device) - device, "0:999");
            if (!mount->typeAndSource.empty()) {
                const size_t type = line.find(" - ") + 3;
                const size_t options = line.find(' ', line.find(' ', type) + 1);
                line.replace(type, options - type, mount->typeAndSource);
            }
        }
        shown += line + "\n";
    }
    return shown;
}

std::string replaced(std::string text, const std::string& name, const std::string& value)
{
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
    return text;
}

} // namespace

// A file system image is whatever its maker wrote, owners included. The
// medium decides first, as the kernel describes it: a disk that can leave
// the machine (removable, or on a USB, MMC/SD, FireWire or Thunderbolt
// parent, beneath its partition or device-mapper volume, or named by its
// source where the table shows an anonymous number, as for btrfs) or a loop
// device over a file a user may write gives root's walk no folder or file,
// however root-owned they say they are, unless it is a disk of the machine's
// root file system. A loop device is judged by the file the kernel holds: its
// name only finds that file, and a name that cannot be read, leads nowhere or
// leads to another file refuses. A mount on no block device is judged by what
// it stands on: an overlay by each layer, a btrfs by every device sysfs lists
// for it; another kind refuses. Then the signs that a user mounted it: udisks2 beneath
// /run/media or in utab, and an fstab line that lets users mount it, matched
// as mount(8) matches one (its mount point resolved, its device by label,
// UUID or node). Root's own fixed disks pass, "nosuid,nodev" ones too. Real
// loop mounts in the test's own mount namespace, shown through a sysfs,
// /dev/disk and blkid cache of the test's own.
TEST_F(SafeFiles, OwnersOnMediaNotTheMachinesOwnAreNotBelieved)
{
    const std::string mkfs = mkfsExt4();
    if (mkfs.empty())
        GTEST_SKIP() << "mkfs.ext4 (e2fsprogs) is not installed";
    const fs::path base = temp.path();
    // The image holds a folder and a scenario that say they are root's, as
    // `mkfs.ext4 -d` writes a folder's owners into the image it makes.
    makeFolder(base / "content" / "tmp", 0755);
    krvtest::writeFile(base / "content" / "scenario.json", "{}");
    ASSERT_EQ(krvtest::runProgram({mkfs, "-q", "-F", "-O", "^has_journal", "-b", "1024", "-d",
                                   (base / "content").string(), (base / "made.img").string(), "2048"}),
                                   0);
    // The same content on a file system labelled STICK by its maker.
    ASSERT_EQ(krvtest::runProgram({mkfs, "-q", "-F", "-O", "^has_journal", "-b", "1024", "-L", "STICK", "-d",
                                   (base / "content").string(), (base / "label.img").string(), "2048"}),
                                   0);
    // A second image that holds the first as outer.img, for a loop within a loop.
    fs::copy(base / "content", base / "nest-content", fs::copy_options::recursive);
    fs::copy_file(base / "made.img", base / "nest-content" / "outer.img");
    ASSERT_EQ(krvtest::runProgram({mkfs, "-q", "-F", "-O", "^has_journal", "-b", "1024", "-d",
                                   (base / "nest-content").string(), (base / "nest.img").string(), "4096"}),
                                   0);
    // In the fstab line: {dev} the device's node, {target} its mount point,
    // {link} a link to it, {elsewhere} a place where it is not mounted.
    struct MediaCase {
        const char* name;
        const char* medium = "";   // a sysfs shape, "loop", "dm" (over a USB partition) or "machine"
        const char* place = "";    // the mount point; empty: a folder of the test's own
        const char* fstab = "";    // its line in fstab; empty: none
        const char* diskLink = ""; // udev's link to its node in /dev/disk; empty: none
        const char* cache = "";    // a tag of its record in the blkid cache; empty: none
        const char* forged = "";   // a tag of its record in a blkid cache a user may write (root:user's group 0664)
        bool utab = false;         // udisks2's record in utab
        bool usersFile = false;    // the image file is another user's
        bool anonymous = false;    // the table shows an anonymous device number (btrfs): its source names it
        const char* shownAs = "";  // with `anonymous`: the type and source the table shows instead
        const char* btrfsWith = "";  // with `anonymous`: sysfs lists a second device of this shape for it
        const char* image = "made";  // the image it is made from
        const char* within = "";   // the image is outer.img on that case's mount
        mode_t mode = 0644;        // the image file's mode
        bool groupFile = false;    // the image file's group is another user's
        bool userInList = false;   // the image file's access list lets another user write
        const char* backing = "";  // a loop's name in sysfs: its file, "unreadable", "nowhere" or "other" (a root file)
        const char* onName = "";   // once a loop's name is read: its file "gone" (renamed) or "swapped" for another
        bool noNode = false;       // the loop device has no node in /dev to ask which file it reads
        const char* overlayOver = "";  // an overlay whose lower layer is that case's mount
        bool layerAdded = false;   // with `overlayOver`: given as "lowerdir+" (the new mount API), not "lowerdir"
        bool upperByFd = false;    // with `layerAdded`: its upper layer, on a file system of its own that the table
                                   // shows as NFS, given as a descriptor
        bool inDevShm = false;     // the image lies in a /dev/shm (a tmpfs in a folder the table shows as devtmpfs)
        const char* overNode = ""; // the loop reads a block device node (root's, 0600) of a disk of this shape
        bool nodeInDev = false;    // with `overNode`: the node lies in that devtmpfs
        const char* why = "";      // part of the refusal; empty: passes
    };
    const MediaCase cases[] = {
        {.name = "own", .medium = "loop"},
        {.name = "loop", .medium = "loop", .usersFile = true, .why = "a loop device over "},
        {.name = "media", .medium = "loop", .place = "/run/media/nobody/STICK", .why = "mounted beneath /run/media"},
        {.name = "udisks", .medium = "loop", .utab = true, .why = "mounted by udisks2"},
        {.name = "fstab", .medium = "loop", .fstab = "{dev} {target} ext4 ro,noauto,user 0 0", .why = "\"user\" in "},
        // Root's own image, its group root's and allowed to write.
        {.name = "root-group", .medium = "loop", .mode = 0664},
        {.name = "m15", .medium = "loop", .mode = 0664, .groupFile = true, .why = "a file that group "},
        {.name = "others-write", .medium = "loop", .mode = 0646, .why = "or others may write (mode 0646)"},
        {.name = "acl", .medium = "loop", .mode = 0664, .userInList = true,
         .why = "a file whose access list may let others write (mode 0664)"},
        // The name the kernel prints is longer than a page, is moved away, or
        // is a path of another mount namespace.
        {.name = "m12", .medium = "loop", .backing = "unreadable", .why = "a loop device whose file cannot be named"},
        {.name = "m13", .medium = "loop", .onName = "gone", .why = "a name that leads to no file here"},
        {.name = "m13-swapped", .medium = "loop", .onName = "swapped",
         .why = "a name that leads to another file than the one the device reads"},
        {.name = "m14", .medium = "loop", .backing = "nowhere", .why = "a name that leads to no file here"},
        {.name = "no-node", .medium = "loop", .noNode = true, .why = "a loop device whose file cannot be told"},
        {.name = "m14-other", .medium = "loop", .backing = "other",
         .why = "a name that leads to another file than the one the device reads"},
        {.name = "m18b-inner", .medium = "loop", .image = "nest", .backing = "unreadable", .why = "cannot be named"},
        {.name = "m18b", .medium = "loop", .within = "m18b-inner",
         .why = "on media that is not the machine's own: a loop device whose file cannot be named"},
        {.name = "m19", .overlayOver = "loop",
         .why = "/loop, on media that is not the machine's own: a loop device over "},
        {.name = "overlay-own", .overlayOver = "own"},
        // Root's own image in /dev/shm, its name found through /dev.
        {.name = "shm", .medium = "loop", .inDevShm = true},
        // A loop over a device node is the device the node names.
        {.name = "node-usb", .medium = "loop", .overNode = "usb", .why = "sits on the USB bus (1-2:1.0)"},
        {.name = "node-in-dev", .medium = "loop", .overNode = "usb", .nodeInDev = true, .why = "sits on the USB bus"},
        {.name = "node-fixed", .medium = "loop", .overNode = "fixed"},
        // The kernel takes a "lowerdir+" layer as written, a backslash
        // included ("bsloop", root's own, is what dropping it would name).
        {.name = "bs\\loop", .medium = "loop", .usersFile = true, .why = "a loop device over "},
        {.name = "m5", .overlayOver = "bs\\loop", .layerAdded = true,
         .why = "bs\\loop, on media that is not the machine's own: a loop device over "},
        {.name = "m5-own", .overlayOver = "own", .layerAdded = true},
        // The table shows an upper layer given as a descriptor without
        // escapes ("layers/m5fd/upper", root's own, is what reading one
        // would name).
        {.name = "m5\\fd", .overlayOver = "own", .layerAdded = true, .upperByFd = true,
         .why = "m5\\fd/upper, on media that is not the machine's own: a nfs4 file system"},
        {.name = "m22b", .medium = "fixed", .anonymous = true, .btrfsWith = "usb", .why = "sits on the USB bus"},
        {.name = "btrfs-fixed", .medium = "fixed", .anonymous = true, .btrfsWith = "fixed"},
        {.name = "nfs", .medium = "fixed", .anonymous = true, .shownAs = "nfs4 server:/export",
         .why = "which is no block device the kernel lists"},
        // Named by a label its maker chose, mounted by root where fstab says.
        {.name = "m1", .medium = "usb", .fstab = "LABEL=M1STICK {target} ext4 defaults 0 0",
         .diskLink = "by-label/M1STICK", .why = "sits on the USB bus (1-2:1.0)"},
        {.name = "fixed-label", .medium = "fixed", .fstab = "LABEL=DATA {target} ext4 defaults 0 2",
         .diskLink = "by-label/DATA"},
        {.name = "m2", .medium = "usb", .fstab = "LABEL=M2STICK {target} auto nosuid,nodev,x-udisks-auth 0 0",
         .diskLink = "by-label/M2STICK", .why = "sits on the USB bus"},
        {.name = "udisks-auth", .medium = "fixed", .fstab = "LABEL=EXT\\040DISK {elsewhere} auto x-udisks-auth 0 0",
         .diskLink = "by-label/EXT\\x20DISK", .why = "\"x-udisks-auth\" in "},
        {.name = "m3b", .medium = "fixed", .fstab = "LABEL=NO-SUCH {target}/ ext4 users,noauto 0 0",
         .why = "\"users\" in "},
        {.name = "m3c", .medium = "fixed", .fstab = "LABEL=NO-SUCH {link} ext4 users,noauto 0 0",
         .why = "\"users\" in "},
        {.name = "uuid-cached", .medium = "fixed", .fstab = "UUID=0F1E-2D3C {elsewhere} vfat users 0 0",
         .cache = "UUID=\"0F1E-2D3C\"", .why = "\"users\" in "},
        {.name = "partuuid", .medium = "fixed", .fstab = "PARTUUID=\"5e1f0c2a-02\" {elsewhere} ext4 owner 0 0",
         .diskLink = "by-partuuid/5e1f0c2a-02", .why = "\"owner\" in "},
        {.name = "other-device", .medium = "fixed", .fstab = "LABEL=OTHER {elsewhere} ext4 users 0 0"},
        // A cache a user may write is not read: with no link in /dev/disk,
        // the label is the device's own, as libblkid's probe reads it. The
        // user's stick keeps its line whatever the cache says of it, and
        // root's disk does not take the label the cache gives it.
        {.name = "cache-relabels-stick", .medium = "fixed", .fstab = "LABEL=STICK {elsewhere} ext4 user,noauto 0 0",
         .forged = "LABEL=\"NOT-STICK\"", .image = "label", .why = "\"user\" in "},
        {.name = "cache-labels-root", .medium = "fixed", .fstab = "LABEL=USERSTICK {elsewhere} ext4 user,noauto 0 0",
         .forged = "LABEL=\"USERSTICK\""},
        // Read as mount(8) reads it: options unescaped, fields split at
        // blanks and tabs only, a label named as udev names its link.
        {.name = "m21", .medium = "loop", .fstab = "{dev} {target} ext4 noauto\\054users 0 0", .why = "\"users\" in "},
        {.name = "vtab", .medium = "loop", .fstab = "{dev} {target} ext4 noauto\vx,user 0 0", .why = "\"user\" in "},
        {.name = "nonchar", .medium = "fixed", .fstab = "LABEL=K\xef\xbf\xbf {elsewhere} ext4 users 0 0",
         .diskLink = "by-label/K\\xef\\xbf\\xbf", .why = "\"users\" in "},
        {.name = "mmc", .medium = "mmc", .why = "sits on the MMC/SD bus (mmc1:59b4)"},
        {.name = "firewire", .medium = "firewire", .why = "sits on the FireWire bus"},
        {.name = "thunderbolt", .medium = "thunderbolt", .why = "behind 0000:2c:00.0, which the kernel marks removable"},
        {.name = "flag", .medium = "flag", .why = "is a removable disk"},
        {.name = "dm", .medium = "dm", .why = "sits on the USB bus"},
        {.name = "anonymous", .medium = "usb", .anonymous = true, .why = "sits on the USB bus"},
        // A board that starts from a USB disk: its other partitions are the machine's too.
        {.name = "machine", .medium = "machine"},
        // Hardened machines mount /tmp, /var/tmp and /home so.
        {.name = "hardened", .medium = "fixed", .place = "/var/tmp",
         .fstab = "UUID=9a8b7c6d {target} ext4 nosuid,nodev 0 2", .diskLink = "by-uuid/9a8b7c6d"},
    };
    makeFolder(base / "bsloop", 0755);
    for (const auto& c : cases) {
        makeFolder(base / c.name, 0755);
        if (*c.within || *c.overlayOver)
            continue;
        const fs::path image = base / (std::string(c.name) + ".img");
        fs::copy_file(base / (std::string(c.image) + ".img"), image);
        ASSERT_EQ(::chmod(image.c_str(), c.mode), 0);
        if (c.usersFile || c.groupFile) {
            ASSERT_EQ(::chown(image.c_str(), c.usersFile ? otherUser() : 0, otherUser()), 0);
        }
        if (c.userInList) {
            ASSERT_TRUE(letWrite(image, otherUser())) << image << ": " << std::strerror(errno);
        }
    }
    // The name a loop device's file had, renamed away (and another file put
    // there) between reading the name and opening it.
    setLoopNameHookForTests([&](const std::string& name) {
        for (const auto& c : cases) {
            const fs::path image = base / (std::string(c.name) + ".img");
            if (*c.onName == '\0' || name != image.string() || !fs::exists(image))
                continue;
            fs::rename(image, base / (std::string(c.name) + ".moved"));
            if (std::string(c.onName) == "swapped")
                fs::copy_file(base / "made.img", image);
        }
    });
    const auto run = krvtest::inOwnMounts([&]() -> std::string {
        // /run/media, as udisks2 makes it, on a /run of the namespace's own.
        if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
            return "skip: a /run of its own: " + std::string(std::strerror(errno));
        fs::create_directories("/run/media/nobody/STICK");
        const FakeSysfs sysfs(base / "sys");
        const fs::path nodes = base / "nodes";
        fs::create_directories(nodes);
        const auto node = [&](const std::string& name, dev_t number) {
            return ::mknod((nodes / name).c_str(), S_IFBLK | 0600, number) == 0 || errno == EEXIST;
        };
        // The root file system's disk, for the board that starts from USB.
        const Fd root(::open("/", O_PATH | O_CLOEXEC));
        const auto rootId = mountIdOf(root.get());
        const auto rootMount = rootId ? findMount(*rootId) : std::nullopt;
        if (!rootMount)
            return "the root file system is not in the mount table";
        const fs::path rootDisk = sysfs.disk("usb", "sdr");
        sysfs.number(makedev(rootMount->major, rootMount->minor), FakeSysfs::partition(rootDisk, 1));
        if (!node("other", makedev(1, 3)))
            return "mknod: " + std::string(std::strerror(errno));
        fs::create_directories(base / "disk" / "by-label");
        fs::create_symlink("../../nodes/other", base / "disk" / "by-label" / "OTHER");
        std::string utab;
        std::string fstab;
        std::string cache;
        std::string forged;
        std::vector<AnonymousMount> anonymous;
        std::vector<fs::path> points;
        const auto placeOf = [&](std::string_view name) {
            for (size_t i = 0; i < points.size(); ++i)
                if (cases[i].name == name)
                    return points[i];
            return fs::path();
        };
        // The upper layers of overlays, on a file system of the namespace's own.
        makeFolder(base / "layers", 0700);
        if (::mount("tmpfs", (base / "layers").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") != 0)
            return "skip: a tmpfs of its own: " + std::string(std::strerror(errno));
        // A /dev of the namespace's own (shown as devtmpfs below) with its /dev/shm.
        makeFolder(base / "dev", 0755);
        if (::mount("tmpfs", (base / "dev").c_str(), "tmpfs", MS_NOSUID, "mode=0755") != 0 ||
            !fs::create_directory(base / "dev" / "shm") ||
            ::mount("tmpfs", (base / "dev" / "shm").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
            return "skip: a /dev of its own: " + std::string(std::strerror(errno));
        anonymous.push_back({(base / "dev").string(), "devtmpfs devtmpfs"});
        for (const auto& c : cases) {
            const fs::path where = *c.place ? fs::path(c.place) : base / c.name;
            if (*c.overlayOver) {
                const fs::path layer = base / "layers" / c.name;
                fs::create_directories(layer);
                if (c.upperByFd) {
                    if (::mount("tmpfs", layer.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") != 0)
                        return "skip: a tmpfs of its own: " + std::string(std::strerror(errno));
                    anonymous.push_back({layer.string(), "nfs4 server:/layer"});
                    std::string plain = c.name;
                    plain.erase(std::remove(plain.begin(), plain.end(), '\\'), plain.end());
                    fs::create_directories(base / "layers" / plain / "upper");
                }
                fs::create_directories(layer / "upper");
                fs::create_directories(layer / "work");
                if (const std::string failed = mountOverlay(where, placeOf(c.overlayOver), layer / "upper",
                                                            layer / "work", c.layerAdded, c.upperByFd);
                    !failed.empty())
                    return "skip: mounting an overlay: " + failed;
                points.push_back(where);
                continue;
            }
            fs::path image = *c.within ? placeOf(c.within) / "outer.img" : base / (std::string(c.name) + ".img");
            std::string why;
            if (c.inDevShm) {
                const fs::path moved = base / "dev" / "shm" / image.filename();
                fs::copy_file(image, moved);
                image = moved;
            }
            // The disk the node names, held until the loop over the node holds it.
            Loop named;
            if (*c.overNode) {
                named = attachLoop(image, why);
                struct stat info {};
                if (named.device.empty() || ::stat(named.device.c_str(), &info) != 0)
                    return "skip: " + why;
                const std::string name = "sd" + std::to_string(points.size()) + "n";
                sysfs.number(info.st_rdev, FakeSysfs::partition(sysfs.disk(c.overNode, name), 1));
                image = (c.nodeInDev ? base / "dev" : base) / (std::string(c.name) + ".node");
                if (::mknod(image.c_str(), S_IFBLK | 0600, info.st_rdev) != 0)
                    return "mknod: " + std::string(std::strerror(errno));
            }
            const Loop loop = attachLoop(image, why);
            if (loop.device.empty())
                return "skip: " + why;
            if (::mount(loop.device.c_str(), where.c_str(), "ext4", MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0)
                return "skip: mounting " + loop.device + ": " + std::strerror(errno);
            struct stat info {};
            if (::stat(loop.device.c_str(), &info) != 0 || !node(c.name, info.st_rdev))
                return loop.device + ": " + std::strerror(errno);
            const std::string medium = c.medium;
            const std::string disk = "sd" + std::to_string(points.size());
            if (medium == "loop") {
                const fs::path folder =
                    sysfs.virtualDevice("loop" + loop.device.substr(9) + (c.noNode ? "-without-node" : ""));
                const std::string backing = c.backing;
                if (backing == "unreadable") {
                    // Read as the kernel's name longer than a page is: the read fails.
                    fs::create_directories(folder / "loop" / "backing_file");
                } else {
                    const fs::path named = backing == "nowhere" ? base / "other-namespace" / "image.img"
                                           : backing == "other" ? base / "made.img"
                                                                : image;
                    krvtest::writeFile(folder / "loop" / "backing_file", named.string() + "\n");
                }
                sysfs.number(info.st_rdev, folder);
            } else if (medium == "dm") {
                const fs::path folder = sysfs.virtualDevice("dm-" + std::to_string(points.size()));
                fs::create_directories(folder / "slaves");
                const fs::path part = FakeSysfs::partition(sysfs.disk("usb", disk), 1);
                fs::create_symlink(part, folder / "slaves" / part.filename());
                sysfs.number(info.st_rdev, folder);
            } else if (medium == "machine") {
                sysfs.number(info.st_rdev, FakeSysfs::partition(rootDisk, 2));
            } else {
                const fs::path part = FakeSysfs::partition(sysfs.disk(medium, disk), 1);
                sysfs.number(info.st_rdev, part);
                // Its node where device nodes are, for libblkid's probe.
                if (::mknod((base / "dev" / part.filename()).c_str(), S_IFBLK | 0600, info.st_rdev) != 0)
                    return "mknod: " + std::string(std::strerror(errno));
                if (*c.btrfsWith) {
                    const fs::path devices = sysfs.root() / "fs" / "btrfs" / ("fsid-" + std::string(c.name)) / "devices";
                    const fs::path second = FakeSysfs::partition(sysfs.disk(c.btrfsWith, disk + "b"), 1);
                    fs::create_directories(devices);
                    fs::create_symlink(part, devices / part.filename());
                    fs::create_symlink(second, devices / second.filename());
                }
            }
            if (*c.diskLink) {
                const fs::path link = base / "disk" / c.diskLink;
                fs::create_directories(link.parent_path());
                fs::create_symlink("../../nodes/" + std::string(c.name), link);
            }
            for (const auto& [tag, text] : {std::pair(c.cache, &cache), std::pair(c.forged, &forged)}) {
                if (*tag == '\0')
                    continue;
                char number[32];
                std::snprintf(number, sizeof number, "0x%04llx", static_cast<unsigned long long>(info.st_rdev));
                *text += "<device DEVNO=\"" + std::string(number) + "\" TIME=\"1700000000.1\" " + tag +
                         " TYPE=\"ext4\">/dev/" + disk + "p1</device>\n";
            }
            if (c.utab)
                utab += "SRC=" + loop.device + " TARGET=" + where.string() + " ROOT=/ OPTS=uhelper=udisks2\n";
            if (c.anonymous)
                anonymous.push_back({where.string(), c.shownAs});
            const fs::path link = base / (std::string(c.name) + "-link");
            fs::create_symlink(where, link);
            std::string line = replaced(c.fstab, "{dev}", loop.device);
            line = replaced(line, "{target}", where.string());
            line = replaced(line, "{link}", link.string());
            fstab += replaced(line, "{elsewhere}", (base / (std::string(c.name) + "-elsewhere")).string()) + "\n";
            points.push_back(where);
        }
        // m23: a user's folder named by a line that lets users mount, its
        // mount point made a link to "/" and another to a mount of root's:
        // neither becomes the user's.
        const fs::path home = base / "home-user";
        makeFolder(home, 0755);
        fs::create_symlink("/", home / "usb");
        fs::create_symlink(base / "own", home / "data");
        for (const fs::path& owned : {home, home / "usb", home / "data"})
            if (::lchown(owned.c_str(), otherUser(), otherUser()) != 0)
                return "lchown: " + std::string(std::strerror(errno));
        fstab += "/dev/sdz9 " + (home / "usb").string() + " ext4 noauto,user 0 0\n";
        fstab += "/dev/sdz9 " + (home / "data").string() + " ext4 noauto,user 0 0\n";
        krvtest::writeFile(base / "utab.txt", utab);
        krvtest::writeFile(base / "fstab.txt", "# <file system> <mount point> <type> <options>\n" + fstab);
        krvtest::writeFile(base / "blkid.tab", cache);
        // As a user's set-uid mount(8) leaves a cache it made first.
        krvtest::writeFile(base / "blkid-forged.tab", forged);
        if (::chown((base / "blkid-forged.tab").c_str(), 0, otherUser()) != 0 ||
            ::chmod((base / "blkid-forged.tab").c_str(), 0664) != 0)
            return "the forged cache: " + std::string(std::strerror(errno));
        setMountTableForTests([anonymous] { return withAnonymousDevices(anonymous); });
        const MediaFiles files{.sysfs = sysfs.root().string(),
                               .dev = (base / "dev").string(),
                               .devDisk = (base / "disk").string(),
                               .blkidCache = (base / "blkid.tab").string(),
                               .utab = (base / "utab.txt").string(),
                               .fstab = (base / "fstab.txt").string()};
        MediaFiles forgedFiles = files;
        forgedFiles.blkidCache = (base / "blkid-forged.tab").string();
        std::string failures;
        for (size_t i = 0; i < points.size(); ++i) {
            const auto& c = cases[i];
            setMediaFilesForTests(*c.forged ? forgedFiles : files);
            for (const auto& [walk, path] : {std::pair(Walk::Folder, points[i] / "tmp"),
                                             std::pair(Walk::Temporary, points[i] / "tmp"),
                                             std::pair(Walk::FileIn, points[i] / "scenario.json")}) {
                const std::string got = walked(walk, path.string());
                const bool refused = got.find("lies on media that is not the machine's own") != std::string::npos &&
                                     got.find(c.why) != std::string::npos && got.find('\n') == std::string::npos;
                if (*c.why == '\0' ? got != "passed" : !refused)
                    failures += std::string(c.name) + " " + path.string() + ": " + got + "\n";
            }
        }
        // Root's own folders on the machine's file systems keep working,
        // whatever links a user made in its own folders.
        setMediaFilesForTests(files);
        for (const std::string& own : {std::string("/"), std::string("/tmp"), std::string("/run"), base.string()})
            if (const std::string got = walked(Walk::Temporary, own); got != "passed")
                failures += own + ": " + got + "\n";
        setMediaFilesForTests({});
        setMountTableForTests({});
        return failures;
    });
    setLoopNameHookForTests({});
    KRV_EXPECT_NO_FAILURES_IN_OWN_MOUNTS(run);
}
