#pragma once

// Our report-descriptor engine: parses a HID report descriptor into one
// capability set per top-level collection, with the numbers and status codes
// that the HID layer above expects of preparsed data.

#include "platform/hid/hid_caps.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::hid {

// Status values of the report-descriptor engine (the HIDP_STATUS numbers).
enum class Status : uint32_t {
    Success = 0x00110000,
    Null = 0x80110001,
    InvalidPreparsedData = 0xC0110001,
    InvalidReportType = 0xC0110002,
    InvalidReportLength = 0xC0110003,
    UsageNotFound = 0xC0110004,
    ValueOutOfRange = 0xC0110005,
    BadLogPhyValues = 0xC0110006,
    BufferTooSmall = 0xC0110007,
    InternalError = 0xC0110008,
    I8042TransUnknown = 0xC0110009,
    IncompatibleReportId = 0xC011000A,
    NotValueArray = 0xC011000B,
    IsValueArray = 0xC011000C,
    DataIndexNotFound = 0xC011000D,
    DataIndexOutOfRange = 0xC011000E,
    ButtonNotPressed = 0xC011000F,
    ReportDoesNotExist = 0xC0110010,
    NotImplemented = 0xC0110020,
};

enum class ReportType : uint32_t { Input = 0, Output = 1, Feature = 2 };

// The capability summary of one top-level collection.
struct Caps {
    uint16_t usage = 0;
    uint16_t usagePage = 0;
    uint16_t inputReportByteLength = 0;
    uint16_t outputReportByteLength = 0;
    uint16_t featureReportByteLength = 0;
    uint16_t numberLinkCollectionNodes = 0;
    uint16_t numberInputButtonCaps = 0;
    uint16_t numberInputValueCaps = 0;
    uint16_t numberInputDataIndices = 0;
    uint16_t numberOutputButtonCaps = 0;
    uint16_t numberOutputValueCaps = 0;
    uint16_t numberOutputDataIndices = 0;
    uint16_t numberFeatureButtonCaps = 0;
    uint16_t numberFeatureValueCaps = 0;
    uint16_t numberFeatureDataIndices = 0;

    bool operator==(const Caps&) const = default;
};

// The parsed form of one top-level collection (what the layer above calls a
// parser's preparsed data). Immutable once built; safe to share across threads.
class PreparsedData;

// Limits, as the Linux HID core has them. Anything beyond is refused.
inline constexpr size_t kMaxDescriptorSize = 4096;   // bytes of one report descriptor
inline constexpr size_t kMaxGlobalStackDepth = 4;    // Push without Pop
inline constexpr uint32_t kMaxReportSize = 256;      // bits of one field
inline constexpr uint32_t kMaxUsages = 12288;        // fields or usages of one main item
inline constexpr uint32_t kMaxReportBufferSize = 16384; // bytes of one report, report id included

// Parses a whole descriptor. On success `out` holds one entry per top-level
// collection, in descriptor order. A malformed, truncated or oversized
// descriptor gives a failure status and a text saying what was wrong.
Status parseReportDescriptor(std::span<const uint8_t> descriptor,
                             std::vector<std::shared_ptr<const PreparsedData>>& out,
                             std::string* error = nullptr);

// The capability summary of one collection.
const Caps& capsOf(const PreparsedData& data);

// The capabilities of one report type, in the engine's order: main items in
// descriptor order; within a main item that lists several usages the entry
// of the last usage comes first.
std::span<const ButtonCaps> buttonCapsOf(const PreparsedData& data, ReportType type);
std::span<const ValueCaps> valueCapsOf(const PreparsedData& data, ReportType type);
std::span<const LinkCollectionNode> linkCollectionsOf(const PreparsedData& data);

// Copies the capabilities of a report type that match the filter into `out`
// (in the order above) and sets `count` to the number copied. A zero page,
// link collection or usage matches any; a usage matches a range that holds
// it. UsageNotFound when nothing matches; InvalidReportType for a bad type.
Status getSpecificButtonCaps(const PreparsedData& data, ReportType type, uint16_t usagePage,
                             uint16_t linkCollection, uint16_t usage, std::span<ButtonCaps> out,
                             uint32_t& count);
Status getSpecificValueCaps(const PreparsedData& data, ReportType type, uint16_t usagePage,
                            uint16_t linkCollection, uint16_t usage, std::span<ValueCaps> out,
                            uint32_t& count);
Status getButtonCaps(const PreparsedData& data, ReportType type, std::span<ButtonCaps> out, uint32_t& count);
Status getValueCaps(const PreparsedData& data, ReportType type, std::span<ValueCaps> out, uint32_t& count);

// All link collection nodes; BufferTooSmall (and `count` = nodes needed) when
// `out` cannot hold them.
Status getLinkCollectionNodes(const PreparsedData& data, std::span<LinkCollectionNode> out, uint32_t& count);

} // namespace platform::hid
