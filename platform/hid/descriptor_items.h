#pragma once

// The item encoding of a HID report descriptor (HID 1.11, 6.2.2).
//
// Short item:  byte 0   bits 7..4 tag, bits 3..2 type, bits 1..0 size code
//                       (0, 1, 2 or 3 = 0, 1, 2 or 4 data bytes)
//              byte 1.. data, little-endian
// Long item:   byte 0   0xFE, byte 1 data size, byte 2 long tag, then the data.
//              No long item tag is defined; the reader refuses them, as the
//              Linux HID core does.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform::hid {

enum class ItemType : uint8_t { Main = 0, Global = 1, Local = 2, Reserved = 3 };

enum MainTag : uint8_t {
    kMainInput = 0x8,
    kMainOutput = 0x9,
    kMainCollection = 0xA,
    kMainFeature = 0xB,
    kMainEndCollection = 0xC,
};

enum GlobalTag : uint8_t {
    kGlobalUsagePage = 0x0,
    kGlobalLogicalMinimum = 0x1,
    kGlobalLogicalMaximum = 0x2,
    kGlobalPhysicalMinimum = 0x3,
    kGlobalPhysicalMaximum = 0x4,
    kGlobalUnitExponent = 0x5,
    kGlobalUnit = 0x6,
    kGlobalReportSize = 0x7,
    kGlobalReportId = 0x8,
    kGlobalReportCount = 0x9,
    kGlobalPush = 0xA,
    kGlobalPop = 0xB,
};

enum LocalTag : uint8_t {
    kLocalUsage = 0x0,
    kLocalUsageMinimum = 0x1,
    kLocalUsageMaximum = 0x2,
    kLocalDesignatorIndex = 0x3,
    kLocalDesignatorMinimum = 0x4,
    kLocalDesignatorMaximum = 0x5,
    kLocalStringIndex = 0x7,
    kLocalStringMinimum = 0x8,
    kLocalStringMaximum = 0x9,
    kLocalDelimiter = 0xA,
};

// Bits of the data of an Input, Output or Feature item.
enum MainItemBits : uint32_t {
    kBitConstant = 0x01,
    kBitVariable = 0x02,
    kBitRelative = 0x04,
    kBitNullState = 0x40,
};

struct DescriptorItem {
    ItemType type = ItemType::Main;
    uint8_t tag = 0;
    uint8_t size = 0;  // data bytes: 0, 1, 2 or 4
    uint32_t data = 0; // zero-extended
    size_t offset = 0; // of the prefix byte

    // The data sign-extended from its own size.
    int32_t signedData() const;
};

class DescriptorReader {
public:
    explicit DescriptorReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    enum class Result { Item, End, Error };

    // Reads the next item. Error (with a text naming the offset) for a long
    // item or an item whose data runs past the end.
    Result next(DescriptorItem& item, std::string& error);

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

} // namespace platform::hid
