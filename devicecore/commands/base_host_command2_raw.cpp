// Raw reports of the newer command: caller-built output reports, raw input
// reads, the HID pipe's request usage 0x30 (raw pipe data, serial numbers,
// the password) and the feature lock over Wirepath.
//
// Output report layouts, each padded with zeros to the output report length
// (report id byte included):
//   writeRawData         the caller's bytes from byte 0
//   writeRawHidPipeData  [output id of 0x30, the caller's bytes ...]
//   setSerialNumber      [output id of 0x30, marker (0x51 kind 1, 0x53 kind 2, else 0), serial ...]
//   setPassword          [input id of 0x30, 0x10, length, password ...]
// Password bytes never reach a log line: their report is written secret.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/newer_command_usages.h"
#include "devicecore/hid/secret_report_writes.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_usage.h"

#include <algorithm>
#include <array>
#include <memory>
#include <sstream>
#include <string>

namespace KRVDeviceCore {

using namespace newerusage;
using hostcommand::logAttributesNotInitialized;

namespace {

using UsageHandle = std::unique_ptr<IDeviceUsage, IDisposableDeleter>;

// Its report id differs by direction, so the lookups are not interchangeable: raw pipe data and
// serial numbers use the output id, the password uses the input id.
constexpr uint16_t kPipeRequestUsage = 0x30;
constexpr uint8_t kPasswordMarker = 0x10;
constexpr uint32_t kSerialBytes = 16;
constexpr size_t kFeatureLockIds = 128;

// Gives 0 for an unknown kind instead of refusing it, so on the HID pipe such a serial is still
// sent, with a zero marker.
uint8_t serialMarker(int32_t kind)
{
    switch (kind) {
    case 1: return 0x51;
    case 2: return 0x53;
    default: return 0;
    }
}

// Takes a long long so that both unsigned report lengths and a negative limit print as they are;
// setPassword can pass a maximum below zero.
void logError(const char* function, const std::string& text, long long number)
{
    std::ostringstream message;
    message << text << number;
    LogWriter_error(message.str().c_str(), function, kLoggerDeviceManager);
}

} // namespace

// Byte 0 of the caller's data is the report id, since nothing is put in front of it. Shorter data
// is padded: 3 bytes for a 16-byte report go out with 13 zeros behind them.
DMResult BaseHostCommand2::writeRawData(const uint8_t* bytes, int32_t length)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("writeRawData");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    // Must come before the unsigned comparison below, where -1 would turn into 4294967295. A null
    // pointer is accepted together with length 0.
    if (length < 0 || (!bytes && length != 0))
        return DM_RESULT_INVALID_ARGUMENT;
    const uint32_t reportLength = getOutputReportSize();
    if (static_cast<uint32_t>(length) > reportLength) {
        logError(kName, "DataBuffer too large: ", reportLength);
        return DM_RESULT_ERROR;
    }
    std::vector<uint8_t> report(reportLength, 0);
    std::copy_n(bytes, length, report.begin());
    return writeOutput(std::move(report));
}

// The caller's buffer doubles as the request: byte 0 is the report id and byte 1 the number of
// bytes to read. On success both are overwritten by the report, so they must be set again before
// the next call.
DMResult BaseHostCommand2::readRawData(uint8_t* buffer, int32_t length)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("readRawData");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (length < 2 || !buffer) {
        logError(kName, "Data buffer length not provided: ", length);
        return DM_RESULT_INVALID_ARGUMENT;
    }
    const uint8_t size = buffer[1];
    if (size == 0) {
        logError(kName, "Invalid Buffer Length: ", 0);
        return DM_RESULT_INVALID_ARGUMENT;
    }
    // The read uses a buffer of the requested size, because that size may exceed the caller's.
    // With length 8 and a size byte of 16, the device fills 16 bytes here and the caller gets the
    // first 8. After a failure the caller's buffer is unchanged.
    std::vector<uint8_t> report(size, 0);
    report[0] = buffer[0];
    const DMResult result = readInputCT(report);
    // What was read reaches the caller, as far as the caller's buffer goes.
    if (result == DM_RESULT_SUCCESS)
        std::copy_n(report.begin(), std::min<size_t>(report.size(), static_cast<size_t>(length)), buffer);
    return result;
}

// `bytes` works in both directions: it brings the report id in byte 0 and its size sets how much
// is read, then the report replaces its contents.
DMResult BaseHostCommand2::readInputCT(std::vector<uint8_t>& bytes)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("readInputCT"), kLoggerDeviceManager);
    if (!m_attributes || bytes.empty())
        return DM_RESULT_ERROR;
    UsageHandle object(m_attributes->GetDeviceUsage(kInput));
    if (!object)
        return DM_RESULT_ERROR;
    return object->ReadInput(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

DMResult BaseHostCommand2::writeRawHidPipeData(const uint8_t* bytes, int32_t length)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("writeRawHidPipeData");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (length < 0 || (!bytes && length != 0))
        return DM_RESULT_INVALID_ARGUMENT;
    const uint32_t reportLength = getOutputReportSize();
    // One byte is reserved for the report id, so a 16-byte report takes 15 bytes of data. Without
    // the zero case, 0 - 1 would wrap to a huge limit.
    const uint32_t max = reportLength == 0 ? 0 : reportLength - 1;
    if (static_cast<uint32_t>(length) > max) {
        logError(kName, "Data buffer too large. Max allowed is ", max);
        return DM_RESULT_BUFFER_TOO_SMALL;
    }
    uint8_t reportId = 0;
    // A failed lookup and a report id of 0 give the same code as data that is too long, so a
    // caller cannot tell them apart by the result; the log line appears for the long data alone.
    if (getOutputReportIDForUsage(kPipeRequestUsage, &reportId) != DM_RESULT_SUCCESS || reportId == 0)
        return DM_RESULT_BUFFER_TOO_SMALL;
    std::vector<uint8_t> report(reportLength, 0);
    report[0] = reportId;
    std::copy_n(bytes, length, report.begin() + 1);
    return writeOutput(std::move(report));
}

// Takes one of two roads. With the HID pipe feature button the serial goes out as an output
// report, whatever the kind. Otherwise kind 1 alone can be set, through the Wirepath settings.
DMResult BaseHostCommand2::setSerialNumber(int32_t kind, const uint8_t* bytes, uint32_t length)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("setSerialNumber");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    // A negative length from a signed caller arrives here as a large one.
    if (length > kSerialBytes) {
        logError(kName, "Buffer too large for serial number. Max allowed is ", kSerialBytes);
        return DM_RESULT_ERROR;
    }
    if (length < 1) {
        LogWriter_error("Buffer too small for serial number", kName, kLoggerDeviceManager);
        return DM_RESULT_BUFFER_TOO_SMALL;
    }
    if (!bytes)
        return DM_RESULT_INVALID_ARGUMENT;
    if (m_attributes && hasButton(kHidPipe, kFeature)) {
        uint8_t reportId = 0;
        if (getReportIdForUsage(kPipeRequestUsage, kOutput, &reportId) != DM_RESULT_SUCCESS)
            return DM_RESULT_NOT_SUPPORTED;
        const uint32_t reportLength = getOutputReportSize();
        // The check for less than 2 comes first because reportLength - 2 is unsigned and would
        // wrap. A 16-byte report has room for 14 serial bytes; a full 16-byte serial needs a
        // report of 18.
        if (reportLength < 2 || length > reportLength - 2)
            return DM_RESULT_BUFFER_TOO_SMALL;
        std::vector<uint8_t> report(reportLength, 0);
        report[0] = reportId;
        report[1] = serialMarker(kind);
        std::copy_n(bytes, length, report.begin() + 2);
        return writeOutput(std::move(report));
    }
    // Unlike the pipe road, this one tells the kinds apart: 2 is known but cannot be set here,
    // anything else is an invalid argument.
    switch (kind) {
    case 1: return m_wpSettings.setGorselGUID(bytes, length);
    case 2: return DM_RESULT_NOT_SUPPORTED;
    default: return DM_RESULT_INVALID_ARGUMENT;
    }
}

DMResult BaseHostCommand2::setPassword(const uint8_t* bytes, int32_t length)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("setPassword");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (length < 0 || (!bytes && length != 0))
        return DM_RESULT_INVALID_ARGUMENT;
    const uint32_t reportLength = getOutputReportSize();
    // Signed and wide, so a short report gives a negative limit instead of a wrapped one: with
    // length 2 the limit is -1 and even an empty password is refused. That also guarantees that
    // bytes 0 to 2 exist below.
    const int64_t max = static_cast<int64_t>(reportLength) - 3;
    if (length > max) {
        logError(kName, "Password buffer too large. Max allowed is ", max);
        return DM_RESULT_ERROR;
    }
    std::vector<uint8_t> report(reportLength, 0);
    // Without the report id the device would take the bytes for another report.
    const DMResult found = getInputReportIDForUsage(kPipeRequestUsage, &report[0]);
    if (found != DM_RESULT_SUCCESS)
        return found;
    report[1] = kPasswordMarker;
    report[2] = static_cast<uint8_t>(length);
    std::copy_n(bytes, length, report.begin() + 3);
    // The report is moved, so the buffer that writeSecretOutput wipes is the very one filled here
    // and no second copy stays behind.
    return writeSecretOutput(std::move(report));
}

DMResult BaseHostCommand2::getInputReportIDForUsage(uint16_t usage, uint8_t* reportId)
{
    constexpr const char* kName = KRV_HOST_COMMAND2_NAME("getInputReportIDForUsage");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (!m_attributes) {
        logAttributesNotInitialized(kName);
        return DM_RESULT_ERROR;
    }
    UsageHandle object(m_attributes->GetDeviceUsage(kInput));
    if (!object)
        return DM_RESULT_ERROR;
    return object->GetReportID(kPage, usage, reportId);
}

// Takes the report by value because it overwrites it; the caller hands over a buffer it no longer
// needs.
DMResult BaseHostCommand2::writeSecretOutput(std::vector<uint8_t> bytes)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("writeOutput"), kLoggerDeviceManager);
    if (!m_attributes)
        return DM_RESULT_ERROR;
    UsageHandle object(m_attributes->GetDeviceUsage(kOutput));
    // The marking must precede WriteReport, which would otherwise treat the password like an
    // ordinary report. If the marking fails, nothing is written.
    if (!markWritesSecret(object.get()))
        return DM_RESULT_ERROR;
    const DMResult result = object->WriteReport(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Runs whether or not the write succeeded, so the password bytes do not stay in this buffer.
    std::fill(bytes.begin(), bytes.end(), 0);
    return result;
}

// Sends the device the requested ids that it lists as lockable; the others are dropped without an
// error. If the lockable list is 1, 2, 3 and the caller asks for 2 and 9, just 2 is sent. Order
// and duplicates stay as the caller gave them.
DMResult BaseHostCommand2::setFeatureLock(const uint16_t* ids, uint32_t lengthInBytes)
{
    KRV_TRACE_SCOPE(KRV_HOST_COMMAND2_NAME("setFeatureLock"), kLoggerDeviceManager);
    // The length counts bytes, two for an id; an odd last byte is ignored, so 5 bytes mean 2 ids.
    const uint32_t count = lengthInBytes / 2;
    if (!ids && count != 0)
        return DM_RESULT_INVALID_ARGUMENT;
    std::array<uint16_t, kFeatureLockIds> lockable{};
    // Goes in as the capacity of `lockable` and comes back as the number of ids found.
    uint32_t lockableCount = kFeatureLockIds;
    if (m_wpSettings.getFeatureLockMaskX(lockable.data(), &lockableCount) != DM_RESULT_SUCCESS)
        return DM_RESULT_ERROR;
    // Keeps the search below inside the array, should the count come back larger than the
    // capacity.
    lockableCount = std::min<uint32_t>(lockableCount, kFeatureLockIds);
    std::vector<uint16_t> kept;
    for (uint32_t i = 0; i < count; ++i) {
        if (std::find(lockable.begin(), lockable.begin() + lockableCount, ids[i]) != lockable.begin() + lockableCount)
            kept.push_back(ids[i]);
    }
    // Called even when no id was kept, so a request without lockable ids still reaches the device,
    // as an empty list.
    return m_wpSettings.setFeatureLockX(kept.data(), static_cast<uint32_t>(kept.size()));
}

} // namespace KRVDeviceCore
