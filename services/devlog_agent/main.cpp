// devlog_agent: the VEXA log agent's verbs. "collect-log" stores the device's
// system log in the log folder and prunes the folder; "dev-version" reads,
// stores and prints the device's software version. Running as the service
// comes with the service skeleton.

#include "services/devlog_agent/devlog_agent.h"

#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    auto hid = devlog::makeHidApi();
    devlog::Settings settings;
    if (argc == 2 && std::strcmp(argv[1], "collect-log") == 0) {
        devlog::Agent agent(*hid, settings, std::cout);
        return devlog::runCollectLog(agent);
    }
    if (argc == 2 && std::strcmp(argv[1], "dev-version") == 0) {
        devlog::Agent agent(*hid, settings, std::cout);
        return devlog::runDevVersion(agent, std::cout);
    }
    std::cerr << "service start with bad parameters.\n";
    return -1;
}
