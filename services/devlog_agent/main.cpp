// devlog_agent: the service TovaVexaWindowsLogService (no argument, under
// systemd), "install" and "uninstall" of its unit, and the verbs
// "collect-log" and "dev-version".

#include "platform/process/standard_streams.h"
#include "platform/env/environment.h"
#include "services/devlog_agent/log_service.h"

#include <iostream>

int main(int argc, char** argv)
{
    platform::process::openStandardDescriptors();
    platform::env::withholdFromLibraries();
    int status = 0;
    {
        auto hid = devlog::makeHidApi();
        devlog::LogService service(*hid, devlog::loadSettings(), std::cout);
        status = service.main(std::vector<std::string>(argv + 1, argv + argc));
    }
    return platform::process::statusAfterOutput(status, "devlog_agent");
}
