#include "services/updateservice/walrin_upgrade.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace updateservice {
namespace {

constexpr const char* kDeviceKey = "VEXA Headset : PID =";

// The headset copy of the field reader drops carriage returns and spaces.
std::string headsetFieldValue(const std::string& text, const std::string& key)
{
    std::string value = getFieldValue(text, key);
    std::erase(value, '\r');
    std::erase(value, ' ');
    return value;
}

// FlashTool with its arguments; it loads its update libraries from
// Components/FlashManager beside it, which is checked along with it.
ChildRun flashToolRun(const UpdateSettings& settings, std::vector<std::string> arguments)
{
    ChildRun run;
    run.argv = {settings.flashTool};
    run.argv.insert(run.argv.end(), arguments.begin(), arguments.end());
    run.libraryFolders = {(std::filesystem::path(settings.flashTool).parent_path() / "Components/FlashManager").string()};
    run.workingFolder = settings.walrinFolder;
    run.limit = settings.childTimeout;
    return run;
}

// FlashTool says why an update failed in its last line that starts with
// "FlashTool: " (on standard error, which shares the pipe): " (<that line>)",
// or nothing when it printed none.
std::string failureCause(const std::string& output)
{
    std::string cause;
    for (const auto& line : splitLines(output))
        if (line.starts_with("FlashTool: "))
            cause = line;
    while (!cause.empty() && cause.back() == '\r')
        cause.pop_back();
    return cause.empty() ? cause : " (" + cause + ")";
}

} // namespace

bool WalrinUpgradeProcess::initUpgradeInfo(const std::string& folder)
{
    const std::string pattern = folder + "*.zip";
    events_.reportf(EventType::Information, "initUpgradeInfo packageList= %s", pattern.c_str());
    const auto names = listPackages(events_, folder, ".zip");
    if (names.empty()) {
        events_.reportf(EventType::Information, "initUpgradeInfo File not found %s!", pattern.c_str());
        return false;
    }
    package_ = choosePackage(events_, names, "_DFU_PACKAGE.zip");
    return true;
}

void WalrinUpgradeProcess::initWalrin()
{
    if (!initUpgradeInfo(settings_.walrinFolder)) {
        events_.reportf(EventType::Information, "initUpgradeInfo Failed %s!", settings_.walrinFolder.c_str());
        return;
    }
    ChildPipe pipe = ChildPipe::make();
    if (!pipe) {
        events_.report(EventType::Information, "CreatePipe Failed!");
        return;
    }
    const ChildRun run = flashToolRun(settings_, {});
    const ChildOutput output = doCmd(events_, "doCmd:  " + commandLine(run.argv), run, std::move(pipe));
    events_.reportf(EventType::Information, "handlePipeInfo strOutput= %s", output.text.c_str());
    analyseBuffer(output.text, 0);
}

int WalrinUpgradeProcess::doUpgrade()
{
    if (!present_) {
        events_.report(EventType::Error, "Cannot init the device. Upgrade failed!");
        return 6;
    }
    events_.report(EventType::Information, "starting walrin doUpgrade ");
    ChildPipe pipe = ChildPipe::make();
    if (!pipe) {
        console_ << "CreatePipe Failed!" << std::endl;
        return 6;
    }
    const ChildRun run = flashToolRun(settings_, {"VERSION_CHECK=true", "ARCHIVE=" + package_, "RETRIES=0"});
    // Echoed with the archive in quotes and a blank at the end, the line its
    // readers know; the child gets the plain argument vector.
    const std::string line =
        commandLine({run.argv.front(), "VERSION_CHECK=true"}) + " ARCHIVE=\"" + package_ + "\" RETRIES=0 ";
    console_ << line << std::endl;
    events_.reportf(EventType::Information, "cmdline is %s", line.c_str());
    const ChildOutput output = doCmd(events_, "doCmd:  " + line, run, std::move(pipe));
    events_.reportf(EventType::Information, "handlePipeInfo strOutput= %s", output.text.c_str());
    analyseBuffer(output.text, 2);
    events_.reportf(EventType::Information, "updateResult is %d", updateResult_);
    return 3;
}

bool WalrinUpgradeProcess::checkDevicePresent(const std::string& line)
{
    present_ = headsetFieldValue(line, kDeviceKey) == "0x4319";
    events_.report(EventType::Information, present_ ? "Walrin Device is present" : "Walrin Device is NOT present: ");
    return present_;
}

void WalrinUpgradeProcess::analyseBuffer(const std::string& output, int mode)
{
    for (const auto& line : splitLines(output)) {
        if (mode == 0) {
            if (line.find(kDeviceKey) == std::string::npos)
                continue;
            events_.reportf(EventType::Information, "analyseBuffer status check: strTmp=%s", line.c_str());
            checkDevicePresent(line);
            return;
        }
        if (line.find("DFU_Failed") != std::string::npos) {
            // A failure is told as one, with FlashTool's line of its cause.
            events_.reportf(EventType::Error, "analyseBuffer Upgrade check FAIL: strTmp=%s%s", line.c_str(),
                            failureCause(output).c_str());
            updateResult_ = 3;
            return;
        }
        if (line.find("DFU_Completed") != std::string::npos) {
            events_.reportf(EventType::Information, "analyseBuffer Upgrade check SUCCESS: strTmp=%s", line.c_str());
            updateResult_ = 3;
            return;
        }
        // FlashTool's progress lines are no result, and there are hundreds
        // of them: only another line is said to hold none.
        if (!line.starts_with("DFU_Progress"))
            console_ << "Can't find Status= in " << line << std::endl;
    }
}

} // namespace updateservice
