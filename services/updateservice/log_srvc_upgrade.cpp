/*
 * Carries one package from discovery to removal, with package_ as the state its steps share.
 * initUpgradeInfo stores a bare file name there; doUpgrade and cleanInstaller join it to
 * settings_.logSrvcFolder by plain concatenation, so that setting must end in a slash. Both rely
 * on initUpgradeInfo having returned true first, because an empty package_ would leave them with
 * the folder path alone.
 */
#include "services/updateservice/log_srvc_upgrade.h"

#include "platform/safefs/safe_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace updateservice {

bool LogSrvcUpgradeProcess::initUpgradeInfo(const std::string& folder)
{
    // The pattern only feeds the events; listPackages does the matching, by folder and suffix.
    const std::string pattern = folder + "*.deb";
    events_.reportf(EventType::Information, "initUpgradeInfo packageList= %s", pattern.c_str());
    const auto names = listPackages(events_, folder, ".deb");
    if (names.empty()) {
        events_.reportf(EventType::Information, "initUpgradeInfo MSI File not found %s!", pattern.c_str());
        return false;
    }
    // The folder is not kept, so the argument must name the same place as settings_.logSrvcFolder.
    package_ = names.front();
    return true;
}

// Returns 2 when no pipe can be made, otherwise 1 whatever became of dpkg.
int LogSrvcUpgradeProcess::doUpgrade()
{
    events_.report(EventType::Information, "starting LogSrvc doUpgrade ");
    ChildPipe pipe = ChildPipe::make();
    if (!pipe) {
        events_.report(EventType::Information, "CreatePipe Failed!");
        return 2;
    }
    ChildRun run;
    run.argv = {settings_.dpkg, "--install", settings_.logSrvcFolder + package_};
    run.workingFolder = settings_.logSrvcFolder;
    run.limit = settings_.childTimeout;
    const std::string line = commandLine(run.argv);
    console_ << line << std::endl;
    events_.reportf(EventType::Information, "cmdline is %s", line.c_str());
    const ChildOutput output = doCmd(events_, "doCmd:  " + line, run, std::move(pipe));
    events_.reportf(EventType::Information, "handlePipeInfo strOutput= %s", output.text.c_str());
    appendToInstallLog(output.text);
    return 1;
}

// The installer log is appended to only in a trusted folder and never through
// a link: root writes it.
void LogSrvcUpgradeProcess::appendToInstallLog(const std::string& text)
{
    namespace safefs = platform::safefs;
    std::string why;
    std::string name;
    safefs::Fd folder = safefs::openTrustedParent(settings_.installLog, &name, &why);
    safefs::Fd file = folder ? safefs::openAppendFileAt(folder.get(), name, 0644, &why) : safefs::Fd();
    if (!file || !safefs::writeAll(file.get(), text)) {
        // writeAll gets no reason string, so after a failed write the text comes from errno.
        if (why.empty())
            why = std::strerror(errno);
        events_.reportf(EventType::Error, "install log %s not written: %s", settings_.installLog.c_str(), why.c_str());
    }
}

void LogSrvcUpgradeProcess::cleanInstaller()
{
    const std::string path = settings_.logSrvcFolder + package_;
    events_.reportf(EventType::Information, "LogSrvcUpgradeProcess::cleanInstaller %s!", path.c_str());
    std::error_code error;
    // With an error_code the call does not throw when removal fails.
    std::filesystem::remove(path, error);
}

} // namespace updateservice
