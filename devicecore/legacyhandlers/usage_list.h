#pragma once

// The vendor-page (0xFFA0) usage lists of the family decoders: which usages a
// report holds, and which appeared and vanished since the previous report.

#include "krvdevicecore/idevice_usage.h"

#include <cstdint>
#include <vector>

namespace KRVDeviceCore {

using UsageList = std::vector<USAGE>;

// The usages of page 0xFFA0 that are on in the report, as many as GetUsages
// returns; throws std::runtime_error "GetUsages failed" when it fails.
UsageList usageListOfReport(IDeviceUsage* usage, const uint8_t* report, uint32_t length);

struct UsageListChange {
    UsageList added;   // in current's order: in current, not in previous
    UsageList removed; // in previous' order: in previous, not in current
};

// Duplicates stay in both lists.
UsageListChange usageListDifference(const UsageList& previous, const UsageList& current);

} // namespace KRVDeviceCore
