// krv-simbus: lets a script change the daemon's bus.
//   krv-simbus [--socket <path>] list | plug <id> | unplug <id> | reenumerate <id> <product id>
//              | held <id> | release <id>
// The socket: --socket, else KRV_SIM_BUS_SOCKET, else KRV_SIM_SCENARIO's "daemon".

#include "platform/process/standard_streams.h"
#include "platform/env/environment.h"
#include "sim/busd/bus_client.h"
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

#ifndef KRV_VERSION
#define KRV_VERSION "0"
#endif

namespace {

constexpr const char* kUsage =
    "usage: krv-simbus [--socket <path>] list | plug <id> | unplug <id> | reenumerate <id> <product id>\n"
    "                  | held <id> | release <id>\n"
    "       krv-simbus --help | --version\n"
    "Changes the bus of a running krv-simbusd: lists its devices, plugs, unplugs or re-enumerates one,\n"
    "counts the input reports a device holds back or sends them (printing the count; a release returns\n"
    "once they are on the clients' sockets).\n"
    "The socket: --socket, else KRV_SIM_BUS_SOCKET, else the \"daemon\" entry of KRV_SIM_SCENARIO's scenario.\n";

} // namespace

namespace {

int run(int argc, char** argv)
{
    platform::process::openStandardDescriptors();
    platform::env::withholdFromLibraries();
    std::vector<std::string> words;
    std::string socketPath;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("krv-simbus %s\n", KRV_VERSION);
            return 0;
        }
        if (arg == "--socket") {
            if (k + 1 == argc) {
                std::fputs("krv-simbus: --socket needs a path\n", stderr);
                return 2;
            }
            socketPath = argv[++k];
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "krv-simbus: unknown option \"%s\" (see --help)\n",
                         platform::text::escapeControls(arg).c_str());
            return 2;
        } else {
            words.push_back(arg);
        }
    }
    nlohmann::json request;
    if (words.size() == 1 && words[0] == "list") {
        request = {{"op", "list"}};
    } else if (words.size() == 2 &&
               (words[0] == "plug" || words[0] == "unplug" || words[0] == "held" || words[0] == "release")) {
        request = {{"op", words[0]}, {"id", words[1]}};
    } else if (words.size() == 3 && words[0] == "reenumerate") {
        char* end = nullptr;
        const unsigned long productId = std::strtoul(words[2].c_str(), &end, 0);
        if (!end || *end || productId > 0xFFFF) {
            std::fprintf(stderr, "krv-simbus: bad product id %s\n", platform::text::escapeControls(words[2]).c_str());
            return 2;
        }
        request = {{"op", "reenumerate"}, {"id", words[1]}, {"productId", productId}};
    } else {
        std::fputs("krv-simbus: expected list, plug <id>, unplug <id>, reenumerate <id> <product id>, held <id> or "
                   "release <id> (see --help)\n",
                   stderr);
        return 2;
    }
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
    const auto report = sim::busd::reportAnswer(*answer, words[0], words.size() > 1 ? words[1] : "");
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
