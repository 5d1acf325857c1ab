// The simulated-bus daemon's reading of its clients' lines: the input is what
// one client sends (lines of JSON requests) to a daemon with a VEXA device
// plugged. The daemon answers each request it takes with one JSON line that
// repeats its "seq", sends events only to a client that asked, ends the
// connection on a line it does not take, and never stops answering a client
// that is still talking: the connection closes once the client has finished
// and every answer is read.

#include "sim/busd/bus_server.h"
#include "sim/busd/busd_protocol.h"
#include "sim/bus.h"
#include "sim/vexa/vexa_device.h"
#include "fuzz/scratch_folder.h"

#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "bus daemon: %s\n", what);
    std::abort();
}

int connectTo(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0 || ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("cannot connect to the daemon");
    return socket;
}

// Everything the daemon sends until it closes; fails when it falls silent
// for ten seconds without closing. A signal (libFuzzer's alarm) that cuts a
// wait short is no silence: the wait goes on for what is left of the ten seconds.
std::string readAll(int socket)
{
    using Clock = std::chrono::steady_clock;
    std::string text;
    char buffer[4096];
    for (;;) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd ready{socket, POLLIN, 0};
            const int polled = ::poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (polled > 0)
                break;
            if (polled == 0 || errno != EINTR)
                fail("the daemon neither answers nor closes");
        }
        ssize_t n;
        do
            n = ::read(socket, buffer, sizeof buffer);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const krvfuzz::ScratchFolder folder("krv-busd-fuzz");
    static const std::string path = (folder.path / "bus.sock").string();
    auto bus = std::make_shared<sim::Bus>();
    auto device = bus->plug(sim::vexa::vexaConfig("vexa"));
    device->setFeatureReport({0x05, 0x11, 0x22, 0x33});
    sim::busd::BusServer server(bus, path);
    std::string error;
    // Refused before any input has played: the daemon's own check of its
    // socket's place says no here. Afterwards the same socket not taken
    // again is the daemon's fault.
    static bool played = false;
    if (!server.start(error)) {
        if (!played)
            krvfuzz::setUpRefused("bus daemon", error);
        fail(error.c_str());
    }
    played = true;

    const int socket = connectTo(path);
    // What the client sends, whole; the daemon may close before taking all.
    std::string sent(reinterpret_cast<const char*>(data), size);
    if (sent.empty() || sent.back() != '\n')
        sent.push_back('\n');
    size_t lines = 0;
    for (char c : sent)
        lines += c == '\n';
    for (size_t at = 0; at < sent.size();) {
        const ssize_t n = ::send(socket, sent.data() + at, sent.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        at += static_cast<size_t>(n);
    }
    ::shutdown(socket, SHUT_WR);
    const std::string received = readAll(socket);
    ::close(socket);
    server.stop();

    size_t answers = 0;
    size_t from = 0;
    for (size_t end; (end = received.find('\n', from)) != std::string::npos; from = end + 1) {
        const auto message = nlohmann::json::parse(received.substr(from, end - from), nullptr, false);
        if (!message.is_object())
            fail("the daemon sends a line that is not a JSON object");
        if (message.contains("event"))
            continue;
        if (!message.contains("seq") || !message.contains("error"))
            fail("an answer without its seq or error");
        ++answers;
    }
    if (from != received.size())
        fail("the daemon's last line has no end");
    if (answers > lines)
        fail("more answers than requests");
    return 0;
}
