/*
 * Turns settings and call data into messages for a display device and sends each one as a series
 * of fixed-length reports. The public setters hold the mutex while they build a payload and pass
 * it to SendData, which writes a first report with the lengths and then numbered continuations,
 * stopping at the first write that fails. SendData and sendName do not lock: the mutex is not
 * recursive, and SetMultiCallState calls both while holding it. That keeps other setters' reports
 * from landing between a call state and the names that belong to it.
 */
#include "devicecore/events/hid_pipe_data_encode.h"

#include "devicecore/commands/base_host_command.h"
#include "devicecore/events/hid_pipe_frame.h"
#include "devicecore/hid/hidal_access.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/locale_formats.h"
#include "devicecore/runtime/text_convert.h"
#include "krvdevicecore/idevice_settings.h"

#include <algorithm>
#include <cstdio>

#define HPE_NAME(op) "HidPipeDataEncode::" op

namespace KRVDeviceCore {

using namespace hidpipe;

namespace {

constexpr const char* kLog = kLoggerDeviceManager;
constexpr int32_t kRawWrite = 3;

// Low byte first; bits above 16 are lost, so the caller has to limit the value beforehand.
void appendU16(std::vector<uint8_t>& out, size_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

// Low byte first: 0x12345678 becomes 78 56 34 12, the order in which the decoder reads it.
void appendU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

} // namespace

HidPipeDataEncode::HidPipeDataEncode(int32_t reportLength, IDeviceSettings* settings, uint8_t pipeReportId)
    : reportLength_(reportLength), settings_(settings), pipeReportId_(pipeReportId)
{
}

void HidPipeDataEncode::AppendWideString(std::vector<uint8_t>& payload, const wchar_t* text)
{
    // A missing text adds nothing, so the message still goes out with an empty name.
    if (!text)
        return;
    const std::vector<uint8_t> utf16 = krv::wideToUtf16Le(text);
    payload.insert(payload.end(), utf16.begin(), utf16.end());
}

// Uses settings_ without a check; SendData has already refused a null pointer.
DMResult HidPipeDataEncode::writeReport(const std::vector<uint8_t>& report, bool secret)
{
    // The whole report goes out as one raw output report; names and numbers
    // through the command's masked write where it has one.
    if (secret)
        if (auto* command = dynamic_cast<BaseHostCommand*>(settings_))
            return command->writeOutput(report, KRVHID::ReportSecrecy::Secret);
    return settings_->setData(kRawWrite, report.data(), static_cast<int32_t>(report.size()));
}

DMResult HidPipeDataEncode::SendData(uint8_t type, const std::vector<uint8_t>& payload, bool secret)
{
    // A report must hold its header and at least one payload byte.
    if (reportLength_ <= static_cast<int32_t>(kFirstPayload) || !settings_)
        return DM_RESULT_ERROR;
    const size_t length = static_cast<size_t>(reportLength_);
    // The header has two bytes for the total, so it is capped before it is written and before the
    // loop uses it as its end.
    const size_t total = std::min<size_t>(payload.size(), 0xFFFF);
    const size_t firstRoom = length - kFirstPayload;
    // With 64-byte reports 56 payload bytes give a chunk of 55 and leave one for a continuation.
    // An empty payload still sends one report, with both lengths 0.
    const size_t chunk = std::min(total, firstRoom);

    std::vector<uint8_t> report{pipeReportId_, kMarkerValue, 1, type, kFirstFlagValue};
    appendU16(report, total);
    appendU16(report, chunk);
    report.insert(report.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(chunk));
    // Pads with zeros to the full report length; the receiver tells payload from padding by the
    // total in the header.
    report.resize(length, 0);
    if (const DMResult written = writeReport(report, secret); written != DM_RESULT_SUCCESS)
        return written;

    uint8_t sequence = 2;
    // Not entered when the first report took everything. 120 bytes go out as 55, then 60, then 5.
    for (size_t sent = chunk; sent < total; ++sequence) {
        const size_t part = std::min(total - sent, length - kNextPayload);
        report.assign({pipeReportId_, kMarkerValue, sequence, kContinuation});
        report.insert(report.end(), payload.begin() + static_cast<std::ptrdiff_t>(sent),
                      payload.begin() + static_cast<std::ptrdiff_t>(sent + part));
        report.resize(length, 0);
        // The reports already written are not taken back, so the device may be left with an
        // incomplete message.
        if (const DMResult written = writeReport(report, secret); written != DM_RESULT_SUCCESS)
            return written;
        sent += part;
    }
    return DM_RESULT_SUCCESS;
}

DMResult HidPipeDataEncode::SetLocale(uint32_t locale)
{
    KRV_TRACE_SCOPE(HPE_NAME("SetLocale"), kLog);
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> payload;
    // 1033 is 0x0409 and is sent as 09 04.
    appendU16(payload, locale & 0xFFFF);
    return SendData(kLocale, payload);
}

DMResult HidPipeDataEncode::SetPresence(uint8_t first, uint8_t second)
{
    KRV_TRACE_SCOPE(HPE_NAME("SetPresence"), kLog);
    std::lock_guard<std::mutex> lock(mutex_);
    return SendData(kPresence, {first, second});
}

DMResult HidPipeDataEncode::SetDefaultSoftphone(uint8_t softphone)
{
    KRV_TRACE_SCOPE(HPE_NAME("SetDefaultSoftphone"), kLog);
    std::lock_guard<std::mutex> lock(mutex_);
    return SendData(kDefaultSoftphone, {softphone});
}

DMResult HidPipeDataEncode::SetSoftphoneName(uint8_t softphone, const wchar_t* name)
{
    KRV_TRACE_SCOPE(HPE_NAME("SetSoftphoneName"), kLog);
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> payload{softphone};
    AppendWideString(payload, name);
    return SendData(kSoftphoneName, payload);
}

DMResult HidPipeDataEncode::SetDateTime(const DisplayDateTime* dateTime)
{
    KRV_TRACE_SCOPE(HPE_NAME("SetDateTime"), kLog);
    // Checked before the lock and before anything is sent.
    if (!dateTime)
        return DM_RESULT_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> lock(mutex_);
    wchar_t digits[32];
    // The remainders bound each field to its width, so the result is always 14 digits and fits the
    // buffer: 5 March 2024, 09:07:03 gives 20240305090703.
    std::swprintf(digits, 32, L"%04u%02u%02u%02u%02u%02u", dateTime->year % 10000u, dateTime->month % 100u,
                  dateTime->day % 100u, dateTime->hour % 100u, dateTime->minute % 100u, dateTime->second % 100u);
    std::vector<uint8_t> payload;
    AppendWideString(payload, digits);
    return SendData(kDateTime, payload);
}

DMResult HidPipeDataEncode::SetDateTimeFormat(uint32_t locale)
{
    KRV_TRACE_SCOPE(HPE_NAME("SetDateTimeFormat"), kLog);
    std::lock_guard<std::mutex> lock(mutex_);
    // Sends the locale's format patterns, date and time separated by a space, not a formatted
    // time.
    const std::wstring format = DMUtility::GetShortDateFormat(locale) + L" " + DMUtility::GetShortTimeFormat(locale);
    std::vector<uint8_t> payload;
    AppendWideString(payload, format.c_str());
    return SendData(kDateTimeFormat, payload);
}

// The caller must hold the mutex. The payload is 16 id bytes, the four-byte value and the name,
// which is the layout the decoder's decodeName reads.
DMResult HidPipeDataEncode::sendName(uint8_t type, ICallInfo& call, const wchar_t* name)
{
    KRV_TRACE_SCOPE(type == kCallerName ? HPE_NAME("SendCallerName") : HPE_NAME("SendFriendlyName"), kLog);
    uint8_t id[kCallIdBytes] = {};
    const uint8_t* given = call.getCallId(id);
    // If the call returns no id pointer, the local buffer is sent, which starts out as zeros; the
    // message keeps its fixed layout either way.
    std::vector<uint8_t> payload(given ? given : id, (given ? given : id) + kCallIdBytes);
    appendU32(payload, call.getCallValue());
    AppendWideString(payload, name);
    return SendData(type, payload, true);
}

DMResult HidPipeDataEncode::SetMultiCallState(uint8_t count, ICallInfo** calls)
{
    KRV_TRACE_SCOPE(HPE_NAME("SetMultiCallState"), kLog);
    // A null array is accepted with a count of 0; the payload is then the single byte 0.
    if (count && !calls)
        return DM_RESULT_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> payload{count};
    for (uint8_t i = 0; i < count; ++i) {
        // Nothing has been sent at this point, so a null entry anywhere in the array stops the
        // whole update and not just a part of it.
        if (!calls[i])
            return DM_RESULT_INVALID_ARGUMENT;
        uint8_t id[kCallIdBytes] = {};
        const uint8_t* given = calls[i]->getCallId(id);
        // State, id, value and extra make 22 bytes per call, in the order decodeCalls expects; one
        // call gives a payload of 23 bytes with the count.
        payload.push_back(calls[i]->getCallState());
        payload.insert(payload.end(), given ? given : id, (given ? given : id) + kCallIdBytes);
        appendU32(payload, calls[i]->getCallValue());
        payload.push_back(calls[i]->getCallExtra());
    }
    DMResult result = SendData(kMultiCallState, payload, true);
    // The names follow the state message, first all caller names, then all friendly names. The
    // first failure ends both loops and its code is returned. The entries were checked for null
    // above.
    for (uint8_t i = 0; i < count && result == DM_RESULT_SUCCESS; ++i)
        result = sendName(kCallerName, *calls[i], calls[i]->getCallerName());
    for (uint8_t i = 0; i < count && result == DM_RESULT_SUCCESS; ++i)
        result = sendName(kFriendlyName, *calls[i], calls[i]->getFriendlyName());
    return result;
}

} // namespace KRVDeviceCore
