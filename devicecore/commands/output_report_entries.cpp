/*
 * Keeps a host command's usage objects by report id and finds the id that belongs to an output
 * usage. The list owns its objects, and its operations hold the mutex, so a release cannot overlap
 * a lookup. The id search is a free function that touches no shared state.
 */
#include "devicecore/commands/output_report_entries.h"

#include "krvdevicecore/icapabilities.h"
#include "krvdevicecore/idevice_usage.h"

namespace KRVDeviceCore {

OutputReportEntries::~OutputReportEntries() { releaseAll(); }

void OutputReportEntries::add(uint8_t reportId, IDeviceUsage* usage)
{
    // Dropping null here lets releaseAll call Release without a check.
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

// The caller must already hold the mutex, which is not recursive; withEntry relies on this to keep
// it locked during use.
IDeviceUsage* OutputReportEntries::findLocked(uint8_t reportId) const
{
    for (const Entry& entry : entries_) {
        if (entry.reportId == reportId)
            return entry.usage;
    }
    return nullptr;
}

bool outputReportIdOf(ICapabilities* capabilities, uint16_t usagePage, uint16_t usage, uint8_t* reportId)
{
    if (!capabilities || !reportId)
        return false;
    const KRVHID::HIDAL_ButtonCaps* buttons = nullptr;
    uint32_t count = 0;
    if (capabilities->GetButtonCaps(&buttons, &count) == DM_RESULT_SUCCESS && buttons)
        for (uint32_t i = 0; i < count; ++i)
            if (buttons[i].usagePage == usagePage && buttons[i].usage == usage) {
                *reportId = buttons[i].reportId;
                return true;
            }
    const KRVHID::HIDAL_ValueCaps* values = nullptr;
    count = 0;
    // Reached when no button matched. Ranges are skipped because notRange holds a usage just for
    // single-usage records.
    if (capabilities->GetValueCaps(&values, &count) == DM_RESULT_SUCCESS && values)
        for (uint32_t i = 0; i < count; ++i)
            if (!values[i].isRange && values[i].usagePage == usagePage && values[i].notRange.usage == usage) {
                *reportId = values[i].reportId;
                return true;
            }
    return false;
}

} // namespace KRVDeviceCore
