#pragma once

// Capability records of the report-descriptor engine: one entry per button or
// value capability of a top-level collection, one node per link collection and
// one data item per reported control. Their fields carry the meaning of the
// button/value capability and link collection structures that HID drivers
// have long handed out, so the layer above can copy them field by field.

#include <cstdint>

namespace platform::hid {

// Usages, strings, designators and data indices of one capability. A
// capability that is not a range has min == max in every pair.
struct UsageSpan {
    uint16_t usageMin = 0;
    uint16_t usageMax = 0;
    uint16_t stringMin = 0;
    uint16_t stringMax = 0;
    uint16_t designatorMin = 0;
    uint16_t designatorMax = 0;
    uint16_t dataIndexMin = 0;
    uint16_t dataIndexMax = 0;
};

struct ButtonCaps {
    uint16_t usagePage = 0;
    uint8_t reportId = 0;
    bool isAlias = false;
    uint16_t bitField = 0; // data bits of the main item (bit 0 constant, bit 1 variable, ...)
    uint16_t linkCollection = 0;
    uint16_t linkUsage = 0;
    uint16_t linkUsagePage = 0;
    bool isRange = false;
    bool isStringRange = false;
    bool isDesignatorRange = false;
    bool isAbsolute = false;
    uint16_t reportCount = 0; // fields of the main item this entry covers
    UsageSpan span;
};

struct ValueCaps {
    uint16_t usagePage = 0;
    uint8_t reportId = 0;
    bool isAlias = false;
    uint16_t bitField = 0;
    uint16_t linkCollection = 0;
    uint16_t linkUsage = 0;
    uint16_t linkUsagePage = 0;
    bool isRange = false;
    bool isStringRange = false;
    bool isDesignatorRange = false;
    bool isAbsolute = false;
    bool hasNull = false;
    uint16_t bitSize = 0;
    uint16_t reportCount = 0; // > 1 for a single usage: a value array
    uint32_t unitsExp = 0;
    uint32_t units = 0;
    int32_t logicalMin = 0;
    int32_t logicalMax = 0;
    int32_t physicalMin = 0;
    int32_t physicalMax = 0;
    UsageSpan span;
};

// Collection 0 is the top-level collection itself. Children are chained from
// the most recently declared one: firstChild is the last child declared and
// nextSibling points at the child declared before (0 ends the chain).
struct LinkCollectionNode {
    uint16_t linkUsage = 0;
    uint16_t linkUsagePage = 0;
    uint16_t parent = 0;
    uint16_t numberOfChildren = 0;
    uint16_t nextSibling = 0;
    uint16_t firstChild = 0;
    uint8_t collectionType = 0;
    bool isAlias = false;
};

// One control read from a report: a pressed button (rawValue 1) or a value.
struct DataItem {
    uint16_t dataIndex = 0;
    uint16_t reserved = 0;
    uint32_t rawValue = 0;
};

} // namespace platform::hid
