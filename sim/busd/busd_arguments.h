#pragma once

// The command lines of the bus daemon krv-simbusd and of its script tool
// krv-simbus, read apart from what the programs then do with them.

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace sim::busd {

// krv-simbusd <scenario.json> [--socket <path>] | --help | --version
struct DaemonArguments {
    // Set when the program stops here: 0 after --help or --version (printed
    // on `out`), 2 after a refusal (one line on `err`, or the usage there).
    std::optional<int> status;
    std::string scenario;
    std::string socket;  // empty: none given
};
DaemonArguments readDaemonArguments(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// krv-simbus [--socket <path>] list | plug <id> | unplug <id> | reenumerate <id> <product id>
//            | held <id> | release <id>
struct ScriptArguments {
    std::optional<int> status;  // as for the daemon
    std::string socket;         // empty: none given
    nlohmann::json request;     // what is asked of the daemon
    std::string id;             // the device named, empty for list
};
ScriptArguments readScriptArguments(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

} // namespace sim::busd
