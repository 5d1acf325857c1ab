#pragma once

// The KRVHID layer's records of one button capability and one value
// capability of a report descriptor, as ICapabilities hands them out.

#include <cstdint>

namespace KRVHID {

struct HIDAL_ButtonCaps {
    uint16_t usagePage = 0;
    uint8_t reportId = 0;
    bool isAlias = false;
    uint16_t bitField = 0; // data bits of the main item; bit 0 is the Constant flag
    uint16_t linkCollection = 0;
    uint16_t linkUsagePage = 0;
    uint16_t linkUsage = 0;
    bool isRange = false;
    bool isStringRange = false;
    bool isDesignatorRange = false;
    bool isAbsolute = false;
    uint16_t usage = 0;     // for a range: its first usage
    uint16_t dataIndex = 0; // for a range: its first data index
};

struct HIDAL_ValueCapsRange {
    uint16_t usageMin;
    uint16_t usageMax;
    uint16_t stringMin;
    uint16_t stringMax;
    uint16_t designatorMin;
    uint16_t designatorMax;
    uint16_t dataIndexMin;
    uint16_t dataIndexMax;
};

struct HIDAL_ValueCapsNotRange {
    uint16_t usage;
    uint16_t stringIndex;
    uint16_t designatorIndex;
    uint16_t dataIndex;
};

struct HIDAL_ValueCaps {
    uint16_t usagePage = 0;
    uint8_t reportId = 0;
    bool isAlias = false;
    uint16_t bitField = 0;
    uint16_t linkCollection = 0;
    uint16_t linkUsagePage = 0;
    uint16_t linkUsage = 0;
    bool isRange = false;
    bool isStringRange = false;
    bool isDesignatorRange = false;
    bool isAbsolute = false;
    bool hasNull = false;
    uint16_t bitSize = 0;
    uint16_t reportCount = 0;
    uint32_t unitsExp = 0;
    uint32_t units = 0;
    int32_t logicalMin = 0;
    int32_t logicalMax = 0;
    int32_t physicalMin = 0;
    int32_t physicalMax = 0;
    // `range` when isRange is set, else `notRange` (its first four words).
    union {
        HIDAL_ValueCapsRange range{};
        HIDAL_ValueCapsNotRange notRange;
    };
};

} // namespace KRVHID
