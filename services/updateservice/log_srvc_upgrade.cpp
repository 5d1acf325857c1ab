#include "services/updateservice/log_srvc_upgrade.h"

#include <filesystem>
#include <fstream>

namespace updateservice {

bool LogSrvcUpgradeProcess::initUpgradeInfo(const std::string& folder)
{
    const std::string pattern = folder + "*.deb";
    events_.reportf(EventType::Information, "initUpgradeInfo packageList= %s", pattern.c_str());
    const auto names = listPackages(events_, folder, ".deb");
    if (names.empty()) {
        events_.reportf(EventType::Information, "initUpgradeInfo MSI File not found %s!", pattern.c_str());
        return false;
    }
    package_ = names.front();
    return true;
}

int LogSrvcUpgradeProcess::doUpgrade()
{
    events_.report(EventType::Information, "starting LogSrvc doUpgrade ");
    ChildRun run;
    run.argv = {settings_.dpkg, "--install", settings_.logSrvcFolder + package_};
    run.workingFolder = settings_.logSrvcFolder;
    run.limit = settings_.childTimeout;
    const std::string line = commandLine(run.argv);
    events_.reportf(EventType::Information, "cmdline is %s", line.c_str());
    const ChildOutput output = doCmd(events_, "doCmd:  " + line, run);
    events_.reportf(EventType::Information, "handlePipeInfo strOutput= %s", output.text.c_str());
    std::ofstream log(settings_.installLog, std::ios::binary | std::ios::app);
    log << output.text;
    return 1;
}

void LogSrvcUpgradeProcess::cleanInstaller()
{
    const std::string path = settings_.logSrvcFolder + package_;
    events_.reportf(EventType::Information, "LogSrvcUpgradeProcess::cleanInstaller %s!", path.c_str());
    std::error_code error;
    std::filesystem::remove(path, error);
}

} // namespace updateservice
