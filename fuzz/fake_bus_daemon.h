#pragma once

// The daemon's side of one connection for the bus client's fuzz targets:
// takes the connection, sends `lines`, then reads the client's requests
// until it goes. A call that a signal interrupts (libFuzzer's own timers) is
// made again, so that an input plays the same however it is run.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace krvfuzz {

inline void serveOnce(int listener, const std::string& lines)
{
    int client;
    do
        client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    while (client < 0 && errno == EINTR);
    if (client < 0)
        return;
    for (size_t at = 0; at < lines.size();) {
        const ssize_t n = ::send(client, lines.data() + at, lines.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        at += static_cast<size_t>(n);
    }
    ::shutdown(client, SHUT_WR);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        break;
    }
    ::close(client);
}

} // namespace krvfuzz
