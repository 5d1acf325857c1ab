/*
 * Reads and edits HID reports held in caller memory, and lists button and value capabilities, by
 * passing each request to the platform::hid engine. Callers hand in raw pointers with lengths;
 * these are checked and turned into spans, the report type is translated with toWin, and the
 * engine's status comes back as a HIDAL_res. Only the parser's preparsed data is consulted, not
 * its device pointer, so nothing here sends or receives a report. No state is kept between calls:
 * an edit lands in the caller's buffer, and sending it is a separate step.
 */
#include "devicecore/hid/hidal_parsing.h"

#include "devicecore/hid/hidal_access.h"
#include "devicecore/logwriter/log_writer.h"
#include "platform/hid/hid_caps.h"
#include "platform/hid/hid_parser.h"
#include "platform/hid/hid_report.h"

#include <span>

namespace KRVHID {

namespace hid = platform::hid;

namespace {

// Passes the engine's status on by its numeric value, so toHIDAL_res decides how each code is
// mapped.
HIDAL_res resultOf(hid::Status status)
{
    return toHIDAL_res(static_cast<uint32_t>(status));
}

// The caller's buffer as a span; false for a null buffer with a length.
template <typename T>
bool spanOf(T* data, uint32_t length, std::span<T>& out)
{
    // A null pointer with length 0 is accepted as an empty span, so callers with nothing to pass
    // need no dummy buffer. When the check fails, out is left as it was.
    if (!data && length != 0)
        return false;
    out = data ? std::span<T>(data, length) : std::span<T>();
    return true;
}

} // namespace

// The parser is tested before the buffer, so if both are bad the caller sees HIDAL_INVALID_PARSER.
// The engine then prepares the caller's own bytes in place.
HIDAL_res hidal_init_report_buffer_for_id(const HIDAL_Parser& parser, HIDAL_ReportType type, uint8_t reportId,
                                          uint8_t* report, uint32_t reportLength)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_init_report_buffer_for_id", kLoggerPlain);
    if (!parser.preparsed)
        return HIDAL_INVALID_PARSER;
    std::span<uint8_t> buffer;
    if (!spanOf(report, reportLength, buffer))
        return HIDAL_ERROR;
    return resultOf(hid::initializeReportForId(*parser.preparsed, toWin(type), reportId, buffer));
}

// Gives the number of items a data list for this report type may need, which hidal_get_data uses
// to size its array. A parser without preparsed data gives 0, so 0 doubles as the failure value.
uint32_t hidal_get_max_data_index(const HIDAL_Parser& parser, HIDAL_ReportType type)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_get_max_data_index", kLoggerPlain);
    if (!parser.preparsed)
        return 0;
    return hid::maxDataListLength(*parser.preparsed, toWin(type));
}

// listLength works both ways: the capacity of usageList goes in, the engine's count comes out.
// With room for 8 and a count of 3, it returns as 3. The count is stored whatever the engine's
// status, so the result has to be checked as well.
HIDAL_res hidal_get_usages(const HIDAL_Parser& parser, HIDAL_ReportType type, uint16_t usagePage,
                           uint16_t* usageList, uint32_t* listLength, const uint8_t* report, uint32_t reportLength)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_get_usages", kLoggerPlain);
    // This test comes ahead of the parser test because the length is cleared before any other
    // failure can return.
    if (!listLength)
        return HIDAL_ERROR;
    // The capacity must be saved before the clearing, which makes an early error leave a length of
    // 0 instead of the caller's old capacity.
    const uint32_t capacity = *listLength;
    *listLength = 0;
    if (!parser.preparsed)
        return HIDAL_INVALID_PARSER;
    std::span<uint16_t> list;
    std::span<const uint8_t> buffer;
    if (!spanOf(usageList, capacity, list) || !spanOf(report, reportLength, buffer))
        return HIDAL_ERROR;
    uint32_t count = 0;
    const auto status = hid::getUsages(*parser.preparsed, toWin(type), usagePage, 0, list, count, buffer);
    *listLength = count;
    return resultOf(status);
}

// The engine writes straight into the caller's variable. On the early error returns value keeps
// its previous content, unlike in hidal_get_data, which clears it first.
HIDAL_res hidal_get_value(const HIDAL_Parser& parser, HIDAL_ReportType type, uint16_t usagePage, uint16_t usage,
                          uint32_t* value, const uint8_t* report, uint32_t reportLength)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_get_value", kLoggerPlain);
    if (!value)
        return HIDAL_ERROR;
    if (!parser.preparsed)
        return HIDAL_INVALID_PARSER;
    std::span<const uint8_t> buffer;
    if (!spanOf(report, reportLength, buffer))
        return HIDAL_ERROR;
    return resultOf(hid::getUsageValue(*parser.preparsed, toWin(type), usagePage, 0, usage, *value, buffer));
}

// Changes one value inside the given report and leaves it to the caller to send the buffer.
HIDAL_res hidal_set_value(const HIDAL_Parser& parser, HIDAL_ReportType type, uint16_t usagePage, uint16_t usage,
                          uint32_t value, uint8_t* report, uint32_t reportLength)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_set_value", kLoggerPlain);
    if (!parser.preparsed)
        return HIDAL_INVALID_PARSER;
    std::span<uint8_t> buffer;
    if (!spanOf(report, reportLength, buffer))
        return HIDAL_ERROR;
    return resultOf(hid::setUsageValue(*parser.preparsed, toWin(type), usagePage, 0, usage, value, buffer));
}

// Looks a value up by data index instead of usage: the report is expanded into a list of items,
// which is then searched. If no item carries dataIndex, value stays 0 while the engine's status is
// still returned, so a success with 0 can mean either a zero item or an absent one.
HIDAL_res hidal_get_data(const HIDAL_Parser& parser, HIDAL_ReportType type, uint16_t dataIndex, uint32_t* value,
                         const uint8_t* report, uint32_t reportLength)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_get_data", kLoggerPlain);
    if (!value)
        return HIDAL_ERROR;
    *value = 0;
    // This also stands in for the parser check: missing preparsed data yields 0, so the function
    // returns before the dereference below. The caller then gets HIDAL_NULL, not
    // HIDAL_INVALID_PARSER.
    const uint32_t capacity = hidal_get_max_data_index(parser, type);
    if (capacity == 0)
        return HIDAL_NULL;
    std::span<const uint8_t> buffer;
    if (!spanOf(report, reportLength, buffer))
        return HIDAL_ERROR;
    std::vector<hid::DataItem> items(capacity);
    uint32_t count = 0;
    const auto status = hid::getData(*parser.preparsed, toWin(type), items, count, buffer);
    for (uint32_t i = 0; i < count; ++i) {
        if (items[i].dataIndex == dataIndex) {
            *value = items[i].rawValue;
            break;
        }
    }
    return resultOf(status);
}

// Needs no parser, since it works on usage lists alone. One listLength covers all four arrays, so
// both outputs must have room for as many entries as the inputs.
HIDAL_res hidal_get_usage_list_difference(const uint16_t* previous, const uint16_t* current, uint16_t* breakList,
                                          uint16_t* makeList, uint32_t listLength)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_get_usage_list_difference", kLoggerPlain);
    std::span<const uint16_t> before;
    std::span<const uint16_t> now;
    std::span<uint16_t> breaks;
    std::span<uint16_t> makes;
    if (!spanOf(previous, listLength, before) || !spanOf(current, listLength, now) ||
        !spanOf(breakList, listLength, breaks) || !spanOf(makeList, listLength, makes))
        return HIDAL_ERROR;
    return resultOf(hid::usageListDifference(before, now, breaks, makes));
}

// Copies a multi-field value out as raw bytes; hidal_get_value_array_size gives the buffer length
// to allocate for it.
HIDAL_res hidal_get_value_array(const HIDAL_Parser& parser, HIDAL_ReportType type, uint16_t usagePage,
                                uint16_t usage, uint8_t* buffer, uint32_t bufferLength, const uint8_t* report,
                                uint32_t reportLength)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_get_value_array", kLoggerPlain);
    if (!parser.preparsed)
        return HIDAL_INVALID_PARSER;
    std::span<uint8_t> values;
    std::span<const uint8_t> reportBytes;
    if (!spanOf(buffer, bufferLength, values) || !spanOf(report, reportLength, reportBytes))
        return HIDAL_ERROR;
    return resultOf(
        hid::getUsageValueArray(*parser.preparsed, toWin(type), usagePage, 0, usage, values, reportBytes));
}

// Computes the bytes needed for all fields of one usage, or 0 if the parser, the lookup or the
// field size gives nothing usable.
uint32_t hidal_get_value_array_size(const HIDAL_Parser& parser, HIDAL_ReportType type, uint16_t usagePage,
                                    uint16_t usage)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_get_value_array_size", kLoggerPlain);
    if (!parser.preparsed)
        return 0;
    hid::ValueCaps caps;
    uint32_t count = 0;
    // There is room for a single capability record, and any status but Success ends in a size of
    // 0.
    const auto status = hid::getSpecificValueCaps(*parser.preparsed, toWin(type), usagePage, 0, usage,
                                                  std::span<hid::ValueCaps>(&caps, 1), count);
    // Widening bitSize first keeps the product out of signed int, where two large 16-bit factors
    // could overflow.
    const uint32_t bits = uint32_t{caps.bitSize} * caps.reportCount;
    if (status != hid::Status::Success || count == 0 || bits == 0)
        return 0;
    // Rounds up to whole bytes: 3 fields of 12 bits make 36 bits, and 35 / 8 + 1 is 5. The zero
    // test above is essential, as 0 - 1 would wrap around and yield a huge size.
    return (bits - 1) / 8 + 1;
}

// Use this to size the list given to hidal_get_usages; 0 is also what a parser without preparsed
// data returns.
uint32_t hidal_get_max_usage_list_len(const HIDAL_Parser& parser, HIDAL_ReportType type, uint16_t usagePage)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_get_max_usage_list_len", kLoggerPlain);
    if (!parser.preparsed)
        return 0;
    return hid::maxUsageListLength(*parser.preparsed, toWin(type), usagePage);
}

namespace {

using UsageChange = hid::Status (*)(const hid::PreparsedData&, hid::ReportType, uint16_t, uint16_t,
                                    std::span<const uint16_t>, uint32_t&, std::span<uint8_t>);

// Shared body of setting and unsetting, with the engine function passed in as change. Comparing
// that pointer limits the ButtonNotPressed exception to unsetting, so setting reports every engine
// status unaltered.
HIDAL_res changeUsages(const HIDAL_Parser& parser, HIDAL_ReportType type, uint16_t usagePage,
                       const uint16_t* usageList, uint32_t* listLength, uint8_t* report, uint32_t reportLength,
                       UsageChange change)
{
    if (!parser.preparsed)
        return HIDAL_INVALID_PARSER;
    std::span<const uint16_t> list;
    std::span<uint8_t> buffer;
    if (!listLength || !spanOf(usageList, *listLength, list) || !spanOf(report, reportLength, buffer))
        return HIDAL_ERROR;
    uint32_t done = 0;
    const auto status = change(*parser.preparsed, toWin(type), usagePage, 0, list, done, buffer);
    // On success the caller's length stays as passed. For any other status it becomes the engine's
    // count, including the ButtonNotPressed case that is reported as HIDAL_OK below.
    if (status != hid::Status::Success)
        *listLength = done;
    // Clearing a button that is not on leaves the report as wanted.
    if (change == hid::unsetUsages && status == hid::Status::ButtonNotPressed)
        return HIDAL_OK;
    return resultOf(status);
}

} // namespace

HIDAL_res hidal_set_usages(const HIDAL_Parser& parser, HIDAL_ReportType type, uint16_t usagePage,
                           const uint16_t* usageList, uint32_t* listLength, uint8_t* report, uint32_t reportLength)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_set_usages", kLoggerPlain);
    return changeUsages(parser, type, usagePage, usageList, listLength, report, reportLength, hid::setUsages);
}

HIDAL_res hidal_unset_usages(const HIDAL_Parser& parser, HIDAL_ReportType type, uint16_t usagePage,
                             const uint16_t* usageList, uint32_t* listLength, uint8_t* report,
                             uint32_t reportLength)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_unset_usages", kLoggerPlain);
    return changeUsages(parser, type, usagePage, usageList, listLength, report, reportLength, hid::unsetUsages);
}

namespace {

// Picks the capability count that sizes the arrays in the two listing functions. Feature reports
// are handled by the default branch, so any type other than Input or Output is counted as Feature.
uint16_t capsCountOf(const hid::Caps& caps, hid::ReportType type, bool buttons)
{
    switch (type) {
    case hid::ReportType::Input:
        return buttons ? caps.numberInputButtonCaps : caps.numberInputValueCaps;
    case hid::ReportType::Output:
        return buttons ? caps.numberOutputButtonCaps : caps.numberOutputValueCaps;
    default:
        return buttons ? caps.numberFeatureButtonCaps : caps.numberFeatureValueCaps;
    }
}

} // namespace

// Appends to out without clearing it: a vector holding 2 records gains 3 more and ends with 5.
// Records are added only after the engine succeeds, so a failed call leaves out unchanged.
HIDAL_res hidal_get_button_caps(const HIDAL_Parser& parser, HIDAL_ReportType type,
                                std::vector<HIDAL_ButtonCaps>& out)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_get_button_caps", kLoggerPlain);
    if (!parser.preparsed)
        return HIDAL_INVALID_PARSER;
    const hid::ReportType engineType = toWin(type);
    std::vector<hid::ButtonCaps> list(capsCountOf(hid::capsOf(*parser.preparsed), engineType, true));
    uint32_t count = 0;
    const auto status = hid::getButtonCaps(*parser.preparsed, engineType, list, count);
    if (status != hid::Status::Success)
        return resultOf(status);
    // Trims the array to what the engine filled in, so that unused default entries do not become
    // records.
    list.resize(count);
    for (const auto& caps : list)
        out.push_back(toButtonCapsRecord(caps));
    return HIDAL_OK;
}

// Follows hidal_get_button_caps, including the appending, but sizes its array from the value
// counts.
HIDAL_res hidal_get_value_caps(const HIDAL_Parser& parser, HIDAL_ReportType type,
                               std::vector<HIDAL_ValueCaps>& out)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_get_value_caps", kLoggerPlain);
    if (!parser.preparsed)
        return HIDAL_INVALID_PARSER;
    const hid::ReportType engineType = toWin(type);
    std::vector<hid::ValueCaps> list(capsCountOf(hid::capsOf(*parser.preparsed), engineType, false));
    uint32_t count = 0;
    const auto status = hid::getValueCaps(*parser.preparsed, engineType, list, count);
    if (status != hid::Status::Success)
        return resultOf(status);
    list.resize(count);
    for (const auto& caps : list)
        out.push_back(toValueCapsRecord(caps));
    return HIDAL_OK;
}

// A range is logged as an error but still converted, keeping only its lower ends. Usages 1 to 5
// become one record with usage 1 and isRange set, so the upper end is lost to the caller.
HIDAL_ButtonCaps toButtonCapsRecord(const hid::ButtonCaps& caps)
{
    if (caps.isRange)
        LogWriter_error("A ranged button usage encountered - this is not supported", "KRVHID::toButtonCapsRecord",
                        kLoggerPlain);
    HIDAL_ButtonCaps record;
    record.usagePage = caps.usagePage;
    record.reportId = caps.reportId;
    record.isAlias = caps.isAlias;
    record.bitField = caps.bitField;
    record.linkCollection = caps.linkCollection;
    record.linkUsagePage = caps.linkUsagePage;
    record.linkUsage = caps.linkUsage;
    record.isRange = caps.isRange;
    record.isStringRange = caps.isStringRange;
    record.isDesignatorRange = caps.isDesignatorRange;
    record.isAbsolute = caps.isAbsolute;
    record.usage = caps.span.usageMin;
    record.dataIndex = caps.span.dataIndexMin;
    return record;
}

// Unlike the button record, this one keeps full ranges. isRange decides whether range or notRange
// is filled, so readers must test it before using either.
HIDAL_ValueCaps toValueCapsRecord(const hid::ValueCaps& caps)
{
    HIDAL_ValueCaps record;
    record.usagePage = caps.usagePage;
    record.reportId = caps.reportId;
    record.isAlias = caps.isAlias;
    record.bitField = caps.bitField;
    record.linkCollection = caps.linkCollection;
    record.linkUsagePage = caps.linkUsagePage;
    record.linkUsage = caps.linkUsage;
    record.isRange = caps.isRange;
    record.isStringRange = caps.isStringRange;
    record.isDesignatorRange = caps.isDesignatorRange;
    record.isAbsolute = caps.isAbsolute;
    record.hasNull = caps.hasNull;
    record.bitSize = caps.bitSize;
    record.reportCount = caps.reportCount;
    record.unitsExp = caps.unitsExp;
    record.units = caps.units;
    record.logicalMin = caps.logicalMin;
    record.logicalMax = caps.logicalMax;
    record.physicalMin = caps.physicalMin;
    record.physicalMax = caps.physicalMax;
    const auto& span = caps.span;
    if (caps.isRange) {
        // The values go in by position, so their order must match the member order of
        // HIDAL_ValueCapsRange.
        record.range = HIDAL_ValueCapsRange{span.usageMin,      span.usageMax,      span.stringMin,
                                            span.stringMax,     span.designatorMin, span.designatorMax,
                                            span.dataIndexMin,  span.dataIndexMax};
    } else {
        // A single usage is carried in the lower ends of the span, so the upper ends are not read
        // here.
        record.notRange = HIDAL_ValueCapsNotRange{span.usageMin, span.stringMin, span.designatorMin,
                                                  span.dataIndexMin};
    }
    return record;
}

} // namespace KRVHID
