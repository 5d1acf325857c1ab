// The newer decoder's state handlers (states read from the host command) and
// its fixed-meaning reports: firmware version, MOC and HID pipe.

#include "devicecore/events/base_device_events2.h"
#include "devicecore/events/base_device_events2_names.h"

#include "devicecore/commands/base_host_command2.h"
#include "devicecore/events/event_args_builders.h"
#include "devicecore/logwriter/log_writer.h"
#include "krvdevicecore/idevice_attributes.h"

#include <cwchar>
#include <sstream>
#include <string>

namespace KRVDeviceCore {
namespace {

using namespace events2;

// Counts the report id, so a usable MOC report is id, state code and on/off byte; HandleMOCReport
// reads up to report[2] and depends on this bound.
constexpr int32_t kMocReportBytes = 3;
constexpr int32_t kPipeReportBytes = 21; // bytes 5 to 20 hold the serial number
constexpr uint8_t kQuillonResponse = 0xDE;

// "<qualified name><text>" at debug level under the qualified name.
void debugAfterName(const char* function, const std::string& text)
{
    // The qualified name goes in twice, as the line's function and as the start of its text, so a
    // separating space has to come with the text itself.
    LogWriter_debug((std::string(function) + text).c_str(), function, kLog);
}

} // namespace

// A failed read still raises the event, with state 0, unlike BTConnectionChanged, which stays
// silent when its state can't be read.
void BaseDeviceEvents2::MobilePresenceChanged()
{
    constexpr const char* fn = BDE2_NAME("MobilePresenceChanged");
    KRV_TRACE_SCOPE(fn, kLog);
    uint32_t state = 0;
    if (hostCommand_->getMobileCallState(&state) != DM_RESULT_SUCCESS)
        state = 0;
    debugAfterName(fn, std::string(" notifying listeners that presence changed; state: ") +
                           MobileCallStateToString(state));
    MobilePresenceEventArgs args;
    args.callState = state;
    presenceEvents_.stable_fire(&IMobilePresenceEventsCallback::onPresenceChanged, args);
}

void BaseDeviceEvents2::BTConnectionChanged()
{
    constexpr const char* fn = BDE2_NAME("BTConnectionChanged");
    KRV_TRACE_SCOPE(fn, kLog);
    bool connected = false;
    // Without a state there is no way to choose between 41 and 42, so the handler logs an error
    // and leaves before firing.
    if (hostCommand_->getBTConnection(&connected) != DM_RESULT_SUCCESS) {
        LogWriter_error("Unable to get BT Connection state", fn, kLog);
        return;
    }
    debugAfterName(fn, connected ? " BT Connect" : " BT Disconnect");
    fireBase(connected ? 41 : 42);
}

// The event follows the state read, not the direction of the change.
void BaseDeviceEvents2::HeadsetQDStateChanged()
{
    constexpr const char* fn = BDE2_NAME("HeadsetQDStateChanged");
    KRV_TRACE_SCOPE(fn, kLog);
    bool plugged = false;
    if (hostCommand_->getHeadsetPlugged(&plugged) != DM_RESULT_SUCCESS) {
        LogWriter_error("Unable to get headset state", fn, kLog);
        return;
    }
    debugAfterName(fn, plugged ? " Headset Connect" : " Headset Disconnect");
    fireBase(plugged ? 35 : 36);
}

// Listeners get an event even when the read fails; the level is then forced back to 0, whatever
// the failed call left in it.
void BaseDeviceEvents2::BatteryPowerChanged()
{
    KRV_TRACE_SCOPE(BDE2_NAME("BatteryPowerChanged"), kLog);
    uint32_t level = 0;
    if (hostCommand_->getBatteryLevel(&level) != DM_RESULT_SUCCESS)
        level = 0;
    deviceEventsExt_.stable_fire(&IDeviceEventsExtCallback::onBatteryLevelChanged, level);
}

void BaseDeviceEvents2::ConferenceHeadsetChanged()
{
    KRV_TRACE_SCOPE(BDE2_NAME("ConferenceHeadsetChanged"), kLog);
    uint32_t count = 0;
    if (hostCommand_->getHeadsetsInConference(&count) != DM_RESULT_SUCCESS)
        count = 0;
    deviceEventsExt_.stable_fire(&IDeviceEventsExtCallback::onHeadsetStateChanged,
                                 makeHeadsetValueEventArgs(HEADSET_STATE_IN_CONFERENCE, count,
                                                           deviceText(false).c_str()));
}

// Reads nothing from the host command: the caller chooses the kind. The tests see kind 1 when
// usage 0x82 appears and kind 2 when it leaves.
void BaseDeviceEvents2::HeadsetRangeChanged(uint32_t kind)
{
    KRV_TRACE_SCOPE(BDE2_NAME("HeadsetRangeChanged"), kLog);
    HeadsetStateEventArgs args;
    args.kind = kind;
    deviceEventsExt_.stable_fire(&IDeviceEventsExtCallback::onHeadsetStateChanged, args);
}

void BaseDeviceEvents2::HeadsetDockChanged()
{
    KRV_TRACE_SCOPE(BDE2_NAME("HeadsetDockChanged"), kLog);
    bool docked = false;
    if (hostCommand_->isHeadsetDocked(&docked) != DM_RESULT_SUCCESS)
        docked = false;
    HeadsetStateEventArgs args;
    // Kind 3 means docked and 4 undocked. A failed read counts as undocked, so it is reported as
    // 4.
    args.kind = docked ? 3 : 4;
    deviceEventsExt_.stable_fire(&IDeviceEventsExtCallback::onHeadsetStateChanged, args);
}

// This handler and the two below leave only their trace lines; no listener is called.
void BaseDeviceEvents2::MOCStateChange() { KRV_TRACE_SCOPE(BDE2_NAME("MOCStateChange"), kLog); }
void BaseDeviceEvents2::MOCHookChange() { KRV_TRACE_SCOPE(BDE2_NAME("MOCHookChange"), kLog); }
void BaseDeviceEvents2::MOCWindowsSpeakerChange() { KRV_TRACE_SCOPE(BDE2_NAME("MOCWindowsSpeakerChange"), kLog); }

void BaseDeviceEvents2::MOCDTMFAck()
{
    KRV_TRACE_SCOPE(BDE2_NAME("MOCDTMFAck"), kLog);
    MOCEventArgs args;
    args.on = true;
    // Sent with the same fixed values on make and on break: 0x1000 is the 4096 in the tests' "moc
    // 1 4096".
    args.states = 0x1000;
    mocEvents_.stable_fire(&IMOCEventsCallback::onMOCReportReceived, args);
}

void BaseDeviceEvents2::MOCMicrophoneChange(bool on)
{
    KRV_TRACE_SCOPE(BDE2_NAME("MOCMicrophoneChange"), kLog);
    MOCEventArgs args;
    args.on = on;
    args.states = 0x80;
    mocEvents_.stable_fire(&IMOCEventsCallback::onMOCReportReceived, args);
}

// The values are stored in the host command; no event is raised.
void BaseDeviceEvents2::GetVersion(const uint8_t* report, int32_t length)
{
    KRV_TRACE_SCOPE(BDE2_NAME("GetVersion"), kLog);
    // The usage obtained here is released at the end of the method, so a return added in between
    // would have to release it too. Without attributes it stays null and each value below counts
    // as missing.
    IDeviceUsage* usage = attributes_ ? attributes_->GetDeviceUsage(kInput) : nullptr;
    auto read = [&](uint16_t id, uint32_t& value) {
        value = 0;
        return usage && usage->GetData(kPage, id, report, static_cast<uint32_t>(length), &value) == DM_RESULT_SUCCESS;
    };
    // Formats a value as at least four lower-case hex digits: 0x120 gives "0120" and 0xABCD gives
    // "abcd". A value that can't be read gives an empty string, which keeps it apart from a real
    // 0, "0000". Sixteen characters hold the eight digits of the largest uint32_t.
    auto text = [&](uint16_t id) {
        uint32_t value = 0;
        if (!read(id, value))
            return std::wstring();
        wchar_t digits[16] = {};
        std::swprintf(digits, 16, L"%04x", value);
        return std::wstring(digits);
    };
    const std::wstring base = text(0x84), remote = text(0x85), pic = text(0x86), bluetooth = text(0x91),
                       tuning = text(0x8D), language = text(0x49), prompts = text(0x71);
    uint32_t deviceType = 0;
    if (!read(0xB4, deviceType))
        deviceType = 0;
    // Missing values are handed over too, as empty strings or device type 0, rather than skipped.
    hostCommand_->setBaseVersion(base.c_str());
    hostCommand_->setRemoteVersion(remote.c_str());
    hostCommand_->setPICVersion(pic.c_str());
    hostCommand_->setBTFWVersion(bluetooth.c_str());
    hostCommand_->setTuningFileVersion(tuning.c_str());
    hostCommand_->setVoicePromptLanguage(language.c_str());
    hostCommand_->setVoicePromptVersion(prompts.c_str());
    hostCommand_->setDeviceType(deviceType);
    if (usage)
        usage->Release();
}

void BaseDeviceEvents2::HandleMOCReport(const uint8_t* report, int32_t length)
{
    constexpr const char* fn = BDE2_NAME("HandleMOCReport");
    KRV_TRACE_SCOPE(fn, kLog);
    // Must come before report[1] and report[2] are read.
    if (length < kMocReportBytes) {
        std::ostringstream text;
        text << "MOC report too short (length=" << length << ") dropped";
        LogWriter_warnStream(text, fn, kLog);
        return;
    }
    MOCEventArgs args;
    args.on = report[2] != 0;
    // A code without a table entry leaves args.states at its default, and the event still goes
    // out: code 0x21 with value 1 arrives as "moc 1 0" in the tests.
    if (const MOCStateCode* state = findMOCStateCode(report[1])) {
        args.states = state->bit;
        debugAfterName(fn, state->name);
    }
    debugAfterName(fn, " notifying listeners that MOC report received");
    mocEvents_.stable_fire(&IMOCEventsCallback::onMOCReportReceived, args);
}

// The device's answers to the Quillon serial-number requests:
// [id, 0xDE, code high, code low, x, 16 serial-number bytes].
DMResult BaseDeviceEvents2::hidPipeRoad(const uint8_t* report, int32_t length)
{
    // Pipe traffic that is no Quillon answer is ignored without a log line and still counts as
    // success.
    if (length < 2 || report[1] != kQuillonResponse)
        return DM_RESULT_SUCCESS;
    if (length < kPipeReportBytes) {
        std::ostringstream text;
        text << "HID pipe report too short (length=" << length << ", at least " << kPipeReportBytes
             << " expected) dropped";
        LogWriter_warnStream(text, kSetInputReport, kLog);
        return DM_RESULT_SUCCESS;
    }
    // High byte first: 0x0A followed by 0x17 gives 0x0A17, which selects kind 1.
    const uint16_t code = static_cast<uint16_t>(report[2] << 8 | report[3]);
    int32_t kind = -1;
    switch (code) {
    case 0x0A15: kind = 0; break;
    case 0x0A17: kind = 1; break;
    case 0x0A19: kind = 2; break;
    default: LogWriter_warn("Unrecognized Quillon command response.", kSetInputReport, kLog); break;
    }
    // Kind is still -1 after an unrecognized code, so nothing is stored. The length check above
    // guarantees the 16 bytes from report + 5 onwards.
    if (kind >= 0)
        hostCommand_->persistSerialNumber(kind, report + 5);
    return DM_RESULT_SUCCESS;
}

} // namespace KRVDeviceCore
