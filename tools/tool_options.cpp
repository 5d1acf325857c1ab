/*
 * Turns the command line and the scenario variable of a tool into one setting, then checks that
 * setting before any device is touched. The option --scenario is written into the environment
 * variable, so the later steps read one place whichever way the file was given. Argument parsing
 * therefore has to run before the scenario check. Both return an exit status when the tool should
 * stop, and an empty optional when it should go on.
 */
#include "tools/tool_options.h"

#include "platform/env/environment.h"
#include "platform/hid/hid_backend.h"
#include "platform/text/control_escape.h"
#include "sim/busd/bus_client.h"
#include "sim/busd/busd_protocol.h"
#include "sim/scenario.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef KRV_VERSION
// Used when the build defines no version: --version of krvlist then prints "krvlist 0".
#define KRV_VERSION "0"
#endif

namespace krvtools {

namespace {

void printUsage(const ToolInfo& tool, std::FILE* out)
{
    std::fprintf(out,
                 "Usage: %s [--scenario FILE] [--help] [--version]\n"
                 "%s\n"
                 "\n"
                 "  --scenario FILE  use the simulated devices of a scenario file (as KRV_SIM_SCENARIO=FILE does;\n"
                 "                   as root an absolute path, e.g. /usr/share/korvane-device-layer/scenarios/krvlist.json);\n"
                 "                   without it and without that variable, %s uses the devices attached through\n"
                 "                   hidraw\n"
                 "  --help           show this text\n"
                 "  --version        show the version\n",
                 tool.name, tool.summary, tool.name);
}

} // namespace

// Arguments are handled left to right and the first one that ends the run decides: 0 after --help
// or --version, 2 for a usage error, 1 for a file that cannot be used. A repeated --scenario
// overwrites the earlier one.
std::optional<int> parseArguments(const ToolInfo& tool, int argc, char** argv, std::FILE* out, std::FILE* err)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            printUsage(tool, out);
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::fprintf(out, "%s %s\n", tool.name, KRV_VERSION);
            return 0;
        }
        const bool bare = std::strcmp(arg, "--scenario") == 0;
        if (bare && i + 1 == argc) {
            std::fprintf(err, "%s: --scenario needs a file\n", tool.name);
            return 2;
        }
        // 11 is the length of "--scenario=". With nothing after the equals sign the argument falls
        // through to the unknown ones, status 2.
        if (bare || (std::strncmp(arg, "--scenario=", 11) == 0 && arg[11])) {
            // The bare form consumes the next argument too, even one that begins with dashes.
            const char* file = bare ? argv[++i] : arg + 11;
            // Checked here as the variable would be, so that a file root
            // may not take is named by the option that gave it.
            std::string why;
            if (!platform::env::openValue("--scenario", file, platform::env::PathKind::File, &why)) {
                std::fprintf(err, "%s: --scenario %s cannot be used: %s\n", tool.name,
                             platform::text::escapeControls(file).c_str(), platform::text::escapeControls(why).c_str());
                return 1;
            }
            ::setenv(platform::hid::kScenarioVariable, file, 1);
            continue;
        }
        std::fprintf(err, "%s: unknown argument \"%s\"\n", tool.name, platform::text::escapeControls(arg).c_str());
        printUsage(tool, err);
        return 2;
    }
    return std::nullopt;
}

std::optional<std::string> scenarioFile()
{
    return platform::env::file(platform::hid::kScenarioVariable);
}

std::optional<int> checkScenario(const ToolInfo& tool)
{
    const auto file = platform::env::open(platform::hid::kScenarioVariable, platform::env::PathKind::File);
    if (!file)
        return std::nullopt;
    try {
        // The result is dropped: the call is made for the exception a bad scenario throws.
        platform::hid::loadSimulatedBus(*file);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: the scenario cannot be used: %s\n", tool.name, platform::text::escapeControls(e.what()).c_str());
        return 1;
    }
    // Its devices then come from a bus daemon: one that cannot be reached,
    // or a socket that may not be used, is named, and the scenario is not
    // blamed for an empty bus.
    std::string refused;
    // No socket and an empty `refused` mean that the scenario names no daemon, and the check ends
    // well.
    const auto socket = sim::busd::daemonSocketFor(*file, refused);
    if (!refused.empty()) {
        std::fprintf(stderr, "%s: %s; no devices are used\n", tool.name, refused.c_str());
        return 1;
    }
    if (socket) {
        std::string why;
        // Set ahead of the request, so that the scenario's own timeout governs it.
        sim::busd::setRequestTimeout(sim::busd::daemonTimeoutFor(*file));
        if (!sim::busd::requestOnce(*socket, {{"op", "list"}}, why)) {
            std::fprintf(stderr, "%s: the simulated bus daemon cannot be reached: %s\n", tool.name,
                         platform::text::escapeControls(sim::busd::namedBy(*socket, why)).c_str());
            return 1;
        }
    }
    return std::nullopt;
}

} // namespace krvtools
