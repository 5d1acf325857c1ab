/*
 * Lets a caller prepare, send, fetch and decode HID reports through one stateful object. Outgoing
 * data is described as usages and values and then written; incoming data is read and then queried.
 * Overloads with fewer parameters leave out the report, page, usage or value, so their outcome
 * depends on what earlier calls left in the object.
 */
#pragma once

// A caller's working object for one report type of one opened HID interface:
// a report buffer, a list of usages and every report-level operation on them.

#include "krvdevicecore/dm_result.h"
#include "krvdevicecore/export.h"
#include "krvdevicecore/idisposable.h"

#include <cstdint>

typedef uint16_t USAGE;

// With the usual alignment the fields sit at offsets 0, 2, 4 and 8, giving 12 bytes without
// padding. A default-made entry is all zero, which for a button means clear.
struct UsageEntry {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint32_t reserved = 0; // carried along, never read or written by the usage object
    uint32_t value = 0;    // buttons: non-zero set, 0 clear; values: the value
};

// Short forms call the full form through the interface, so an override of the
// full form changes every form.
struct KRV_API IDeviceUsage : IDisposable {
    virtual void AddUsage(uint16_t usagePage, uint16_t usage, uint32_t value) = 0;
    virtual void AddUsage(uint16_t usagePage, uint16_t usage) = 0;
    virtual void AddUsage(const UsageEntry& entry) = 0;
    // The search key has no usage page, so entries with the same usage number on two pages cannot
    // be told apart here. The returned pointer is writable.
    virtual UsageEntry* FindUsage(uint16_t usage) = 0;
    virtual DMResult SetUsage() = 0;
    // Argument count alone selects the overload. Leaving out the page in (1, 0xFFA0, 0x91, 1)
    // still compiles, but as the three-argument form with page 1, usage 0x91 and value 1.
    virtual DMResult SetOutputUsage(uint8_t reportId, uint16_t usagePage, uint16_t usage, uint32_t value) = 0;
    virtual DMResult SetOutputUsage(uint16_t usagePage, uint16_t usage, uint32_t value) = 0;
    virtual DMResult SetOutputUsage(uint16_t usagePage, uint16_t usage) = 0;
    virtual DMResult SetOutputUsage(const UsageEntry& entry) = 0;
    virtual DMResult SetValue(const UsageEntry& entry) = 0;
    virtual DMResult SetValue(uint32_t value) = 0;
    virtual DMResult SetOutputValue(uint16_t usagePage, uint16_t usage, uint32_t value) = 0;
    virtual DMResult SetOutputValue(uint16_t usagePage, uint16_t usage) = 0;
    virtual DMResult SetOutputValue(const UsageEntry& entry) = 0;
    virtual DMResult GetReportID(uint16_t usage, uint8_t* reportId) = 0;
    virtual DMResult GetReportID(uint16_t usagePage, uint16_t usage, uint8_t* reportId) = 0;
    virtual uint32_t GetMaxUsageListLength(uint16_t usagePage) = 0;
    virtual DMResult GetUsages(uint16_t usagePage, USAGE* usageList, uint32_t* usageLength, const uint8_t* report,
                               uint32_t reportLength) = 0;
    virtual DMResult GetUsages(uint16_t usagePage, USAGE* usageList, uint32_t* usageLength) = 0;
    virtual DMResult GetUsage() = 0;
    virtual DMResult GetValue(uint16_t usagePage, uint16_t usage, uint32_t* value, const uint8_t* report,
                              uint32_t reportLength) = 0;
    virtual DMResult GetValue(uint16_t usagePage, uint16_t usage, uint32_t* value) = 0;
    virtual uint32_t GetValue() = 0;
    // byteCount is 16 bits while GetValueArraySize returns 32, so check a size before passing it
    // on: 65536 would arrive as 0.
    virtual DMResult GetValueArray(uint16_t usagePage, uint16_t usage, uint8_t* bytes, uint16_t byteCount) = 0;
    virtual DMResult GetValueArray(uint8_t* bytes, uint16_t byteCount) = 0;
    virtual uint32_t GetValueArraySize(uint16_t usagePage, uint16_t usage) = 0;
    virtual uint32_t GetValueArraySize() = 0;
    virtual DMResult GetData(uint16_t usagePage, uint16_t usage, const uint8_t* report, uint32_t reportLength,
                             uint32_t* value) = 0;
    virtual DMResult GetData(uint16_t usagePage, uint16_t usage, uint32_t* value) = 0;
    // In HID terms a make is a usage present now but not before, and a break is the reverse:
    // previous {1, 2} and current {2, 3} give make {3} and break {1}.
    virtual DMResult GetMakeList(USAGE* previous, USAGE* current, USAGE* makeList, uint32_t length) = 0;
    virtual DMResult GetBreakList(USAGE* previous, USAGE* current, USAGE* breakList, uint32_t length) = 0;
    virtual DMResult GetMakeBreakList(USAGE* previous, USAGE* current, USAGE* makeList, USAGE* breakList,
                                      uint32_t length) = 0;
    virtual DMResult WriteReport(const uint8_t* data, uint32_t length) = 0;
    virtual DMResult WriteReport() = 0;
    virtual DMResult WriteRawOutput(const uint8_t* data, uint32_t length) = 0;
    virtual DMResult WriteOutputControlTransfer(const uint8_t* data, uint32_t length) = 0;
    virtual DMResult WriteReportWithDelay() = 0;
    // Hands out a buffer address through the double pointer, whereas ReadInput and ReadFeature can
    // take a buffer supplied by the caller.
    virtual DMResult GetReport(uint8_t** buffer, uint32_t* length) = 0;
    virtual DMResult ReadFeature() = 0;
    virtual DMResult ReadFeature(uint8_t* buffer, uint32_t length) = 0;
    virtual DMResult ReadInput() = 0;
    virtual DMResult ReadInput(uint8_t* buffer, uint32_t length) = 0;
    virtual ~IDeviceUsage() = default;
};
