#include "platform/process/standard_streams.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace {

// In a child of its own: closes `closed`, runs the first step of a program
// and then checks each of 0, 1 and 2. Its exit status is 0 when every
// closed one is /dev/null opened for its direction, an open one is the
// descriptor it was, and the next file opened gets a number above 2.
int firstStepIn(const std::vector<int>& closed)
{
    const pid_t child = ::fork();
    if (child == 0) {
        for (int fd : closed)
            ::close(fd);
        platform::process::openStandardDescriptors();
        int failures = 0;
        for (int fd = 0; fd <= 2; ++fd) {
            char target[PATH_MAX] = {};
            const std::string link = "/proc/self/fd/" + std::to_string(fd);
            const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
            const bool wasClosed = std::find(closed.begin(), closed.end(), fd) != closed.end();
            const int flags = ::fcntl(fd, F_GETFL);
            if (length <= 0 || flags < 0)
                ++failures;
            else if (wasClosed && (std::string(target, length) != "/dev/null" ||
                                   (flags & O_ACCMODE) != (fd == 0 ? O_RDONLY : O_WRONLY)))
                ++failures;
        }
        const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::_exit(failures == 0 && next > 2 ? 0 : 1);
    }
    int status = -1;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(StandardStreams, AClosedStandardDescriptorBecomesDevNull)
{
    const std::vector<std::vector<int>> rows = {{}, {0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : rows) {
        SCOPED_TRACE(::testing::PrintToString(closed));
        EXPECT_EQ(firstStepIn(closed), 0);
    }
}

} // namespace
