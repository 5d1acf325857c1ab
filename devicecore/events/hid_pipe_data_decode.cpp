/*
 * Rebuilds display-device messages that are spread over several reports and hands each complete
 * one to the subscribers as an event. A first report replaces the stored reports of its type,
 * makes that type the current one and sets the total and received counts; continuations are then
 * added to the current type's list. Once the count reaches the total, the reports are checked for
 * sequence, joined, decoded and fired, and the list is emptied. The counts and the current type
 * are shared by all three lists, so only one message can be in progress at a time.
 */
#include "devicecore/events/hid_pipe_data_decode.h"

#include "devicecore/events/hid_pipe_frame.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/text_convert.h"

#include <algorithm>
#include <memory>

#define HPD_NAME(op) "KRVDeviceCore::HidPipeDataDecode::" op

namespace KRVDeviceCore {

using namespace hidpipe;

namespace {

constexpr const char* kLog = kLoggerDeviceManager;

// UTF-16LE code units (at most kNameUnits, an odd last byte dropped) into a
// zero-terminated wide field; a surrogate pair becomes one character, a pair
// cut at the limit is dropped.
void copyName(const uint8_t* bytes, size_t size, wchar_t (&field)[128])
{
    // 400 bytes of text are 200 units, cut here to 127. The limit has to stay below the field's
    // 128 places, or the terminator written last would fall outside it.
    std::u16string units(std::min(size / 2, kNameUnits), u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(readU16(bytes + 2 * i));
    // 0xD800 to 0xDBFF is the first half of a surrogate pair; as the last unit it has no second
    // half to be converted with.
    if (!units.empty() && units.back() >= 0xD800 && units.back() < 0xDC00)
        units.pop_back();
    const std::wstring text = krv::utf16ToWide(units);
    std::copy(text.begin(), text.end(), field);
    field[text.size()] = L'\0';
}

} // namespace

HidPipeDataDecode::HidPipeDataDecode(int32_t reportLength, IDeviceSettings* settings, uint8_t pipeReportId)
    : reportLength_(reportLength), settings_(settings), pipeReportId_(pipeReportId)
{
}

HidPipeDataDecode::~HidPipeDataDecode() = default;

DMResult HidPipeDataDecode::regCbMOCEventsExt(IMOCEventsExtCallback* callback)
{
    return DMUtility::subscribe(subscribers_, callback);
}

DMResult HidPipeDataDecode::unregCbMOCEventsExt(IMOCEventsExtCallback* callback)
{
    return DMUtility::unsubscribe(subscribers_, callback);
}

// Returns null for a type without a list. That includes the initial value of currentType_, so a
// continuation that arrives before any message is ignored.
HidPipeDataDecode::Reports* HidPipeDataDecode::stored(uint8_t type)
{
    switch (type) {
    case kMultiCallState: return &callStates_;
    case kCallerName: return &callerNames_;
    case kFriendlyName: return &friendlyNames_;
    default: return nullptr;
    }
}

void HidPipeDataDecode::DecodeMultiCallState(const std::vector<uint8_t>& report)
{
    KRV_TRACE_SCOPE(HPD_NAME("DecodeMultiCallState"), kLog);
    startMessage(kMultiCallState, report);
}

void HidPipeDataDecode::DecodeCallerName(const std::vector<uint8_t>& report)
{
    KRV_TRACE_SCOPE(HPD_NAME("DecodeCallerName"), kLog);
    startMessage(kCallerName, report);
}

void HidPipeDataDecode::DecodeFriendlyName(const std::vector<uint8_t>& report)
{
    KRV_TRACE_SCOPE(HPD_NAME("DecodeFriendlyName"), kLog);
    startMessage(kFriendlyName, report);
}

void HidPipeDataDecode::startMessage(uint8_t type, const std::vector<uint8_t>& report)
{
    // Also catches the unknown length -1. Past this point reportLength_ - kFirstPayload is at
    // least 1.
    if (reportLength_ <= static_cast<int32_t>(kFirstPayload))
        return;
    // Must come before the header fields are read by index. Returning here leaves the current type
    // and counts alone, so a message already in progress can still be continued.
    if (report.size() < kFirstPayload) {
        LogWriter_warn("HID pipe first report shorter than its header dropped", HPD_NAME("startMessage"), kLog);
        return;
    }
    currentType_ = type;
    Reports& list = *stored(type);
    // An unfinished message of the same type is given up when a new one starts.
    list.clear();
    list.push_back(report);
    total_ = readU16(&report[kTotal]);
    received_ = readU16(&report[kChunk]);
    // With 64-byte reports a total of up to 55 is complete already; 67 waits for continuations.
    if (total_ <= reportLength_ - static_cast<int32_t>(kFirstPayload))
        completeMessage();
}

void HidPipeDataDecode::AppendPacket(const std::vector<uint8_t>& report)
{
    KRV_TRACE_SCOPE(HPD_NAME("AppendPacket"), kLog);
    Reports* list = stored(currentType_);
    // Only a message in progress takes a continuation; a stray one is never
    // read as the start of a message.
    if (reportLength_ <= static_cast<int32_t>(kFirstPayload) || !list || list->empty())
        return;
    list->push_back(report);
    // Counts a continuation as full whatever it holds: 55 + 60 = 115 for a total of 67. The
    // surplus is cut off in reassemble.
    received_ += reportLength_ - static_cast<int32_t>(kNextPayload);
    if (received_ >= total_)
        completeMessage();
}

bool HidPipeDataDecode::reassemble(const Reports& reports, std::vector<uint8_t>& payload) const
{
    // All sequence numbers are checked before any byte is copied, so a refused message leaves the
    // payload empty. 1, 2, 3 passes; 1, 3 does not.
    for (size_t i = 1; i < reports.size(); ++i) {
        if (reports[i].size() <= kSequence)
            return false;
        const int previous = reports[i - 1][kSequence];
        if (previous != 0 && reports[i][kSequence] != previous + 1)
            return false;
    }
    const size_t limit = static_cast<size_t>(reportLength_);
    const size_t total = static_cast<size_t>(total_);
    for (size_t i = 0; i < reports.size() && payload.size() < total; ++i) {
        const size_t from = i == 0 ? kFirstPayload : kNextPayload;
        const size_t end = std::min(reports[i].size(), limit);
        if (end <= from)
            continue;
        // For a total of 67 this takes 55 bytes, then min(60, 12) = 12, which leaves the padding
        // out. Short reports can still make the payload smaller than the total, so the decoding
        // methods check its size themselves.
        const size_t take = std::min(end - from, total - payload.size());
        payload.insert(payload.end(), reports[i].begin() + static_cast<std::ptrdiff_t>(from),
                       reports[i].begin() + static_cast<std::ptrdiff_t>(from + take));
    }
    return true;
}

void HidPipeDataDecode::completeMessage()
{
    Reports* list = stored(currentType_);
    if (!list || list->empty())
        return;
    std::vector<uint8_t> payload;
    // A message with a gap in its sequence is dropped silently.
    if (reassemble(*list, payload)) {
        if (currentType_ == kMultiCallState)
            decodeCalls(payload);
        else
            decodeName(currentType_, payload);
    }
    // Emptied for refused messages too; an empty list is what makes AppendPacket ignore later
    // continuations.
    list->clear();
}

void HidPipeDataDecode::decodeCalls(const std::vector<uint8_t>& payload)
{
    if (payload.empty())
        return;
    auto args = std::make_unique<CallInfoEventArgs>();
    args->kind = 1;
    const size_t announced = payload[0];
    const size_t whole = (payload.size() - 1) / kCallEntryBytes;
    // The smallest of three limits: the announced count, the entries that arrived whole, and the
    // room in the event. A payload of 55 bytes holds (55 - 1) / 22 = 2 whole entries, even if
    // three are announced.
    const size_t count = std::min({announced, whole, std::size(args->calls)});
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* entry = payload.data() + 1 + i * kCallEntryBytes;
        CallInfo& call = args->calls[i];
        call.callState = entry[0];
        std::copy_n(entry + 1, kCallIdBytes, call.callId);
        // Little-endian. The top byte is cast before the shift, because as an int a value of 0x80
        // or more would be shifted into the sign bit.
        call.callValue = entry[17] | (entry[18] << 8) | (entry[19] << 16) | (static_cast<uint32_t>(entry[20]) << 24);
        call.callExtra = entry[21];
    }
    args->count = static_cast<uint32_t>(count);
    subscribers_.stable_fire(&IMOCEventsExtCallback::onCallInfoReceived, *args);
}

void HidPipeDataDecode::decodeName(uint8_t type, const std::vector<uint8_t>& payload)
{
    auto args = std::make_unique<CallInfoEventArgs>();
    args->kind = type == kCallerName ? 2 : 3;
    args->count = 1;
    CallInfo& call = args->calls[0];
    // A payload shorter than an id fills only the front of the field.
    std::copy_n(payload.begin(), std::min(payload.size(), kCallIdBytes), call.callId);
    if (payload.size() >= kNameTextOffset)
        call.callValue = payload[16] | (payload[17] << 8) | (payload[18] << 16) |
                         (static_cast<uint32_t>(payload[19]) << 24);
    // The comparison keeps the unsigned subtraction from wrapping when the payload ends before the
    // text.
    const size_t textBytes = payload.size() > kNameTextOffset ? payload.size() - kNameTextOffset : 0;
    // Without text the offset is multiplied by 0, so the pointer never goes past the end of a
    // short payload, and copyName then writes an empty string.
    copyName(payload.data() + kNameTextOffset * (textBytes > 0), textBytes,
             type == kCallerName ? call.callerName : call.friendlyName);
    subscribers_.stable_fire(&IMOCEventsExtCallback::onCallInfoReceived, *args);
}

} // namespace KRVDeviceCore
