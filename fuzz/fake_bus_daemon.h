#pragma once

// The daemon's side of one connection for the bus client's fuzz targets:
// serveOnce takes the connection, sends `lines`, then reads the client's requests
// until it goes. A call that a signal interrupts (libFuzzer's own timers) is
// made again, so that an input plays the same however it is run.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace krvfuzz {

// The next connection, or -1.
inline int acceptClient(int listener)
{
    int client;
    do
        client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    while (client < 0 && errno == EINTR);
    return client;
}

// Sends `text` whole, or as much as the client takes before it goes.
inline void sendAll(int client, const std::string& text)
{
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = ::send(client, text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        at += static_cast<size_t>(n);
    }
}

// Ends what the daemon sends, reads the client's requests until it goes,
// and closes the connection.
inline void finishClient(int client)
{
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

inline void serveOnce(int listener, const std::string& lines)
{
    const int client = acceptClient(listener);
    if (client < 0)
        return;
    sendAll(client, lines);
    finishClient(client);
}

} // namespace krvfuzz
