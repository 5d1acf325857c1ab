/*
 * Lists the running processes by id with shortened names, and looks up the file version of one
 * process's program. The list comes from the installed lister if there is one, otherwise from the
 * platform, and both results pass through the same error logging and name cutting.
 */
#include "flashmanager/client/process_utilities.h"

#include <mutex>
#include <string>

#include "flashmanager/client/system_utils.h"
#include "flashmanager/manager/module_log.h"
#include "platform/text/text_convert.h"
#include "platform/process/process_list.h"

namespace Korvane::ProcessUtilities {
namespace {

std::mutex listerLock;
std::function<std::optional<ProcessList>(int&)> installedLister;

} // namespace

ProcessList GetRunningProcesses()
{
    // Copied under the lock but called after its release, so a lister that itself calls
    // setProcessLister does not deadlock on listerLock.
    std::function<std::optional<ProcessList>(int&)> lister;
    {
        std::lock_guard<std::mutex> lock(listerLock);
        lister = installedLister;
    }
    int error = 0;
    std::optional<ProcessList> listed = lister ? lister(error) : platform::process::runningProcesses(error);
    if (!listed) {
        const std::string line = "WTSEnumerateProcess failed, error code: " + std::to_string(error);
        flashmanager::moduleLog(flashmanager::kLogError, line.c_str(), "Korvane::ProcessUtilities::GetRunningProcesses",
                                flashmanager::kClientLogger);
        return {};
    }
    ProcessList processes = std::move(*listed);
    for (auto& [pid, name] : processes) {
        // The first dot decides, not the last: "foo.bar.exe" becomes "foo", and a name that starts
        // with a dot becomes empty.
        const auto dot = name.find(L'.');
        if (dot != std::wstring::npos)
            name.resize(dot);
    }
    return processes;
}

std::wstring GetProcessVersion(uint32_t pid)
{
    const auto program = platform::process::programFileOf(pid);
    if (!program)
        return {};
    return platform::text::utf8ToWideKeepingBytes(Korvane::SystemUtils::GetFileVersion(*program));
}

namespace testhooks {

void setProcessLister(std::function<std::optional<ProcessList>(int& error)> lister)
{
    std::lock_guard<std::mutex> lock(listerLock);
    installedLister = std::move(lister);
}

} // namespace testhooks
} // namespace Korvane::ProcessUtilities
