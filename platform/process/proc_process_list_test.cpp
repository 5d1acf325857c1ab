// The process list read from /proc while processes come and go.

#include "platform/process/process_list.h"
#include "platform/process/process_owner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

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

// Who holds a device, as a refusal names it: the program and its verb from
// the command line (escaped), the process and its user.
TEST(ProcessOwner, TheProgramAndVerbOfACommandLine)
{
    using namespace std::string_literals;
    const struct {
        std::string cmdline;
        std::string shown;
    } cases[] = {
        {"/opt/tova/VexaLogService/devlog_agent\0collect-log\0"s, "devlog_agent collect-log"},
        {"devlog_agent\0"s, "devlog_agent"},
        {"./FlashTool\0ARCHIVE=/tmp/fw.zip\0"s, "FlashTool"},
        {"FlashTool\0--help\0"s, "FlashTool"},
        {"/x/a\x1b]0;b\0dev-version\0"s, "a\\x1b]0;b dev-version"},
        {"prog\0dev-version\x07\0"s, "prog"},
        {""s, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::process::programOfCommandLine(c.cmdline), c.shown);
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
    EXPECT_EQ(self, "process_list_test (process " + std::to_string(::getpid()) + ", user " + nameOf(::getuid()) +
                        ")");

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
              "process_list_test (process " + std::to_string(child) + ", user nobody, effective root)");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // A process that has gone is named by its number alone.
    EXPECT_EQ(platform::process::describeProcess(static_cast<uint32_t>(child)), "process " + std::to_string(child));
}

} // namespace
