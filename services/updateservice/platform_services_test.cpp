// The registry, event-log and service-control stand-ins as the update
// service uses them.

#include "platform/env/environment.h"
#include "platform/eventlog/event_log.h"
#include "platform/hid/hid_backend.h"
#include "platform/hid/sim_backend.h"
#include "platform/registry/registry.h"
#include "platform/service/service_console.h"
#include "platform/service/service_control.h"
#include "platform/sysinfo/host_paths.h"
#include "platform/sysinfo/sysinfo.h"
#include "services/updateservice/update_service.h"
#include "services/updateservice/update_settings.h"
#include "services/updateservice/update_test_kit.h"
#include "sim/bus.h"
#include "testsupport/event_file.h"
#include "testsupport/isolated_run.h"
#include "testsupport/other_user_folder.h"
#include "testsupport/run_program.h"
#include "testsupport/temp_dir.h"
#include "testsupport/eventually.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace reg = platform::registry;
namespace svc = platform::service;
using platform::eventlog::EventSource;
using platform::eventlog::EventType;

// The machine hive in the test's folder, its run folder there too; none (and
// the hive given back) where the hive is refused.
std::optional<reg::Key> dispatcherHive(const krvtest::TempDir& dir)
{
    reg::testhooks::setHiveFolder(reg::Hive::Machine, (dir / "machine").string());
    auto serviceControl = reg::Key::open(reg::Hive::Machine, "SYSTEM\\ServiceControl", true);
    if (!serviceControl) {
        reg::testhooks::setHiveFolder(reg::Hive::Machine, {});
        return serviceControl;
    }
    serviceControl->setString("RunFolder", (dir / "run").string());
    return serviceControl;
}

class HiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reg::testhooks::setHiveFolder(reg::Hive::Machine, (dir / "machine").string());
        reg::testhooks::setHiveFolder(reg::Hive::User, (dir / "user").string());
        // Both hives as the tests find them, or the reason they cannot be had.
        for (const reg::Hive hive : {reg::Hive::Machine, reg::Hive::User})
            ASSERT_TRUE(reg::Key::open(hive, "SYSTEM\\ServiceControl", true))
                << "the test's own hive is refused (the registry's line above says why)";
    }
    void TearDown() override
    {
        reg::testhooks::setHiveFolder(reg::Hive::Machine, {});
        reg::testhooks::setHiveFolder(reg::Hive::User, {});
    }
    // A unit folder (dir/units) in the hive and a program "S" that passes the
    // program check; the program's path.
    std::string unitFolderAndProgram()
    {
        namespace fs = std::filesystem;
        fs::create_directories(dir / "units");
        ::chmod(dir.path().c_str(), 0755);
        reg::Key::open(reg::Hive::Machine, "SYSTEM\\ServiceControl", true)
            ->setString("UnitFolder", (dir / "units").string());
        // No packaged unit but those a test places.
        fs::create_directories(dir / "packaged");
        reg::Key::open(reg::Hive::Machine, "SYSTEM\\ServiceControl", true)
            ->setString("PackagedUnitFolder", (dir / "packaged").string());
        const std::string program = (dir / "Services/S").string();
        krvtest::writeFile(program, "#!/bin/sh\n");
        ::chmod(program.c_str(), 0755);
        ::chmod((dir / "Services").c_str(), 0755);
        return program;
    }

    krvtest::TempDir dir;
};

// A setting of the wrong kind is named in one line and its default used.
TEST_F(HiveTest, UpdateSettingsOfTheWrongKindAreNamedAndTheDefaultUsed)
{
    const auto values = dir / "machine/SOFTWARE/Tova/Vexa/UpdateService/values.json";
    const std::string key = " in SOFTWARE\\Tova\\Vexa\\UpdateService not used: ";
    const std::string seconds = "not a whole number of seconds from 1 to 4294967295; 1800 is used\n";
    const struct {
        const char* values;
        std::string errors;
    } cases[] = {
        {R"({"FlashTool": 42})",
         "TovaVexaWindowsUpdateService: FlashTool=42" + key + "not a path; /opt/tova/Vexa/Services/Walrin/FlashTool is used\n"},
        {R"({"DfuUtil": ""})", "TovaVexaWindowsUpdateService: DfuUtil=\"\"" + key + "not a path; /usr/bin/dfu-util is used\n"},
        {R"({"ServicesFolder": ["/srv"]})",
         "TovaVexaWindowsUpdateService: ServicesFolder=[\"/srv\"]" + key + "not a path; /opt/tova/Vexa/Services/ is used\n"},
        {R"({"ChildTimeoutSeconds": "60"})", "TovaVexaWindowsUpdateService: ChildTimeoutSeconds=\"60\"" + key + seconds},
        {R"({"ChildTimeoutSeconds": 0})", "TovaVexaWindowsUpdateService: ChildTimeoutSeconds=0" + key + seconds},
        {R"({"ChildTimeoutSeconds": -1})", "TovaVexaWindowsUpdateService: ChildTimeoutSeconds=-1" + key + seconds},
        {R"({"ChildTimeoutSeconds": 4294967296})",
         "TovaVexaWindowsUpdateService: ChildTimeoutSeconds=4294967296" + key + seconds},
        {R"({"FlashTool": "/usr/local/FlashTool", "ChildTimeoutSeconds": 60})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        krvtest::writeFile(values, c.values);
        testing::internal::CaptureStderr();
        const auto s = updateservice::loadSettings();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
        EXPECT_EQ(s.dfuUtil, "/usr/bin/dfu-util");
        EXPECT_EQ(s.servicesFolder, "/opt/tova/Vexa/Services/");
        EXPECT_EQ(s.flashTool, c.errors.empty() ? "/usr/local/FlashTool" : "/opt/tova/Vexa/Services/Walrin/FlashTool");
        EXPECT_EQ(s.childTimeout, std::chrono::seconds(c.errors.empty() ? 60 : 1800));
    }
}

TEST_F(HiveTest, ValuesPersistPerKeyAndHive)
{
    EXPECT_FALSE(reg::Key::open(reg::Hive::Machine, "SOFTWARE\\Tova"));
    auto key = reg::Key::open(reg::Hive::Machine, "SOFTWARE\\Tova/Vexa", true);
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->setString("DfuUtil", "/usr/bin/dfu-util"));
    EXPECT_TRUE(key->setDword("ChildTimeoutSeconds", 0xFFFFFFFFu));
    EXPECT_TRUE(key->setString("Text", "caf\xc3\xa9"));

    auto again = reg::Key::open(reg::Hive::Machine, "SOFTWARE/Tova\\Vexa");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->getString("DfuUtil"), "/usr/bin/dfu-util");
    EXPECT_EQ(again->getDword("ChildTimeoutSeconds"), 0xFFFFFFFFu);
    EXPECT_EQ(again->getString("Text"), "caf\xc3\xa9");
    EXPECT_EQ(again->getDword("DfuUtil"), std::nullopt);  // a string is not a number
    EXPECT_EQ(again->getString("Missing"), std::nullopt);
    EXPECT_FALSE(reg::Key::open(reg::Hive::User, "SOFTWARE\\Tova\\Vexa"));

    EXPECT_TRUE(again->deleteValue("DfuUtil"));
    EXPECT_FALSE(again->deleteValue("DfuUtil"));
    EXPECT_EQ(key->getString("DfuUtil"), std::nullopt);
    // Written whole through a temporary file, which is gone afterwards.
    EXPECT_FALSE(std::filesystem::exists(dir / "machine/SOFTWARE/Tova/Vexa/values.json.tmp"));

    EXPECT_TRUE(reg::deleteKey(reg::Hive::Machine, "SOFTWARE\\Tova"));
    EXPECT_FALSE(reg::Key::open(reg::Hive::Machine, "SOFTWARE\\Tova\\Vexa"));
}

TEST_F(HiveTest, KeyPathsStayInsideTheHive)
{
    for (const char* bad : {"..\\outside", "a\\..\\..\\b", "", "a\\\\b", "/abs", "a/./b"})
        EXPECT_FALSE(reg::Key::open(reg::Hive::User, bad, true)) << bad;
    EXPECT_FALSE(std::filesystem::exists(dir / "outside"));
}

// A values file that does not parse gives no values and is not written
// over: an administrator's typo is theirs to mend, not the program's to lose.
TEST_F(HiveTest, AnUnreadableValueFileReadsAsNoValuesAndIsKept)
{
    auto key = reg::Key::open(reg::Hive::User, "K", true);
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->usable());
    krvtest::writeFile(dir / "user/K/values.json", "{ not json");
    EXPECT_EQ(key->getString("a"), std::nullopt);
    EXPECT_FALSE(key->setString("a", "b"));
    EXPECT_EQ(krvtest::readFile(dir / "user/K/values.json"), "{ not json");
    auto again = reg::Key::open(reg::Hive::User, "K");
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->usable());
    EXPECT_FALSE(again->setString("a", "b"));
    const auto files = reg::unusableFiles();
    EXPECT_NE(std::find_if(files.begin(), files.end(),
                           [&](const std::string& f) {
                               return f.rfind((dir / "user/K/values.json").string() + " cannot be read (", 0) == 0;
                           }),
              files.end());
}

// Sets (or, with nullptr, removes) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string passwordHome()
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

// Without an absolute HOME or XDG folder the user's files go under the home
// folder of the password database: never a shared folder, never the current one.
TEST(UserFolders, OnlyAbsoluteHomesCountAndTheFallbackIsThePasswordDatabase)
{
    const std::string own = passwordHome();
    ASSERT_EQ(own.rfind('/', 0), 0u) << own;
    krvtest::TempDir cwd;
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    ScopedEnv root("KRV_REGISTRY_ROOT", nullptr);
    // A privileged process takes only folders that exist and no one else can
    // change: not these.
    const bool privileged = ::geteuid() == 0;
    const std::string ownHive = own + "/.config/korvane/registry";
    struct Case {
        const char* home;
        const char* xdgConfig;
        const char* xdgData;
        std::string hive;
        bool dataInOwnHome;  // else not asked: the HOME above is not this test's to write in
    } cases[] = {
        {nullptr, nullptr, nullptr, ownHive, true},
        {"relative/home", nullptr, nullptr, ownHive, true},
        {"", "relative/config", "relative/data", ownHive, true},
        {"/srv/h", nullptr, nullptr, privileged ? ownHive : "/srv/h/.config/korvane/registry", false},
        {"/srv/h", "/srv/c", nullptr, privileged ? ownHive : "/srv/c/korvane/registry", false},
    };
    // The data folder is made where it is found, and a test writes in no
    // one's home: as root the data rows run where the password database's
    // home is a fresh folder of the test's own (a tmpfs in a mount namespace
    // of the test's); as anyone else that home is a scratch folder named in
    // its place.
    const auto dataRows = [&](const std::string& home) {
        std::string wrong;
        for (const auto& c : cases) {
            if (!c.dataInOwnHome)
                continue;
            ScopedEnv homeVariable("HOME", c.home);
            ScopedEnv data("XDG_DATA_HOME", c.xdgData);
            const auto found = platform::sysinfo::localAppDataFolder();
            if (found != home + "/.local/share")
                wrong += std::string("HOME=") + (c.home ? c.home : "(unset)") + ": " + found.value_or("(none)") + "\n";
        }
        return wrong;
    };
    for (const auto& c : cases) {
        ScopedEnv home("HOME", c.home);
        ScopedEnv config("XDG_CONFIG_HOME", c.xdgConfig);
        ScopedEnv data("XDG_DATA_HOME", c.xdgData);
        const std::string shown = std::string("HOME=") + (c.home ? c.home : "(unset)");
        EXPECT_EQ(reg::hiveFolder(reg::Hive::User), c.hive) << shown;
    }
    if (privileged) {
        std::string whyNot;
        const auto wrong = krvtest::runInOwnMounts(
            [&] {
                if (::mount("krv-test-home", own.c_str(), "tmpfs", 0, "mode=0700") != 0)
                    return std::string("cannot mount a fresh home on ") + own + ": " + std::strerror(errno);
                return dataRows(own);
            },
            &whyNot);
        ASSERT_TRUE(wrong.has_value()) << whyNot;
        EXPECT_EQ(*wrong, "");
    } else {
        krvtest::TempDir home;
        platform::sysinfo::overridePasswordHomeForTests(home.path().string());
        EXPECT_EQ(dataRows(home.path().string()), "");
        platform::sysinfo::overridePasswordHomeForTests(std::nullopt);
    }
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path())) << "something was made under the current folder";
    std::filesystem::current_path(before);
}

// Root run with another user's XDG_DATA_HOME or HOME (su without "-", sudo
// -E) takes no data folder from them, even one no one else can change: its
// own home of the password database only; nothing is made in a folder they
// name, and without its own there is none (never the current one).
TEST(UserFolders, RootTakesItsDataFolderOnlyFromFoldersNoOneElseCanChange)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a process running as root refuses another user's folders";
    krvtest::TempDir top;
    const std::string own = (top / "own").string();
    const std::string user = (top / "user").string();
    const std::string shared = (top / "shared").string();
    const std::string trusted = (top / "trusted").string();
    const std::string link = (top / "link").string();
    for (const auto& folder : {own, user, shared, trusted})
        std::filesystem::create_directories(folder);
    ASSERT_EQ(::chown(user.c_str(), 65534, 65534), 0);
    ::chmod(shared.c_str(), 0777);
    std::filesystem::create_directories(trusted + "/.local/share");
    for (const auto& folder : {trusted, trusted + "/.local", trusted + "/.local/share"})
        ::chmod(folder.c_str(), 0755);
    std::filesystem::create_directory_symlink(trusted, link);
    std::ofstream(top / "file") << "x";
    // <other>/lnk/../../trusted reads as <top>/trusted, but the kernel takes
    // the user's link first and lands in <other>/trusted.
    const std::string other = (top / "other").string();
    std::filesystem::create_directories(other + "/a/b");
    for (const auto& folder : {other, other + "/a", other + "/a/b"})
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    std::filesystem::create_directory_symlink(other + "/a/b", other + "/lnk");
    const std::string dodge = other + "/lnk/../../trusted";
    krvtest::TempDir cwd;
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    struct Case {
        std::string xdgData;
        std::string home;
        std::string passwordHome;
        std::optional<std::string> data;
    } cases[] = {
        {user + "/data", user, own, own + "/.local/share"},
        {shared, shared, own, own + "/.local/share"},
        // Root's own folders named by the environment are not root's choice
        // either (think /boot): a link to one, one named directly, its parent
        // as HOME, a folder still to be made there.
        {link, link, own, own + "/.local/share"},
        {dodge, trusted, own, own + "/.local/share"},
        {dodge + "/.local/share", dodge, own, own + "/.local/share"},
        {trusted, user, own, own + "/.local/share"},
        {user, trusted, own, own + "/.local/share"},
        {trusted + "/missing", user, own, own + "/.local/share"},
        {user, shared, (top / "file" / "home").string(), std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnv data("XDG_DATA_HOME", c.xdgData.c_str());
        ScopedEnv home("HOME", c.home.c_str());
        platform::sysinfo::overridePasswordHomeForTests(c.passwordHome);
        const std::string shown = "XDG_DATA_HOME=" + c.xdgData + " HOME=" + c.home;
        EXPECT_EQ(platform::sysinfo::localAppDataFolder(), c.data) << shown;
        std::string path, why;
        const bool opened = static_cast<bool>(platform::sysinfo::openLocalAppDataSubfolder("Korvane/Logs", &path, &why));
        EXPECT_EQ(opened, c.data.has_value()) << shown << ": " << why;
        if (c.data)
            EXPECT_EQ(path, *c.data + "/Korvane/Logs") << shown;
    }
    platform::sysinfo::overridePasswordHomeForTests(std::nullopt);
    std::filesystem::current_path(before);
    EXPECT_TRUE(std::filesystem::is_empty(user)) << "something was made in another user's folder";
    EXPECT_TRUE(std::filesystem::is_empty(shared)) << "something was made in a shared folder";
    EXPECT_FALSE(std::filesystem::exists(other + "/trusted")) << "something was made through another user's link";
    EXPECT_FALSE(std::filesystem::exists(trusted + "/Korvane")) << "something was made in a folder the environment named";
    EXPECT_FALSE(std::filesystem::exists(trusted + "/missing")) << "something was made in a folder the environment named";
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path())) << "something was made under the current folder";
}

// What an ordinary user is told when the log folder cannot be had: the
// setting that named the data folder, the folder joined once, a link named as
// one. Each case runs in a child, as nobody when the test runs as root (a
// privileged process takes its folders elsewhere).
TEST(UserFolders, AFolderThatCannotBeHadIsNamedWithTheSettingBehindIt)
{
    const krvtest::OtherUserFolder top;
    if (::geteuid() == 0)
        if (const std::string why = top.unreachableBy(65534, 65534); !why.empty())
            GTEST_SKIP() << "no folder another user can reach: " << why;
    const std::string root = top.path().string();
    krvtest::writeFile(top / "file", "not a folder");
    std::filesystem::create_directories(top / "data/Korvane");
    std::filesystem::create_directories(top / "elsewhere");
    std::filesystem::create_directory_symlink(top / "elsewhere", top / "data/Korvane/Logs");
    for (const char* name : {"", "/file", "/data", "/data/Korvane", "/elsewhere"})
        ASSERT_EQ(::lchown((root + name).c_str(), 65534, 65534), 0);
    ::chmod(root.c_str(), 0755);
    struct Case {
        std::string xdgData;
        std::string why;
    } cases[] = {
        {root + "/file/x", "there is no local application-data folder: XDG_DATA_HOME=" + root + "/file/x names " +
                               root + "/file/x, which is no folder and cannot be made (Not a directory)"},
        {"/", "cannot open /Korvane/Logs: Permission denied"},
        {root + "/data", "cannot open " + root +
                             "/data/Korvane/Logs: Logs in it is a symbolic link, which is not followed"},
    };
    for (const auto& c : cases) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
                ::_exit(3);
            ::setenv("XDG_DATA_HOME", c.xdgData.c_str(), 1);
            std::string path, why;
            const bool opened = static_cast<bool>(platform::sysinfo::openLocalAppDataSubfolder("Korvane/Logs", &path, &why));
            const ssize_t written = ::write(pipeFds[1], why.data(), why.size());
            ::_exit(opened ? 1 : written == static_cast<ssize_t>(why.size()) ? 0 : 2);
        }
        ::close(pipeFds[1]);
        std::string why;
        char buffer[512];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            why.append(buffer, static_cast<size_t>(n));
        ::close(pipeFds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.xdgData << ": " << status;
        EXPECT_EQ(why, c.why) << c.xdgData;
    }
}

// Root's own home named by the environment, as a root login sets HOME and
// XDG_DATA_HOME, is its default: taken without a line about ignoring it.
TEST(UserFolders, RootsOwnHomeInTheEnvironmentIsTakenQuietly)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a process running as root tells of the folders it ignores";
    krvtest::TempDir top;
    const std::string own = (top / "own").string();
    std::filesystem::create_directories(own);
    std::vector<std::string> told;
    platform::env::setNoticeSinkForTests([&](const std::string& line) { told.push_back(line); });
    platform::sysinfo::overridePasswordHomeForTests(own);
    const std::string ownData = own + "/.local/share";
    for (const char* xdgData : {static_cast<const char*>(nullptr), ownData.c_str()}) {
        ScopedEnv data("XDG_DATA_HOME", xdgData);
        ScopedEnv home("HOME", own.c_str());
        EXPECT_EQ(platform::sysinfo::localAppDataFolder(), ownData) << (xdgData ? xdgData : "(unset)");
    }
    platform::sysinfo::overridePasswordHomeForTests(std::nullopt);
    platform::env::setNoticeSinkForTests(nullptr);
    EXPECT_TRUE(told.empty()) << (told.empty() ? "" : told.front());
}

// A process running as root (a service, or FlashTool run by one) reads no
// user key from a folder that someone else could have written.
TEST_F(HiveTest, RootReadsNoUserHiveThatOthersCanChange)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a process running as root refuses such a hive";
    ASSERT_TRUE(reg::Key::open(reg::Hive::User, "Software\\Dectra Systems\\FwUpdate", true)->setDword("Flags", 4));
    ASSERT_TRUE(reg::Key::open(reg::Hive::User, "Software\\Dectra Systems\\FwUpdate"));
    const std::filesystem::path user = dir / "user";
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::function<void()> mend;
    } cases[] = {
        {"writable by others", [&] { ::chmod(user.c_str(), 0777); }, [&] { ::chmod(user.c_str(), 0755); }},
        {"another user's", [&] { ::chown(user.c_str(), 65534, 65534); }, [&] { ::chown(user.c_str(), 0, 0); }},
    };
    for (const auto& c : cases) {
        c.spoil();
        EXPECT_FALSE(reg::Key::open(reg::Hive::User, "Software\\Dectra Systems\\FwUpdate")) << c.name;
        c.mend();
    }
    EXPECT_TRUE(reg::Key::open(reg::Hive::User, "Software\\Dectra Systems\\FwUpdate"));
    // Nor a machine hive.
    std::filesystem::create_directories(dir / "machine");
    ::chmod((dir / "machine").c_str(), 0777);
    EXPECT_FALSE(reg::Key::open(reg::Hive::Machine, "SOFTWARE", true));
    EXPECT_FALSE(std::filesystem::exists(dir / "machine/SOFTWARE"));
}

// Root's registry stays in its own folders: KRV_REGISTRY_ROOT naming any
// other folder, even one of root's that no one else can change, is not
// used (one line says so), nor are XDG_CONFIG_HOME and HOME for its user hive.
TEST(UserFolders, RootTakesItsRegistryOnlyFromTheProductsOwnFolders)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a process running as root keeps to its own folders";
    krvtest::TempDir elsewhere;  // root's own, 0700, outside the product's folders
    krvtest::TempDir inside{krvtest::productScratchBase()};
    ScopedEnv config("XDG_CONFIG_HOME", elsewhere.path().c_str());
    ScopedEnv home("HOME", elsewhere.path().c_str());
    const std::string ownHive = passwordHome() + "/.config/korvane/registry";
    {
        ScopedEnv root("KRV_REGISTRY_ROOT", elsewhere.path().c_str());
        EXPECT_EQ(reg::hiveFolder(reg::Hive::Machine), "/var/lib/korvane/registry");
        EXPECT_EQ(reg::hiveFolder(reg::Hive::User), ownHive);
    }
    ScopedEnv root("KRV_REGISTRY_ROOT", inside.path().c_str());
    EXPECT_EQ(reg::hiveFolder(reg::Hive::Machine), (inside / "machine").string());
}

TEST(EventLog, CountersMessagesAndTheFileSink)
{
    krvtest::TempDir dir;
    platform::eventlog::testhooks::setSink(platform::eventlog::makeFileSink((dir / "events.txt").string()));
    EventSource vexa("VexaUpgradeProcess", 21);
    EventSource walrin("WalrinUpgradeProcess", 22);
    EXPECT_EQ(vexa.report(EventType::Information, "a"), 21u);
    EXPECT_EQ(walrin.reportf(EventType::Error, "b %d", 7), 22u);
    EXPECT_EQ(vexa.report(EventType::Success, "c\tx"), 22u);
    // 300 bytes cut to 255; a two-byte character across the cut is dropped whole.
    const std::string longText = std::string(254, 'x') + "\xc3\xa9" + std::string(44, 'y');
    EXPECT_EQ(walrin.report(EventType::Warning, longText), 23u);
    // A child's output or a name from outside: one line, its fields still apart.
    EXPECT_EQ(walrin.report(EventType::Information, "strOutput= line 1\nid > /tmp/x #\r\n\x1b[0m"), 24u);
    platform::eventlog::testhooks::setSink(nullptr);
    // Each line carries its time first.
    const std::string raw = krvtest::readFile(dir / "events.txt");
    std::istringstream lines(raw);
    const std::regex timed(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\t[^\t]+\t[a-z]+\t\d+\t.*)");
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(std::regex_match(line, timed)) << line;
    EXPECT_EQ(krvtest::readEventFile(dir / "events.txt"),
              "VexaUpgradeProcess\tinformation\t21\ta\n"
              "WalrinUpgradeProcess\terror\t22\tb 7\n"
              "VexaUpgradeProcess\tsuccess\t22\tc\\tx\n"
              "WalrinUpgradeProcess\twarning\t23\t" + std::string(254, 'x') + "\n"
              "WalrinUpgradeProcess\tinformation\t24\tstrOutput= line 1\\nid > /tmp/x #\\r\\n\\x1b[0m\n");
    EXPECT_EQ(platform::eventlog::cutMessage(std::string(255, 'z')).size(), 255u);
}

// The handler and the worker write to one source at once: the file holds
// each source's records in the order of their numbers, none lost.
TEST(EventLog, ASourceWrittenFromManyThreadsKeepsItsNumbersInOrder)
{
    krvtest::TempDir dir;
    platform::eventlog::testhooks::setSink(platform::eventlog::makeFileSink((dir / "events.txt").string()));
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    EventSource source("TovaVexaWindowsUpdateService", 1);
    {
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t)
            writers.emplace_back([&source] {
                for (int k = 0; k < kEach; ++k)
                    source.report(EventType::Information, "event");
            });
        for (auto& writer : writers)
            writer.join();
    }
    platform::eventlog::testhooks::setSink(nullptr);
    std::istringstream lines(krvtest::readEventFile(dir / "events.txt"));
    int expected = 0;
    int outOfOrder = 0;
    for (std::string line; std::getline(lines, line);) {
        ++expected;
        if (line != "TovaVexaWindowsUpdateService\tinformation\t" + std::to_string(expected) + "\tevent")
            ++outOfOrder;
    }
    EXPECT_EQ(expected, kThreads * kEach);
    EXPECT_EQ(outOfOrder, 0);
}

TEST(ServiceUnit, BroadcastNamesAreUpperCaseAndCut)
{
    EXPECT_EQ(svc::broadcastName(L"\\\\?\\usb#vid_095d&pid_9160#ab12#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"),
              L"\\\\?\\USB#VID_095D&PID_9160#AB12#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
    EXPECT_EQ(svc::broadcastName(std::wstring(400, L'a')), std::wstring(259, L'A'));
}

// A program or library an upgrade replaced under a running service is named
// "<path> (deleted)" in /proc: its path, where the next start finds the new
// file, is what the service's unit is checked against; a file that really has
// such a name keeps it.
TEST(ServiceUnit, AFileReplacedUnderTheProcessIsNamedByItsPath)
{
    const krvtest::TempDir dir;
    krvtest::writeFile(dir / "named (deleted)", "");
    const struct {
        std::string kernelName;
        std::string path;
    } cases[] = {
        {(dir / "program (deleted)").string(), (dir / "program").string()},
        {(dir / "named (deleted)").string(), (dir / "named (deleted)").string()},
        {(dir / "program").string(), (dir / "program").string()},
        {(dir / "(deleted)").string(), (dir / "(deleted)").string()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::sysinfo::pathNowAt(c.kernelName), c.path) << c.kernelName;
}

TEST(ServiceUnit, TheUnitFilePassesSystemdAnalyzeWhenPresent)
{
    krvtest::TempDir dir;
    const std::string program = (dir / "Tova Vexa/TovaVexaWindowsUpdateService").string();
    krvtest::writeFile(program, "#!/bin/sh\n");
    ::chmod(program.c_str(), 0755);
    const std::string text = svc::unitText("TovaVexaWindowsUpdateService", program);
    EXPECT_EQ(text, "[Unit]\nDescription=TovaVexaWindowsUpdateService\n\n[Service]\nType=simple\nExecStart=\"" +
                        program + "\"\n\n[Install]\nWantedBy=multi-user.target\n");
    EXPECT_NE(svc::unitText("S", "/a b/50%\"x").find("ExecStart=\"/a b/50%%\\\"x\"\n"), std::string::npos);
    // The service's own unit: its pages in [Unit], its sandbox after the
    // program in [Service].
    const std::string own = svc::unitText("TovaVexaWindowsUpdateService", program, updateservice::serviceConsole().unit);
    EXPECT_THAT(own, ::testing::StartsWith("[Unit]\nDescription=TovaVexaWindowsUpdateService\n"
                                           "Documentation=man:TovaVexaWindowsUpdateService(8) "
                                           "file:/usr/share/doc/korvane-device-layer/services.md\n\n[Service]\n"
                                           "Type=simple\nExecStart=\"" + program + "\"\nNoNewPrivileges=yes\n"));
    EXPECT_THAT(own, ::testing::HasSubstr("\nSystemCallFilter=@system-service\n"));
    EXPECT_THAT(own, ::testing::EndsWith("\n\n[Install]\nWantedBy=multi-user.target\n"));
    const auto unit = dir / "TovaVexaWindowsUpdateService.service";
    std::string output;
    if (krvtest::runProgram({"sh", "-c", "command -v systemd-analyze"}) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed";
    for (const std::string& written : {text, own}) {
        krvtest::writeFile(unit, written);
        EXPECT_EQ(krvtest::runProgram({"systemd-analyze", "verify", "--man=no", unit.string()}, &output), 0) << output;
    }
}

// The unit is written by descriptor in a unit folder no one else can
// change, under a random temporary name; control characters are refused.
TEST_F(HiveTest, UnitInstallCannotBeSteered)
{
    namespace fs = std::filesystem;
    const fs::path units = dir / "units";
    const fs::path outside = dir / "outside";
    fs::create_directories(units);
    fs::create_directories(outside);
    ::chmod(dir.path().c_str(), 0755);
    reg::Key::open(reg::Hive::Machine, "SYSTEM\\ServiceControl", true)->setString("UnitFolder", units.string());
    krvtest::writeFile(outside / "root-only", "secret");
    const std::string good = (dir / "Services/TovaVexaWindowsUpdateService").string();
    krvtest::writeFile(good, "#!/bin/sh\n");
    ::chmod(good.c_str(), 0755);
    ::chmod((dir / "Services").c_str(), 0755);

    // The temporary name of an earlier writer, planted as a link.
    fs::create_symlink(outside / "root-only", units / "S.service.tmp");
    std::string why;
    ASSERT_EQ(svc::installUnit("S", good, &why), svc::UnitResult::Ok) << why;
    EXPECT_EQ(krvtest::readFile(outside / "root-only"), "secret");
    EXPECT_EQ(krvtest::readFile(units / "S.service"), svc::unitText("S", good));
    EXPECT_EQ(fs::read_symlink(units / "multi-user.target.wants/S.service"), "../S.service");
    EXPECT_EQ(svc::uninstallUnit("S"), svc::UnitResult::Ok);
    EXPECT_FALSE(fs::exists(fs::symlink_status(units / "S.service")));

    struct Case {
        const char* name;
        std::string program;
        std::function<void()> spoil;
        const char* why;
    } cases[] = {
        {"newline in the program path", good + "\nExecStartPre=/tmp/evil", [] {}, "control character"},
        {"carriage return", good + "\r", [] {}, "control character"},
        {"unit folder writable by others", good, [&] { ::chmod(units.c_str(), 0777); }, "writable by group or others"},
        {"unit folder of another user", good, [&] { ::chown(units.c_str(), 65534, 65534); }, "owned by user 65534"},
        {"unit folder another user's link", good, [&] {
             fs::remove_all(units);
             fs::create_directory_symlink(outside, units);
             ::lchown(units.c_str(), 65534, 65534);
         }, "link owned by user 65534"},
    };
    for (const auto& c : cases) {
        if (::geteuid() != 0 && std::string(c.name).find("another user") != std::string::npos)
            continue;
        fs::remove_all(units);  // a link goes, not what it names
        fs::create_directories(units);
        c.spoil();
        why.clear();
        EXPECT_EQ(svc::installUnit("S", c.program, &why), svc::UnitResult::Failed) << c.name;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
        EXPECT_FALSE(fs::exists(fs::symlink_status(units / "S.service"))) << c.name;
        EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(outside), {}),
                  std::vector<fs::path>{outside / "root-only"})
            << c.name;
        EXPECT_EQ(krvtest::readFile(outside / "root-only"), "secret") << c.name;
    }
}

// While a settings file cannot be read, the service is neither installed nor
// removed: each refusal is one error event, and the unit stays as it was.
TEST_F(HiveTest, UnreadableSettingsRefuseTheInstallAndTheRemoval)
{
    const std::string program = unitFolderAndProgram();
    ASSERT_EQ(svc::installUnit("TovaVexaWindowsUpdateService", program), svc::UnitResult::Ok);
    ASSERT_TRUE(reg::Key::open(reg::Hive::User, "K", true));
    krvtest::writeFile(dir / "user/K/values.json", "{ not json");
    ASSERT_FALSE(reg::Key::open(reg::Hive::User, "K")->usable());
    ASSERT_FALSE(reg::unusableFiles().empty());

    const auto capture = std::make_shared<updatetest::EventCapture>();
    platform::eventlog::testhooks::setSink(capture);
    platform::eventlog::EventSource events("S", 1);
    const bool removed = svc::uninstallService(updateservice::serviceConsole(), events);
    const bool installed = svc::installService(updateservice::serviceConsole(), events, true);
    platform::eventlog::testhooks::setSink(nullptr);
    EXPECT_FALSE(removed);
    EXPECT_FALSE(installed);
    EXPECT_EQ(capture->messages(), (std::vector<std::string>{"service delete failed.", "create service failed."}));
    for (const auto& event : capture->events())
        EXPECT_EQ(event.type, platform::eventlog::EventType::Error) << event.message;
    EXPECT_EQ(krvtest::readFile(dir / "units/TovaVexaWindowsUpdateService.service"),
              svc::unitText("TovaVexaWindowsUpdateService", program));
}

// A unit the install cannot write is an error event that says why, before
// the install's own failure event.
TEST_F(HiveTest, AUnitThatCannotBeWrittenIsAnErrorEventThatSaysWhy)
{
    unitFolderAndProgram();
    ::chmod((dir / "units").c_str(), 0777); // others could change what it holds
    const auto capture = std::make_shared<updatetest::EventCapture>();
    platform::eventlog::testhooks::setSink(capture);
    platform::eventlog::EventSource events("S", 1);
    const bool installed = svc::installService(updateservice::serviceConsole(), events, true);
    platform::eventlog::testhooks::setSink(nullptr);
    EXPECT_FALSE(installed);
    const auto written = capture->events();
    ASSERT_EQ(written.size(), 2u) << testing::PrintToString(capture->messages());
    const std::string why = "unit not written: ";
    EXPECT_EQ(written[0].message.substr(0, why.size()), why);
    EXPECT_GT(written[0].message.size(), why.size()) << "the cause is named";
    EXPECT_EQ(written[0].type, platform::eventlog::EventType::Error);
    EXPECT_EQ(written[1].message, "create service failed.");
    EXPECT_EQ(written[1].type, platform::eventlog::EventType::Error);
    EXPECT_FALSE(std::filesystem::exists(dir / "units/TovaVexaWindowsUpdateService.service"));
}

// Removing the unit writes the events of the service manager's removal and,
// before them, a warning with what the removal met on its way: a pid file it
// would not read (the unit is still removed, and the console is told) or why
// the unit could not be removed (in the console's line of the failure too).
TEST_F(HiveTest, AUnitsRemovalWritesWhatItMetAsAWarningBeforeItsOutcome)
{
    namespace fs = std::filesystem;
    using platform::eventlog::EventType;
    const std::string program = unitFolderAndProgram();
    const fs::path run = dir / "run";
    reg::Key::open(reg::Hive::Machine, "SYSTEM\\ServiceControl", true)->setString("RunFolder", run.string());
    const fs::path unit = dir / "units/TovaVexaWindowsUpdateService.service";
    const struct {
        const char* name;
        std::function<void()> spoil;
        std::string note; // the warning's start, also on the console
        bool removed;
    } cases[] = {
        {"a run folder others can change", [&] {
             krvtest::writeFile(run / "TovaVexaWindowsUpdateService.pid", "1\n"); // pid 1 lives
             ::chmod(run.c_str(), 0777);
         }, "pid file not read, run folder not trusted: ", true},
        {"a unit that cannot be removed", [&] {
             fs::remove(unit);
             fs::create_directory(unit);
         }, "cannot remove " + unit.string() + ": ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(run);
        fs::remove_all(unit);
        ASSERT_EQ(svc::installUnit("TovaVexaWindowsUpdateService", program), svc::UnitResult::Ok);
        c.spoil();
        const auto capture = std::make_shared<updatetest::EventCapture>();
        platform::eventlog::testhooks::setSink(capture);
        platform::eventlog::EventSource events("S", 1);
        testing::internal::CaptureStderr();
        const bool removed = svc::uninstallService(updateservice::serviceConsole(), events);
        const std::string console = testing::internal::GetCapturedStderr();
        platform::eventlog::testhooks::setSink(nullptr);
        EXPECT_EQ(removed, c.removed);
        EXPECT_EQ(fs::exists(unit), !c.removed);
        const auto written = capture->events();
        ASSERT_EQ(written.size(), 3u) << testing::PrintToString(capture->messages());
        EXPECT_EQ(written[0].type, EventType::Warning);
        EXPECT_EQ(written[0].message.substr(0, c.note.size()), c.note);
        EXPECT_GT(written[0].message.size(), c.note.size()) << "the cause is named";
        EXPECT_EQ(written[1].message, "service stopped.");
        EXPECT_EQ(written[1].type, EventType::Warning);
        EXPECT_EQ(written[2].message, c.removed ? "service delete success." : "service delete failed.");
        EXPECT_EQ(written[2].type, c.removed ? EventType::Success : EventType::Error);
        EXPECT_NE(console.find(written[0].message), std::string::npos) << console;
    }
}

// A unit already in place is this install only when it is a regular file
// holding the very text the install would write, which the install enables
// again when it was disabled; anything else there (the unit of another
// program, a changed unit, a link to a copy) is left alone and fails the
// install.
TEST_F(HiveTest, AUnitInPlaceIsTheInstallOnlyWhenItIsTheSameUnit)
{
    namespace fs = std::filesystem;
    const fs::path units = dir / "units";
    const std::string program = unitFolderAndProgram();
    const std::string same = svc::unitText("S", program);
    const struct {
        const char* name;
        std::function<void()> place;
        svc::UnitResult result;
    } cases[] = {
        {"the same unit, disabled", [&] { krvtest::writeFile(units / "S.service", same); }, svc::UnitResult::Ok},
        {"another program's unit", [&] { krvtest::writeFile(units / "S.service", svc::unitText("S", "/usr/bin/x")); },
         svc::UnitResult::Failed},
        {"the same unit with a line added",
         [&] { krvtest::writeFile(units / "S.service", same + "ExecStartPre=/tmp/x\n"); }, svc::UnitResult::Failed},
        {"a link to a copy of the same unit",
         [&] {
             krvtest::writeFile(dir / "copy.service", same);
             fs::create_symlink(dir / "copy.service", units / "S.service");
         },
         svc::UnitResult::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(units / "S.service");
        c.place();
        const auto before = fs::symlink_status(units / "S.service").type();
        const std::string text = krvtest::readFile(units / "S.service");
        std::string why;
        EXPECT_EQ(svc::installUnit("S", program, &why), c.result) << why;
        if (c.result == svc::UnitResult::Failed) {
            EXPECT_NE(why.find("S.service exists and differs from the unit for " + program), std::string::npos)
                << why;
        }
        EXPECT_EQ(fs::symlink_status(units / "S.service").type(), before);
        EXPECT_EQ(krvtest::readFile(units / "S.service"), text);
        const fs::path link = units / "multi-user.target.wants/S.service";
        EXPECT_EQ(fs::is_symlink(link) ? fs::read_symlink(link).string() : std::string("no link"),
                  c.result == svc::UnitResult::Ok ? "../S.service" : "no link");
        fs::remove(link);
    }
}

// Where the package placed the unit, install and uninstall only enable and
// disable it: no copy of their own is written, a copy an earlier release
// wrote (this very text) is taken out, and what the administrator put in the
// unit folder under the unit's name (a mask, an edited unit) is left as it
// is, and said.
TEST_F(HiveTest, BesideAPackagedUnitTheVerbsEnableAndDisableIt)
{
    namespace fs = std::filesystem;
    const fs::path units = dir / "units";
    const std::string program = unitFolderAndProgram();
    const std::string packaged = (dir / "packaged/S.service").string();
    const std::string own = svc::unitText("S", program);
    const std::string edited = own + "ExecStartPre=/usr/bin/true\n";
    krvtest::writeFile(packaged, own);
    const fs::path wants = units / "multi-user.target.wants/S.service";
    const auto enabled = [&] { return fs::is_symlink(wants) ? fs::read_symlink(wants).string() : std::string("-"); };
    const auto inUnits = [&] {
        const fs::path unit = units / "S.service";
        return fs::is_symlink(unit) ? "link to " + fs::read_symlink(unit).string()
                                    : fs::exists(unit) ? krvtest::readFile(unit) : std::string("-");
    };
    const auto mask = [&] { fs::create_symlink("/dev/null", units / "S.service"); };
    const auto enable = [&] { fs::create_directories(wants.parent_path()), fs::create_symlink(packaged, wants); };
    const struct {
        const char* name;
        std::function<void()> place;
        bool install; // else uninstall
        svc::Enablement enablement;
        svc::UnitResult result;
        std::string link;    // the enable link's target after, "-" none
        std::string placed;  // what units/S.service is after, "-" nothing
        std::string why;     // a part of `why`
    } cases[] = {
        {"install", [] {}, true, svc::Enablement::Enable, svc::UnitResult::Ok, packaged, "-", ""},
        {"install when enabled", enable, true, svc::Enablement::Enable, svc::UnitResult::AlreadyInstalled, packaged,
         "-", "is enabled"},
        {"install over an earlier release's copy",
         [&] {
             krvtest::writeFile(units / "S.service", own);
             fs::create_directories(wants.parent_path());
             fs::create_symlink("../S.service", wants);
         },
         true, svc::Enablement::Enable, svc::UnitResult::Ok, packaged, "-", ""},
        {"install of a disabled unit on a stop", [] {}, true, svc::Enablement::Keep,
         svc::UnitResult::AlreadyInstalled, "-", "-", "left disabled"},
        {"install when masked", mask, true, svc::Enablement::Enable, svc::UnitResult::LeftToAdministrator, "-",
         "link to /dev/null", "S.service masks the service; left as it is"},
        {"install beside an edited unit", [&] { krvtest::writeFile(units / "S.service", edited); }, true,
         svc::Enablement::Enable, svc::UnitResult::LeftToAdministrator, "-", edited,
         "S.service is a unit the administrator placed or edited; left as it is"},
        {"install of a packaged unit of another program",
         [&] { krvtest::writeFile(packaged, svc::unitText("S", "/usr/bin/other")); }, true, svc::Enablement::Enable,
         svc::UnitResult::Failed, "-", "-", "S.service does not start " + program},
        {"uninstall", enable, false, {}, svc::UnitResult::Ok, "-", "-", ""},
        {"uninstall when disabled", [] {}, false, {}, svc::UnitResult::ServiceMissing, "-", "-", ""},
        {"uninstall of an earlier release's copy",
         [&] {
             krvtest::writeFile(units / "S.service", own);
             fs::create_directories(wants.parent_path());
             fs::create_symlink("../S.service", wants);
         },
         false, {}, svc::UnitResult::Ok, "-", "-", ""},
        {"uninstall when masked", [&] { mask(), enable(); }, false, {}, svc::UnitResult::LeftToAdministrator, packaged,
         "link to /dev/null", "masks the service"},
        {"uninstall beside an edited unit", [&] { krvtest::writeFile(units / "S.service", edited), enable(); }, false,
         {}, svc::UnitResult::LeftToAdministrator, packaged, edited, "placed or edited"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(units);
        fs::create_directories(units);
        krvtest::writeFile(packaged, own);
        c.place();
        std::string why;
        const svc::UnitResult result = c.install ? svc::installUnit("S", program, &why, {}, c.enablement)
                                                 : svc::uninstallUnit("S", &why, program);
        EXPECT_EQ(result, c.result) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(enabled(), c.link);
        EXPECT_EQ(inUnits(), c.placed);
        EXPECT_TRUE(fs::exists(packaged));
    }
}

// Two installs at once, both past their look for a unit in place before
// either writes: one writes and enables the unit, the other finds that very
// unit and says it is installed; neither writes over the other.
TEST_F(HiveTest, OfTwoInstallsAtOnceOneInstallsAndTheOtherFindsItInstalled)
{
    namespace fs = std::filesystem;
    const fs::path units = dir / "units";
    const std::string program = unitFolderAndProgram();
    // Each waits at the hook until both are there.
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0;
    svc::testhooks::setBeforeUnitPlaced([&] {
        std::unique_lock<std::mutex> lock(mutex);
        ++waiting;
        arrived.notify_all();
        arrived.wait(lock, [&] { return waiting == 2; });
    });
    svc::UnitResult results[2];
    {
        std::thread other([&] { results[1] = svc::installUnit("S", program); });
        results[0] = svc::installUnit("S", program);
        other.join();
    }
    svc::testhooks::setBeforeUnitPlaced(nullptr);
    EXPECT_THAT(results, testing::UnorderedElementsAre(svc::UnitResult::Ok, svc::UnitResult::AlreadyInstalled));
    EXPECT_EQ(krvtest::readFile(units / "S.service"), svc::unitText("S", program));
    EXPECT_TRUE(fs::is_symlink(units / "multi-user.target.wants/S.service"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(units))
        names.push_back(entry.path().filename().string());
    EXPECT_THAT(names, testing::UnorderedElementsAre("S.service", "multi-user.target.wants"));
}

// The unit runs its program as root at every boot: a program that someone
// else can change or replace is refused, and nothing is written or enabled.
TEST_F(HiveTest, UnitInstallRefusesAProgramOthersCanChange)
{
    namespace fs = std::filesystem;
    const fs::path units = dir / "units";
    ::chmod(dir.path().c_str(), 0755);
    reg::Key::open(reg::Hive::Machine, "SYSTEM\\ServiceControl", true)->setString("UnitFolder", units.string());
    const fs::path folder = dir / "user";
    const fs::path program = folder / "TovaVexaWindowsUpdateService";
    struct Case {
        const char* name;
        std::function<void()> spoil;
        const char* why;
    } cases[] = {
        {"folder of another user", [&] { ::chown(folder.c_str(), 65534, 65534); }, "owned by user 65534"},
        {"program of another user", [&] { ::chown(program.c_str(), 65534, 65534); }, "owned by user 65534"},
        {"folder writable by others", [&] { ::chmod(folder.c_str(), 0777); }, "writable by group or others"},
        {"program writable by its group", [&] { ::chmod(program.c_str(), 0775); }, "writable by group or others"},
        {"program a link", [&] {
             fs::rename(program, folder / "real");
             fs::create_symlink(folder / "real", program);
         }, "not a regular file"},
        {"relative path", [] {}, "not an absolute path"},
    };
    for (const auto& c : cases) {
        if (::geteuid() != 0 && std::string(c.why) == "owned by user 65534")
            continue;
        fs::remove_all(units);
        fs::create_directories(units);
        fs::remove_all(folder);
        krvtest::writeFile(program, "#!/bin/sh\n");
        ::chmod(program.c_str(), 0755);
        ::chmod(folder.c_str(), 0755);
        c.spoil();
        std::string why;
        const std::string path = std::string(c.name) == "relative path" ? "user/TovaVexaWindowsUpdateService"
                                                                         : program.string();
        EXPECT_EQ(svc::installUnit("S", path, &why), svc::UnitResult::Failed) << c.name;
        EXPECT_NE(why.find("program refused: "), std::string::npos) << c.name << ": " << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
        EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(units), {}), std::vector<fs::path>{}) << c.name;
    }
}

// uninstall reads the pid file only from a run folder no one else can
// change, by descriptor and never through a link: another user's pid file
// neither blocks the uninstall nor is believed.
TEST_F(HiveTest, ThePidFileIsReadOnlyFromATrustedRunFolder)
{
    namespace fs = std::filesystem;
    const fs::path units = dir / "units";
    const fs::path run = dir / "run";
    const fs::path outside = dir / "outside";
    ::chmod(dir.path().c_str(), 0755);
    auto key = reg::Key::open(reg::Hive::Machine, "SYSTEM\\ServiceControl", true);
    key->setString("UnitFolder", units.string());
    key->setString("RunFolder", run.string());
    const std::string program = (dir / "Services/S").string();
    krvtest::writeFile(program, "#!/bin/sh\n");
    ::chmod(program.c_str(), 0755);
    ::chmod((dir / "Services").c_str(), 0755);
    krvtest::writeFile(outside / "S.pid", "1\n");  // pid 1 lives

    struct Case {
        const char* name;
        std::function<void()> plant;
        svc::UnitResult expected;
        const char* why;  // empty: no word about the pid file
    } cases[] = {
        {"trusted run folder, live pid", [&] { krvtest::writeFile(run / "S.pid", "1\n"); }, svc::UnitResult::NotStopped,
         ""},
        {"no run folder", [] {}, svc::UnitResult::Ok, ""},
        {"run folder writable by others", [&] {
             krvtest::writeFile(run / "S.pid", "1\n");
             ::chmod(run.c_str(), 0777);
         }, svc::UnitResult::Ok, "writable by group or others"},
        {"run folder of another user", [&] {
             krvtest::writeFile(run / "S.pid", "1\n");
             ::chown(run.c_str(), 65534, 65534);
         }, svc::UnitResult::Ok, "owned by user 65534"},
        {"run folder a link of another user", [&] {
             fs::create_directory_symlink(outside, run);
             ::lchown(run.c_str(), 65534, 65534);
         }, svc::UnitResult::Ok, "link owned by user 65534"},
        // Root's own link, in a folder no one else can change, to one no one else can change.
        {"run folder a link of root's", [&] { fs::create_directory_symlink(outside, run); },
         svc::UnitResult::NotStopped, ""},
        {"pid file a link", [&] {
             fs::create_directories(run);
             fs::create_symlink(outside / "S.pid", run / "S.pid");
         }, svc::UnitResult::Ok, ""},
        // Only a whole number of the process ids names a process: 2^32 + 1
        // is not pid 1, nor is "1" with more after it.
        {"pid file a number beyond the process ids", [&] { krvtest::writeFile(run / "S.pid", "4294967297\n"); },
         svc::UnitResult::Ok, ""},
        {"pid file a number with more after it", [&] { krvtest::writeFile(run / "S.pid", "1 2\n"); },
         svc::UnitResult::Ok, ""},
        {"pid file with leading zeros", [&] { krvtest::writeFile(run / "S.pid", "0001"); },
         svc::UnitResult::NotStopped, ""},
    };
    for (const auto& c : cases) {
        if (::geteuid() != 0 && std::string(c.name).find("another user") != std::string::npos)
            continue;
        fs::remove_all(units);
        fs::create_directories(units);
        fs::remove_all(run);
        std::string why;
        ASSERT_EQ(svc::installUnit("S", program, &why), svc::UnitResult::Ok) << why;
        c.plant();
        why.clear();
        EXPECT_EQ(svc::uninstallUnit("S", &why), c.expected) << c.name;
        EXPECT_EQ(fs::exists(units / "S.service"), c.expected != svc::UnitResult::Ok) << c.name;
        if (*c.why) {
            EXPECT_NE(why.find("pid file not read"), std::string::npos) << c.name << ": " << why;
            EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
        } else {
            EXPECT_EQ(why, "") << c.name;
        }
    }
}

// An invocation id alone is what any shell can carry, and setsid -f makes
// PID 1 a console program's parent: the service runs only as a child of PID 1
// on a machine that systemd runs, in its own unit's control group.
TEST(ServiceDispatcher, OutsideSystemdItFailsWith1063)
{
    krvtest::TempDir dir;
    auto serviceControl = dispatcherHive(dir);
    ASSERT_TRUE(serviceControl) << "the test's own hive is refused (the registry's line above says why)";
    const std::string unitGroup = "0::/system.slice/S.service\n";
    const std::string session = "0::/user.slice/user-0.slice/session-4.scope\n";
    const struct {
        const char* name;
        const char* invocation;
        pid_t parent;
        bool booted;
        std::string groups;
        bool runs;
    } cases[] = {
        {"no invocation id", nullptr, 1, true, unitGroup, false},
        {"an id in a console", "0123456789abcdef0123456789abcdef", 4242, true, unitGroup, false},
        {"a parent of PID 1 without systemd", "0123456789abcdef0123456789abcdef", 1, false, unitGroup, false},
        {"setsid -f from a console session", "0123456789abcdef0123456789abcdef", 1, true, session, false},
        {"another unit's group", "0123456789abcdef0123456789abcdef", 1, true, "0::/system.slice/XS.service\n", false},
        {"the unit's name on a controller's line only", "0123456789abcdef0123456789abcdef", 1, true,
         "4:memory:/system.slice/S.service\n" + session, false},
        {"no control group readable", "0123456789abcdef0123456789abcdef", 1, true, "", false},
        {"started by systemd", "0123456789abcdef0123456789abcdef", 1, true, unitGroup, true},
        {"started by systemd, legacy hierarchy", "0123456789abcdef0123456789abcdef", 1, true,
         "4:memory:/\n1:name=systemd:/system.slice/S.service\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.invocation)
            ::setenv("INVOCATION_ID", c.invocation, 1);
        else
            ::unsetenv("INVOCATION_ID");
        svc::testhooks::setProcessStart(svc::testhooks::ProcessStart{c.parent, c.booted, c.groups});
        bool ran = false;
        EXPECT_EQ(svc::startServiceCtrlDispatcher("S",
                                                  [&] {
                                                      ran = true;
                                                      svc::setServiceStatus(svc::State::Stopped);
                                                  }),
                  c.runs ? 0u : 1063u);
        EXPECT_EQ(ran, c.runs);
    }
    // A service name holding '/' has no unit (install refuses one): the
    // group whose path ends in it is another unit's.
    ::setenv("INVOCATION_ID", "0123456789abcdef0123456789abcdef", 1);
    svc::testhooks::setProcessStart(svc::testhooks::ProcessStart{1, true, "0::/system.slice/a/S.service\n"});
    EXPECT_EQ(svc::startServiceCtrlDispatcher("a/S", [] { svc::setServiceStatus(svc::State::Stopped); }), 1063u);
    svc::testhooks::setProcessStart(std::nullopt);
    ::unsetenv("INVOCATION_ID");
    reg::testhooks::setHiveFolder(reg::Hive::Machine, {});
}

// A stop signal ends every wait of the service at once: one on the
// dispatcher's own thread while the signal waits there (the service main
// function still runs), and one on a thread the service started, which the
// dispatcher wakes as it takes the signal. The stop stays requested after
// the dispatcher returned; a dispatcher that starts again has none.
TEST(ServiceDispatcher, AStopEndsEveryWaitAtOnce)
{
    krvtest::TempDir dir;
    auto serviceControl = dispatcherHive(dir);
    ASSERT_TRUE(serviceControl) << "the test's own hive is refused (the registry's line above says why)";
    ::setenv("INVOCATION_ID", "test", 1);
    svc::testhooks::setProcessStart(svc::testhooks::ProcessStart{1, true, "0::/system.slice/S.service\n"});
    // The signal goes to the dispatcher's thread, which blocks it: whatever
    // SIGTERM's disposition, it waits there for the dispatcher.
    std::atomic<int> mainWait{-1};
    std::atomic<int> threadWait{-1};
    std::atomic<bool> waiting{false};
    std::thread waiter;
    std::thread dispatcherThread([&] {
        svc::startServiceCtrlDispatcher("S", [&] {
            svc::registerServiceCtrlHandler("S", [&](uint32_t control, uint32_t, const void*) {
                if (control == svc::kControlStop)
                    svc::setServiceStatus(svc::State::Stopped);
                return 0u;
            });
            svc::setServiceStatus(svc::State::Running);
            EXPECT_FALSE(svc::stopRequested());
            EXPECT_TRUE(svc::sleepUnlessStopped(std::chrono::milliseconds(1)));
            // Started here, the thread blocks the stop signals as the
            // dispatcher's does.
            waiter = std::thread([&] {
                waiting = true;
                threadWait = svc::sleepUnlessStopped(krvtest::kHangBound);
            });
            EXPECT_TRUE(krvtest::eventually([&] { return waiting.load(); }));
            ::pthread_kill(::pthread_self(), SIGTERM);
            mainWait = svc::sleepUnlessStopped(krvtest::kHangBound);
        });
    });
    dispatcherThread.join();
    waiter.join();
    EXPECT_EQ(mainWait, 0) << "the wait on the dispatcher's thread was not cut short";
    EXPECT_EQ(threadWait, 0) << "the wait on the service's thread was not cut short";
    EXPECT_TRUE(svc::stopRequested());
    EXPECT_FALSE(svc::sleepUnlessStopped(krvtest::kHangBound));

    bool requestedAtStart = true;
    svc::startServiceCtrlDispatcher("S", [&] {
        requestedAtStart = svc::stopRequested();
        svc::setServiceStatus(svc::State::Stopped);
    });
    EXPECT_FALSE(requestedAtStart);
    EXPECT_FALSE(svc::stopRequested());
    ::unsetenv("INVOCATION_ID");
    svc::testhooks::setProcessStart(std::nullopt);
    reg::testhooks::setHiveFolder(reg::Hive::Machine, {});
}

// Arrivals and removals on the simulated bus reach the handler on the
// dispatcher's thread as device events with the filter's class.
TEST(ServiceDispatcher, DeviceEventsReachTheHandler)
{
    krvtest::TempDir dir;
    auto serviceControl = dispatcherHive(dir);
    ASSERT_TRUE(serviceControl) << "the test's own hive is refused (the registry's line above says why)";
    auto bus = std::make_shared<sim::Bus>();
    platform::hid::testhooks::setBackend(std::make_shared<platform::hid::SimBackend>(bus));
    ::setenv("INVOCATION_ID", "test", 1);
    svc::testhooks::setProcessStart(svc::testhooks::ProcessStart{1, true, "0::/system.slice/S.service\n"});
    const platform::hid::Guid filter{0xAD87D424, 0x938D, 0x4A61, {0xB0, 0x6B, 0x23, 0x71, 0x36, 0x3E, 0xFC, 0x31}};

    std::mutex mutex;
    std::vector<std::pair<uint32_t, std::wstring>> seen;
    std::thread::id handlerThread;
    std::atomic<bool> registered{false};
    std::thread dispatcherThread([&] {
        svc::startServiceCtrlDispatcher("S", [&] {
            svc::registerServiceCtrlHandler("S", [&](uint32_t control, uint32_t type, const void* data) {
                std::lock_guard<std::mutex> lock(mutex);
                handlerThread = std::this_thread::get_id();
                const auto& broadcast = *static_cast<const svc::DeviceBroadcast*>(data);
                EXPECT_EQ(control, svc::kControlDeviceEvent);
                EXPECT_EQ(broadcast.interfaceClass, filter);
                seen.emplace_back(type, broadcast.name);
                if (type == svc::kDeviceRemoveComplete) {
                    svc::unregisterDeviceNotification();
                    svc::setServiceStatus(svc::State::Stopped);
                }
                return 0u;
            });
            svc::setServiceStatus(svc::State::Running);
            EXPECT_EQ(svc::registerDeviceNotification(filter), 0u);
            registered = true;
        });
    });
    const auto dispatcherId = dispatcherThread.get_id();
    // Plugged only once the notification is registered, however late.
    EXPECT_TRUE(krvtest::eventually([&] { return registered.load(); }));
    sim::DeviceConfig config;
    config.id = "vexa";
    config.vendorId = 0x095D;
    config.productId = 0x9160;
    auto device = bus->plug(config);
    bus->unplug(device);
    dispatcherThread.join();
    ::unsetenv("INVOCATION_ID");
    svc::testhooks::setProcessStart(std::nullopt);
    platform::hid::testhooks::setBackend(nullptr);
    reg::testhooks::setHiveFolder(reg::Hive::Machine, {});

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, svc::kDeviceArrival);
    EXPECT_EQ(seen[1].first, svc::kDeviceRemoveComplete);
    EXPECT_NE(seen[0].second.find(L"VID_095D&PID_9160"), std::wstring::npos);
    EXPECT_EQ(seen[0].second, seen[1].second);
    EXPECT_EQ(handlerThread, dispatcherId);
}

} // namespace
