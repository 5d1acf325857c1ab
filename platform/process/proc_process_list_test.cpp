// The process list read from /proc while processes come and go.

#include "platform/process/process_list.h"
#include "platform/process/process_owner.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

// A process that ends between its file being opened and read: the read gives
// nothing (the list then leaves the process out), and nothing is thrown.
TEST(ProcessList, AFileOfAProcessThatEndedSinceItWasOpenedReadsAsNothing)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    const int comm = ::open(("/proc/" + std::to_string(child) + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(comm, 0);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::optional<std::string> text;
    EXPECT_NO_THROW(text = platform::process::readOpenedText(comm));
    EXPECT_EQ(text, std::nullopt);
    ::close(comm);

    // The process's own file reads whole.
    const int own = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    const auto self = platform::process::readOpenedText(own);
    ::close(own);
    ASSERT_TRUE(self);
    EXPECT_EQ(self->back(), '\n');
    EXPECT_FALSE(platform::process::programNameOfComm(*self).empty());
}

// Who holds a device, as a refusal names it: the program between quotation
// marks (its own marks and backslashes escaped, then its controls) and its
// verb from the command line, the process and its user.
TEST(ProcessOwner, TheProgramAndVerbOfACommandLine)
{
    using namespace std::string_literals;
    const struct {
        std::string cmdline;
        std::string shown;
    } cases[] = {
        {"/opt/tova/VexaLogService/devlog_agent\0collect-log\0"s, "\"devlog_agent\" collect-log"},
        {"devlog_agent\0"s, "\"devlog_agent\""},
        {"./FlashTool\0ARCHIVE=/tmp/fw.zip\0"s, "\"FlashTool\""},
        {"FlashTool\0--help\0"s, "\"FlashTool\""},
        {"/x/a\x1b]0;b\0dev-version\0"s, "\"a\\x1b]0;b\" dev-version"},
        {"prog\0dev-version\x07\0"s, "\"prog\""},
        {""s, ""},
        {"/x/\0update\0"s, ""},
        // A name that would read as a second holder stays one quoted name.
        {"sleep and process 1, user root: FlashTool update\0"s,
         "\"sleep and process 1, user root: FlashTool update\""},
        {"a\" and process 1, user root: \"FlashTool\0update\0"s,
         "\"a\\\" and process 1, user root: \\\"FlashTool\" update"},
        // A backslash of the name is told apart from an escape.
        {"a\\x1b\\\0"s, "\"a\\\\x1b\\\\\""},
        // The name is cut at 200 bytes of its shown text, with a mark; the
        // verb still follows.
        {std::string(200, 'a') + "\0update\0"s, "\"" + std::string(200, 'a') + "\" update"},
        {std::string(201, 'a') + "\0update\0"s, "\"" + std::string(200, 'a') + "\"... update"},
        {"/x/" + std::string(120 * 1024, 'a') + "\0"s, "\"" + std::string(200, 'a') + "\"..."},
        // Never in the middle of an escape or of a character.
        {std::string(198, 'a') + "\x1b" + "b"s, "\"" + std::string(198, 'a') + "\"..."},
        {std::string(199, 'a') + "\"b"s, "\"" + std::string(199, 'a') + "\"..."},
        {std::string(199, 'a') + "\xc3\xa9"s, "\"" + std::string(199, 'a') + "\"..."},
        {std::string(198, 'a') + "\xc3\xa9"s, "\"" + std::string(198, 'a') + "\xc3\xa9\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::process::programOfCommandLine(c.cmdline), c.shown) << c.cmdline;
}

std::string nameOf(uid_t uid)
{
    const passwd* entry = ::getpwuid(uid);
    return entry ? entry->pw_name : std::to_string(uid);
}

// The users of a process from its status file: the "Uid:" line's first two
// of four numbers; a line of another shape gives none.
TEST(ProcessOwner, TheRealAndEffectiveUserOfAStatusText)
{
    using platform::process::ProcessUsers;
    const struct {
        const char* status;
        std::optional<ProcessUsers> users;
    } cases[] = {
        {"Name:\tpasswd\nUid:\t1000\t0\t0\t0\nGid:\t1000\t1000\t1000\t1000\n", ProcessUsers{1000, 0}},
        {"Uid:\t0\t0\t0\t0", ProcessUsers{0, 0}},
        {"Uid:\t4294967295\t7\t7\t7\n", ProcessUsers{4294967295u, 7}},
        {"Uid:\t4294967296\t7\t7\t7\n", std::nullopt},
        {"Uid:\t1000\t0\t0\n", std::nullopt},
        {"Uid:\t1000\t0\t0\t0\t0\n", std::nullopt},
        {"Uid:\t-1\t0\t0\t0\n", std::nullopt},
        {"Uid: 1000 0 0 0\n", std::nullopt},
        {"XUid:\t1\t2\t3\t4\n", std::nullopt},
        {"Name:\tUid:\t1\t2\t3\t4\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::process::usersOfStatus(c.status), c.users) << c.status;
}

// A process is named with its real user, and the effective one after it
// where they differ: a set-uid program run by another user is that user's.
TEST(ProcessOwner, AProcessIsNamedWithItsRealUserAndAnEffectiveOneThatDiffers)
{
    const std::string self = platform::process::describeProcess(static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(self, "process " + std::to_string(::getpid()) + ", user " + nameOf(::getuid()) + ": \"process_list_test\"");

    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and the user nobody";
    const uid_t other = nobody->pw_uid;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As a set-uid root program started by nobody runs.
        const char done = ::setresuid(other, 0, 0) == 0 ? 1 : 0;
        (void)!::write(ready[1], &done, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char done = 0;
    EXPECT_EQ(::read(ready[0], &done, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(platform::process::describeProcess(static_cast<uint32_t>(child)),
              "process " + std::to_string(child) + ", user nobody, effective root: \"process_list_test\"");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // A process that has gone is named by its number alone.
    EXPECT_EQ(platform::process::describeProcess(static_cast<uint32_t>(child)), "process " + std::to_string(child));
}

// A folder laid out as /proc: processes (ids no process has, so that each
// is described by its number alone) with descriptors, each a fdinfo text of
// 1004 bytes that holds the thing or not. The folder lists its entries in no
// set order, as /proc does not promise one either.
class HolderLook : public testing::Test {
protected:
    void addProcess(uint32_t pid, const std::vector<bool>& holds)
    {
        const std::filesystem::path folder = proc / std::to_string(pid);
        for (size_t fd = 0; fd < holds.size(); ++fd) {
            krvtest::writeFile(folder / "fd" / std::to_string(fd), "");
            krvtest::writeFile(folder / "fdinfo" / std::to_string(fd),
                               std::string(1000, 'x') + (holds[fd] ? "held" : "free"));
        }
    }
    std::string name(uint32_t likely, platform::process::LookBudget& budget) const
    {
        return platform::process::nameHolders(
            proc.path().string(), likely,
            [](int pidFolder, const std::string& fd, platform::process::LookBudget& left) {
                const auto info = platform::process::descriptorInfo(pidFolder, fd, left);
                return info && info->ends_with("held");
            },
            budget);
    }

    krvtest::TempDir proc;
};

// The look at other processes has a budget of time (on the budget's clock)
// and bytes; past it, it names whom it found and says the rest could not be
// named, never reading on.
TEST_F(HolderLook, TheLookStopsWhereItsBudgetOfTimeOrBytesRunsOut)
{
    using std::chrono::steady_clock;
    using namespace std::chrono_literals;
    addProcess(4000000001, {false, true});
    addProcess(4000000002, {false, false, false});
    addProcess(4000000003, {true});
    addProcess(4000000004, {false, false, false, false, true});

    // A clock that moves only when the test says.
    const auto still = [] { return steady_clock::time_point{}; };
    platform::process::LookBudget whole(still);
    EXPECT_EQ(name(0, whole), "process 4000000001 and process 4000000003 and process 4000000004");
    // The taker still holds it: one look at its own descriptors is enough.
    platform::process::LookBudget likely(still, 1s, 1100);
    EXPECT_EQ(name(4000000003, likely), "process 4000000003");

    // A clock that passes the second before the first text is read.
    int readings = 0;
    platform::process::LookBudget slow([&] { return steady_clock::time_point{} + (readings++ > 1 ? 1s : 0s); });
    EXPECT_EQ(name(0, slow), "another process; its holder could not be named in time");
    // Bytes: less than one text; all of them.
    platform::process::LookBudget few(still, 1h, 900);
    EXPECT_EQ(name(0, few), "another process; its holder could not be named in time");
    platform::process::LookBudget enough(still, 1h, 12 * 1004);
    EXPECT_EQ(name(0, enough), "process 4000000001 and process 4000000003 and process 4000000004");

    // Holders past the third are counted, not named.
    addProcess(4000000005, {true});
    addProcess(4000000006, {true});
    platform::process::LookBudget many(still);
    EXPECT_EQ(name(0, many),
              "process 4000000001 and process 4000000003 and process 4000000004 and 2 more processes");
}

// Spent after one holder was found: that one is named, and the line says
// there may be others.
TEST_F(HolderLook, AHolderFoundBeforeTheBudgetRanOutIsNamed)
{
    addProcess(4000000001, {true});
    addProcess(4000000002, {true});
    platform::process::LookBudget budget([] { return std::chrono::steady_clock::time_point{}; },
                                         std::chrono::hours(1), 1500);
    const std::string named = name(0, budget);
    EXPECT_TRUE(named == "process 4000000001; others could not be named in time" ||
                named == "process 4000000002; others could not be named in time")
        << named;
    EXPECT_TRUE(budget.spent());
}

// A text read through the budget: whole, or cut where the caller keeps no
// more (not read on), or nothing once the budget is spent.
TEST(LookBudget, ATextIsReadWithinTheBudget)
{
    krvtest::TempDir dir;
    krvtest::writeFile(dir / "text", std::string(10000, 't'));
    const auto readWith = [&](platform::process::LookBudget& budget, size_t keep) {
        const int fd = ::open((dir / "text").c_str(), O_RDONLY | O_CLOEXEC);
        auto text = budget.read(fd, keep);
        ::close(fd);
        return text;
    };
    const auto still = [] { return std::chrono::steady_clock::time_point{}; };
    platform::process::LookBudget budget(still, std::chrono::seconds(1), 15000);
    EXPECT_EQ(readWith(budget, SIZE_MAX), std::string(10000, 't'));
    EXPECT_EQ(readWith(budget, 100), std::string(100, 't'));
    EXPECT_FALSE(budget.spent());
    EXPECT_EQ(readWith(budget, SIZE_MAX), std::nullopt);
    EXPECT_TRUE(budget.spent());
    EXPECT_EQ(readWith(budget, 1), std::nullopt);
}

} // namespace
