// The reports of fixed meaning of the older decoder: versions, wearing state,
// the base-station report, the MOC report and the MOC and presence usages.

#include "devicecore/events/base_device_events.h"

#include "devicecore/commands/base_host_command.h"
#include "devicecore/events/event_args_builders.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/text_convert.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/ihost_command_internal.h"

#include <cstring>
#include <iomanip>
#include <sstream>

// Turns reports of fixed layout, and some usage changes, into values stored in the host command
// and callbacks to subscribers. baseStationReport() picks its handler by byte 1 of the report and,
// if that code is not listed, by byte 3; the other handlers are entered with the report or usage
// already chosen. Where a handler both stores a value and raises an event, it stores first, so a
// subscriber that asks the command finds the new value. The handlers check the length before they
// read fixed offsets, and a report that is too short is logged and dropped.
#define BDE_NAME(op) "KRVDeviceCore::BaseDeviceEvents::" op

namespace KRVDeviceCore {
namespace {

constexpr const char* kLog = kLoggerDeviceManager;

// A report shorter than the bytes a handler reads at fixed places is dropped.
bool longEnough(const char* what, int32_t length, int32_t needed, const char* fn)
{
    // needed is the highest offset the caller reads plus one: the Lisk version reads up to
    // report[5] and so asks for 6. The caller must return at once on false.
    if (length >= needed)
        return true;
    std::ostringstream text;
    text << what << " report too short (length=" << length << ", needs " << needed << "); dropped";
    LogWriter_warnStream(text, fn, kLog);
    return false;
}

} // namespace

void BaseDeviceEvents::GetVersion(const uint8_t* report, int32_t length)
{
    constexpr const char* fn = BDE_NAME("GetVersion");
    KRV_TRACE_SCOPE(fn, kLog);
    std::wostringstream text;
    text << std::setfill(L'0');
    uint32_t value = 0;
    // These defaults are what gets stored when a usage cannot be read: 00.00 for the base and
    // empty text for the other three.
    std::wstring base = L"00.00", remote, pic, btfw;
    // The stream is shared by the versions, so its text is cleared first. Hex and the fill
    // character stay set, but setw holds for one output and is repeated: 0x1234 gives 12.34 and
    // 0x0102 gives 01.02.
    auto twoBytes = [&](uint32_t v) {
        text.str(L"");
        text << std::hex << std::setw(2) << ((v >> 8) & 0xFF) << L"." << std::setw(2) << (v & 0xFF);
        return text.str();
    };
    if (readValue(0x84, report, length, value))
        base = twoBytes(value);
    if (readValue(0x85, report, length, value))
        remote = twoBytes(value);
    if (readValue(0x86, report, length, value)) {
        text.str(L"");
        // Without a width there is no leading zero: 0x0A becomes a.
        text << std::hex << value;
        pic = text.str();
    }
    if (readValue(0x91, report, length, value)) {
        text.str(L"");
        // The lowest byte is set off by a comma: 0x01020304 becomes 01.02.03, 04.
        text << std::hex << std::setw(2) << ((value >> 24) & 0xFF) << L"." << std::setw(2) << ((value >> 16) & 0xFF)
             << L"." << std::setw(2) << ((value >> 8) & 0xFF) << L", " << std::setw(2) << (value & 0xFF);
        btfw = text.str();
    }
    uint32_t headsetId = 0, features = 0;
    // One value carries two numbers: 0x0507 is headset id 7 in the low byte and feature value 5 in
    // the next.
    if (readValue(0xAA, report, length, value)) {
        headsetId = value & 0xFF;
        features = (value >> 8) & 0xFF;
    }
    auto* internal = dynamic_cast<IHostCommandInternal*>(hostCommand_);
    if (!internal) {
        LogWriter_error("Host command does not implement IHostCommandInternal interface", fn, kLog);
        return;
    }
    // The six setters run whatever was read, so a version that is missing from this report
    // replaces an earlier one with its default.
    internal->setBaseVersion(base.c_str());
    internal->setRemoteVersion(remote.c_str());
    internal->setPICVersion(pic.c_str());
    internal->setBTFWVersion(btfw.c_str());
    internal->setHeadsetID(headsetId);
    internal->setFeatureSupported(features);
}

void BaseDeviceEvents::GetLiskVersion(const uint8_t* report, int32_t length)
{
    constexpr const char* fn = BDE_NAME("GetLiskVersion");
    KRV_TRACE_SCOPE(fn, kLog);
    auto* internal = dynamic_cast<IHostCommandInternal*>(hostCommand_);
    if (!internal) {
        LogWriter_error("Host command does not implement IHostCommandInternal interface", fn, kLog);
        return;
    }
    if (!longEnough("Lisk version", length, 6, fn))
        return;
    // Both numbers are little-endian: bytes 99 AD give 0xAD99 (44441), bytes 10 02 give 0x0210
    // (528).
    internal->setProductId(report[2] | (report[3] << 8));
    internal->setVersionNumber(report[4] | (report[5] << 8));
}

void BaseDeviceEvents::HandlePresence(const uint8_t* report, int32_t length)
{
    constexpr const char* fn = BDE_NAME("HandlePresence");
    KRV_TRACE_SCOPE(fn, kLog);
    // Starting from 0 means that a read which leaves the value untouched ends in the silent case
    // below.
    uint32_t value = 0;
    readValue(0x71, report, length, value);
    HeadsetStateEventArgs args;
    // Values 1 and 4 become kind 6, values 2 and 5 become kind 7. 0 raises nothing and is not
    // logged, while others such as 3 or 6 are logged as invalid and raise nothing.
    switch (value) {
    case 0: return;
    case 1:
    case 4: args.kind = 6; break;
    case 2:
    case 5: args.kind = 7; break;
    default: {
        std::ostringstream text;
        text << "Invalid data (wearing state) value read from the device: " << value;
        LogWriter_warnStream(text, fn, kLog);
        return;
    }
    }
    deviceEventsExt_.stable_fire(&IDeviceEventsExtCallback::onHeadsetStateChanged, args);
}

void BaseDeviceEvents::baseStationReport(const uint8_t* report, int32_t length)
{
    // The log lines carry the name of setInputReport, and no trace scope is opened here, so in the
    // log this dispatch is part of that function.
    constexpr const char* fn = BDE_NAME("setInputReport");
    if (!longEnough("Base-station", length, 2, fn))
        return;
    // Byte 1 has precedence: once one of these codes matches, byte 3 is not looked at. These codes
    // need two bytes here, and their handlers check for more where they read more.
    switch (report[1]) {
    case 17: PasswordReceived(report, length); return;
    case 22: FeatureMaskReceived(report, length); return;
    case 26:
        dfuEvents_.stable_fire(&IDFUEventsCallback::onDFUEventReceived, makeDFUEventArgs(3, report, length));
        return;
    case 32:
    case 92:
    case 128:
        dfuEvents_.stable_fire(&IDFUEventsCallback::onDFUEventReceived, makeDFUEventArgs(2, report, length));
        return;
    case 80: BaseSerialNumberReceived(report, length); return;
    case 82: HeadsetSerialNumberReceived(report, length); return;
    case 95: MobileCallerIDReceived(report, length); return;
    default: break;
    }
    // The second dispatch reads byte 3, so {5, 0xFF, 0} is dropped here although it passed the
    // first check.
    if (!longEnough("Base-station", length, 4, fn))
        return;
    switch (report[3]) {
    case 9:
    case 10:
    case 11:
    case 16: ProcessMOCDisplayData(report, length); break;
    case 15:
    case 17: {
        HidPipeEventArgs args;
        // The size is the full report length even when the bytes are not copied: 33 gives size 33
        // with the data, 65 gives size 65 and leaves data as constructed.
        args.size = static_cast<uint32_t>(length);
        if (length >= 1 && length <= 64)
            std::memcpy(args.data, report, static_cast<size_t>(length));
        args.kind = 1;
        hidPipeEvents_.stable_fire(&IHIDPipeEventsCallback::onHIDPipeDataReceived, args);
        break;
    }
    default: break;
    }
}

void BaseDeviceEvents::PasswordReceived(const uint8_t* report, int32_t length)
{
    constexpr const char* fn = BDE_NAME("PasswordReceived");
    KRV_TRACE_SCOPE(fn, kLog);
    LogWriter_debug(" notifying listeners that password received", fn, kLog);
    // The builder does the length check and logs a report too short for the password, but the
    // event goes out all the same.
    baseEvents_.stable_fire(&IBaseEventsCallback::onBaseEventReceived, makeBaseEventArgs(2, length, report));
}

void BaseDeviceEvents::FeatureMaskReceived(const uint8_t* report, int32_t length)
{
    constexpr const char* fn = BDE_NAME("FeatureMaskReceived");
    KRV_TRACE_SCOPE(fn, kLog);
    if (!longEnough("Feature mask", length, 7, fn))
        return;
    // Bytes 3 to 6, lowest first. The last one is widened to unsigned before its shift, because a
    // value of 0x80 or more shifted by 24 would not fit a signed int.
    const uint32_t mask = report[3] | (report[4] << 8) | (report[5] << 16) | (static_cast<uint32_t>(report[6]) << 24);
    std::ostringstream text;
    text << " notifying listeners that feature mask is received: " << static_cast<int32_t>(mask);
    LogWriter_debugStream(text, fn, kLog);
    BaseEventArgs args;
    args.eventType = 1;
    // Here the size counts bits, not report bytes.
    args.size = 32;
    // An entry holds the masked bit itself, not 1: mask 5 gives 1, 0, 4 in the first three
    // entries. Readers should test for non-zero.
    for (int i = 0; i < 32; ++i)
        args.featureBits[i] = mask & (1u << i);
    baseEvents_.stable_fire(&IBaseEventsCallback::onBaseEventReceived, args);
}

// A serial number the report does not carry is not stored as zeros.
void BaseDeviceEvents::BaseSerialNumberReceived(const uint8_t* report, int32_t length)
{
    constexpr const char* fn = BDE_NAME("BaseSerialNumberReceived");
    KRV_TRACE_SCOPE(fn, kLog);
    LogWriter_debug(" notifying listeners that base event received, event: BASE_EVENT_TYPE_SERIAL_NUMBER", fn, kLog);
    const BaseEventArgs args = makeBaseEventArgs(BASE_EVENT_TYPE_SERIAL_NUMBER, length, report);
    // 18 is two leading bytes plus the 16 of the serial number. A shorter report, or a missing
    // command, skips the storing but not the event.
    if (BaseHostCommand* command = baseHostCommand(); command && length >= 18)
        command->persistSerialNumber(1, args.serialNumber);
    baseEvents_.stable_fire(&IBaseEventsCallback::onBaseEventReceived, args);
}

void BaseDeviceEvents::HeadsetSerialNumberReceived(const uint8_t* report, int32_t length)
{
    constexpr const char* fn = BDE_NAME("HeadsetSerialNumberReceived");
    KRV_TRACE_SCOPE(fn, kLog);
    LogWriter_debug(" notifying listeners that base event received, event: BASE_EVENT_TYPE_SERIAL_NUMBER", fn, kLog);
    const HeadsetStateEventArgs args = makeHeadsetStateEventArgs(report, length);
    // Same rule as for the base, stored under type 2 instead of 1 and announced as a headset
    // state.
    if (BaseHostCommand* command = baseHostCommand(); command && length >= 18)
        command->persistSerialNumber(2, args.serialNumber);
    deviceEventsExt_.stable_fire(&IDeviceEventsExtCallback::onHeadsetStateChanged, args);
}

void BaseDeviceEvents::MobileCallerIDReceived(const uint8_t* report, int32_t length)
{
    constexpr const char* fn = BDE_NAME("MobileCallerIDReceived");
    KRV_TRACE_SCOPE(fn, kLog);
    BaseHostCommand* command = baseHostCommand();
    // Without a command the caller ID is neither stored nor announced, unlike the serial numbers,
    // whose event does not depend on it.
    if (!command)
        return;
    if (length < 5) {
        LogWriter_warn("caller ID report buffer too small", fn, kLog);
        return;
    }
    // The text lies between two leading and three trailing bytes. A report of 9 bytes has 4 bytes
    // of text, and one of 5 has none, which is why shorter ones are refused above: length - 5
    // would be negative.
    std::string callerId(reinterpret_cast<const char*>(report + 2), static_cast<size_t>(length - 5));
    // Takes out one NUL, the last. With more padding the earlier ones remain, and a reader of the
    // C string stops at the first.
    if (auto nul = callerId.rfind('\0'); nul != std::string::npos)
        callerId.erase(nul, 1);
    // Each byte is one 16-bit unit by sign extension: 0xE9 is 0xFFE9.
    command->setCallerId(NarrowToWide(callerId).c_str());
    LogWriter_debug(" notifying listeners that presence changed; state: MOBILE_CALL_STATE_CALLER_ID", fn, kLog);
    MobilePresenceEventArgs args;
    args.callState = MOBILE_CALL_STATE_CALLER_ID;
    // A text of more than 63 bytes still reaches the command, but the event then goes out without
    // it.
    if (!callerId.empty() && callerId.size() <= 63)
        std::memcpy(args.callerId, callerId.data(), callerId.size());
    presenceEvents_.stable_fire(&IMobilePresenceEventsCallback::onPresenceChanged, args);
}

void BaseDeviceEvents::ProcessMOCDisplayData(const uint8_t* report, int32_t length)
{
    KRV_TRACE_SCOPE(BDE_NAME("ProcessMOCDisplayData"), kLog);
    // The codec gets the whole report, id byte included, so its offsets are those of the report.
    // The caller has made sure that report[3] exists.
    const std::vector<uint8_t> bytes(report, report + length);
    switch (report[3]) {
    case 9: hidPipe_->DecodeMultiCallState(bytes); break;
    case 10: hidPipe_->DecodeCallerName(bytes); break;
    case 11: hidPipe_->DecodeFriendlyName(bytes); break;
    case 16: hidPipe_->AppendPacket(bytes); break;
    default: break;
    }
}

void BaseDeviceEvents::HandleMOCReport(const uint8_t* report, int32_t length)
{
    constexpr const char* fn = BDE_NAME("HandleMOCReport");
    KRV_TRACE_SCOPE(fn, kLog);
    if (length < 3) {
        std::ostringstream text;
        text << " report too short (length=" << length << ")";
        LogWriter_error(text.str().c_str(), fn, kLog);
        return;
    }
    MOCEventArgs args;
    // On is exactly 1; another value, such as 2, counts as off.
    args.on = report[2] == 1;
    // A code without an entry still raises the event, with states as constructed. Code 0x20 has
    // one and gives bit 32.
    if (const MOCStateCode* state = findMOCStateCode(report[1])) {
        args.states = state->bit;
        LogWriter_debug(state->name, fn, kLog);
    }
    LogWriter_debug(" notifying listeners that MOC report received", fn, kLog);
    mocEvents_.stable_fire(&IMOCEventsCallback::onMOCReportReceived, args);
}

void BaseDeviceEvents::MOCStateChange()
{
    constexpr const char* fn = BDE_NAME("MOCStateChange");
    KRV_TRACE_SCOPE(fn, kLog);
    BaseHostCommand* command = baseHostCommand();
    if (!command)
        return;
    LogWriter_debug(" notifying listeners that MOC state changed", fn, kLog);
    MOCEventArgs args;
    args.on = true;
    // The event has no states of its own: the mask is asked from the command at this moment, and
    // on is set regardless of it.
    args.states = command->getMOCStates();
    mocEvents_.stable_fire(&IMOCEventsCallback::onMOCStateChanged, args);
}

void BaseDeviceEvents::MOCHookChange()
{
    constexpr const char* fn = BDE_NAME("MOCHookChange");
    KRV_TRACE_SCOPE(fn, kLog);
    BaseHostCommand* command = baseHostCommand();
    if (!command)
        return;
    LogWriter_debug(" notifying listeners that MOC hook changed", fn, kLog);
    MOCEventArgs args;
    args.on = true;
    // The same query as for a state change; what differs is the callback that is fired.
    args.states = command->getMOCStates();
    mocEvents_.stable_fire(&IMOCEventsCallback::onMOCHookChanged, args);
}

void BaseDeviceEvents::MOCWindowsSpeakerChange()
{
    constexpr const char* fn = BDE_NAME("MOCWindowsSpeakerChange");
    KRV_TRACE_SCOPE(fn, kLog);
    BaseHostCommand* command = baseHostCommand();
    if (!command)
        return;
    bool on = false;
    // A failed query counts as off, whatever it may have written to the flag.
    if (command->getFeatureUsage(0xF8, &on) != DM_RESULT_SUCCESS)
        on = false;
    // Two subscriber lists hear of the change, the MOC one first. The speaker is state 0x40 there
    // and kind 1 for audio sense.
    mocEvents_.stable_fire(&IMOCEventsCallback::onMOCReportReceived, MOCEventArgs{on, 0x40});
    LogWriter_debug(" notifying listeners that audio sense changed", fn, kLog);
    audioSenseEvents_.stable_fire(&IAudioSenseEventsCallback::onAudioSenseChanged, AudioSenseEventArgs{on, 1});
}

void BaseDeviceEvents::MOCMicrophoneChange(bool on)
{
    constexpr const char* fn = BDE_NAME("MOCMicrophoneChange");
    KRV_TRACE_SCOPE(fn, kLog);
    // The new state comes from the caller, so no command is needed here, unlike for the speaker.
    // The microphone is state 0x80 and audio-sense kind 2.
    mocEvents_.stable_fire(&IMOCEventsCallback::onMOCReportReceived, MOCEventArgs{on, 0x80});
    LogWriter_debug(" notifying listeners that audio sense changed", fn, kLog);
    audioSenseEvents_.stable_fire(&IAudioSenseEventsCallback::onAudioSenseChanged, AudioSenseEventArgs{on, 2});
}

void BaseDeviceEvents::MobilePresenceChanged(const uint8_t* report, int32_t length)
{
    constexpr const char* fn = BDE_NAME("MobilePresenceChanged");
    KRV_TRACE_SCOPE(fn, kLog);
    // The state is passed on as read: 9 has no name and is logged as unknown, yet subscribers
    // receive 9. A read that leaves it untouched reports 0, idle.
    uint32_t state = 0;
    readValue(0x33, report, length, state);
    std::string text = std::string(" notifying listeners that presence changed; state: ") + MobileCallStateToString(state);
    LogWriter_debug(text.c_str(), fn, kLog);
    MobilePresenceEventArgs args;
    args.callState = state;
    presenceEvents_.stable_fire(&IMobilePresenceEventsCallback::onPresenceChanged, args);
}

} // namespace KRVDeviceCore
