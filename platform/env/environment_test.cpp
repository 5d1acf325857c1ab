#include "platform/env/environment.h"

#include "platform/safefs/safe_files.h"
#include "testsupport/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::env::PathKind;

namespace {

constexpr const char* kVariable = "KRV_ENVIRONMENT_TEST_PATH";
constexpr uid_t kOtherUser = 65534;  // "nobody" stands for the user who set the environment

class Environment : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::env::setNoticeSinkForTests([this](const std::string& line) { lines.push_back(line); });
    }
    ~Environment() override
    {
        platform::env::setNoticeSinkForTests({});
        ::unsetenv(kVariable);
    }

    krvtest::TempDir temp;
    std::vector<std::string> lines;
};

// A privileged process takes a path from the environment only when no one
// else could change where it leads; otherwise one line says which variable
// was left out and why.
TEST_F(Environment, APrivilegedProcessTakesOnlyPathsNoOneElseCanChange)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting another user's folders needs root";
    const fs::path base = temp.path();
    fs::create_directories(base / "trusted");
    fs::create_directories(base / "user" / "deep");
    ASSERT_EQ(::chown((base / "user").c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chown((base / "user" / "deep").c_str(), kOtherUser, kOtherUser), 0);
    fs::create_directory_symlink(base / "user", base / "user" / "deep" / "lnk");
    fs::create_directories(base / "sticky");
    ::chmod((base / "sticky").c_str(), 01777);
    const std::string dodge = (base / "user" / "deep" / "lnk").string() + "/../../trusted";

    struct Case {
        std::string value;
        PathKind kind;
        bool taken;
        std::string why;  // part of the line when refused
    };
    const std::vector<Case> cases = {
        {(base / "trusted").string(), PathKind::Folder, true, ""},
        {(base / "user").string(), PathKind::Folder, false, "is owned by user 65534"},
        {dodge, PathKind::Folder, false, "holds \"..\""},
        {dodge, PathKind::TemporaryFolder, false, "holds"},
        {dodge + "/file.json", PathKind::File, false, "holds"},
        {"relative/folder", PathKind::Folder, false, "not an absolute path"},
        {(base / "sticky").string(), PathKind::Folder, false, "writable by group or others"},
        {(base / "sticky").string(), PathKind::TemporaryFolder, true, ""},
        {(base / "trusted" / "scenario.json").string(), PathKind::File, true, ""},
        {(base / "user" / "scenario.json").string(), PathKind::File, false, "is owned by user"},
        // A folder that is not there yet has not passed: another user could
        // make it (in /tmp, say) right after the check.
        {(base / "trusted" / "later").string(), PathKind::Folder, false, "No such file or directory"},
        {(base / "trusted" / "later" / "x.json").string(), PathKind::File, false, "No such file or directory"},
        {(base / "sticky" / "later").string(), PathKind::TemporaryFolder, false, "No such file or directory"},
        // The kernel's file systems are root's and open to read, yet hold no
        // settings: a process's environment, read as a scenario, would be
        // whatever its first variable says.
        {"/proc/self/environ", PathKind::File, false, "/proc lies on procfs"},
        {"/proc/thread-self/environ", PathKind::File, false, "procfs"},
        {"/proc/self", PathKind::TemporaryFolder, false, "procfs"},
        {"/proc/self/fd", PathKind::Folder, false, "procfs"},
        {"/sys/kernel", PathKind::Folder, false, "/sys lies on sysfs"},
    };
    for (const auto& c : cases) {
        lines.clear();
        ::setenv(kVariable, c.value.c_str(), 1);
        const auto got = platform::env::path(kVariable, c.kind);
        if (c.taken) {
            EXPECT_EQ(got, c.value);
            EXPECT_TRUE(lines.empty()) << c.value;
            continue;
        }
        EXPECT_EQ(got, std::nullopt) << c.value;
        ASSERT_EQ(lines.size(), 1u) << c.value;
        EXPECT_EQ(lines[0].rfind(std::string("ignoring ") + kVariable + "=", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
    }
    // Told once per value, and the value's controls escaped: one line.
    lines.clear();
    const std::string hostile = (base / "user").string() + "/\n\x1b[2Kforged";
    ::setenv(kVariable, hostile.c_str(), 1);
    EXPECT_EQ(platform::env::folder(kVariable), std::nullopt);
    EXPECT_EQ(platform::env::folder(kVariable), std::nullopt);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find_first_of("\n\x1b"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\\n\\x1b[2Kforged"), std::string::npos) << lines[0];
}

// What passed the walk is handed on as the folder it opened: a path swapped
// after the check leads the caller nowhere new.
TEST_F(Environment, APrivilegedProcessGetsTheFolderItCheckedNotItsName)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a privileged process is needed";
    const fs::path base = temp.path();
    fs::create_directories(base / "data");
    krvtest::writeFile(base / "data" / "scenario.json", "checked");
    ::setenv(kVariable, (base / "data" / "scenario.json").c_str(), 1);
    const auto place = platform::env::open(kVariable, PathKind::File);
    ASSERT_TRUE(place);
    ASSERT_TRUE(place->open());
    EXPECT_EQ(place->entry(), "scenario.json");
    EXPECT_EQ(place->origin, kVariable);
    // Another folder takes the name after the check.
    fs::rename(base / "data", base / "moved");
    krvtest::writeFile(base / "data" / "scenario.json", "swapped");
    EXPECT_EQ(krvtest::readFile(place->viaDescriptor()), "checked");
    platform::safefs::Fd file = platform::safefs::openRegularFileAt(place->at(), place->entry());
    ASSERT_TRUE(file);
    char text[16] = {};
    EXPECT_EQ(::read(file.get(), text, sizeof text), 7);
    EXPECT_TRUE(lines.empty());
}

// Variables that place the product's own files (its event file, its
// registry) are taken by a privileged process only inside its own folders;
// the caller may take the reason instead of the line.
TEST_F(Environment, ProductFilesStayInsideTheProductsOwnFolders)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a privileged process is needed";
    struct Case {
        std::string value;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"/etc/nologin", false},
        {"/proc/sys/kernel/hostname", false},
        {temp.path().string() + "/events.txt", false},
        {"/var/lib/korvanex/events.txt", false},
        {"/var/lib/korvane/../../../etc/nologin", false},
        {krvtest::productScratchBase() + "/events.txt", true},
    };
    for (const auto& c : cases) {
        ::setenv(kVariable, c.value.c_str(), 1);
        std::string why;
        const auto place = platform::env::open(kVariable, PathKind::File, &why, true);
        EXPECT_EQ(place.has_value(), c.taken) << c.value << ": " << why;
        EXPECT_EQ(why.empty(), c.taken) << c.value;
    }
    EXPECT_TRUE(lines.empty());
}

TEST_F(Environment, PlainValuesAreReadAsTheyAre)
{
    ::unsetenv(kVariable);
    EXPECT_EQ(platform::env::text(kVariable), std::nullopt);
    EXPECT_FALSE(platform::env::isSet(kVariable));
    EXPECT_EQ(platform::env::folder(kVariable), std::nullopt);
    ::setenv(kVariable, "", 1);
    EXPECT_EQ(platform::env::text(kVariable), "");
    EXPECT_TRUE(platform::env::isSet(kVariable));
    EXPECT_EQ(platform::env::folder(kVariable), std::nullopt);  // empty: not a path
    ::setenv(kVariable, "a b\tc", 1);
    EXPECT_EQ(platform::env::text(kVariable), "a b\tc");
    EXPECT_FALSE(platform::env::isSet("KRV_ENVIRONMENT_TEST"));  // a prefix is not the name
    EXPECT_TRUE(lines.empty());
}

} // namespace

namespace {

struct Withheld {
    const char* name;
    const char* value;
    bool gone;  // taken out of the environment a library or child sees
};

// What a privileged process leaves for its libraries of a hostile environment.
const Withheld kHostile[] = {
    {"PULSE_SERVER", "unix:/tmp/attacker/native", true},
    {"PULSE_COOKIE", "/etc/shadow", true},
    {"PULSE_RUNTIME_PATH", "/tmp/attacker", true},
    {"XDG_RUNTIME_DIR", "/tmp/attacker", true},
    {"XDG_CONFIG_HOME", "/tmp/attacker", true},
    {"DISPLAY", ":7", true},
    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/attacker/bus", true},
    {"OPENSSL_CONF", "/tmp/attacker/openssl.cnf", true},
    {"SSLKEYLOGFILE", "/etc/nologin", true},
    {"LOCPATH", "/tmp/attacker", true},
    {"GCONV_PATH", "/tmp/attacker", true},
    {"LD_PRELOAD", "/tmp/attacker/lib.so", true},
    {"TZ", ":/tmp/attacker/zone", true},
    {"TEMP", "/tmp/attacker", true},
    {"LOG4CPLUS_LOGLOG_DEBUGENABLED", "1", true},
    // Kept: the product reads and checks these itself, or they name no file.
    {"TZ", "UTC", false},
    {"HOME", "/tmp/attacker", false},
    {"TMPDIR", "/tmp/attacker", false},
    {"KRV_SIM_SCENARIO", "/tmp/attacker/scenario.json", false},
    {"LANG", "C.UTF-8", false},
};

} // namespace

// In a process of its own, sets the variables, withholds and says on
// standard error each variable seen otherwise than `gone` says; exits 0 when
// there is none.
[[noreturn]] void withholdAndCheck(const std::vector<Withheld>& variables)
{
    for (const auto& c : variables)
        ::setenv(c.name, c.value, 1);
    platform::env::withholdFromLibraries();
    bool ok = std::string(std::getenv("PULSE_CLIENTCONFIG")) == platform::env::kPulseClientConfig;
    for (const auto& c : variables) {
        const char* seen = std::getenv(c.name);
        if ((c.gone ? seen == nullptr : seen && std::string(seen) == c.value) &&
            platform::env::text(c.name) == std::string(c.value) && platform::env::isSet(c.name) &&
            platform::env::withheld(c.name) == c.gone)
            continue;
        std::fprintf(stderr, "%s=%s: the environment has %s\n", c.name, c.value, seen ? seen : "nothing");
        ok = false;
    }
    // Straight out, with none of the exit handlers a forked copy of the test
    // program would run (the leak check among them).
    std::fflush(stderr);
    ::_exit(ok ? 0 : 1);
}

// A privileged process takes out of its environment what a library would
// read on its own for a path, a server or a secret, while the product's own
// reads (through this module) still see each value and check it as ever.
// Run in a child of its own: the change lasts for the rest of a process.
TEST(EnvironmentWithheld, APrivilegedProcessLeavesLibrariesNoPathServerOrSecretOfTheEnvironment)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a privileged process withholds variables";
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    std::vector<Withheld> all(std::begin(kHostile), std::end(kHostile));
    // TZ twice: a zone file taken out, a zone's name kept.
    const auto zoneName = std::find_if(all.begin(), all.end(), [](const Withheld& c) {
        return std::string(c.name) == "TZ" && !c.gone;
    });
    const std::vector<Withheld> named{*zoneName};
    all.erase(zoneName);
    EXPECT_EXIT(withholdAndCheck(all), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(withholdAndCheck(named), ::testing::ExitedWithCode(0), "");
}

// An environment may name a variable twice (execve takes any block); the
// product's own read is getenv's, the first, before and after withholding,
// while every entry of a withheld name leaves the libraries' environment.
TEST(EnvironmentWithheld, AVariableNamedTwiceKeepsTheValueTheProductReadAndLeavesWhole)
{
    struct Case {
        std::vector<std::string> block;
        const char* name;
        std::string read;  // what the product reads, before and after
    };
    const Case cases[] = {
        {{"TZ=UTC", "TZ=:/tmp/attacker/zone", "HOME=/root"}, "TZ", "UTC"},
        {{"TZ=:/tmp/attacker/zone", "TZ=UTC", "HOME=/root"}, "TZ", ":/tmp/attacker/zone"},
        {{"PULSE_SERVER=first", "HOME=/root", "PULSE_SERVER=second"}, "PULSE_SERVER", "first"},
    };
    for (const auto& c : cases) {
        platform::env::testhooks::useEnvironment(c.block, true);
        EXPECT_EQ(platform::env::text(c.name), c.read);
        platform::env::withholdFromLibraries();
        EXPECT_EQ(platform::env::text(c.name), c.read) << c.block[0];
        EXPECT_TRUE(platform::env::withheld(c.name));
        const std::vector<std::string> left = {"HOME=/root",
                                               std::string("PULSE_CLIENTCONFIG=") + platform::env::kPulseClientConfig};
        EXPECT_EQ(platform::env::testhooks::environment(), left) << c.block[0];
        platform::env::testhooks::useProcessEnvironment();
    }
}
