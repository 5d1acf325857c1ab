/*
 * Opens HID interfaces through the active platform backend and passes identity strings, parsers
 * and whole reports between callers and the connection kept in the device's handle. hidal_open
 * comes first: it builds the device and copies the report lengths into caps, which the checked
 * writes later use as limits. Those writes refuse bad arguments, log the bytes, then send them,
 * and callResult turns the connection's error number into a HIDAL_res. Parsers are shared with the
 * device and point back to it until it is destroyed. Apart from hidal_is_gone and hidal_close,
 * functions taking a device need it to be non-null.
 */
#include "devicecore/hid/hidal_access.h"

#include "devicecore/hid/hidal_device.h"
#include "devicecore/hid/hidal_parser.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/constants.h"
#include "devicecore/runtime/hex_text.h"
#include "devicecore/runtime/sleep_seam.h"
#include "devicecore/runtime/text_convert.h"
#include "platform/hid/hid_backend.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace KRVHID {

namespace {

using platform::hid::Connection;
using platform::hid::StringKind;

using krv::constants::kKorvaneVendorId;
constexpr auto kStringRetryDelay = std::chrono::milliseconds(20);

// One seam for the whole process, built on first use. It is handed out by reference so that a
// function installed through testhooks::setRetrySleep is the one pauseBeforeRetry calls later.
krv::SleepSeam& retrySleep()
{
    static krv::SleepSeam seam;
    return seam;
}

void pauseBeforeRetry() { retrySleep().pause(kStringRetryDelay); }

// What a handle looks like in the log: its address, or the invalid handle value.
std::string handleText(const void* handle)
{
    char text[32];
    // A null handle prints as all bits set, which is how Windows writes an invalid handle:
    // 0xffffffffffffffff on a 64-bit Linux build. The 32 characters hold that text of 18 and its
    // NUL.
    std::snprintf(text, sizeof text, "%p", handle ? handle : reinterpret_cast<const void*>(~uintptr_t{0}));
    return text;
}

std::string narrow(const std::wstring& text)
{
    return krv::wideToUtf8(text);
}

// One identity string read, with the single retry after 20 ms. `retried` tells
// whether the first attempt failed; `error` holds the last failure.
bool readIdentityString(HIDAL_Device* device, StringKind kind, std::wstring& out, bool& retried, uint32_t& error)
{
    retried = false;
    // Zero means success; any other number is a Windows error that the caller puts in its log
    // line.
    error = device->handle->getString(kind, out);
    if (error != 0) {
        retried = true;
        pauseBeforeRetry();
        out.clear();
        // Overwrites the first error: if the attempts fail with 31 and then 1167, the caller
        // reports 1167.
        error = device->handle->getString(kind, out);
    }
    // After a second failure out is not cleared again, so callers must ignore it when this returns
    // false.
    if (error != 0)
        return false;
    // A string read gives the text up to its terminating NUL.
    out.resize(std::min(out.size(), out.find(L'\0')));
    // Without a NUL, find gives npos, the largest size_t, and min keeps the whole text. "Tova", a
    // NUL and "junk" make 9 characters, cut to 4.
    return true;
}

void logLine(int level, const char* function, const std::string& message)
{
    // The proxy takes the message before the function name, the reverse of this helper's order;
    // both are character pointers, so a swap would still compile.
    LogWriter_proxy(level, message.c_str(), function, kLoggerPlain);
}

// Levels as LogWriter_proxy counts them: a larger number is a less severe message.
constexpr int kError = 2, kWarn = 3, kInfo = 4, kDebug = 5;

// Copies the data into a zero-filled buffer of the report length.
std::vector<uint8_t> padded(const uint8_t* data, uint32_t length, uint16_t reportLength)
{
    // The length must not exceed reportLength, or the copy would run past the buffer; both callers
    // check that first. Three bytes for a report length of 20 leave bytes 3 to 19 at zero.
    std::vector<uint8_t> buffer(reportLength, 0);
    std::copy_n(data, length, buffer.begin());
    return buffer;
}

// Also what a caller sees when caps hold a length of 0 for the report type, since any non-empty
// write is then too big.
const char* const kTooBig = "Buffer too big or handle initialization failed";

// A device call's outcome: 0 for success, else its error through the table.
HIDAL_res callResult(uint32_t error)
{
    // Zero has to be caught here: toHIDAL_res has no entry for it and would answer HIDAL_ERROR.
    return error == 0 ? HIDAL_OK : toHIDAL_res(error);
}

} // namespace

// A failed open does not throw here but leaves handle null, which hidal_open must test. The
// "Opened handle" line is written in both cases and shows the invalid handle value after a
// failure. A null path is treated as an empty one.
HIDAL_Device::HIDAL_Device(const wchar_t* path) : devicePath(path ? path : L"")
{
    uint32_t error = 0;
    handle = platform::hid::activeBackend()->open(devicePath, error);
    logLine(kDebug, "KRVHID::HIDAL_Device::HIDAL_Device",
            "Opened handle: " + handleText(handle.get()) + " for device path: " + narrow(devicePath));
    // The usual cause on Linux is a hidraw node without the maker's udev rule,
    // which the user would otherwise never see.
    if (!handle && error == platform::hid::WinError::kAccessDenied)
        logLine(kWarn, "KRVHID::HIDAL_Device::HIDAL_Device",
                "Access denied to device path: " + narrow(devicePath) +
                    "; this user may not open the device (is the udev rule 70-korvane-hid.rules installed?)");
}

HIDAL_Device::~HIDAL_Device()
{
    if (handle) {
        logLine(kDebug, "KRVHID::HIDAL_Device::~HIDAL_Device",
                "Closing handle: " + handleText(handle.get()) + " for device path: " + narrow(devicePath));
        // Comes after the log line, which still needs the handle's address.
        handle.reset();
    }
    // Callers may still hold these parsers, so their raw back pointer is nulled before the list
    // gives up its share. They keep their preparsed data, but calls that go through parser->device
    // are no longer allowed.
    for (auto& parser : parsers)
        parser->device = nullptr;
    parsers.clear();
}

// Sets up no state, so the other functions do not depend on it.
int hidal_init()
{
    KRV_TRACE_SCOPE("KRVHID::hidal_init", kLoggerPlain);
    return 0;
}

// Closes nothing: devices still open remain the caller's to pass to hidal_close.
void hidal_deinit()
{
    KRV_TRACE_SCOPE("KRVHID::hidal_deinit", kLoggerPlain);
}

// The caller owns the returned device and releases it with hidal_close. Null means that either the
// open or the read of the report descriptor data failed, and the half-built device is already
// deleted.
HIDAL_Device* hidal_open(const wchar_t* path)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_open", kLoggerPlain);
    auto* device = new HIDAL_Device(path);
    if (!device->handle) {
        delete device;
        return nullptr;
    }
    std::shared_ptr<const platform::hid::PreparsedData> preparsed;
    if (device->handle->getPreparsedData(preparsed) != 0 || !preparsed) {
        LogWriter_error("HidD_GetPreparsedData() failed", "KRVHID::hidal_open", kLoggerPlain);
        // The handle is open at this point, so this delete also writes the "Closing handle" line,
        // unlike the one above.
        delete device;
        return nullptr;
    }
    const platform::hid::Caps& c = platform::hid::capsOf(*preparsed);
    // The values are matched by position, so they must stay in the member order of
    // HIDAL_DeviceCaps. Two swapped numbers could still compile and give the writes a wrong limit.
    device->caps = {c.usagePage,
                    c.usage,
                    c.inputReportByteLength,
                    c.numberInputButtonCaps,
                    c.numberInputValueCaps,
                    c.numberInputDataIndices,
                    c.outputReportByteLength,
                    c.numberOutputButtonCaps,
                    c.numberOutputValueCaps,
                    c.numberOutputDataIndices,
                    c.featureReportByteLength,
                    c.numberFeatureButtonCaps,
                    c.numberFeatureValueCaps,
                    c.numberFeatureDataIndices};
    return device;
}

// Null is accepted, because delete ignores it; the trace lines are written all the same.
void hidal_close(HIDAL_Device* device)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_close", kLoggerPlain);
    delete device;
}

// Asked on every lookup of a device: no trace line of its own.
bool hidal_is_gone(HIDAL_Device* device) { return !device || !device->handle || device->handle->gone(); }

// Returns 0 or 1, not a HIDAL_res. On failure out is left as the caller had it.
int hidal_get_attributes(HIDAL_Device* device, HIDAL_Attributes& out)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_get_attributes", kLoggerPlain);
    platform::hid::Attributes attributes;
    if (device->handle->getAttributes(attributes) != 0)
        return 1;
    out.vendorId = attributes.vendorId;
    out.productId = attributes.productId;
    out.versionNumber = attributes.versionNumber;
    return 0;
}

// An empty result can mean a failed read or a device whose name is empty; the error line in the
// log tells them apart.
std::wstring hidal_get_product_name(HIDAL_Device* device)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_get_product_name", kLoggerPlain);
    const char* function = "KRVHID::hidal_get_product_name";
    std::wstring name;
    bool retried = false;
    uint32_t error = 0;
    if (!readIdentityString(device, StringKind::Product, name, retried, error)) {
        logLine(kError, function, "FAILED GETTING HID DEVICE PRODUCT NAME. Win32 Error: " + std::to_string(error));
        return {};
    }
    if (retried)
        logLine(kInfo, function, "Product name reading succeeded in second attempt.");
    return name;
}

std::wstring hidal_get_manufacturer_name(HIDAL_Device* device)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_get_manufacturer_name", kLoggerPlain);
    const char* function = "KRVHID::hidal_get_manufacturer_name";
    std::wstring name;
    bool retried = false;
    uint32_t error = 0;
    // A read that succeeds with an empty string returns here too; the fallback below is for failed
    // reads.
    if (readIdentityString(device, StringKind::Manufacturer, name, retried, error)) {
        if (retried)
            logLine(kInfo, function, "Manufacturer reading succeeded in second attempt.");
        return name;
    }
    logLine(kDebug, function, "Entering fail-safe fallback mode, check the vendor ID...");
    HIDAL_Attributes attributes;
    // The vendor id is looked at after the attributes were read successfully; the order of the two
    // tests matters, since a failed read leaves them unset.
    if (hidal_get_attributes(device, attributes) == 0 && attributes.vendorId == kKorvaneVendorId) {
        logLine(kDebug, function, "Vendor ID indicates we have a Korvane device, returning default name.");
        return L"Korvane";
    }
    // error still holds the number from the string read, even if reading the attributes failed as
    // well.
    logLine(kError, function, "FAILED GETTING HID DEVICE MANUFACTURER. Win32 Error: " + std::to_string(error));
    return {};
}

// Unlike the other two readers, this one does not look at retried, so a success at the second
// attempt leaves no line of its own.
std::wstring hidal_get_serial_number(HIDAL_Device* device)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_get_serial_number", kLoggerPlain);
    const char* function = "KRVHID::hidal_get_serial_number";
    std::wstring serial;
    bool retried = false;
    uint32_t error = 0;
    if (!readIdentityString(device, StringKind::Serial, serial, retried, error)) {
        logLine(kError, function, "FAILED FOR DEVICE HID S/N TO SHOW UP. Win32 Error: " + std::to_string(error));
        return {};
    }
    // A device without a serial number may answer with its language id list.
    if (!serial.empty() && serial[0] == wchar_t(0x0409)) {
        logLine(kDebug, function, "DEVICE HID S/N NOT SUPPORTED.");
        return {};
    }
    return serial;
}

// One non-empty string is enough for 0. On a device with the maker's vendor id, the manufacturer
// fallback alone can therefore give success when all three string reads fail, provided the
// attributes can be read.
int hidal_get_product_info(HIDAL_Device* device, HIDAL_ProductInfo& out)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_get_product_info", kLoggerPlain);
    out.manufacturerName = hidal_get_manufacturer_name(device);
    out.productName = hidal_get_product_name(device);
    out.serialNumber = hidal_get_serial_number(device);
    if (out.manufacturerName.empty() && out.productName.empty() && out.serialNumber.empty()) {
        LogWriter_error("hidal_get_product_info failed. Cannot get device HID descriptor information.",
                        "KRVHID::hidal_get_product_info", kLoggerPlain);
        return 1;
    }
    return 0;
}

std::shared_ptr<HIDAL_Parser> hidal_get_parser(HIDAL_Device* device)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_get_parser", kLoggerPlain);
    auto parser = std::make_shared<HIDAL_Parser>();
    parser->device = device;
    if (device->handle->getPreparsedData(parser->preparsed) != 0 || !parser->preparsed) {
        LogWriter_error("HidD_GetPreparsedData() failed", "KRVHID::hidal_get_parser", kLoggerPlain);
        parser->device = nullptr;
        return {};
    }
    // Registering the parser lets the device's destructor null its back pointer; otherwise a
    // caller's parser would point at a deleted device. It is done last, so a parser without data
    // does not enter the list. The list's share keeps the parser alive until the device closes,
    // even if the caller drops it.
    device->parsers.push_back(parser);
    return parser;
}

// The parser's device must still be open: after hidal_close its device pointer is null.
HIDAL_res hidal_get_device_capabilities(const HIDAL_Parser& parser, HIDAL_DeviceCaps& out)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_get_device_capabilities", kLoggerPlain);
    out = parser.device->caps;
    return HIDAL_OK;
}

HIDAL_res hidal_write_output(HIDAL_Device* device, const uint8_t* data, uint32_t length, ReportSecrecy secrecy)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_write_output", kLoggerPlain);
    if (!data && length != 0)
        return HIDAL_INVALID_PARAMETER;
    if (length > device->caps.outputReportByteLength) {
        LogWriter_error(kTooBig, "KRVHID::hidal_write_output", kLoggerPlain);
        return HIDAL_ERROR;
    }
    const std::vector<uint8_t> buffer = padded(data, length, device->caps.outputReportByteLength);
    // Logged before sending, so the line appears even if the device call then fails.
    LogWriteReport(data, length, secrecy);
    // The span covers the caller's length, not the padded buffer: 3 bytes against a report length
    // of 64 leave as 3.
    return callResult(device->handle->writeReport(std::span(buffer.data(), length)));
}

// Makes the same checks as hidal_write_output but hands on the caller's own memory without a copy.
HIDAL_res hidal_write_raw_output(HIDAL_Device* device, const uint8_t* data, uint32_t length, ReportSecrecy secrecy)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_write_raw_output", kLoggerPlain);
    if (!data && length != 0)
        return HIDAL_INVALID_PARAMETER;
    if (length > device->caps.outputReportByteLength) {
        LogWriter_error(kTooBig, "KRVHID::hidal_write_raw_output", kLoggerPlain);
        return HIDAL_ERROR;
    }
    LogWriteReport(data, length, secrecy);
    return callResult(device->handle->writeReport(std::span(data, length)));
}

// Reaches the device through setOutputReport instead of writeReport. The checks and the log line
// belong here because hidal_set_output_report does neither.
HIDAL_res hidal_write_output_control_transfer(HIDAL_Device* device, const uint8_t* data, uint32_t length, ReportSecrecy secrecy)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_write_output_control_transfer", kLoggerPlain);
    if (!data && length != 0)
        return HIDAL_INVALID_PARAMETER;
    if (length > device->caps.outputReportByteLength) {
        LogWriter_error(kTooBig, "KRVHID::hidal_write_output_control_transfer", kLoggerPlain);
        return HIDAL_ERROR;
    }
    LogWriteReport(data, length, secrecy);
    return hidal_set_output_report(device, data, length);
}

// Sends as it is told: no null or length check and no log of the bytes.
HIDAL_res hidal_set_output_report(HIDAL_Device* device, const uint8_t* data, uint32_t length)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_set_output_report", kLoggerPlain);
    return callResult(device->handle->setOutputReport(std::span(data, length)));
}

HIDAL_res hidal_write_feature(HIDAL_Device* device, const uint8_t* data, uint32_t length, ReportSecrecy secrecy)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_write_feature", kLoggerPlain);
    if (!data && length != 0)
        return HIDAL_INVALID_PARAMETER;
    if (length > device->caps.featureReportByteLength) {
        LogWriter_error(kTooBig, "KRVHID::hidal_write_feature", kLoggerPlain);
        return HIDAL_ERROR;
    }
    // Feature reports always leave at the full feature report length.
    std::vector<uint8_t> buffer = padded(data, length, device->caps.featureReportByteLength);
    // Logs the caller's bytes, not the zeros added behind them.
    LogWriteReport(data, length, secrecy);
    return hidal_set_feature(device, buffer.data(), static_cast<uint32_t>(buffer.size()));
}

// Neither pads, checks nor logs the bytes; hidal_write_feature does that before calling it, while
// direct callers send exactly the length they give.
HIDAL_res hidal_set_feature(HIDAL_Device* device, const uint8_t* data, uint32_t length)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_set_feature", kLoggerPlain);
    return callResult(device->handle->setFeature(std::span(data, length)));
}

// The length is not compared with caps; the buffer goes to the device call as given and receives
// the answer in place.
HIDAL_res hidal_get_feature(HIDAL_Device* device, uint8_t* buffer, uint32_t length)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_get_feature", kLoggerPlain);
    return callResult(device->handle->getFeature(std::span(buffer, length)));
}

HIDAL_res hidal_get_input_report(HIDAL_Device* device, uint8_t* buffer, uint32_t length)
{
    KRV_TRACE_SCOPE("KRVHID::hidal_get_input_report", kLoggerPlain);
    return callResult(device->handle->getInputReport(std::span(buffer, length)));
}

void LogWriteReport(const uint8_t* data, uint32_t length, ReportSecrecy secrecy)
{
    // Null data is logged as length 0, so the bytes are not read through a null pointer.
    const std::string text =
        "Wrt(->): " + ReportBytesForLog(data, data ? length : 0, secrecy == ReportSecrecy::Secret) + ".";
    LogWriter_info(text.c_str(), "KRVHID::LogWriteReport", kLoggerPlain);
}

// One table serves two families of codes, the engine's statuses in hex and Windows error numbers
// in decimal, which do not overlap. 1167 gives HIDAL_DEVICE_NOT_CONNECTED; an unlisted code such
// as 5 falls through to HIDAL_ERROR.
HIDAL_res toHIDAL_res(uint32_t code)
{
    static const std::pair<uint32_t, HIDAL_res> kTable[] = {
        {0x00110000, HIDAL_OK},
        {0xC0110001, HIDAL_INVALID_PARSER},
        {0xC0110003, HIDAL_INVALID_REPORT_LENGTH},
        {0xC011000A, HIDAL_INCOMPATIBLE_REPORT_ID},
        {0xC0110007, HIDAL_BUFFER_TOO_SMALL},
        {0xC0110004, HIDAL_USAGE_NOT_FOUND},
        {0xC0110005, HIDAL_VALUE_OUT_OF_RANGE},
        {0xC011000F, HIDAL_BUTTON_NOT_PRESSED},
        {0x80110001, HIDAL_NULL},
        {0xC0110006, HIDAL_BAD_LOG_PHY_VALUES},
        {0xC0110008, HIDAL_INTERNAL_ERROR},
        {0xC011000B, HIDAL_NOT_VALUE_ARRAY},
        {0xC011000C, HIDAL_IS_VALUE_ARRAY},
        {0xC011000D, HIDAL_DATA_INDEX_NOT_FOUND},
        {0xC011000E, HIDAL_DATA_INDEX_OUT_OF_RANGE},
        {0xC0110010, HIDAL_REPORT_DOES_NOT_EXIST},
        {0xC0110020, HIDAL_NOT_IMPLEMENTED},
        {23, HIDAL_CRC_ERROR},
        {1784, HIDAL_INVALID_USER_BUFFER},
        {998, HIDAL_INVALID_MEMORY_ACCESS},
        {1167, HIDAL_DEVICE_NOT_CONNECTED},
        {87, HIDAL_INVALID_PARAMETER},
        {31, HIDAL_DEVICE_NOT_FUNCTIONING},
    };
    for (auto& [from, to] : kTable)
        if (from == code)
            return to;
    return HIDAL_ERROR;
}

platform::hid::ReportType toWin(HIDAL_ReportType type)
{
    // There is no default label: a value outside the three, such as 3 cast to the enum, drops past
    // the switch to the error line.
    switch (type) {
    case HIDAL_REPORT_INPUT:
        return platform::hid::ReportType::Input;
    case HIDAL_REPORT_OUTPUT:
        return platform::hid::ReportType::Output;
    case HIDAL_REPORT_FEATURE:
        return platform::hid::ReportType::Feature;
    }
    LogWriter_error("Invalid Report type", "KRVHID::toWin", kLoggerPlain);
    return platform::hid::ReportType::Feature;
}

namespace testhooks {

// Acts on the whole process, so a test that sets it has to undo it.
void setRetrySleep(std::function<void(std::chrono::milliseconds)> sleep) { retrySleep().set(std::move(sleep)); }

} // namespace testhooks

} // namespace KRVHID
