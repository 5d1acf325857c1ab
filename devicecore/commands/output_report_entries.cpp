#include "devicecore/commands/output_report_entries.h"

#include "krvdevicecore/idevice_usage.h"

namespace KRVDeviceCore {

OutputReportEntries::~OutputReportEntries() { releaseAll(); }

void OutputReportEntries::add(uint8_t reportId, IDeviceUsage* usage)
{
    if (!usage)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({reportId, usage});
}

void OutputReportEntries::releaseAll()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& entry : entries_)
        entry.usage->Release();
    entries_.clear();
}

IDeviceUsage* OutputReportEntries::find(uint8_t reportId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return findLocked(reportId);
}

IDeviceUsage* OutputReportEntries::findLocked(uint8_t reportId) const
{
    for (const Entry& entry : entries_) {
        if (entry.reportId == reportId)
            return entry.usage;
    }
    return nullptr;
}

} // namespace KRVDeviceCore
