#pragma once

// Raw Unix stream sockets for tests and benchmarks that play a daemon's
// client or stand in for a daemon.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace krvtest {

// A socket connected to `path`; -1 when the connect fails.
int connectUnix(const std::string& path);
// A socket bound to `path` (not yet listening); -1 when the bind fails.
int bindUnix(const std::string& path);

// Told once a client's attempt to connect has ended, connected or not: a
// connection it made is then already waiting on the listener, so a stand-in
// daemon never waits for a client that refused the socket and went.
class ClientGone {
public:
    ClientGone()
    {
        if (::pipe2(fds_, O_CLOEXEC) != 0)
            fds_[0] = fds_[1] = -1;
    }
    ~ClientGone()
    {
        for (const int fd : fds_)
            if (fd >= 0)
                ::close(fd);
    }
    ClientGone(const ClientGone&) = delete;
    ClientGone& operator=(const ClientGone&) = delete;

    void tell() const
    {
        const char byte = 0;
        while (fds_[1] >= 0 && ::write(fds_[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    int fd() const { return fds_[0]; }

private:
    int fds_[2];
};

// Waits until a connection waits on `listener` or `gone` (a ClientGone's fd,
// -1 for none) is told, at most `timeoutMs` (-1: no bound); true when a
// connection waits, also one made before the client went.
inline bool connectionWaiting(int listener, int gone, int timeoutMs = -1)
{
    for (;;) {
        pollfd ready[2] = {{listener, POLLIN, 0}, {gone, POLLIN, 0}};
        const int polled = ::poll(ready, gone < 0 ? 1 : 2, timeoutMs);
        if (polled < 0 && errno == EINTR)
            continue;
        return polled > 0 && (ready[0].revents & POLLIN) != 0;
    }
}

} // namespace krvtest
