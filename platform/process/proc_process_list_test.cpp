// The process list read from /proc while processes come and go.

#include "platform/process/process_list.h"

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

} // namespace
