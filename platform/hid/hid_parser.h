#pragma once

// Our report-descriptor engine: parses a HID report descriptor into one
// capability set per top-level collection, with the numbers and status codes
// that the HID layer above expects of preparsed data.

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
};

// The parsed form of one top-level collection (what the layer above calls a
// parser's preparsed data). Immutable once built; safe to share across threads.
class PreparsedData;

// Parses a whole descriptor. On success `out` holds one entry per top-level
// collection, in descriptor order. A malformed, truncated or oversized
// descriptor gives a failure status and a text saying what was wrong.
Status parseReportDescriptor(std::span<const uint8_t> descriptor,
                             std::vector<std::shared_ptr<const PreparsedData>>& out,
                             std::string* error = nullptr);

// The capability summary of one collection.
const Caps& capsOf(const PreparsedData& data);

} // namespace platform::hid
