// The bus daemon under floods of misbehaving clients: each round opens more
// connections than it serves, sends lines of nested brackets and long half
// lines, leaves the rest silent, and closes them all. What the process holds
// after the last round (resident memory, address space, threads) should not
// grow with the number of rounds.

#include "sim/busd/bus_server.h"
#include "sim/busd/busd_protocol.h"
#include "testsupport/process_use.h"
#include "testsupport/temp_dir.h"
#include "testsupport/unix_socket.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <malloc.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using krvtest::processUse;
using krvtest::ProcessUse;

void BM_BusDaemonFlood(benchmark::State& state)
{
    // As krv-simbusd runs it: one malloc arena.
    mallopt(M_ARENA_MAX, 1);
    const krvtest::TempDir folder;
    const std::string path = (folder / "busd.sock").string();
    sim::busd::BusServer server(std::make_shared<sim::Bus>(), path);
    std::string error;
    if (!server.start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string brackets = std::string(sim::busd::kMaxLineBytes - 1, '[') + "\n";
    const std::string halfLine = R"({"op":"list","seq":1,"pad":")" + std::string(512u << 10, 'x');
    const int connections = int(state.range(0));
    ProcessUse first;
    for (auto _ : state) {
        std::vector<int> sockets;
        for (int k = 0; k < connections; ++k)
            if (const int s = krvtest::connectUnix(path); s >= 0)
                sockets.push_back(s);
        for (size_t k = 0; k < sockets.size(); ++k) {
            const std::string* text = k < 6 ? &brackets : k < 66 ? &halfLine : nullptr;
            if (text)
                (void)sim::busd::sendAll(sockets[k], *text);
        }
        for (const int s : sockets)
            ::close(s);
        while (server.connectionCount() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (first.threads == 0)
            first = processUse();
    }
    const ProcessUse last = processUse();
    state.counters["rss_kib_first"] = double(first.residentKiB);
    state.counters["rss_kib_last"] = double(last.residentKiB);
    state.counters["vm_kib_first"] = double(first.addressSpaceKiB);
    state.counters["vm_kib_last"] = double(last.addressSpaceKiB);
    state.counters["threads_last"] = double(last.threads);
    server.stop();
}
BENCHMARK(BM_BusDaemonFlood)->Arg(200)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
