#include "flashmanager/client/process_utilities.h"

#include <mutex>

#include "flashmanager/client/system_utils.h"
#include "platform/text/text_convert.h"
#include "platform/process/process_list.h"

namespace Korvane::ProcessUtilities {
namespace {

std::mutex listerLock;
std::function<ProcessList()> installedLister;

} // namespace

ProcessList GetRunningProcesses()
{
    std::function<ProcessList()> lister;
    {
        std::lock_guard<std::mutex> lock(listerLock);
        lister = installedLister;
    }
    ProcessList processes = lister ? lister() : platform::process::runningProcesses();
    for (auto& [pid, name] : processes) {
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

void setProcessLister(std::function<ProcessList()> lister)
{
    std::lock_guard<std::mutex> lock(listerLock);
    installedLister = std::move(lister);
}

} // namespace testhooks
} // namespace Korvane::ProcessUtilities
