// TovaVexaWindowsUpdateService: runs as a systemd service (no argument) or
// installs and removes its unit ("install", "uninstall").

#include "platform/process/standard_streams.h"
#include "platform/env/environment.h"
#include "services/updateservice/update_service.h"

int main(int argc, char** argv)
{
    platform::process::openStandardDescriptors();
    platform::env::withholdFromLibraries();
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = 0;
    {
        updateservice::UpdateService service(updateservice::loadSettings());
        status = service.main(args);
    }
    return platform::process::statusAfterOutput(status, "TovaVexaWindowsUpdateService");
}
