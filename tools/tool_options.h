#pragma once

// The command line every tool of ours shares: --help, --version and
// --scenario FILE (the same as setting KRV_SIM_SCENARIO).

#include <cstdio>
#include <optional>
#include <string>

namespace krvtools {

struct ToolInfo {
    const char* name;
    const char* summary;  // one line: what the tool does
};

// Reads the arguments. Prints usage or the version and gives the exit status
// when the tool should stop there (0 for --help and --version, 2 for an
// unknown argument). With --scenario, KRV_SIM_SCENARIO is set for the library.
// What it prints goes to `out` (usage, version) and `err` (a refusal).
std::optional<int> parseArguments(const ToolInfo& tool, int argc, char** argv, std::FILE* out = stdout,
                                  std::FILE* err = stderr);

// When a scenario is asked for (by option or variable), loads it once, with
// the device models every program has, to see that it can be used; otherwise
// prints "<tool>: <reason>" on one line and gives the exit status 1.
std::optional<int> checkScenario(const ToolInfo& tool);

// The scenario file asked for, if any.
std::optional<std::string> scenarioFile();

} // namespace krvtools
