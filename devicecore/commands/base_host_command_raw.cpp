// Raw reports of the older command: the vendor command report on usage 0x30
// (password, feature lock, serial numbers and the requests for them), HID pipe
// data, caller-built reports, the data kinds of getData and setData, and the
// serial-number hand-over with the event decoder.
//
// The vendor command report, as long as the output report:
//   byte 0      report id (input id of usage 0x30, or its output id: see kCommands)
//   byte 1      command code
//   bytes 2..   the command's data, then zeros
// Passwords and feature-lock data are never logged.

#include "devicecore/commands/base_host_command.h"

#include "devicecore/commands/host_command_frame.h"
#include "devicecore/commands/older_command_usages.h"
#include "devicecore/hid/hidal_access.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_usage.h"

#include <algorithm>
#include <sstream>
#include <vector>

// Builds output reports and hands them to writeOutput, and reads one kind of input report back.
// The writing methods follow one path: check the arguments, check that the data fits
// getOutputReportSize, fill a zeroed buffer of that full size, write it. They look up the report
// id first, except writeRawData, whose caller supplies it as the first byte. setData and getData
// pick an operation by number. getSerialNumber sends a request and then sleeps on a SerialEntry
// until persistSerialNumber fills it; m_serialMutex guards both sides.
#define OLDER_NAME(op) "KRVDeviceCore::BaseHostCommand::" op

namespace KRVDeviceCore {

using namespace olderusage;
using hostcommand::logAttributesNotInitialized;
using hostcommand::tracedResult;

namespace {

using UsageHandle = std::unique_ptr<IDeviceUsage, IDisposableDeleter>;

enum class IdFrom { InputUsage, OutputUsage };

// The vendor commands: code, which lookup gives byte 0, whether byte 2 holds the data length.
struct VendorCommand {
    uint8_t code;
    IdFrom id;
    bool lengthByte;
};

namespace command {
constexpr VendorCommand kSetPassword{0x10, IdFrom::InputUsage, true};
constexpr VendorCommand kPasswordRequest{0x11, IdFrom::InputUsage, false};
constexpr VendorCommand kSetFeatureLock{0x15, IdFrom::InputUsage, true};
constexpr VendorCommand kFeatureLockRequest{0x16, IdFrom::InputUsage, false};
constexpr VendorCommand kBaseSerialRequest{0x50, IdFrom::OutputUsage, false};
constexpr VendorCommand kSetBaseSerial{0x51, IdFrom::OutputUsage, false};
constexpr VendorCommand kHeadsetSerialRequest{0x52, IdFrom::OutputUsage, false};
constexpr VendorCommand kSetHeadsetSerial{0x53, IdFrom::OutputUsage, false};
} // namespace command

// Upper limit for a serial number being set, and also the least room that a caller of
// getSerialNumber must offer.
constexpr int32_t kSerialLength = 16;
// Longest time getSerialNumber waits for the device's answer before it gives up with
// DM_RESULT_NO_RESPONSE.
constexpr auto kSerialWait = std::chrono::milliseconds(700);

void logError(const std::ostringstream& text, const char* name)
{
    LogWriter_error(text.str().c_str(), name, kLoggerDeviceManager);
}

} // namespace

// Shared body of setPassword and setFeatureLock. The name is that of the public method, so trace
// and error lines appear under the operation the caller used. With a 64-byte report and a 4-byte
// password the bytes are: id, 0x10, 4, the four password bytes, then 57 zeros. The report is
// marked Secret, which must stay so for whatever is sent through here.
DMResult BaseHostCommand::sendVendorCommand(uint8_t code, const uint8_t* bytes, int32_t length, const char* name)
{
    KRV_TRACE_SCOPE(name, kLoggerDeviceManager);
    if (!bytes || length <= 0)
        return DM_RESULT_INVALID_ARGUMENT;
    // One reading of the length serves the check and the report, so the
    // copy below always fits the buffer it was checked against.
    const int32_t size = getOutputReportSize();
    // Three bytes go to the id, the code and the length, so a 64-byte report leaves 61 for data. A
    // report size of 3 or less gives a maximum of 0 or below; as length is at least 1 here, the
    // check then refuses the call before a buffer too short for the header is built.
    const int32_t maximum = size - 3;
    if (length > maximum) {
        std::ostringstream text;
        text << "Password buffer too large. Max allowed is " << maximum;
        logError(text, name);
        return DM_RESULT_ERROR;
    }
    uint8_t reportId = 0;
    // Without the report id the device would take the secret for another report.
    if (const DMResult found = getInputReportIDForUsage(kVendorCommand, &reportId); found != DM_RESULT_SUCCESS)
        return found;
    std::vector<uint8_t> report(static_cast<size_t>(size), 0);
    report[0] = reportId;
    report[1] = code;
    report[2] = static_cast<uint8_t>(length);
    std::copy_n(bytes, length, report.begin() + 3);
    return writeOutput(std::move(report), KRVHID::ReportSecrecy::Secret);
}

DMResult BaseHostCommand::setPassword(const uint8_t* bytes, int32_t length)
{
    return sendVendorCommand(command::kSetPassword.code, bytes, length, OLDER_NAME("setPassword"));
}

DMResult BaseHostCommand::setFeatureLock(const uint8_t* bytes, int32_t length)
{
    return sendVendorCommand(command::kSetFeatureLock.code, bytes, length, OLDER_NAME("setFeatureLock"));
}

// Sends a report that the caller has built in full: bytes[0] lands in the report id position and
// no id is looked up. Shorter data is padded with zeros, so 10 bytes in a 64-byte report are
// followed by 54 zeros.
DMResult BaseHostCommand::writeRawData(const uint8_t* bytes, int32_t length)
{
    constexpr const char* kName = OLDER_NAME("writeRawData");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (!bytes || length <= 0)
        return DM_RESULT_INVALID_ARGUMENT;
    const int32_t size = getOutputReportSize();
    // This also catches a report size of zero or less, because length is at least 1 by now; the
    // vector below is therefore never created from a negative size.
    if (length > size) {
        std::ostringstream text;
        text << "DataBuffer too large: " << size;
        logError(text, kName);
        return DM_RESULT_ERROR;
    }
    std::vector<uint8_t> report(static_cast<size_t>(size), 0);
    std::copy_n(bytes, length, report.begin());
    return writeOutput(std::move(report));
}

// Uses the buffer in both directions. On entry bytes[0] is the report id and bytes[1] the length
// of the whole report, id included, which is why at least two bytes are required. On success the
// report read overwrites the buffer from its start, request bytes included; on failure the buffer
// keeps what the caller put there.
DMResult BaseHostCommand::readRawData(uint8_t* bytes, int32_t length)
{
    constexpr const char* kName = OLDER_NAME("readRawData");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (!bytes || length < 2) {
        std::ostringstream text;
        text << "Data buffer length not provided: " << length;
        logError(text, kName);
        return DM_RESULT_INVALID_ARGUMENT;
    }
    // One byte holds the length, so a report read this way has 1 to 255 bytes. Zero is refused
    // because the id is stored in report[0] below, which needs at least one element.
    const uint8_t reportLength = bytes[1];
    if (reportLength == 0) {
        std::ostringstream text;
        text << "Invalid Buffer Length: " << 0;
        logError(text, kName);
        return DM_RESULT_INVALID_ARGUMENT;
    }
    std::vector<uint8_t> report(reportLength, 0);
    report[0] = bytes[0];
    DMResult read = DM_RESULT_ERROR;
    {
        KRV_TRACE_SCOPE(OLDER_NAME("readInputCT"), kLoggerDeviceManager);
        if (!attributes())
            return DM_RESULT_ERROR;
        UsageHandle object(attributes()->GetDeviceUsage(kInput));
        if (!object)
            return DM_RESULT_ERROR;
        read = object->ReadInput(report.data(), static_cast<uint32_t>(report.size()));
    }
    // The smaller of the two lengths wins. A request for 20 bytes with a 64-byte buffer copies 20
    // and leaves the rest alone; with an 8-byte buffer only the first 8 bytes of the report come
    // back, and the result is still success.
    if (read == DM_RESULT_SUCCESS)
        std::copy_n(report.begin(), std::min<size_t>(report.size(), static_cast<size_t>(length)), bytes);
    return read;
}

// Puts the data straight after the report id, with no command code or length byte, so the receiver
// sees zeros after short data. The caller chooses the secrecy, because this method cannot tell
// what the bytes are. Too much data gives DM_RESULT_BUFFER_TOO_SMALL here, where writeRawData
// answers DM_RESULT_ERROR.
DMResult BaseHostCommand::writeRawHidPipeData(const uint8_t* bytes, int32_t length, KRVHID::ReportSecrecy secrecy)
{
    constexpr const char* kName = OLDER_NAME("writeRawHidPipeData");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    if (!bytes || length <= 0)
        return DM_RESULT_INVALID_ARGUMENT;
    const int32_t size = getOutputReportSize();
    // Only the id byte is taken off: a 64-byte report carries up to 63 bytes of pipe data.
    const int32_t maximum = size - 1;
    if (length > maximum) {
        std::ostringstream text;
        text << "Data buffer too large. Max allowed is " << maximum;
        logError(text, kName);
        return DM_RESULT_BUFFER_TOO_SMALL;
    }
    uint8_t reportId = 0;
    {
        constexpr const char* kLookup = OLDER_NAME("getOutputReportIDForUsage");
        KRV_TRACE_SCOPE(kLookup, kLoggerDeviceManager);
        if (!attributes()) {
            logAttributesNotInitialized(kLookup);
            return DM_RESULT_ERROR;
        }
        // The handle lives only in this block, so the usage object is released and the lookup's
        // trace closed before the report is written.
        UsageHandle object(attributes()->GetDeviceUsage(kOutput));
        if (!object)
            return DM_RESULT_ERROR;
        if (const DMResult found = object->GetReportID(kPage, kVendorCommand, &reportId); found != DM_RESULT_SUCCESS)
            return found;
    }
    std::vector<uint8_t> report(static_cast<size_t>(size), 0);
    report[0] = reportId;
    std::copy_n(bytes, length, report.begin() + 1);
    return writeOutput(std::move(report), secrecy);
}

// Device type 1 is the base and 2 the headset. A number shorter than 16 bytes is accepted and
// followed by the report's zeros; no length is sent with it. The arguments are checked before the
// id lookup, so a bad call never reaches the device attributes.
DMResult BaseHostCommand::setSerialNumber(int32_t deviceType, const uint8_t* bytes, int32_t length)
{
    constexpr const char* kName = OLDER_NAME("setSerialNumber");
    KRV_TRACE_SCOPE(kName, kLoggerDeviceManager);
    // The cast turns a negative length into a very large one: -1 becomes 4294967295 and is refused
    // here as too large. After this line length is between 0 and 16.
    if (static_cast<uint32_t>(length) > kSerialLength) {
        std::ostringstream text;
        text << "Buffer too large for serial number. Max allowed is " << kSerialLength;
        logError(text, kName);
        return DM_RESULT_ERROR;
    }
    if (length == 0 || !bytes) {
        LogWriter_error("Buffer too small for serial number", kName, kLoggerDeviceManager);
        return DM_RESULT_ERROR;
    }
    if (deviceType != 1 && deviceType != 2)
        return DM_RESULT_INVALID_ARGUMENT;
    uint8_t reportId = 0;
    if (getReportIdForUsage(kPage, kVendorCommand, &reportId) != DM_RESULT_SUCCESS)
        return DM_RESULT_ERROR;
    const int32_t size = getOutputReportSize();
    // The id and the command code take two bytes. In a 17-byte report only 15 remain, so a full
    // 16-byte serial number passes the first limit and is refused by this one.
    const int32_t maximum = size - 2;
    if (length > maximum) {
        std::ostringstream text;
        text << "Buffer too large to fit into report. Max allowed is " << maximum;
        logError(text, kName);
        return DM_RESULT_ERROR;
    }
    std::vector<uint8_t> report(static_cast<size_t>(size), 0);
    report[0] = reportId;
    report[1] = deviceType == 1 ? command::kSetBaseSerial.code : command::kSetHeadsetSerial.code;
    std::copy_n(bytes, length, report.begin() + 2);
    return writeOutput(std::move(report));
}

// Only sends the question; the answer comes back through persistSerialNumber. A device without the
// vendor usage yields DM_RESULT_NOT_SUPPORTED, so callers can tell a missing ability from a lookup
// that failed for another reason.
DMResult BaseHostCommand::requestSerialNumber(int32_t deviceType)
{
    KRV_TRACE_SCOPE(OLDER_NAME("requestSerialNumber"), kLoggerDeviceManager);
    uint8_t reportId = 0;
    if (const DMResult found = getReportIdForUsage(kPage, kVendorCommand, &reportId); found != DM_RESULT_SUCCESS)
        return found == DM_RESULT_NOT_FOUND ? DM_RESULT_NOT_SUPPORTED : found;
    const int32_t size = getOutputReportSize();
    if (size < 2)
        return DM_RESULT_ERROR;
    std::vector<uint8_t> report(static_cast<size_t>(size), 0);
    report[0] = reportId;
    // Any other kind goes out with no command code.
    if (deviceType == 1)
        report[1] = command::kBaseSerialRequest.code;
    else if (deviceType == 2)
        report[1] = command::kHeadsetSerialRequest.code;
    return writeOutput(std::move(report));
}

DMResult BaseHostCommand::sendSerialNumberReq(int32_t kind)
{
    return tracedResult(OLDER_NAME("sendSerialNumberReq"), [&] { return requestSerialNumber(kind); });
}

// Answers from the stored entry once a number has been received, and asks the device only before
// that. The caller's size is the capacity on entry and 16 after success. Kind 1 reads the base
// entry, 2 the headset entry; another kind is reported like an answer that never came.
DMResult BaseHostCommand::getSerialNumber(uint32_t kind, uint8_t* buffer, uint32_t* size)
{
    constexpr const char* kName = OLDER_NAME("getSerialNumber");
    return tracedResult(kName, [&] {
        if (!buffer)
            return DM_RESULT_SUCCESS; // nothing asked for: no request, the length untouched
        if (!size)
            return DM_RESULT_INVALID_ARGUMENT;
        // Extra room is cut to 16 at once, before the outcome is known, so a caller passing 64
        // finds 16 in its variable even when the call then fails.
        if (*size > kSerialLength)
            *size = kSerialLength;
        WPWaitClock::Lock lock(m_serialMutex);
        SerialEntry* entry = kind == 1 ? &m_baseSerial : kind == 2 ? &m_headsetSerial : nullptr;
        if (!entry) {
            LogWriter_warn("Invalid device type sent", kName, kLoggerDeviceManager);
            LogWriter_error("Serial number not received.", kName, kLoggerDeviceManager);
            return DM_RESULT_NO_RESPONSE;
        }
        if (!entry->received) {
            // The lock is held while the request goes out: an answer that comes
            // before the wait begins is stored when the wait lets it in.
            if (const DMResult sent = requestSerialNumber(static_cast<int32_t>(kind)); sent != DM_RESULT_SUCCESS)
                return sent;
            // The predicate looks at received, not at the wake-up itself, so a notification
            // without a stored number does not end the wait.
            if (!m_clock->waitUntil(entry->arrived, lock, kSerialWait, [&] { return entry->received; })) {
                LogWriter_error("Serial number not received.", kName, kLoggerDeviceManager);
                return DM_RESULT_NO_RESPONSE;
            }
        }
        // Room is checked only after the number is in the entry. A caller with 8 bytes gets
        // DM_RESULT_BUFFER_TOO_SMALL, its size stays 8, and a second call with 16 is answered from
        // the entry without another request.
        if (*size < kSerialLength) {
            std::ostringstream text;
            text << "Buffer too small. Return value: " << kSerialLength << " User buffer: " << *size;
            logError(text, kName);
            return DM_RESULT_BUFFER_TOO_SMALL;
        }
        // The check above uses kSerialLength while this copies the whole array, so entry->bytes
        // must not be longer than kSerialLength.
        std::copy(entry->bytes.begin(), entry->bytes.end(), buffer);
        return DM_RESULT_SUCCESS;
    });
}

// Sends the request for the password (kind 1) or the feature lock (kind 2) and returns the result
// of that write. No answer is awaited or handed back here.
DMResult BaseHostCommand::getData(int32_t kind)
{
    constexpr const char* kName = OLDER_NAME("getData");
    return tracedResult(kName, [&] {
        if (kind != 1 && kind != 2)
            return DM_RESULT_ERROR;
        KRV_TRACE_SCOPE(kind == 1 ? OLDER_NAME("getPassword") : OLDER_NAME("getFeatureLock"), kLoggerDeviceManager);
        const int32_t size = getOutputReportSize();
        if (size < 2)
            return DM_RESULT_ERROR;
        // The request carries nothing secret: without the input id it goes out on id 0.
        uint8_t reportId = 0;
        if (getInputReportIDForUsage(kVendorCommand, &reportId) != DM_RESULT_SUCCESS)
            reportId = 0;
        std::vector<uint8_t> report(static_cast<size_t>(size), 0);
        report[0] = reportId;
        report[1] = kind == 1 ? command::kPasswordRequest.code : command::kFeatureLockRequest.code;
        return writeOutput(std::move(report));
    });
}

// Looks the kind up in a fixed table; a number without a row, such as 5 or 6, ends in
// DM_RESULT_ERROR. Each operation checks data and size itself, so a new row needs a target that
// does the same. Mind the serial numbers: kind 7 sets the headset's and kind 8 the base's, the
// reverse of the device types 1 and 2.
DMResult BaseHostCommand::setData(int32_t kind, const uint8_t* data, int32_t size)
{
    using Operation = DMResult (*)(BaseHostCommand&, const uint8_t*, int32_t);
    struct Kind {
        int32_t kind;
        Operation operation;
    };
    static constexpr Kind kKinds[] = {
        {1, [](BaseHostCommand& c, const uint8_t* b, int32_t n) { return c.setPassword(b, n); }},
        {2, [](BaseHostCommand& c, const uint8_t* b, int32_t n) { return c.setFeatureLock(b, n); }},
        {3, [](BaseHostCommand& c, const uint8_t* b, int32_t n) { return c.writeRawData(b, n); }},
        // The caller's request is read-only: the read gets a copy of its own.
        {4, [](BaseHostCommand& c, const uint8_t* b, int32_t n) {
             std::vector<uint8_t> request = hostcommand::copyOfRequest(b, n);
             // A null request is passed on as null, not as the copy's pointer, so that
             // readRawData's own argument check still refuses it.
             return c.readRawData(b ? request.data() : nullptr, n);
         }},
        {7, [](BaseHostCommand& c, const uint8_t* b, int32_t n) { return c.setSerialNumber(2, b, n); }},
        {8, [](BaseHostCommand& c, const uint8_t* b, int32_t n) { return c.setSerialNumber(1, b, n); }},
        {9, [](BaseHostCommand& c, const uint8_t* b, int32_t n) { return c.writeRawHidPipeData(b, n); }},
    };
    return tracedResult(OLDER_NAME("setData"), [&] {
        for (const auto& entry : kKinds)
            if (entry.kind == kind)
                return entry.operation(*this, data, size);
        return DM_RESULT_ERROR;
    });
}

} // namespace KRVDeviceCore
