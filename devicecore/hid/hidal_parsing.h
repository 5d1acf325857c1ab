#pragma once

// Report parsing of the KRVHID layer: reads and changes the controls of report
// buffers and reads the button and value capabilities, through a parser and
// the report-descriptor engine. Every operation works on link collection 0
// (the whole top-level collection) and answers a HIDAL_res.
//
// Reports are the callers' buffers with their byte length; the length must be
// the report byte length of the type (report id byte included). A parser
// without parsed data gives HIDAL_INVALID_PARSER; a null buffer, list or out
// pointer gives HIDAL_ERROR.

#include "devicecore/hid/hidal_parser.h"
#include "devicecore/hid/hidal_types.h"
#include "krvdevicecore/hidal_caps.h"

#include <cstdint>
#include <vector>

namespace platform::hid {
struct ButtonCaps;
struct ValueCaps;
} // namespace platform::hid

namespace KRVHID {

// Zero-fills the report and writes the report id (and every null state).
HIDAL_res hidal_init_report_buffer_for_id(const HIDAL_Parser& parser, HIDAL_ReportType type, uint8_t reportId,
                                          uint8_t* report, uint32_t reportLength);

// The largest number of data items one report of the type can hold (0 when none).
uint32_t hidal_get_max_data_index(const HIDAL_Parser& parser, HIDAL_ReportType type);

// The buttons of the page that are on; `listLength` is written back in every
// case (on HIDAL_BUFFER_TOO_SMALL: the length needed).
HIDAL_res hidal_get_usages(const HIDAL_Parser& parser, HIDAL_ReportType type, uint16_t usagePage,
                           uint16_t* usageList, uint32_t* listLength, const uint8_t* report, uint32_t reportLength);

// The value is only meaningful when the result is HIDAL_OK.
HIDAL_res hidal_get_value(const HIDAL_Parser& parser, HIDAL_ReportType type, uint16_t usagePage, uint16_t usage,
                          uint32_t* value, const uint8_t* report, uint32_t reportLength);
HIDAL_res hidal_set_value(const HIDAL_Parser& parser, HIDAL_ReportType type, uint16_t usagePage, uint16_t usage,
                          uint32_t value, uint8_t* report, uint32_t reportLength);

// The raw value of the data item with that data index (0 when the report does
// not hold it); HIDAL_NULL when the type has no data items at all.
HIDAL_res hidal_get_data(const HIDAL_Parser& parser, HIDAL_ReportType type, uint16_t dataIndex, uint32_t* value,
                         const uint8_t* report, uint32_t reportLength);

// Usages released (in `previous` only) and pressed (in `current` only); the
// four lists hold `listLength` entries and end early at a 0.
HIDAL_res hidal_get_usage_list_difference(const uint16_t* previous, const uint16_t* current, uint16_t* breakList,
                                          uint16_t* makeList, uint32_t listLength);

HIDAL_res hidal_get_value_array(const HIDAL_Parser& parser, HIDAL_ReportType type, uint16_t usagePage,
                                uint16_t usage, uint8_t* buffer, uint32_t bufferLength, const uint8_t* report,
                                uint32_t reportLength);

// Bytes of the usage's values (bit size x report count, rounded up); 0 on failure.
uint32_t hidal_get_value_array_size(const HIDAL_Parser& parser, HIDAL_ReportType type, uint16_t usagePage,
                                    uint16_t usage);

uint32_t hidal_get_max_usage_list_len(const HIDAL_Parser& parser, HIDAL_ReportType type, uint16_t usagePage);

// `listLength` in: the number of usages; out after a failure: the position of
// the usage that failed. Unsetting a button that is not on counts as success.
HIDAL_res hidal_set_usages(const HIDAL_Parser& parser, HIDAL_ReportType type, uint16_t usagePage,
                           const uint16_t* usageList, uint32_t* listLength, uint8_t* report, uint32_t reportLength);
HIDAL_res hidal_unset_usages(const HIDAL_Parser& parser, HIDAL_ReportType type, uint16_t usagePage,
                             const uint16_t* usageList, uint32_t* listLength, uint8_t* report,
                             uint32_t reportLength);

// Appends every capability of the type, in the engine's order; on a failure
// `out` is left as it was.
HIDAL_res hidal_get_button_caps(const HIDAL_Parser& parser, HIDAL_ReportType type,
                                std::vector<HIDAL_ButtonCaps>& out);
HIDAL_res hidal_get_value_caps(const HIDAL_Parser& parser, HIDAL_ReportType type,
                               std::vector<HIDAL_ValueCaps>& out);

// A ranged button becomes the record of its first usage and first data index
// (logged as an error: the layer does not support ranged buttons).
HIDAL_ButtonCaps toButtonCapsRecord(const platform::hid::ButtonCaps& caps);
HIDAL_ValueCaps toValueCapsRecord(const platform::hid::ValueCaps& caps);

} // namespace KRVHID
