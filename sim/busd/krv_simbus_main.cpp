// krv-simbus: lets a script change the daemon's bus.
//   krv-simbus [--socket <path>] list | plug <id> | unplug <id> | reenumerate <id> <product id>
//              | held <id> | release <id>
// The socket: --socket, else KRV_SIM_BUS_SOCKET, else KRV_SIM_SCENARIO's "daemon".

#include "platform/process/standard_streams.h"
#include "platform/env/environment.h"
#include "sim/busd/bus_client.h"
#include "sim/busd/busd_arguments.h"
#include "sim/busd/busd_protocol.h"
#include "sim/busd/simbus_answer.h"

#include "platform/text/control_escape.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

int run(int argc, char** argv)
{
    platform::process::openStandardDescriptors();
    platform::env::withholdFromLibraries();
    const auto arguments =
        sim::busd::readScriptArguments(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
    if (arguments.status)
        return *arguments.status;
    const std::string& socketPath = arguments.socket;
    const nlohmann::json& request = arguments.request;
    // The socket is taken the same way from the option and from the
    // variable: a path this process may not use is refused, never replaced.
    std::string refused;
    std::optional<platform::env::Place> socket;
    const auto scenario = platform::env::open("KRV_SIM_SCENARIO", platform::env::PathKind::File);
    if (!socketPath.empty())
        socket = sim::busd::socketPlace("--socket", socketPath, refused);
    else if (scenario)
        socket = sim::busd::daemonSocketFor(*scenario, refused);
    else
        socket = sim::busd::socketFromEnvironment(refused);
    if (!socket) {
        if (refused.empty())
            refused = std::string("no socket (--socket, ") + sim::busd::kSocketVariable +
                      " or the \"daemon\" of KRV_SIM_SCENARIO's scenario)";
        std::fprintf(stderr, "krv-simbus: %s\n", refused.c_str());
        return 1;
    }
    if (scenario)
        sim::busd::setRequestTimeout(sim::busd::daemonTimeoutFor(*scenario));
    std::string error;
    auto answer = sim::busd::requestOnce(*socket, request, error);
    if (!answer) {
        std::fprintf(stderr, "krv-simbus: %s\n",
                     platform::text::escapeControls(sim::busd::namedBy(*socket, error)).c_str());
        return 1;
    }
    const auto report = sim::busd::reportAnswer(*answer, request.value("op", ""), arguments.id);
    std::fputs(report.out.c_str(), stdout);
    std::fputs(report.err.c_str(), stderr);
    return report.status;
}

} // namespace

// A report that could not be written is no report: status 1 then.
int main(int argc, char** argv)
{
    return platform::process::statusAfterOutput(run(argc, argv), "krv-simbus");
}
