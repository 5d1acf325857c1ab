// The simulated-bus client's reading of the daemon's lines: the input is what
// a daemon sends to a client that connects (answers and events) after its
// greeting; the client
// mirrors the devices the events plug, and its mirrored devices ask the
// daemon for reports and strings. Whatever the daemon sends, the client
// neither ends the process nor hangs: connecting gives a bus or a reason,
// and a mirrored device's questions get an answer or none once the daemon is
// gone.

#include "sim/bus.h"
#include "sim/busd/bus_client.h"
#include "sim/busd/busd_protocol.h"

#include "fuzz/fake_bus_daemon.h"
#include "fuzz/scratch_folder.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "bus client: %s\n", what);
    std::abort();
}

int listenOn(const std::string& path)
{
    ::unlink(path.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket, 4) != 0)
        fail("cannot listen");
    return socket;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const krvfuzz::ScratchFolder folder("krv-busc-fuzz");
    static const std::string path = (folder.path / "bus.sock").string();
    static const int listener = listenOn(path);

    // The daemon (krvfuzz::serveOnce) greets the client first, as the
    // daemon does: the input plays after the client has taken the peer for
    // the daemon.
    const std::string lines =
        sim::busd::greetingLine() + "\n" + std::string(reinterpret_cast<const char*>(data), size);
    std::thread daemon(krvfuzz::serveOnce, listener, std::cref(lines));

    std::string error;
    auto bus = sim::busd::connectBusDaemon(path, error);
    if (!bus && error.empty())
        fail("no bus and no reason");
    if (bus) {
        for (const auto& device : bus->devices()) {
            std::vector<uint8_t> report(64, 0);
            report[0] = 0x05;
            device->answer(sim::Operation::GetFeature, report);
            std::wstring text;
            device->readIndexedString(1, text);
        }
    }
    bus.reset();
    daemon.join();
    return 0;
}
