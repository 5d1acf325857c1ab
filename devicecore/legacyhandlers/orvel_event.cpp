/*
 * Turns raw HID input reports into listener callbacks, updating the host command and the audio
 * mixer along the way. Each report enters through setInputReport and passes to decode, which first
 * offers it to handle_ReportID by its id byte. Reports not claimed there are treated as usage
 * lists: the list is compared with the one kept in previousUsages_, and each usage that appeared
 * or vanished is looked up in the tables and carried out by runRow. Some rows carry their data in
 * the report, while others make the code ask the host command for the current state before firing.
 * The mixer is fetched on first need by Init and held until destruction.
 */
#include "devicecore/legacyhandlers/orvel_event.h"

#include "devicecore/events/event_args_builders.h"
#include "devicecore/hid/hidal_types.h"
#include "devicecore/legacyhandlers/family_version_text.h"
#include "devicecore/legacyhandlers/orvel_event_tables.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/exception_barriers.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_settings.h"
#include "krvdevicecore/ihost_command.h"
#include "krvdevicecore/ihost_command_ext.h"
#include "krvdevicecore/iorvel_command.h"

#include <iterator>
#include <sstream>

// Joins two adjacent string literals, so op must itself be a literal. This keeps the result usable
// as a constexpr name.
#define ORVEL_EVENT_NAME(op) "KRVDeviceCore::OrvelEvent::" op

namespace KRVDeviceCore {
namespace {

using orveltables::Act;
using orveltables::UsageRow;

// The one usage page used for every query here; it lies in the vendor-defined range of HID pages.
constexpr uint16_t kPage = 0xFFA0;
constexpr int kInput = 0;
constexpr const char* kLog = kLoggerPlain;

// Report ids decoded whole.
enum : uint8_t { kIdBase = 3, kIdUsages = 4, kIdBaseKey = 5, kIdVersion = 6, kIdMOC = 7 };
// Byte 1 of report 3.
enum : uint8_t { kPassword = 17, kValue = 22, kEvent = 32 };
// Base event codes raised by the report-id dispatch.
enum : uint32_t { kBaseValue = 18, kBasePassword = 19, kBaseKey = 22, kBaseReport = 23 };

// The input usage object of one step, released when the step ends.
class InputUsage {
public:
    explicit InputUsage(IDeviceAttributes* attributes) : usage_(attributes ? attributes->GetDeviceUsage(kInput) : nullptr) {}
    ~InputUsage()
    {
        if (usage_)
            usage_->Release();
    }
    // A copy would hold the same pointer and release it a second time.
    InputUsage(const InputUsage&) = delete;
    InputUsage& operator=(const InputUsage&) = delete;
    IDeviceUsage* operator->() const { return usage_; }
    explicit operator bool() const { return usage_ != nullptr; }

    // The report's data value of the usage; 0 when it cannot be read.
    uint32_t data(uint16_t usage, const uint8_t* report, uint32_t length) const
    {
        uint32_t value = 0;
        // usage_ is not tested here, so callers must check the object with operator bool first.
        // The value is set back to 0 on failure so that nothing written by a failed call leaks
        // out; callers cannot tell a failed read from a real 0.
        if (usage_->GetData(kPage, usage, report, length, &value) != DM_RESULT_SUCCESS)
            value = 0;
        return value;
    }

private:
    IDeviceUsage* usage_;
};

// 0x0219 gives "2.19", 0x1A0B "1a.b".
std::wstring versionText(uint32_t value)
{
    // Each byte is formatted on its own: 0x0219 splits into 0x02 and 0x19. Bits above the low 16
    // are ignored.
    return versiontext::hexNumber((value >> 8) & 0xFF) + L"." + versiontext::hexNumber(value & 0xFF);
}

// The MOC state bit that byte 1 of report 7 names.
uint32_t mocBit(uint8_t code)
{
    switch (code) {
    case 9: return MOC_STATE_MUTE;
    case 23: return MOC_STATE_HOOK;
    case 24: return MOC_STATE_RING;
    case 30: return MOC_STATE_SPEAKER;
    case 42: return MOC_STATE_ONLINE;
    // An unlisted code still leads to an event, with no state bit set.
    default: return 0;
    }
}

// True when the report holds `needed` bytes; else the drop is logged.
bool longEnough(const uint8_t* report, uint32_t length, uint32_t needed, const char* fn)
{
    // The log text below reads report[0], so the report must hold at least one byte, which
    // setInputReport ensures. A needed value of 0 passes every report.
    if (length >= needed)
        return true;
    std::ostringstream text;
    // The cast to int makes the stream print the id as a number; a uint8_t would be written as a
    // character.
    text << "Input report " << int(report[0]) << " too short (length=" << length << ", needs " << needed
         << "); dropped";
    LogWriter_warnStream(text, fn, kLog);
    return false;
}

} // namespace

// When the attributes cannot be had the pointer is cleared, and decode then drops each report with
// a warning instead of using it.
OrvelEvent::OrvelEvent(IDevice* device) : device_(device), eventsQuery_(static_cast<IDeviceEventsDisposable*>(this))
{
    KRV_TRACE_SCOPE(ORVEL_EVENT_NAME("OrvelEvent"), kLog);
    if (device_ && device_->getDeviceAttributes(&attributes_) != DM_RESULT_SUCCESS)
        attributes_ = nullptr;
}

OrvelEvent::~OrvelEvent()
{
    KRV_TRACE_SCOPE(ORVEL_EVENT_NAME("~OrvelEvent"), kLog);
    if (audioMixer_) {
        // The mixer is detached while the reference is still held; after Release the pointer must
        // not be used.
        audioMixer_->detach();
        audioMixer_->Release();
        audioMixer_ = nullptr;
    }
}

void OrvelEvent::Release()
{
    // There is no reference count: one call ends the object, so it must have been created with new
    // and no pointer to it may be used afterwards.
    delete this;
}

bool OrvelEvent::isSecretInputReport(const uint8_t* report, int32_t length) const
{
    // Matches the same two bytes that handle_ReportID sends to PasswordReceived. The length is
    // tested before either byte is read, and a negative length fails the test.
    return report && length >= 2 && report[0] == kIdBase && report[1] == kPassword;
}

DMResult OrvelEvent::setInputReport(const uint8_t* report, int32_t length)
{
    constexpr const char* fn = ORVEL_EVENT_NAME("setInputReport");
    KRV_TRACE_SCOPE(fn, kLog);
    // The device manager's own barrier: its lines go to "DeviceManager", not to
    // the family logger of the trace lines.
    return DM_xcptnet(kLoggerDeviceManager, [&]() -> DMResult {
        // An empty report is dropped with a warning but still counts as success for the caller.
        if (!report || length < 1) {
            std::ostringstream text;
            text << "Empty input report dropped (length=" << length << ")";
            LogWriter_warnStream(text, fn, kLog);
            return DM_RESULT_SUCCESS;
        }
        // The length is at least 1 here, so the cast cannot turn a negative number into a huge
        // one, and the id byte can be read further on.
        decode(report, static_cast<uint32_t>(length));
        return DM_RESULT_SUCCESS;
    });
}

void OrvelEvent::decode(const uint8_t* report, uint32_t length)
{
    // The log lines of this step carry the name of the public entry point, not that of decode.
    constexpr const char* fn = ORVEL_EVENT_NAME("setInputReport");
    InputUsage usage(attributes_);
    if (!usage) {
        LogWriter_warn("No input usage object; report not decoded", fn, kLog);
        return;
    }
    const uint32_t n = usage->GetMaxUsageListLength(kPage);
    // The old and new lists must have the same number of slots, since both are compared over n
    // entries.
    if (previousUsages_.size() != n)
        previousUsages_.resize(n, 0);
    // Zero marks an unused slot, which is why process_Events skips usages equal to 0.
    std::vector<USAGE> current(n, 0);
    uint32_t count = n;
    usage->GetUsages(kPage, current.data(), &count, report, length);
    // Without usage slots the report ends here, before the dispatch by report id as well.
    if (n == 0)
        return;
    std::vector<USAGE> makes(n, 0);
    std::vector<USAGE> breaks(n, 0);
    // Makes are the usages new in this report, breaks those that are gone. With 5 and 7 held
    // before and 7 and 9 now, 9 is a make, 5 is a break and 7 raises nothing.
    usage->GetMakeList(previousUsages_.data(), current.data(), makes.data(), n);
    usage->GetBreakList(previousUsages_.data(), current.data(), breaks.data(), n);
    // Reports claimed by id leave previousUsages_ untouched. Storing their list would make held
    // usages look released, and then pressed again on the next usage report.
    if (handle_ReportID(report, length))
        return;
    // A cut report carries no usage list: comparing it would release every usage.
    if (!longEnough(report, length, inputReportLength(), fn))
        return;
    process_Events(makes, breaks, report, length);
    // Stored even when process_Events found no host command, so those changes are not raised again
    // by a later report.
    previousUsages_ = std::move(current);
}

uint32_t OrvelEvent::inputReportLength()
{
    const auto* caps = attributes_ ? attributes_->GetDeviceCaps() : nullptr;
    // Without capabilities the answer is 0, which turns the length checks built on it into a pass.
    return caps ? caps->inputReportByteLength : 0;
}

// Returns true when the id belongs to this dispatch, even if the report was too short or its
// second byte is unknown; decode then stops. False, as for id 4, hands the report on to the usage
// comparison.
bool OrvelEvent::handle_ReportID(const uint8_t* report, uint32_t length)
{
    constexpr const char* fn = ORVEL_EVENT_NAME("handle_ReportID");
    KRV_TRACE_SCOPE(fn, kLog);
    switch (report[0]) {
    case kIdBase:
        if (!longEnough(report, length, 2, fn))
            return true;
        if (report[1] == kPassword) {
            PasswordReceived(report, length);
        } else if (report[1] == kValue) {
            if (!longEnough(report, length, 7, fn))
                return true;
            // Bytes 3 to 6 form a little-endian number: 10 27 00 00 gives 0x2710, which is 10000.
            // Each byte is widened to uint32_t first, because a shift by 24 in plain int could run
            // into the sign bit.
            const uint32_t value = uint32_t(report[3]) | uint32_t(report[4]) << 8 | uint32_t(report[5]) << 16 |
                                   uint32_t(report[6]) << 24;
            fireBase(OrvelBaseEventArgs(kBaseValue, value));
        } else if (report[1] == kEvent) {
            fireBase(OrvelBaseEventArgs(kBaseReport, report, length));
        }
        return true;
    case kIdBaseKey:
        fireBase(OrvelBaseEventArgs(kBaseKey));
        return true;
    case kIdVersion:
        VersionReceived(report, length);
        return true;
    case kIdMOC:
        // Byte 1 names the state and byte 2 switches it: 07 17 01 reports MOC_STATE_HOOK as on,
        // since 0x17 is 23. Any byte 2 other than 1 means off.
        if (longEnough(report, length, 3, fn))
            fireMOC(2, report[2] == 1, mocBit(report[1]));
        return true;
    default:
        return false;
    }
}

void OrvelEvent::PasswordReceived(const uint8_t* report, uint32_t length)
{
    KRV_TRACE_SCOPE(ORVEL_EVENT_NAME("PasswordReceived"), kLog);
    // dynamic_cast of a null command gives null, so one test covers both a missing command and one
    // without this interface.
    auto* internal = dynamic_cast<IOrvelCommandInternal*>(hostCommand());
    // Only 00 FF in bytes 3 and 4 clears the password state. The base event below is fired with
    // the whole report in either case.
    if (internal && length >= 5 && report[3] == 0x00 && report[4] == 0xFF)
        internal->SetPasswordState(false);
    fireBase(OrvelBaseEventArgs(kBasePassword, report, length));
}

void OrvelEvent::process_Events(const std::vector<USAGE>& makes, const std::vector<USAGE>& breaks,
                                const uint8_t* report, uint32_t length)
{
    constexpr const char* fn = ORVEL_EVENT_NAME("process_Events");
    KRV_TRACE_SCOPE(fn, kLog);
    IHostCommand* command = hostCommand();
    if (!command)
        return;
    // Presses are carried out before releases when one report holds both. pressedRow yields a row
    // for any usage, while releasedRow may return null, and such a release raises nothing.
    for (USAGE usage : makes)
        if (usage != 0)
            runRow(orveltables::pressedRow(usage), usage, command, report, length);
    for (USAGE usage : breaks)
        if (usage != 0)
            if (const UsageRow* row = orveltables::releasedRow(usage))
                runRow(*row, usage, command, report, length);
}

// Carries out one table row: first the action named by row.act, then up to two button callbacks.
// An action that lacks the interface it needs returns early and skips those callbacks too.
void OrvelEvent::runRow(const UsageRow& row, uint16_t usage, IHostCommand* command, const uint8_t* report,
                        uint32_t length)
{
    constexpr const char* fn = ORVEL_EVENT_NAME("process_Events");
    // The command may offer only some of these interfaces. Each pointer may be null and is tested
    // in the cases that use it.
    auto* internal = dynamic_cast<IOrvelCommandInternal*>(command);
    auto* orvel = dynamic_cast<IOrvelCommand*>(command);
    auto* ext = dynamic_cast<IHostCommandExt*>(command);
    auto* settings = dynamic_cast<IDeviceSettings*>(command);
    auto missing = [&](const char* face) {
        std::ostringstream text;
        text << "The host command has no " << face << "; usage 0x" << std::hex << usage << " raises nothing";
        LogWriter_debugStream(text, fn, kLog);
    };
    switch (row.act) {
    case Act::None: break;
    // One row can cover a run of usages that map to consecutive event numbers: with first 5 and
    // number 40, usage 7 raises 42.
    case Act::BaseEvent: fireBase(OrvelBaseEventArgs(row.number + (usage - row.first))); break;
    case Act::BaseEventUnmute:
        fireBase(OrvelBaseEventArgs(row.number));
        MicrophoneMute(false);
        break;
    case Act::Battery: {
        if (!ext)
            return missing("IHostCommandExt");
        uint32_t level = 0;
        // A level that cannot be read is reported as 0; the event is fired all the same.
        if (ext->getBatteryLevel(&level) != DM_RESULT_SUCCESS)
            level = 0;
        deviceEventsExt_.stable_fire(&IDeviceEventsExtCallback::onBatteryLevelChanged, level);
        break;
    }
    case Act::Conference: {
        if (!ext)
            return missing("IHostCommandExt");
        uint32_t count = 0;
        if (ext->getHeadsetsInConference(&count) != DM_RESULT_SUCCESS)
            count = 0;
        fireHeadsetState(HEADSET_STATE_IN_CONFERENCE, count, deviceText(&IDevice::getDeviceID));
        break;
    }
    case Act::Range:
        // The product id travels as a text of one character whose code is the id, so 0x41 becomes
        // "A".
        fireHeadsetState(2, 0, device_ ? std::wstring(1, static_cast<wchar_t>(device_->getProductID())) : L"");
        break;
    case Act::HeadsetState: fireHeadsetState(row.number, 0, L""); break;
    case Act::DeviceState: DeviceStateReceived(report, length); break;
    case Act::MocState:
    case Act::MocHook:
        if (!internal)
            return missing("IOrvelCommandInternal");
        // The report only signals that something changed; the states themselves come from the
        // command, and the on flag is always true here.
        fireMOC(row.act == Act::MocState ? 0 : 1, true, internal->getMOCStates());
        break;
    case Act::CallMute: {
        if (!orvel)
            return missing("IOrvelCommand");
        const uint32_t state = orvel->getCallMuteState();
        orvelEvents_.stable_fire(&IOrvelEventsCallback::onCallMuteChanged, state);
        break;
    }
    case Act::Mute: MuteChanged(); break;
    case Act::LinkUp: RFLinkChanged(true); break;
    case Act::LinkDown: RFLinkChanged(false); break;
    case Act::VolumeUp: VolumeUp(); break;
    case Act::VolumeDown: VolumeDown(); break;
    case Act::Dect: {
        if (!settings)
            return missing("IDeviceSettings");
        bool mode = false;
        settings->getDECTMode(&mode);
        // The mode starts as false, so 21 is raised unless the command sets it to true.
        fireBase(OrvelBaseEventArgs(mode ? 20 : 21));
        break;
    }
    case Act::WindowsSpeaker: {
        if (!internal)
            return missing("IOrvelCommandInternal");
        const bool speaker = internal->getMOCWindowsSpeaker();
        // Operation 2 picks the same callback as report 7, but the state bit is given here
        // directly instead of through mocBit. The audio sense event follows with the same on flag.
        fireMOC(2, speaker, 0x40);
        fireAudioSense(speaker, 1);
        break;
    }
    case Act::WindowsMicOn:
    case Act::WindowsMicOff: {
        const bool on = row.act == Act::WindowsMicOn;
        fireMOC(2, on, 0x80);
        fireAudioSense(on, 2);
        break;
    }
    }
    // Reached by every action that did not return early, including Act::None. Both callbacks get
    // the same button number, and fireButton ignores a selector it does not know.
    fireButton(row.number, row.callback1);
    fireButton(row.number, row.callback2);
}

void OrvelEvent::VersionReceived(const uint8_t* report, uint32_t length)
{
    constexpr const char* fn = ORVEL_EVENT_NAME("VersionReceived");
    KRV_TRACE_SCOPE(fn, kLog);
    // GetData reads only reports of the full length: a cut one would read as zeros.
    if (!longEnough(report, length, inputReportLength(), fn))
        return;
    InputUsage usage(attributes_);
    if (!usage)
        return;
    // Two values share this usage: the low byte is the headset type, the next one the DSP
    // features. 0x0312 gives type 0x12 and features 0x03.
    const uint32_t typeAndFeatures = usage.data(0xAA, report, length);
    const uint32_t base = usage.data(0x84, report, length);
    const uint32_t headset = usage.data(0x85, report, length);
    const uint32_t processor = usage.data(0x86, report, length);
    DeviceVersionEventArgs args;
    {
        // The record is built from the values read, then sent.
        KRV_TRACE_SCOPE("DeviceVersionEventArgs::DeviceVersionEventArgs", kLog);
        args.headsetType = typeAndFeatures & 0xFF;
        args.baseVersion = versionText(base);
        args.headsetVersion = versionText(headset);
        args.processorVersion = versionText(processor);
    }
    orvelEvents_.stable_fire(&IOrvelEventsCallback::onDeviceVersionReceived, args);
    // The command keeps these values because DeviceStateReceived reads the version texts back from
    // it. Listeners are served even when the command lacks the interface.
    if (auto* internal = dynamic_cast<IOrvelCommandInternal*>(hostCommand())) {
        internal->setBaseVersion(args.baseVersion);
        internal->setHeadsetVersion(args.headsetVersion);
        internal->setProcessorVersion(args.processorVersion);
        internal->setHeadsetType(typeAndFeatures & 0xFF);
        internal->setDSPFeatures((typeAndFeatures >> 8) & 0xFF);
    }
}

// Joins two sources into one record: versions, battery, mute and DECT mode come from the host
// command, the rest from the report. Its full length was already checked in decode, before the
// usage row led here.
void OrvelEvent::DeviceStateReceived(const uint8_t* report, uint32_t length)
{
    constexpr const char* fn = ORVEL_EVENT_NAME("DeviceStateReceived");
    KRV_TRACE_SCOPE(fn, kLog);
    InputUsage usage(attributes_);
    IHostCommand* command = hostCommand();
    auto* internal = dynamic_cast<IOrvelCommandInternal*>(command);
    if (!usage || !internal)
        return;
    internal->ResetDeviceStateRequest();
    std::wstring base, headset, processor;
    internal->getBaseVersion(base);
    internal->getHeadsetVersion(headset);
    internal->getProcessorVersion(processor);
    uint32_t battery = 0;
    if (auto* ext = dynamic_cast<IHostCommandExt*>(command))
        if (ext->getBatteryLevel(&battery) != DM_RESULT_SUCCESS)
            battery = 0;
    const uint32_t mute = internal->getMuteState();
    const bool dect = internal->getDECTMode();
    // The order fixes the meaning of value[i] below: value[0] belongs to 0xD0, value[7] to 0xD1. A
    // new usage should go at the end, or the indexes must move with it.
    const uint16_t read[] = {0xD0, 0x82, 0x81, 0xA2, 0xA1, 0xD4, 0xD3, 0xD1};
    uint32_t value[std::size(read)] = {};
    for (size_t i = 0; i < std::size(read); ++i)
        value[i] = usage.data(read[i], report, length);
    DeviceConfigEventArgs args;
    {
        // The record is built from everything read above, then sent.
        KRV_TRACE_SCOPE("DeviceConfigEventArgs::DeviceConfigEventArgs", kLog);
        args.baseVersion = std::move(base);
        args.headsetVersion = std::move(headset);
        args.processorVersion = std::move(processor);
        args.batteryLevel = battery;
        args.muteState = mute;
        args.dectMode = dect ? 1 : 0;
        // Apart from the conference count, which is passed on as read, each reading becomes one of
        // two codes by a test for 1. A 1 from 0xD0 gives dock state 4; anything else, a failed
        // read included, gives 3.
        args.dockState = value[0] == 1 ? 4 : 3;
        args.usage82State = value[1] == 1 ? 1 : 2;
        args.conferenceCount = value[2];
        // This one and usageD1State run the other way round from their neighbours: a reading of 1
        // gives 2, anything else 1.
        args.usageA2State = value[3] == 1 ? 2 : 1;
        args.rfLinkState = value[4] == 1 ? 1 : 2;
        args.line1State = value[5] == 1 ? 1 : 2;
        args.line0State = value[6] == 1 ? 1 : 2;
        args.usageD1State = value[7] == 1 ? 2 : 1;
    }
    orvelEvents_.stable_fire(&IOrvelEventsCallback::onDeviceConfigReceived, args);
}

// Must run before each use of the mixer. It does nothing once a mixer is held, so attach happens
// once per mixer; callers still have to test audioMixer_, since fetching it may fail.
void OrvelEvent::Init()
{
    constexpr const char* fn = ORVEL_EVENT_NAME("Init");
    KRV_TRACE_SCOPE(fn, kLog);
    if (audioMixer_)
        return;
    if (getAudioMixer(&audioMixer_) == -1 || !audioMixer_) {
        audioMixer_ = nullptr; // the next step tries again
        return;
    }
    std::vector<wchar_t> name(1024, L'\0');
    if (device_)
        device_->getProductName(name.data(), 1024);
    // Guarantees an end to the text even if the name fills the whole buffer.
    name[1023] = L'\0';
    audioMixer_->attach(name.data());
}

void OrvelEvent::VolumeUp()
{
    KRV_TRACE_SCOPE(ORVEL_EVENT_NAME("VolumeUp"), kLog);
    Init();
    if (audioMixer_)
        audioMixer_->incrementVolume();
}

void OrvelEvent::VolumeDown()
{
    KRV_TRACE_SCOPE(ORVEL_EVENT_NAME("VolumeDown"), kLog);
    Init();
    if (audioMixer_)
        audioMixer_->decrementVolume();
}

void OrvelEvent::MicrophoneMute(bool mute)
{
    KRV_TRACE_SCOPE(ORVEL_EVENT_NAME("MicrophoneMute"), kLog);
    Init();
    // The mixer is written only when its state differs from the wanted one.
    if (audioMixer_ && audioMixer_->getMicrophoneMute() != mute)
        audioMixer_->setMicrophoneMute(mute);
}

void OrvelEvent::RFLinkChanged(bool up)
{
    KRV_TRACE_SCOPE(ORVEL_EVENT_NAME("RFLinkChanged"), kLog);
    IHostCommand* command = hostCommand();
    if (!command)
        return;
    // The command's link state is set before the listeners are told. A command without this
    // interface does not stop the event.
    if (auto* internal = dynamic_cast<IOrvelCommandInternal*>(command))
        internal->SetRFLinkState(up);
    ButtonEventArgs args;
    args.buttonId = 8;
    // Link up is sent as 1, link down as 2, both under button id 8.
    args.pressState = up ? 1 : 2;
    deviceEvents_.stable_fire(&IDeviceEventsCallback::onAudioStateChanged, args);
}

// A mute state that cannot be read is no change: nothing fires, the mixer stays.
void OrvelEvent::MuteChanged()
{
    constexpr const char* fn = ORVEL_EVENT_NAME("MuteChanged");
    KRV_TRACE_SCOPE(fn, kLog);
    IHostCommand* command = hostCommand();
    if (!command)
        return;
    bool muted = false;
    const DMResult read = command->getMute(&muted);
    if (read != DM_RESULT_SUCCESS) {
        std::ostringstream text;
        text << "Unable to read the mute state (result " << read << "); mute change not reported";
        LogWriter_warnStream(text, fn, kLog);
        return;
    }
    int32_t state = 0;
    // If the audio state cannot be read, 0 keeps the unmute below from running, but the mute
    // change is still reported.
    if (command->getAudioState(&state) != DM_RESULT_SUCCESS)
        state = 0;
    // Only an unmute reaches the mixer, and only in audio state 1; a mute is reported to listeners
    // without touching the mixer.
    if (state == 1 && !muted)
        MicrophoneMute(false);
    ButtonEventArgs args;
    args.buttonId = 5;
    args.onOff = muted;
    // One change is raised twice with the same arguments, first as a mute change and then as a
    // button press.
    deviceEvents_.stable_fire(&IDeviceEventsCallback::onMuteStateChanged, args);
    deviceEvents_.stable_fire(&IDeviceEventsCallback::onButtonPressed, args);
}

void OrvelEvent::fireBase(const OrvelBaseEventArgs& args)
{
    orvelEvents_.stable_fire(&IOrvelEventsCallback::onBaseButtonPressed, args);
}

void OrvelEvent::fireButton(uint32_t button, uint8_t callback)
{
    ButtonEventArgs args;
    args.buttonId = button;
    switch (callback) {
    case orveltables::kTalk: deviceEvents_.stable_fire(&IDeviceEventsCallback::onTalkButtonPressed, args); break;
    case orveltables::kButton: deviceEvents_.stable_fire(&IDeviceEventsCallback::onButtonPressed, args); break;
    case orveltables::kFlash: deviceEvents_.stable_fire(&IDeviceEventsCallback::onFlashButtonPressed, args); break;
    case orveltables::kSmart: deviceEvents_.stable_fire(&IDeviceEventsCallback::onSmartButtonPressed, args); break;
    default: break;
    }
}

void OrvelEvent::fireHeadsetState(uint32_t kind, uint32_t value, const std::wstring& text)
{
    deviceEventsExt_.stable_fire(&IDeviceEventsExtCallback::onHeadsetStateChanged,
                                 makeHeadsetValueEventArgs(kind, value, text.c_str()));
}

// Operation 0 raises the state callback, 1 the hook callback, and any other number the report
// callback.
void OrvelEvent::fireMOC(uint8_t operation, bool on, uint32_t states)
{
    MOCEventArgs args;
    args.on = on;
    args.states = states;
    switch (operation) {
    case 0: mocEvents_.stable_fire(&IMOCEventsCallback::onMOCStateChanged, args); break;
    case 1: mocEvents_.stable_fire(&IMOCEventsCallback::onMOCHookChanged, args); break;
    default: mocEvents_.stable_fire(&IMOCEventsCallback::onMOCReportReceived, args); break;
    }
}

void OrvelEvent::fireAudioSense(bool on, uint32_t kind)
{
    AudioSenseEventArgs args;
    args.on = on;
    args.kind = kind;
    audioSenseEvents_.stable_fire(&IAudioSenseEventsCallback::onAudioSenseChanged, args);
}

IHostCommand* OrvelEvent::hostCommand()
{
    IHostCommand* command = nullptr;
    // The command is asked for anew on each call and not cached. A failed call yields null
    // whatever it left in the pointer, so callers need only the null test.
    if (!device_ || device_->getHostCommand(&command) != DM_RESULT_SUCCESS)
        return nullptr;
    return command;
}

// Takes the getter as a member pointer, so any IDevice text call of this shape can share the
// buffer handling. No device or a failed call gives an empty text.
std::wstring OrvelEvent::deviceText(DMResult (IDevice::*get)(wchar_t*, int))
{
    std::vector<wchar_t> buffer(1024, L'\0');
    if (!device_ || (device_->*get)(buffer.data(), 1024) != DM_RESULT_SUCCESS)
        return {};
    // Ends the text inside the buffer before it is read as a string up to its first zero.
    buffer[1023] = L'\0';
    return buffer.data();
}

} // namespace KRVDeviceCore
