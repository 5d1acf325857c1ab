// FlashTool's entry point: the run with this process's streams, clock and folder.

#include <unistd.h>

#include <iostream>
#include <thread>

#include "flashtool/flash_tool.h"
#include "flashtool/stop_signals.h"
#include "platform/env/environment.h"
#include "platform/process/standard_streams.h"
#include "platform/sysinfo/host_paths.h"

int main(int argc, char** argv)
{
    platform::process::openStandardDescriptors();
    platform::env::withholdFromLibraries();
    // A stop signal at any moment gets its line and status rather than the
    // default action.
    flashtool::holdStopSignals();
    const auto program = platform::sysinfo::programFile();
    if (!program) {
        std::cerr << "FlashTool: cannot find the program's own folder (/proc/self/exe)" << std::endl;
        return 1;
    }
    flashtool::RunContext context{
        std::vector<std::string>(argv + 1, argv + argc),
        std::cout,
        std::cin,
        std::cerr,
        [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); },
        std::filesystem::path(*program).parent_path(),
        std::nullopt,
    };
    context.stopOnSignals = true;
    context.inputFd = STDIN_FILENO;
    return platform::process::statusAfterOutput(flashtool::run(context), "FlashTool");
}
