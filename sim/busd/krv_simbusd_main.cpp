// krv-simbusd: runs the simulated bus of a scenario file behind a Unix
// socket until SIGTERM or SIGINT, so that several processes see its devices.
//   krv-simbusd <scenario.json> [--socket <path>]
// The socket: --socket, else KRV_SIM_BUS_SOCKET, else the scenario's "daemon".

#include "platform/process/standard_streams.h"
#include "platform/env/environment.h"
#include "platform/hid/hid_backend.h"
#include "sim/busd/bus_server.h"
#include "sim/busd/busd_arguments.h"
#include "sim/busd/busd_protocol.h"
#include "sim/device_model.h"

#include "platform/text/control_escape.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <string>
#include <vector>


namespace {

// The writes each device keeps (DeviceModel::keepWrites).
constexpr size_t kDaemonKeptWrites = 64;
// What a test's scenario names as its socket until the test fills it in.
constexpr const char* kSocketPlaceholder = "@SOCKET@";

// Scenarios kept for tests name their socket by a placeholder that the test
// fills in; taken as it stands it would make a socket of that name in the
// current folder. True, with one line, when `text` still holds it.
bool isPlaceholder(const std::string& text)
{
    if (text.find(kSocketPlaceholder) == std::string::npos)
        return false;
    std::fprintf(stderr, "krv-simbusd: the socket \"%s\" is still the placeholder %s (give --socket or %s)\n",
                 kSocketPlaceholder, kSocketPlaceholder, sim::busd::kSocketVariable);
    return true;
}

} // namespace

namespace {

int run(int argc, char** argv)
{
    platform::process::openStandardDescriptors();
    platform::env::withholdFromLibraries();
    const auto arguments =
        sim::busd::readDaemonArguments(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
    if (arguments.status)
        return *arguments.status;
    const std::string& scenario = arguments.scenario;
    std::string socketPath = arguments.socket;
    // One malloc arena, set before any thread starts: each connection's
    // thread would otherwise grow an arena of its own that keeps its memory
    // after the connection ends; one arena gives it back (the server trims
    // it when its last connection has gone).
    mallopt(M_ARENA_MAX, 1);
    // Blocked before any thread starts, so that only sigwait below takes them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // The scenario first: a file that cannot be read is named as such, not
    // taken for a scenario without a socket.
    // As root the scenario is walked like every path a privileged process is
    // given, and read only through the folder that walk opened.
    std::string refusedScenario;
    const auto scenarioFile =
        platform::env::openValue("scenario", scenario, platform::env::PathKind::File, &refusedScenario);
    if (!scenarioFile) {
        std::fprintf(stderr, "krv-simbusd: the scenario %s cannot be used: %s\n",
                     platform::text::escapeControls(scenario).c_str(),
                     platform::text::escapeControls(refusedScenario).c_str());
        return 1;
    }
    std::shared_ptr<sim::Bus> bus;
    try {
        bus = platform::hid::loadSimulatedBus(*scenarioFile);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "krv-simbusd: %s\n", platform::text::escapeControls(e.what()).c_str());
        return 1;
    }
    // Nobody asks the daemon for what its devices were sent: each keeps only
    // its newest few writes, so that update after update leaves its memory as
    // it was.
    for (const auto& device : bus->devices())
        device->keepWrites(kDaemonKeptWrites);
    if (socketPath.empty()) {
        std::string refused;
        auto named = sim::busd::daemonSocketFor(*scenarioFile, refused);
        if (!refused.empty()) {
            if (isPlaceholder(refused))
                return 2;
            std::fprintf(stderr, "krv-simbusd: %s\n", refused.c_str());
            return 1;
        }
        if (!named) {
            std::fprintf(stderr, "krv-simbusd: no socket (--socket, %s or the scenario's \"daemon\")\n",
                         sim::busd::kSocketVariable);
            return 2;
        }
        socketPath = named->text;
    }
    if (isPlaceholder(socketPath))
        return 2;
    sim::busd::BusServer server(bus, socketPath);
    std::string error;
    if (!server.start(error)) {
        std::fprintf(stderr, "krv-simbusd: %s\n", platform::text::escapeControls(error).c_str());
        return 1;
    }
    std::printf("listening on %s\n", platform::text::escapeControls(socketPath).c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    server.stop();
    return 0;
}

} // namespace

// A report that could not be written is no report: status 1 then.
int main(int argc, char** argv)
{
    return platform::process::statusAfterOutput(run(argc, argv), "krv-simbusd");
}
