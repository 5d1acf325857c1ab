// The process list read from /proc while processes come and go.

#include "platform/process/process_list.h"
#include "platform/process/process_owner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
    const std::string self = platform::process::describeProcess(static_cast<uint32_t>(::getpid()), 0);
    EXPECT_EQ(self, "process_list_test (process " + std::to_string(::getpid()) + ", user root)");
}

} // namespace
