#include "sim/busd/busd_arguments.h"

#include "platform/text/control_escape.h"

#include <cstdlib>

#ifndef KRV_VERSION
#define KRV_VERSION "0"
#endif

namespace sim::busd {

namespace {

constexpr const char* kDaemonUsage =
    "usage: krv-simbusd <scenario.json> [--socket <path>] | --help | --version\n"
    "Shares the simulated devices of a scenario file with other processes on a Unix socket until SIGTERM or\n"
    "SIGINT. The socket: --socket, else KRV_SIM_BUS_SOCKET, else the scenario's \"daemon\" entry.\n";

constexpr const char* kScriptUsage =
    "usage: krv-simbus [--socket <path>] list | plug <id> | unplug <id> | reenumerate <id> <product id>\n"
    "                  | held <id> | release <id>\n"
    "       krv-simbus --help | --version\n"
    "Changes the bus of a running krv-simbusd: lists its devices, plugs, unplugs or re-enumerates one,\n"
    "counts the input reports a device holds back or sends them (printing the count; a release returns\n"
    "once they are on the clients' sockets).\n"
    "The socket: --socket, else KRV_SIM_BUS_SOCKET, else the \"daemon\" entry of KRV_SIM_SCENARIO's scenario.\n";

// The options both programs share. Set in `status` when the program stops;
// otherwise true when `args[k]` was an option (its value taken too).
bool readOption(const char* program, const char* usage, const std::vector<std::string>& args, size_t& k,
                std::string& socket, std::optional<int>& status, std::FILE* out, std::FILE* err)
{
    const std::string& arg = args[k];
    if (arg == "--help" || arg == "-h") {
        std::fputs(usage, out);
        status = 0;
        return true;
    }
    if (arg == "--version") {
        std::fprintf(out, "%s %s\n", program, KRV_VERSION);
        status = 0;
        return true;
    }
    if (arg == "--socket") {
        // An empty path is none: taken as given it would leave the socket
        // to the variable or the scenario the option was meant to override.
        if (k + 1 == args.size() || args[k + 1].empty()) {
            std::fprintf(err, "%s: --socket needs a path\n", program);
            status = 2;
            return true;
        }
        socket = args[++k];
        return true;
    }
    if (!arg.empty() && arg[0] == '-') {
        std::fprintf(err, "%s: unknown option \"%s\" (see --help)\n", program,
                     platform::text::escapeControls(arg).c_str());
        status = 2;
        return true;
    }
    return false;
}

// A product id as strtoul reads one (decimal, 0x hex or 0 octal, after
// white space), the whole text of it; nothing read, a negative number (which
// strtoul would wrap around) and one above 0xFFFF are none.
std::optional<unsigned long> productIdOf(const std::string& text)
{
    const size_t start = text.find_first_not_of(" \t\n\v\f\r");
    if (start == std::string::npos || text[start] == '-')
        return std::nullopt;
    char* end = nullptr;
    const unsigned long productId = std::strtoul(text.c_str(), &end, 0);
    if (end == text.c_str() || *end || productId > 0xFFFF)
        return std::nullopt;
    return productId;
}

} // namespace

DaemonArguments readDaemonArguments(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    DaemonArguments read;
    // An empty argument counts as the scenario too (its walk refuses it).
    bool scenarioGiven = false;
    for (size_t k = 0; k < args.size(); ++k) {
        if (readOption("krv-simbusd", kDaemonUsage, args, k, read.socket, read.status, out, err)) {
            if (read.status)
                return read;
        } else if (!scenarioGiven) {
            read.scenario = args[k];
            scenarioGiven = true;
        } else {
            std::fputs("krv-simbusd: one scenario only (see --help)\n", err);
            read.status = 2;
            return read;
        }
    }
    if (!scenarioGiven) {
        std::fputs(kDaemonUsage, err);
        read.status = 2;
    }
    return read;
}

ScriptArguments readScriptArguments(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    ScriptArguments read;
    std::vector<std::string> words;
    for (size_t k = 0; k < args.size(); ++k) {
        if (readOption("krv-simbus", kScriptUsage, args, k, read.socket, read.status, out, err)) {
            if (read.status)
                return read;
        } else {
            words.push_back(args[k]);
        }
    }
    if (words.size() == 1 && words[0] == "list") {
        read.request = {{"op", "list"}};
    } else if (words.size() == 2 &&
               (words[0] == "plug" || words[0] == "unplug" || words[0] == "held" || words[0] == "release")) {
        read.request = {{"op", words[0]}, {"id", words[1]}};
    } else if (words.size() == 3 && words[0] == "reenumerate") {
        const auto productId = productIdOf(words[2]);
        if (!productId) {
            std::fprintf(err, "krv-simbus: bad product id %s\n", platform::text::escapeControls(words[2]).c_str());
            read.status = 2;
            return read;
        }
        read.request = {{"op", "reenumerate"}, {"id", words[1]}, {"productId", *productId}};
    } else {
        std::fputs("krv-simbus: expected list, plug <id>, unplug <id>, reenumerate <id> <product id>, held <id> or "
                   "release <id> (see --help)\n",
                   err);
        read.status = 2;
        return read;
    }
    read.id = words.size() > 1 ? words[1] : "";
    // The request goes to the daemon as JSON, which holds only UTF-8 text;
    // the daemon's device ids are such text, so another id names none.
    try {
        (void)read.request.dump();
    } catch (const nlohmann::json::exception&) {
        std::fprintf(err, "krv-simbus: bad device id %s (not UTF-8 text)\n",
                     platform::text::escapeControls(read.id).c_str());
        read.status = 2;
        read.request = nullptr;
    }
    return read;
}

} // namespace sim::busd
