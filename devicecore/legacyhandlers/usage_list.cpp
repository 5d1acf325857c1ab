/*
 * Reads the vendor-page usages that are on in one report and compares two such lists by searching
 * each in the other, so a caller that keeps the last list sees just the changes.
 */
#include "devicecore/legacyhandlers/usage_list.h"

#include <algorithm>
#include <stdexcept>

namespace KRVDeviceCore {

namespace {

constexpr uint16_t kVendorPage = 0xFFA0;

UsageList missingFrom(const UsageList& from, const UsageList& other)
{
    UsageList missing;
    for (USAGE usage : from)
        if (std::find(other.begin(), other.end(), usage) == other.end())
            missing.push_back(usage);
    return missing;
}

} // namespace

UsageList usageListOfReport(IDeviceUsage* usage, const uint8_t* report, uint32_t length)
{
    const uint32_t capacity = usage->GetMaxUsageListLength(kVendorPage);
    UsageList list(capacity, 0);
    uint32_t count = capacity;
    if (usage->GetUsages(kVendorPage, list.data(), &count, report, length) != DM_RESULT_SUCCESS)
        throw std::runtime_error("GetUsages failed");
    // The list was allocated at full capacity and filled with zeros; this cuts the unused tail
    // without ever growing it.
    list.resize(std::min(count, capacity));
    return list;
}

UsageListChange usageListDifference(const UsageList& previous, const UsageList& current)
{
    return {missingFrom(current, previous), missingFrom(previous, current)};
}

} // namespace KRVDeviceCore
