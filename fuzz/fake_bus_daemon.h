#pragma once

// The daemon's side of one connection for the bus client's fuzz targets:
// serveOnce takes the connection, sends `lines`, then reads the client's requests
// until it goes. A call that a signal interrupts (libFuzzer's own timers) is
// made again, so that an input plays the same however it is run. A client
// that ends without connecting (its socket refused) says so through
// ClientGone, and the daemon's side ends rather than wait for it.

#include "fuzz/scratch_folder.h"
#include "platform/env/environment.h"
#include "sim/busd/busd_protocol.h"
#include "testsupport/unix_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace krvfuzz {

// The socket checked as the client checks one it is given: one the client
// refuses here refuses the target's set-up.
inline void checkSocketPlace(const char* target, const std::string& path)
{
    std::string refused;
    if (!sim::busd::socketPlace("socket", path, refused))
        setUpRefused(target, refused.empty() ? "socket " + path + " cannot be used" : refused);
}

using krvtest::ClientGone;

// The next connection, or -1: none can be taken, or the client has gone
// (`gone` readable) without one waiting.
inline int acceptClient(int listener, int gone = -1)
{
    if (!krvtest::connectionWaiting(listener, gone))
        return -1;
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

inline void serveOnce(int listener, const std::string& lines, int gone = -1)
{
    const int client = acceptClient(listener, gone);
    if (client < 0)
        return;
    sendAll(client, lines);
    finishClient(client);
}

} // namespace krvfuzz
