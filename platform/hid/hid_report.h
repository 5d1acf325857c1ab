#pragma once

// Report codec of the report-descriptor engine: reads and changes the controls
// of one report buffer through the parsed data of its top-level collection.
//
// A report buffer is exactly the collection's report byte length for its type
// (anything else gives InvalidReportLength); its first byte is the report id,
// 0 for a collection without report ids. A link collection of 0 means the
// whole top-level collection. Every status is one of Status.
//
// Usage lookups: UsageNotFound when no capability of the type has the usage
// (or page), IncompatibleReportId when only reports with another id have it.

#include "platform/hid/hid_caps.h"
#include "platform/hid/hid_parser.h"

#include <cstdint>
#include <span>

namespace platform::hid {

// Zero-fills the report, writes the id into byte 0 and puts every array slot
// and every value with a null state into its "nothing" state.
// ReportDoesNotExist when the collection has no report of that type and id.
Status initializeReportForId(const PreparsedData& data, ReportType type, uint8_t reportId,
                             std::span<uint8_t> report);

// The buttons of the page that are on (usage 0 is never reported). On success
// `count` is the number written; BufferTooSmall when `usages` cannot hold them
// all, with as many written as fit and `count` set to the number needed.
Status getUsages(const PreparsedData& data, ReportType type, uint16_t usagePage, uint16_t linkCollection,
                 std::span<uint16_t> usages, uint32_t& count, std::span<const uint8_t> report);

// Turns the buttons on (set) or off (unset), in list order. On success `done`
// is the list length; on a failure it is the position of the usage that
// failed and the ones before it stay changed. Set gives BufferTooSmall when
// every slot of an array is taken; unset gives ButtonNotPressed for a button
// that is not on.
Status setUsages(const PreparsedData& data, ReportType type, uint16_t usagePage, uint16_t linkCollection,
                 std::span<const uint16_t> usages, uint32_t& done, std::span<uint8_t> report);
Status unsetUsages(const PreparsedData& data, ReportType type, uint16_t usagePage, uint16_t linkCollection,
                   std::span<const uint16_t> usages, uint32_t& done, std::span<uint8_t> report);

// The raw bits of one value control, zero-extended (the low 32 bits of a
// wider field). IsValueArray for a usage that spans several fields.
Status getUsageValue(const PreparsedData& data, ReportType type, uint16_t usagePage, uint16_t linkCollection,
                     uint16_t usage, uint32_t& value, std::span<const uint8_t> report);
// Writes the low bits of `value` that fit the field.
Status setUsageValue(const PreparsedData& data, ReportType type, uint16_t usagePage, uint16_t linkCollection,
                     uint16_t usage, uint32_t value, std::span<uint8_t> report);

// Copies the fields of a value array, packed, into `values`. NotValueArray for
// a single field, NotImplemented when a field is not a whole number of bytes,
// BufferTooSmall when `values` is shorter than bit size x count / 8.
Status getUsageValueArray(const PreparsedData& data, ReportType type, uint16_t usagePage,
                          uint16_t linkCollection, uint16_t usage, std::span<uint8_t> values,
                          std::span<const uint8_t> report);

// Every button that is on and every value (value arrays excepted), by data
// index, in capability order. `count` is the number written; BufferTooSmall
// when `items` cannot hold them all. ReportDoesNotExist when the collection
// has no report of that type and id.
Status getData(const PreparsedData& data, ReportType type, std::span<DataItem> items, uint32_t& count,
               std::span<const uint8_t> report);

// The most data items one report of the type can give (0 for none or a bad type).
uint32_t maxDataListLength(const PreparsedData& data, ReportType type);

// The most usages getUsages can give for the page (0: every page) in one report.
uint32_t maxUsageListLength(const PreparsedData& data, ReportType type, uint16_t usagePage);

// Compares two usage lists (each ends at its first 0 or at the common length
// n = min of the two sizes): `breaks` gets the usages only in `previous`,
// `makes` those only in `current`, each zero-filled after its last entry.
// BufferTooSmall when `breaks` or `makes` holds fewer than n entries.
Status usageListDifference(std::span<const uint16_t> previous, std::span<const uint16_t> current,
                           std::span<uint16_t> breaks, std::span<uint16_t> makes);

} // namespace platform::hid
