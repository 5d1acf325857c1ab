#include "platform/process/standard_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace platform::process {

void openStandardDescriptors()
{
    for (int wanted = 0; wanted <= 2; ++wanted) {
        if (::fcntl(wanted, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: `wanted`, as every lower one is open by now.
        const int fd = ::open("/dev/null", (wanted == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
        if (fd == wanted)
            continue;
        if (fd >= 0 && ::dup2(fd, wanted) == wanted) {
            ::close(fd);
            continue;
        }
        ::_exit(127);
    }
}

namespace {

// The reader of the pipe or socket on `fd` has gone (as "| head -1" does
// once it has its line): it took what it wanted.
bool readerGone(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)))
        return false;
    pollfd end{fd, POLLOUT, 0};
    return ::poll(&end, 1, 0) == 1 && (end.revents & (POLLERR | POLLHUP)) != 0;
}

} // namespace

int statusAfterOutput(int status, const char* program)
{
    // What is still held is written now, so that its failure gives the cause.
    errno = 0;
    std::cout.flush();
    int cause = errno;
    bool failed = !std::cout.good();
    errno = 0;
    if (std::fflush(stdout) != 0) {
        failed = true;
        cause = errno;
    }
    if ((!failed && !std::ferror(stdout)) || readerGone(STDOUT_FILENO))
        return status;
    const std::string why = cause != 0 ? std::strerror(cause) : "a write failed";
    std::cerr << program << ": standard output could not be written: " << why << std::endl;
    return status == 0 ? 1 : status;
}

} // namespace platform::process
