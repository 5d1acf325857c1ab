#pragma once

// Inside of the report-descriptor engine: how one top-level collection is kept
// once parsed. Only the engine's own sources include this header.

#include "platform/hid/hid_parser.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

namespace platform::hid {

inline constexpr size_t kReportTypeCount = 3;

inline constexpr bool isValidReportType(ReportType type)
{
    return static_cast<uint32_t>(type) < kReportTypeCount;
}

inline constexpr size_t typeIndex(ReportType type)
{
    return static_cast<size_t>(type);
}

// Where a capability's fields sit in the report and how to read them.
// Bit positions count from bit 0 of the report-id byte, so the first data bit
// of every report is bit 8.
struct FieldLayout {
    uint32_t bitPos = 0;    // first bit of the capability's first field
    uint16_t bitSize = 0;   // bits of one field
    uint16_t fieldCount = 0; // fields this capability reads
    bool isArray = false;   // the fields hold indices into the main item's usage list
    bool isButton = false;
    bool isPadding = false; // a constant field that names a usage
    // Arrays: position of this capability's first usage in the main item's
    // usage list (declaration order); the field value logicalMin + n selects
    // usage n of that list.
    uint32_t arrayIndexBase = 0;
    // Arrays: the capabilities of one main item are records [itemFirst,
    // itemFirst + itemCaps) and share the fields.
    uint32_t itemFirst = 0;
    uint32_t itemCaps = 0;
    int32_t logicalMin = 0;
    int32_t logicalMax = 0;
    // Raw field value that reads as "nothing": an empty array slot, or the
    // null state of a value that has one (0 when 0 already means that).
    uint32_t nullValue = 0;
};

// One capability in engine order, with its public record and its layout.
struct CapRecord {
    ReportType type = ReportType::Input;
    FieldLayout layout;
    ValueCaps caps; // button capabilities use the fields they share with value capabilities
};

class PreparsedData {
public:
    Caps caps;
    std::vector<CapRecord> records; // engine order, all report types
    std::array<std::vector<ButtonCaps>, kReportTypeCount> buttonCaps;
    std::array<std::vector<ValueCaps>, kReportTypeCount> valueCaps;
    std::vector<LinkCollectionNode> links;
    std::array<std::bitset<256>, kReportTypeCount> reportIds; // ids that carry items of the collection
    std::array<uint16_t, kReportTypeCount> reportByteLength{};
};

ButtonCaps toButtonCaps(const ValueCaps& caps);

} // namespace platform::hid
