// Program paths: the SDK switch, the application-data folders, the order in
// which the device table is looked for, and the user id.

#include "devicecore/runtime/program_paths.h"

#include "devicecore/runtime/text_convert.h"
#include "platform/sysinfo/sysinfo.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test starts without the SDK variable and with the common folder and the library file inside
// a scratch folder, so a Devices.config installed on the machine cannot decide a result.
class ProgramPathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::unsetenv("KRVNEXO_SDK");
        platform::sysinfo::overrideFoldersForTests(std::nullopt, (tmp_ / "common").string());
        // The library file itself need not exist, since the lookup only uses its parent folder.
        krv::paths::overrideLibraryFileForTests((tmp_ / "lib" / "libKRVDeviceCore.so").string());
    }
    // The environment and the overrides belong to the whole process and would otherwise carry over
    // into later tests.
    void TearDown() override
    {
        ::unsetenv("KRVNEXO_SDK");
        ::unsetenv("KRVNEXO_SDKX");
        platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
        platform::sysinfo::overrideUserNameForTests(std::nullopt);
        krv::paths::overrideLibraryFileForTests(std::nullopt);
    }

    // In the product's own folders: a process run as root takes its data
    // folder from the environment only there.
    krvtest::TempDir tmp_{krvtest::productScratchBase()};
};

TEST_F(ProgramPathsTest, SdkEnvironmentIsThePresenceOfTheVariable)
{
    EXPECT_FALSE(IsSdkEnvironment());
    ::setenv("KRVNEXO_SDKX", "1", 1);
    EXPECT_FALSE(IsSdkEnvironment()) << "only the exact name counts";
    ::setenv("KRVNEXO_SDK", "", 1);
    EXPECT_TRUE(IsSdkEnvironment()) << "an empty value counts";
    ::setenv("KRVNEXO_SDK", "0", 1);
    EXPECT_TRUE(IsSdkEnvironment());
}

TEST_F(ProgramPathsTest, CommonApplicationDataIsTheRootOnlySystemFolder)
{
    // Takes away the scratch folder set in SetUp, so that the system's own folder is reported.
    platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
    // The initial text shows that a successful call replaces what the caller passed in.
    std::wstring folder = L"unchanged";
    EXPECT_EQ(GetCommonAppDataFolder(folder), 0);
    EXPECT_EQ(folder, L"/var/lib");
}

TEST_F(ProgramPathsTest, LocalApplicationDataFollowsXdgAndIsCreated)
{
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string savedValue = saved ? saved : "";
    // This folder does not exist yet, so finding it afterwards proves that the call created it.
    const fs::path xdg = tmp_ / "xdg data";
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    std::wstring folder;
    EXPECT_EQ(GetLocalAppDataFolder(folder), 0);
    EXPECT_EQ(folder, krv::utf8ToWide(xdg.string()));
    EXPECT_TRUE(fs::is_directory(xdg));
    // A variable that was unset is removed again, not left behind with an empty value.
    if (saved)
        ::setenv("XDG_DATA_HOME", savedValue.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

// One arrangement of the SDK switch and the files on disk, with the path that the lookup must give
// for it.
struct LookupCase {
    const char* name;
    // When true the variable is set to an empty value, which is enough to count as the SDK.
    bool sdk;
    const char* commonFolder; // product folder holding a Devices.config, or null
    bool besideLibrary;
    const char* expected; // relative to the scratch folder; null: none
};

TEST_F(ProgramPathsTest, DevicesConfigIsLookedForInOrder)
{
    // The last two rows show that the folders do not stand in for each other. With the SDK on, a
    // table under "Calder" is passed over for the one beside the library; with it off, a table
    // under "Calder SDK" gives no path at all.
    const LookupCase cases[] = {
        {"common wins over beside the library", false, "Calder", true, "common/Korvane/Calder/Config/Devices.config"},
        {"beside the library", false, nullptr, true, "lib/Devices.config"},
        {"neither", false, nullptr, false, nullptr},
        {"SDK folder", true, "Calder SDK", true, "common/Korvane/Calder SDK/Config/Devices.config"},
        {"product folder is not the SDK's", true, "Calder", true, "lib/Devices.config"},
        {"SDK folder is not the product's", false, "Calder SDK", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row wrote, since a leftover table would be found in this one.
        fs::remove_all(tmp_ / "common");
        fs::remove_all(tmp_ / "lib");
        fs::create_directories(tmp_ / "common");
        if (c.sdk)
            ::setenv("KRVNEXO_SDK", "", 1);
        else
            ::unsetenv("KRVNEXO_SDK");
        if (c.commonFolder)
            krvtest::writeFile(tmp_ / "common" / "Korvane" / c.commonFolder / "Config" / "Devices.config", "{}");
        if (c.besideLibrary)
            krvtest::writeFile(tmp_ / "lib" / "Devices.config", "{}");

        // A null expectation turns into the empty text that the lookup returns when it finds
        // nothing.
        const std::wstring expected =
            c.expected ? krv::utf8ToWide((tmp_ / c.expected).string()) : std::wstring();
        EXPECT_EQ(GetDevicesConfigPath(), expected);
    }
}

TEST_F(ProgramPathsTest, DevicesConfigInTheCurrentFolderIsNeverTaken)
{
    const fs::path cwd = fs::current_path();
    // A bare "Devices.config" would resolve to this file, so a relative lookup would show up as a
    // non-empty path.
    krvtest::writeFile(tmp_ / "start" / "Devices.config", "{}");
    fs::current_path(tmp_ / "start");
    const std::wstring path = GetDevicesConfigPath();
    // The working folder is shared by the whole process, so it is put back before the result is
    // checked.
    fs::current_path(cwd);
    EXPECT_EQ(path, L"");
}

TEST_F(ProgramPathsTest, NonAsciiLibraryFolderNamesTheRightFile)
{
    // The umlaut and the Cyrillic letters take two bytes each in UTF-8; widening byte by byte
    // would produce a path that names another file.
    const fs::path folder = tmp_ / "Programme ü Программы";
    krv::paths::overrideLibraryFileForTests((folder / "libKRVDeviceCore.so").string());
    krvtest::writeFile(folder / "Devices.config", "{}");

    const std::wstring path = GetDevicesConfigPath();
    EXPECT_EQ(path, krv::utf8ToWide((folder / "Devices.config").string()));
    EXPECT_TRUE(fs::exists(krv::wideToUtf8(path))) << "the wide path must name the file that was found";
}

TEST_F(ProgramPathsTest, UserIdIsTheAccountNameInLowerCase)
{
    platform::sysinfo::overrideUserNameForTests("JDoe");
    std::wstring id;
    EXPECT_TRUE(korvane::utility::SystemInfo::getCurrentUserId(id));
    EXPECT_EQ(id, L"jdoe");

    // Without the override the real account name is read, and the expected text is lower-cased
    // here with towlower instead of the library's toLower.
    platform::sysinfo::overrideUserNameForTests(std::nullopt);
    ASSERT_TRUE(korvane::utility::SystemInfo::getCurrentUserId(id));
    std::wstring expected = krv::utf8ToWide(platform::sysinfo::userName().value());
    for (auto& ch : expected)
        ch = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch)));
    EXPECT_EQ(id, expected);
}

// The user is the effective user of the process, the host the kernel's name
// for it: variables that name another (USER, LOGNAME, HOSTNAME) change nothing.
TEST_F(ProgramPathsTest, UserAndHostNamesComeFromTheSystemNotTheEnvironment)
{
    platform::sysinfo::overrideUserNameForTests(std::nullopt);
    // getpwuid_r stores the entry's strings in this buffer, so it must live as long as found is
    // used.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    ASSERT_EQ(::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found), 0);
    // getpwuid_r also returns 0 when there is no matching account and tells this only through the
    // null result.
    ASSERT_NE(found, nullptr) << "the effective user has no account entry";
    std::wstring account = krv::utf8ToWide(found->pw_name);
    for (auto& ch : account)
        ch = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch)));
    // The zero fill and the size reduced by one keep the name terminated even if gethostname fills
    // all it is given.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);

    const char* const names[] = {"USER", "LOGNAME", "HOSTNAME"};
    // An empty optional marks a variable that was not set, so that restoring can remove it.
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        ::setenv(name, "intruder", 1);
    }
    // Both names are queried while the false values are in place; the checks wait until the
    // environment is restored, so a failure cannot leave it changed.
    std::wstring id;
    const bool gotId = korvane::utility::SystemInfo::getCurrentUserId(id);
    const auto computer = platform::sysinfo::computerName();
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i])
            ::setenv(names[i], saved[i]->c_str(), 1);
        else
            ::unsetenv(names[i]);
    }
    EXPECT_TRUE(gotId);
    EXPECT_EQ(id, account);
    EXPECT_EQ(computer, std::optional<std::string>(host));
}

// The whole host name, however long: the records hide all of it, not only
// the fifteen characters an older system's computer name holds.
TEST_F(ProgramPathsTest, TheComputerNameIsTheWholeHostName)
{
    // Forty characters, which fits Linux's limit of 64 for a host name.
    const std::string longName = "a-host-name-well-over-fifteen-characters";
    // The change happens in a child so that this process keeps its host name. The child reports by
    // exit code: 0 for a match, 3 for a different name, 42 when the name could not be set. It
    // leaves through _exit, which skips the exit handlers and stream flushing inherited from the
    // test program.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // A host name of its own, in a namespace that goes with the child.
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(longName.data(), longName.size()) != 0)
            ::_exit(42);
        ::_exit(platform::sysinfo::computerName() == std::optional<std::string>(longName) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code only has a meaning after a normal exit; a child ended by a signal fails here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 42)
        GTEST_SKIP() << "a host name of its own needs root";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the host name was cut or changed";
}

// The library's own file is the object that holds its code, whatever it is
// called: here the test program, which holds the device core.
TEST_F(ProgramPathsTest, DevicesConfigBesideTheObjectThatHoldsTheCode)
{
    // With no override the lookup asks which module holds the code of GetDevicesConfigPath.
    krv::paths::overrideLibraryFileForTests(std::nullopt);
    // The common folder exists but holds no table, so the lookup has to move on to its second
    // place.
    fs::create_directories(tmp_ / "common");
    std::error_code ec;
    // /proc/self/exe is a link to the running program, and canonical resolves it to the real path.
    const fs::path beside = fs::canonical("/proc/self/exe").parent_path() / "Devices.config";
    if (!fs::exists(beside, ec))
        GTEST_SKIP() << "the build placed no Devices.config beside the test program";
    EXPECT_EQ(GetDevicesConfigPath(), krv::utf8ToWide(beside.string()));
}

TEST_F(ProgramPathsTest, UserIdFailureIsLoggedAndLeavesTheTextAlone)
{
    krvtest::resetLogging();
    {
        // The inner scope ends the capture before logging is reset below.
        krvtest::LogCapture cap;
        // An empty string still counts as an override, whereas an empty optional would bring the
        // real name back.
        platform::sysinfo::overrideUserNameForTests(""); // the system gives no name
        std::wstring id = L"before";
        EXPECT_FALSE(korvane::utility::SystemInfo::getCurrentUserId(id));
        // A failed call must not touch the caller's text.
        EXPECT_EQ(id, L"before");
        const auto records = cap.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].text,
                  "korvane::utility::SystemInfo::getCurrentUserId - Could not retrieve user id from the system");
        EXPECT_EQ(records[0].level, log4cplus::ERROR_LOG_LEVEL);
        // The system-information query writes under "<>".
        cap.clear();
        // The same failure is provoked again with the "<>" logger included, where exactly one
        // error line with the same text must arrive.
        krvtest::ComponentLoggers loggers({"<>"});
        EXPECT_FALSE(korvane::utility::SystemInfo::getCurrentUserId(id));
        EXPECT_EQ(cap.componentLines(),
                  (std::vector<krvtest::CapturedRecord>{
                      {log4cplus::ERROR_LOG_LEVEL, "<>",
                       "korvane::utility::SystemInfo::getCurrentUserId - Could not retrieve user id from the system"}}));
    }
    krvtest::resetLogging();
}

} // namespace
