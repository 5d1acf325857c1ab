#include "flashmanager/client/system_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/safefs/safe_files.h"
#include "platform/sysinfo/host_paths.h"
#include "platform/sysinfo/sysinfo.h"
#include "testsupport/temp_dir.h"

#include <algorithm>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace fs = std::filesystem;

namespace {

void touch(const fs::path& file)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{}";
}

// One test: the program's own folder is shared by every case.
TEST(SystemUtilsTest, FindConfigFileOrderAndSdkFolder)
{
    const krvtest::TempDir scratch;
    const fs::path common = scratch.path();
    platform::sysinfo::overrideFoldersForTests(std::nullopt, common.string());
    ::unsetenv("KRVNEXO_SDK");

    // Beside the module holding the code (here the test program), whether or
    // not it is there: never a bare name that the current folder would answer.
    const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "dfu.config";
    const bool besideExisted = fs::exists(beside);
    EXPECT_EQ(Korvane::SystemUtils::FindConfigFile(), beside.string());
    if (!besideExisted)
        touch(beside);
    EXPECT_EQ(Korvane::SystemUtils::FindConfigFile(), beside.string());

    const fs::path product = common / "Korvane" / "Calder" / "Config" / "dfu.config";
    touch(product);
    EXPECT_EQ(Korvane::SystemUtils::FindConfigFile(), product.string());

    // The SDK variant looks only in its own folder.
    ::setenv("KRVNEXO_SDK", "", 1);
    EXPECT_TRUE(Korvane::SystemUtils::IsSdkEnvironment());
    EXPECT_EQ(Korvane::SystemUtils::FindConfigFile(), beside.string());
    const fs::path sdk = common / "Korvane" / "Calder SDK" / "Config" / "dfu.config";
    touch(sdk);
    EXPECT_EQ(Korvane::SystemUtils::FindConfigFile(), sdk.string());
    ::unsetenv("KRVNEXO_SDK");

    ::setenv("krvnexo_sdk", "1", 1);
    EXPECT_FALSE(Korvane::SystemUtils::IsSdkEnvironment());
    ::unsetenv("krvnexo_sdk");

    if (!besideExisted)
        fs::remove(beside);
    platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
}

// Points $TMPDIR at a folder of the test for the life of the object.
class ScopedTmpDir {
public:
    explicit ScopedTmpDir(const std::string& folder)
    {
        if (const char* old = std::getenv("TMPDIR"))
            saved_ = old;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~ScopedTmpDir()
    {
        if (saved_)
            ::setenv("TMPDIR", saved_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> saved_;
};

bool isAlphabetPermutation(std::string name)
{
    std::string alphabet = "qwertyuioplkjhgfdsazxcvbnm1234567890";
    std::sort(name.begin(), name.end());
    std::sort(alphabet.begin(), alphabet.end());
    return name == alphabet;
}

// The name of an update folder that process `pid` of this user made.
std::string updateFolderName(pid_t pid, const std::string& random = "qwertyuioplkjhgfdsazxcvbnm1234567890")
{
    return Korvane::SystemUtils::GetTempFolderPrefix() + std::to_string(pid) + "-" + random;
}

// A process id that no process has now: a child that has ended and been reaped.
pid_t endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

constexpr uid_t kNobody = 65534;

TEST(SystemUtilsTest, MakeTempFolderMakesPrivateRandomFoldersInTheTemporaryFolder)
{
    krvtest::TempDir temp;
    ScopedTmpDir tmp(temp.path().string());
    std::string folder;
    ASSERT_TRUE(Korvane::SystemUtils::GetTempFolder(folder));
    EXPECT_EQ(folder, temp.path().string() + "/");

    // Another user's folders under the names that were once fixed do not
    // stand in the way.
    for (const std::string& planted : {"KorvaneNexo-" + std::to_string(::geteuid()), std::string("KorvaneNexo")}) {
        fs::create_directory(temp.path() / planted);
        ::chmod((temp.path() / planted).c_str(), 0777);
        ASSERT_EQ(::chown((temp.path() / planted).c_str(), kNobody, kNobody), 0);
    }

    std::string first, second;
    ASSERT_TRUE(Korvane::SystemUtils::MakeTempFolder(first));
    ASSERT_TRUE(Korvane::SystemUtils::MakeTempFolder(second));
    const std::string prefix = "KorvaneNexo-" + std::to_string(::geteuid()) + "-" + std::to_string(::getpid()) + "-";
    for (const auto& made : {first, second}) {
        EXPECT_EQ(fs::path(made).parent_path().string(), temp.path().string());
        const std::string name = fs::path(made).filename().string();
        ASSERT_EQ(name.rfind(prefix, 0), 0u) << made;
        EXPECT_TRUE(isAlphabetPermutation(name.substr(prefix.size()))) << made;
        struct stat st{};
        ASSERT_EQ(::lstat(made.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
    }
    EXPECT_NE(first, second);
}

// The folder's one name is taken already: the call fails, out untouched,
// and tries no other name.
TEST(SystemUtilsTest, MakeTempFolderMakesOneAttempt)
{
    krvtest::TempDir temp;
    ScopedTmpDir tmp(temp.path().string());
    const std::string taken = updateFolderName(::getpid());
    fs::create_directory(temp.path() / taken);
    // Held, as a run holds its folder: no clean-up takes it.
    const platform::safefs::Fd held = platform::safefs::openFolder((temp.path() / taken).string());
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    int asked = 0;
    Korvane::SystemUtils::setFolderNamesForTests([&] {
        return ++asked == 1 ? taken.substr(taken.size() - 36) : std::string("1234567890qwertyuioplkjhgfdsazxcvbnm");
    });
    std::string made = "untouched";
    EXPECT_FALSE(Korvane::SystemUtils::MakeTempFolder(made));
    EXPECT_EQ(made, "untouched");
    EXPECT_EQ(asked, 1);
    asked = 0;
    std::string why;
    EXPECT_EQ(Korvane::SystemUtils::UpdateFolder::make(&why), nullptr);
    EXPECT_EQ(why, "cannot make a folder in " + temp.path().string() + "/: " + std::strerror(EEXIST));
    EXPECT_EQ(asked, 1);
    Korvane::SystemUtils::setFolderNamesForTests({});
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{taken});
}

TEST(SystemUtilsTest, MakeTempFolderRefusesATemporaryFolderOthersCanChange)
{
    krvtest::TempDir temp;
    const fs::path shared = temp.path() / "shared";
    const fs::path elsewhere = temp.path() / "elsewhere";
    fs::create_directories(elsewhere);
    const struct {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"writable by others", [&] { fs::create_directory(shared); ::chmod(shared.c_str(), 0777); }},
        {"writable by the group", [&] { fs::create_directory(shared); ::chmod(shared.c_str(), 0770); }},
        {"another user's, sticky",
         [&] {
             fs::create_directory(shared);
             ::chmod(shared.c_str(), 01777);
             ASSERT_EQ(::chown(shared.c_str(), kNobody, kNobody), 0);
         }},
        {"another user's, private",
         [&] {
             fs::create_directory(shared);
             ::chmod(shared.c_str(), 0700);
             ASSERT_EQ(::chown(shared.c_str(), kNobody, kNobody), 0);
         }},
        {"another user's link to a folder",
         [&] {
             if (::geteuid() != 0)
                 return;  // only root can hand a link to another user
             fs::create_directory_symlink(elsewhere, shared);
             ASSERT_EQ(::lchown(shared.c_str(), kNobody, kNobody), 0);
         }},
        {"below a folder writable by others",
         [&] {
             fs::create_directories(shared / "inner");
             ::chmod(shared.c_str(), 0777);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(shared);
        c.plant();
        ScopedTmpDir tmp(std::string(c.name).starts_with("below") ? (shared / "inner").string() : shared.string());
        if (::geteuid() == 0) {
            // Root takes no such TMPDIR: its folders go to the system's own.
            auto folder = Korvane::SystemUtils::UpdateFolder::make();
            ASSERT_NE(folder, nullptr);
            EXPECT_EQ(folder->path().rfind(std::string(P_tmpdir) + "/KorvaneNexo-", 0), 0u) << folder->path();
            EXPECT_TRUE(folder->remove());
        } else {
            std::string made = "untouched";
            EXPECT_FALSE(Korvane::SystemUtils::MakeTempFolder(made));
            EXPECT_EQ(made, "untouched");
            std::string why;
            EXPECT_EQ(Korvane::SystemUtils::UpdateFolder::make(&why), nullptr);
            EXPECT_NE(why.find("is not safe"), std::string::npos) << why;
        }
        std::vector<fs::path> inside;
        for (const auto& entry : fs::directory_iterator(elsewhere))
            inside.push_back(entry.path());
        EXPECT_TRUE(inside.empty());
    }
    fs::remove_all(shared);
    // The shared, root-owned sticky temporary folder itself is fine.
    if (::geteuid() == 0) {
        fs::create_directory(shared);
        ::chmod(shared.c_str(), 01777);
        ScopedTmpDir tmp(shared.string());
        auto folder = Korvane::SystemUtils::UpdateFolder::make();
        ASSERT_NE(folder, nullptr);
        EXPECT_TRUE(folder->remove());
        EXPECT_TRUE(fs::is_empty(shared));
    }
}

TEST(SystemUtilsTest, FoldersOfEndedRunsAreRemovedWithoutFollowingLinks)
{
    krvtest::TempDir temp;
    ScopedTmpDir tmp(temp.path().string());
    const fs::path outside = temp.path() / "outside";
    fs::create_directories(outside / "deep");
    touch(outside / "keep.txt");
    touch(outside / "deep" / "keep.bin");

    // A killed run's folder, holding a file, a sub-folder and links out.
    const fs::path ended = temp.path() / updateFolderName(endedProcess());
    fs::create_directories(ended / "sub");
    touch(ended / "fw.bin");
    fs::create_symlink(outside / "keep.txt", ended / "link.txt");
    fs::create_directory_symlink(outside / "deep", ended / "sub" / "deep");
    // The lock alone decides, whatever process the id in the name names now.
    std::vector<platform::safefs::Fd> locks;
    const auto lockedBy = [&](const fs::path& folder) {
        locks.push_back(platform::safefs::openFolder(folder.string()));
        ASSERT_TRUE(locks.back());
        ASSERT_EQ(::flock(locks.back().get(), LOCK_EX | LOCK_NB), 0);
    };
    std::string own;
    const struct {
        const char* what;
        std::function<fs::path()> plant;
        bool kept;
    } cases[] = {
        {"a killed run's folder", [&] { return ended; }, false},
        // Its id names a live process (another one's, by reuse of ids, or
        // one of another PID namespace): the lock is free, nobody uses it.
        {"a live other process's id, lock free",
         [&] {
             const fs::path folder = temp.path() / updateFolderName(1);
             fs::create_directory(folder);
             touch(folder / "fw.bin");
             return folder;
         },
         false},
        {"this process's own id, lock free",
         [&] {
             const fs::path folder = temp.path() / updateFolderName(::getpid());
             fs::create_directory(folder);
             return folder;
         },
         false},
        {"another user's folder",
         [&] {
             const fs::path folder = temp.path() / updateFolderName(endedProcess());
             fs::create_directory(folder);
             EXPECT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
             return folder;
         },
         true},
        {"a link under a leftover's name",
         [&] {
             const fs::path link = temp.path() / updateFolderName(endedProcess());
             fs::create_directory_symlink(outside, link);
             return link;
         },
         true},
        // A run in another PID namespace, whose id names no process here,
        // held by its maker (as an update holds its own).
        {"an ended id, held",
         [&] {
             const fs::path folder = temp.path() / updateFolderName(endedProcess());
             fs::create_directory(folder);
             touch(folder / "fw.bin");
             lockedBy(folder);
             return folder;
         },
         true},
        {"a live process's id, held",
         [&] {
             const fs::path folder = temp.path() / updateFolderName(1, "1234567890qwertyuioplkjhgfdsazxcvbnm");
             fs::create_directory(folder);
             lockedBy(folder);
             return folder;
         },
         true},
        {"this process's folder from MakeTempFolder",
         [&] {
             EXPECT_TRUE(Korvane::SystemUtils::MakeTempFolder(own));
             return fs::path(own);
         },
         true},
    };
    std::vector<fs::path> planted;
    for (const auto& c : cases)
        planted.push_back(c.plant());

    auto folder = Korvane::SystemUtils::UpdateFolder::make();
    ASSERT_NE(folder, nullptr);
    for (size_t i = 0; i < planted.size(); ++i)
        EXPECT_EQ(fs::exists(fs::symlink_status(planted[i])), cases[i].kept) << cases[i].what;
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::exists(outside / "deep" / "keep.bin"));

    // Removing the folder removes what was planted in it, not what that points to.
    fs::create_symlink(outside / "keep.txt", fs::path(folder->path()) / "planted");
    EXPECT_TRUE(folder->remove());
    EXPECT_FALSE(fs::exists(folder->path()));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

// Another run's clean-up (in any PID namespace) takes a folder under this
// user's update folders' names whenever it can take its lock: from the
// moment the new folder can first be seen, no such name is free to take.
TEST(SystemUtilsTest, AnUpdateFolderIsLockedBeforeItHasANameTheCleanUpTakes)
{
    krvtest::TempDir temp;
    ScopedTmpDir tmp(temp.path().string());
    const std::string prefix = Korvane::SystemUtils::GetTempFolderPrefix();
    int probes = 0;
    std::vector<std::string> takeable;
    // What a rival clean-up would find the moment the folder is made.
    const auto rival = [&] {
        ++probes;
        for (const auto& entry : fs::directory_iterator(temp.path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) != 0)
                continue;
            const platform::safefs::Fd other = platform::safefs::openFolder(entry.path().string());
            if (other && ::flock(other.get(), LOCK_EX | LOCK_NB) == 0)
                takeable.push_back(name);
        }
    };
    platform::safefs::setMadeFolderHookForTests([&](int, const std::string&) { rival(); });
    auto folder = Korvane::SystemUtils::UpdateFolder::make();
    platform::safefs::setMadeFolderHookForTests({});
    ASSERT_NE(folder, nullptr);
    EXPECT_GE(probes, 1);
    EXPECT_EQ(takeable, std::vector<std::string>{});
    // Made under its own name, held, and nothing else left beside it.
    rival();
    EXPECT_EQ(takeable, std::vector<std::string>{});
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{fs::path(folder->path()).filename().string()});
    EXPECT_EQ(names.front().rfind(prefix + std::to_string(::getpid()) + "-", 0), 0u) << names.front();
    EXPECT_TRUE(folder->remove());
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

// The temporary folder is shared: the clean-up looks at no entry (no stat)
// whose name is not of this user's update folders, however many there are.
TEST(SystemUtilsTest, LeftoverCleanUpLooksOnlyAtNamesOfItsOwnForm)
{
    krvtest::TempDir temp;
    ScopedTmpDir tmp(temp.path().string());
    const std::string ended = updateFolderName(endedProcess());
    fs::create_directory(temp.path() / ended);
    const std::string prefix = Korvane::SystemUtils::GetTempFolderPrefix();
    const std::string random = "qwertyuioplkjhgfdsazxcvbnm1234567890";
    const std::vector<std::string> others = {
        "notes.txt",
        "KorvaneNexo",
        "KorvaneNexo-" + std::to_string(::geteuid()),
        "KorvaneNexo-" + std::to_string(::geteuid() + 1) + "-12-" + random, // another user's
        prefix + "12-short",
        prefix + "-" + random,
        prefix + "12x-" + random,
        prefix + "12-" + random + "x",
    };
    for (const auto& name : others)
        ASSERT_EQ(::mkfifo((temp.path() / name).c_str(), 0600), 0) << name;

    std::vector<std::string> looked;
    platform::safefs::setListingHookForTests([&looked](const std::string& name) { looked.push_back(name); });
    auto folder = Korvane::SystemUtils::UpdateFolder::make();
    platform::safefs::setListingHookForTests({});
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(looked, std::vector<std::string>{ended});
    EXPECT_FALSE(fs::exists(temp.path() / ended));
    for (const auto& name : others)
        EXPECT_TRUE(fs::exists(fs::symlink_status(temp.path() / name))) << name;
    EXPECT_TRUE(folder->remove());
}

TEST(SystemUtilsTest, ProgramFolderAndHidBootLibrary)
{
    std::wstring folder;
    ASSERT_EQ(Korvane::SystemUtils::GetProgramFolder(folder), 0);
    const auto program = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(folder, program.parent_path().wstring());
    // Always the components folder of the program, never a search-path name.
    EXPECT_EQ(Korvane::SystemUtils::GetHidBootLibraryPath(), folder + L"/Components/FlashManager/libhidBoot.so");
    EXPECT_EQ(Korvane::SystemUtils::GetMakerFolderName(), fs::path("Korvane"));
    std::string local;
    krvtest::TempDir data;
    platform::sysinfo::overrideFoldersForTests(data.path().string(), std::nullopt);
    EXPECT_EQ(Korvane::SystemUtils::GetLocalAppDataPath(local), 0);
    EXPECT_EQ(local, data.path().string());
    platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
}

} // namespace
