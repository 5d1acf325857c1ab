// Starts the library's logging the way a host application does, writes records
// through the log entry point it hands out, stops logging again, and says
// where the library looks for its files.

#include "krvdevicecore/logging.h"
#include "platform/process/standard_streams.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/control_escape.h"
#include "platform/env/environment.h"
#include "tools/tool_options.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

const krvtools::ToolInfo kTool{"krvinfo", "Starts and stops the library's logging and shows where it finds its files."};

void printPaths()
{
    namespace fs = std::filesystem;
    // The same choice the library makes: KRVNEXO_SDK, whatever its value, selects the SDK's folder.
    const char* product = platform::sysinfo::hasEnvironmentVariable("KRVNEXO_SDK") ? "Calder SDK" : "Calder";
    const fs::path config =
        fs::path(platform::sysinfo::commonAppDataFolder().value_or("/var/lib")) / "Korvane" / product / "Config";
    const auto library = platform::sysinfo::moduleFileOf(reinterpret_cast<const void*>(&InitNexoRuntime));
    const auto logs = platform::sysinfo::localAppDataFolder();
    std::printf("log.config:     %s\n", platform::text::escapeControls((config / "log.config").string()).c_str());
    std::printf("Devices.config: %s, else %s\n",
                platform::text::escapeControls((config / "Devices.config").string()).c_str(),
                library ? platform::text::escapeControls((fs::path(*library).parent_path() / "Devices.config").string()).c_str()
                        : "beside the library");
    // The folders may come from the environment: printed escaped, one line each.
    const auto shown = [](const std::string& text) { return platform::text::escapeControls(text); };
    std::printf("log folder:     %s\n", logs ? shown((fs::path(*logs) / "Korvane" / "Logs").string()).c_str() : "(none)");
    if (auto scenario = krvtools::scenarioFile())
        std::printf("devices:        simulated bus of %s\n", shown(*scenario).c_str());
    else
        std::printf("devices:        hidraw (/dev/hidraw*)\n");
}

} // namespace

namespace {

int run(int argc, char** argv)
{
    platform::process::openStandardDescriptors();
    platform::env::withholdFromLibraries();
    if (auto status = krvtools::parseArguments(kTool, argc, argv))
        return *status;
    if (auto status = krvtools::checkScenario(kTool))
        return *status;
    InitNexoRuntime();
    SetLogLevelByName("verbose");
    LogWriterProxy log = getLogWriterProxy();

    // No account name: the library would only replace it in the record.
    log(4, "krvinfo started", "main", "krvinfo");
    log(5, "a debug record through the same entry point", "main", "krvinfo");
    log(9, "level 9 is not a level: this record is dropped", "main", "krvinfo");

    std::printf("KRVDeviceCore logging started and stopped through its exports.\n"
                "Without log.config the records above go to the console.\n");
    printPaths();
    StopLogger();
    return 0;
}

} // namespace

// A report that could not be written is no report: status 1 then.
int main(int argc, char** argv)
{
    return platform::process::statusAfterOutput(run(argc, argv), "krvinfo");
}
