#pragma once

// The setting, command and event ids this library knows. Metadata that a
// device sends is filtered through them: ids outside these tables are left
// out of the device's supported sets.

#include <cstdint>
#include <span>

namespace KRVDeviceCore {

// One known id with the element type codes (WPTypeCode) of its values; only
// the first `count` codes are used. The tables are consulted by id alone.
struct WPKnownIdRecord {
    uint16_t id;
    uint16_t count;
    uint32_t types[20];
};

std::span<const WPKnownIdRecord> knownSettings();
std::span<const WPKnownIdRecord> knownCommands();
std::span<const WPKnownIdRecord> knownEvents();

// Whether a record of the table has the id (first to last record).
bool hasKnownId(std::span<const WPKnownIdRecord> table, uint16_t id);

} // namespace KRVDeviceCore
