#pragma once

// The KRVHID access layer: open an interface, read its identity, make parsers
// over its report descriptor, and write and read whole reports. Failures come
// back as HIDAL_res codes.

#include "devicecore/hid/hidal_types.h"
#include "platform/hid/hid_parser.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace KRVHID {

int hidal_init();
void hidal_deinit();

HIDAL_Device* hidal_open(const wchar_t* path);
void hidal_close(HIDAL_Device* device);
// True once the interface is known to have left (see Connection::gone).
bool hidal_is_gone(HIDAL_Device* device);

int hidal_get_attributes(HIDAL_Device* device, HIDAL_Attributes& out);
std::wstring hidal_get_product_name(HIDAL_Device* device);
std::wstring hidal_get_manufacturer_name(HIDAL_Device* device);
std::wstring hidal_get_serial_number(HIDAL_Device* device);
int hidal_get_product_info(HIDAL_Device* device, HIDAL_ProductInfo& out);

std::shared_ptr<HIDAL_Parser> hidal_get_parser(HIDAL_Device* device);
HIDAL_res hidal_get_device_capabilities(const HIDAL_Parser& parser, HIDAL_DeviceCaps& out);

// Whether the write log may show a report's bytes. A secret report (a
// password, dialled digits) is logged with its report id and its length only.
enum class ReportSecrecy { Plain, Secret };

HIDAL_res hidal_write_output(HIDAL_Device* device, const uint8_t* data, uint32_t length,
                             ReportSecrecy secrecy = ReportSecrecy::Plain);
HIDAL_res hidal_write_raw_output(HIDAL_Device* device, const uint8_t* data, uint32_t length,
                                 ReportSecrecy secrecy = ReportSecrecy::Plain);
HIDAL_res hidal_write_output_control_transfer(HIDAL_Device* device, const uint8_t* data, uint32_t length,
                                              ReportSecrecy secrecy = ReportSecrecy::Plain);
HIDAL_res hidal_set_output_report(HIDAL_Device* device, const uint8_t* data, uint32_t length);
HIDAL_res hidal_write_feature(HIDAL_Device* device, const uint8_t* data, uint32_t length,
                              ReportSecrecy secrecy = ReportSecrecy::Plain);
HIDAL_res hidal_set_feature(HIDAL_Device* device, const uint8_t* data, uint32_t length);
// The caller puts the report id in the first byte of the buffer.
HIDAL_res hidal_get_feature(HIDAL_Device* device, uint8_t* buffer, uint32_t length);
HIDAL_res hidal_get_input_report(HIDAL_Device* device, uint8_t* buffer, uint32_t length);

// "Wrt(->): " and the bytes in hex, at info level; of a secret report only
// the report id, each other byte shown as "**".
void LogWriteReport(const uint8_t* data, uint32_t length, ReportSecrecy secrecy = ReportSecrecy::Plain);
// A report-descriptor engine status or a Windows error number as a HIDAL_res.
HIDAL_res toHIDAL_res(uint32_t code);
// The engine's report type for a layer report type; anything else is feature.
platform::hid::ReportType toWin(HIDAL_ReportType type);

namespace testhooks {
// Replaces the pause between the two attempts of an identity string read
// (20 ms); an empty function restores the real sleep.
void setRetrySleep(std::function<void(std::chrono::milliseconds)> sleep);
} // namespace testhooks

} // namespace KRVHID
