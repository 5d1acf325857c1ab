// krv-simbusd: runs the simulated bus of a scenario file behind a Unix
// socket until SIGTERM or SIGINT, so that several processes see its devices.
//   krv-simbusd <scenario.json> [--socket <path>]
// The socket: --socket, else KRV_SIM_BUS_SOCKET, else the scenario's "daemon".

#include "platform/hid/hid_backend.h"
#include "sim/busd/bus_server.h"
#include "sim/busd/busd_protocol.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" void krv_sim_register_models();

int main(int argc, char** argv)
{
    std::string scenario;
    std::string socketPath;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--socket") == 0 && k + 1 < argc)
            socketPath = argv[++k];
        else if (scenario.empty())
            scenario = argv[k];
        else
            scenario.clear(), k = argc;
    }
    if (scenario.empty()) {
        std::fprintf(stderr, "usage: krv-simbusd <scenario.json> [--socket <path>]\n");
        return 2;
    }
    if (socketPath.empty()) {
        auto named = sim::busd::daemonSocketFor(scenario);
        if (!named) {
            std::fprintf(stderr, "krv-simbusd: no socket (--socket, %s or the scenario's \"daemon\")\n",
                         sim::busd::kSocketVariable);
            return 2;
        }
        socketPath = *named;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    krv_sim_register_models();
    std::shared_ptr<sim::Bus> bus;
    try {
        bus = platform::hid::loadSimulatedBus(scenario);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "krv-simbusd: %s\n", e.what());
        return 1;
    }
    sim::busd::BusServer server(bus, socketPath);
    std::string error;
    if (!server.start(error)) {
        std::fprintf(stderr, "krv-simbusd: %s\n", error.c_str());
        return 1;
    }
    std::printf("listening on %s\n", socketPath.c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    server.stop();
    return 0;
}
