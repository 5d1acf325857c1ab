#include "platform/process/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

} // namespace platform::process
