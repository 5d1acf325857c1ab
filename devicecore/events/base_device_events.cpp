/*
 * Turns a device's raw input reports into callbacks on registered listeners. The constructor looks
 * up the report ids, and setInputReport uses them to send a report either to a handler of its own
 * or to usageListRoad. That road compares the active usages with those of the previous report and
 * passes the differences to ProcessMakeUsage and ProcessBreakUsage, which find the action in a
 * table. Many actions ask the host command for the current state before they fire an event. Volume
 * and mute changes can also drive an audio mixer, which is attached on first need.
 */
#include "devicecore/events/base_device_events.h"
#include "devicecore/events/hid_pipe_data_decode.h"
#include "devicecore/events/hid_pipe_frame.h"

#include "devicecore/commands/base_host_command.h"
#include "devicecore/events/event_args_builders.h"
#include "devicecore/hid/hidal_types.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/exception_barriers.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_settings.h"
#include "krvdevicecore/ihost_command.h"
#include "krvdevicecore/ihost_command_ext.h"
#include "krvdevicecore/ihost_command_internal.h"

#include <sstream>

// The prefix and op are joined as adjacent string literals, so op must itself be a literal and not
// a variable.
#define BDE_NAME(op) "KRVDeviceCore::BaseDeviceEvents::" op

namespace KRVDeviceCore {
namespace {

constexpr uint16_t kPage = 0xFFA0;
constexpr int kInput = 0;
constexpr const char* kLog = kLoggerDeviceManager;

// What a usage that became active or inactive does.
enum class Act {
    Button, Base, Headset, MobilePresence, Battery, Conference, MOCState, MOCHook, Nothing, MuteChanged, DialPad,
    RFLinkUp, RFLinkDown, VolumeUp, VolumeDown, VolumeUpHeld, MuteButton, Talk, DockUndocked, DockDocked,
    WindowsSpeaker, WindowsMicOn, WindowsMicOff, QuorvexMuteRelease,
};

struct UsageAction {
    uint16_t usage;
    // Written to the debug log when the usage is handled; it has no part in choosing the action.
    const char* text;
    Act act;
    uint32_t number; // the button, base event or headset state
};

// What a usage does when it becomes active. The number reaches the listeners only for Button,
// Base, Headset and DialPad rows, so 0x5B fires button 34. For the other actions ProcessMakeUsage
// or the called method supplies its own value, and changing the number here has no effect.
const UsageAction kMakeTable[] = {
    {0x21, " Interface Hold State", Act::Base, 19},
    {0x32, " Mobile Presence", Act::MobilePresence, 0},
    {0x34, " Mobile Connection", Act::Base, 32},
    {0x59, " Headset Voice Mute Alert", Act::Headset, 16},
    {0x5B, " Redial", Act::Button, 34},
    {0x60, " Pstn Talk", Act::Base, 6},
    {0x61, " Voip Talk", Act::Base, 5},
    {0x62, " Subscribe", Act::Base, 24},
    {0x63, " Pstn Talk Held", Act::Base, 9},
    {0x64, " Voip Talk Held", Act::Base, 8},
    {0x65, " Subscribe Held", Act::Base, 25},
    {0x66, " Pstn Talk And Subscribe Held", Act::Base, 23},
    {0x67, " Pstn Talk And Voip Talk Held", Act::Base, 20},
    {0x6A, " Mobile Talk", Act::Base, 7},
    {0x6B, " Mobile Talk And Subscribe Held", Act::Base, 29},
    {0x6C, " Voip Talk And Subscribe Held", Act::Base, 28},
    {0x6F, " Deskphone Headset", Act::Base, 31},
    {0x70, " Pstn Talk And Mobile Talk Held", Act::Base, 21},
    {0x72, " Voip Talk And Mobile Talk Held", Act::Base, 22},
    {0x73, " Mobile Talk Held", Act::Base, 10},
    {0x80, " Battery Level", Act::Battery, 0},
    {0x81, " Headsets In Conference", Act::Conference, 0},
    {0x82, " Headset Range", Act::Headset, 1},
    {0x8A, " MOC state changed", Act::MOCState, 0},
    {0x8B, " MOC hook changed", Act::MOCHook, 0},
    {0x8C, " MOC reflection", Act::Nothing, 0},
    {0x9C, " Mute changed", Act::MuteChanged, 0},
    {0x9D, " DialPad", Act::DialPad, 26},
    {0xA1, " RFLink", Act::RFLinkUp, 0},
    {0xA6, " RF Power Mode", Act::Base, 3},
    {0xB1, " Volume up", Act::VolumeUp, 1},
    {0xB2, " Volume down", Act::VolumeDown, 2},
    {0xB3, " Volume up held", Act::VolumeUpHeld, 3},
    {0xB4, " Volume down held", Act::Button, 4},
    {0xB5, " Mute", Act::MuteButton, 0},
    {0xB6, " Mute held", Act::Button, 6},
    {0xB7, " Talk", Act::Talk, 7},
    {0xB9, " Play", Act::Button, 9},
    {0xBA, " Pause", Act::Button, 10},
    {0xBB, " Fast forward", Act::Button, 13},
    {0xBC, " Rewind", Act::Button, 14},
    {0xBD, " Next", Act::Button, 11},
    {0xBE, " Previous", Act::Button, 12},
    {0xBF, " Stop", Act::Button, 15},
    {0xC6, " Audio Location", Act::Base, 27},
    {0xD0, " Headset Dock State", Act::DockUndocked, 4},
    {0xD1, " Pstn Incoming Call", Act::Base, 17},
    {0xD2, " Mobile Link State", Act::Base, 15},
    {0xD3, " Pstn Link State", Act::Base, 11},
    {0xD4, " Voip Link State", Act::Base, 13},
    {0xD5, " RF Link Type", Act::Base, 4},
    {0xDD, " Reject", Act::Button, 33},
    {0xF8, " Windows Speaker", Act::WindowsSpeaker, 0},
    {0xF9, " Windows Microphone", Act::WindowsMicOn, 0},
};

// What a usage does when it becomes inactive. Some pairs give a different number each way, such as
// 0xD1 with base event 17 on make and 18 on break, while 0xA6 gives 3 both times. A usage without
// a row here, such as 0xB9, ends without an event.
const UsageAction kBreakTable[] = {
    {0x21, " Interface Hold State", Act::Base, 19},
    {0x32, " Mobile Presence", Act::MobilePresence, 0},
    {0x34, " Mobile Connection", Act::Base, 33},
    {0x80, " Battery Level", Act::Battery, 0},
    {0x81, " Headsets In Conference", Act::Conference, 0},
    {0x82, " Headset Range", Act::Headset, 2},
    {0x8A, " MOC State Changed", Act::MOCState, 0},
    {0x8B, " MOC Hook Changed", Act::MOCHook, 0},
    {0xA1, " RF Link", Act::RFLinkDown, 0},
    {0xA6, " RF Power Mode", Act::Base, 3},
    {0xB5, " Mute", Act::QuorvexMuteRelease, 0},
    {0xC6, " Audio Location", Act::Base, 27},
    {0xD0, " Headset Dock State", Act::DockDocked, 3},
    {0xD1, " Pstn Incoming Call", Act::Base, 18},
    {0xD2, " Mobile Link State", Act::Base, 16},
    {0xD3, " Pstn Link State", Act::Base, 12},
    {0xD4, " Voip Link State", Act::Base, 14},
    {0xD5, " RF Link Type", Act::Base, 4},
    {0xF9, " Windows Microphone", Act::WindowsMicOff, 0},
};

// The array size is deduced, so one search serves both tables. The first matching row wins, and
// the pointer stays valid because the tables are static.
template <size_t N>
const UsageAction* findAction(const UsageAction (&table)[N], uint16_t usage)
{
    for (const auto& entry : table)
        if (entry.usage == usage)
            return &entry;
    return nullptr;
}

} // namespace

BaseDeviceEvents::BaseDeviceEvents(IDevice* device, HidPipeDecodingFactory makeCodec)
    : device_(device), query_(static_cast<IDeviceEventsDisposable*>(this))
{
    KRV_TRACE_SCOPE(BDE_NAME("BaseDeviceEvents"), kLog);
    IDeviceAttributes* attributes = nullptr;
    // These starting values reach the codec unchanged when there are no attributes. With
    // attributes, an id that cannot be looked up becomes 0 instead of 0xFF, while the length stays
    // -1 unless the caps are there.
    uint8_t pipeReportId = 0xFF;
    int32_t inputLength = -1;
    if (device_ && device_->getDeviceAttributes(&attributes) == DM_RESULT_SUCCESS && attributes) {
        pipeReportId = 0;
        if (IDeviceUsage* usage = attributes->GetDeviceUsage(kInput)) {
            if (usage->GetReportID(kPage, 0x30, &pipeReportId) != DM_RESULT_SUCCESS)
                pipeReportId = 0;
            usage->Release();
        }
        if (const auto* caps = attributes->GetDeviceCaps())
            inputLength = caps->inputReportByteLength;
    }
    IHostCommand* hostCommand = nullptr;
    if (device_)
        device_->getHostCommand(&hostCommand);
    // A dynamic_cast of a null pointer gives null, so a missing host command, or one without the
    // settings interface, still leads to a codec, built with null settings.
    auto* settings = dynamic_cast<IDeviceSettings*>(hostCommand);
    hidPipe_ = makeCodec ? makeCodec(inputLength, settings, pipeReportId)
                         : std::make_unique<HidPipeDataDecode>(inputLength, settings, pipeReportId);
    attributes_ = attributes;
    hostCommand_ = hostCommand;
    // Has to come after attributes_ is set, because it returns at once without them and would
    // leave the ids unset.
    InitReportIDs();
}

BaseDeviceEvents::~BaseDeviceEvents()
{
    KRV_TRACE_SCOPE(BDE_NAME("~BaseDeviceEvents"), kLog);
    // The pointer is non-null only after a successful attach, since InitAudioMixer clears it when
    // attaching fails. So detach is paired with an attach, and comes before the reference is given
    // up.
    if (audioMixer_) {
        audioMixer_->detach();
        audioMixer_->Release();
        audioMixer_ = nullptr;
    }
}

// There is no reference count: a single call destroys the object, which must therefore have been
// created with new and must not be touched afterwards.
void BaseDeviceEvents::Release()
{
    delete this;
}

void BaseDeviceEvents::InitReportIDs()
{
    KRV_TRACE_SCOPE(BDE_NAME("InitReportIDs"), kLog);
    if (!attributes_)
        return;
    IDeviceUsage* usage = attributes_->GetDeviceUsage(kInput);
    if (!usage)
        return;
    // Each position is the Entry value under which the id is later looked up, so this order must
    // follow that enum. 0x30 is listed twice and gives two entries the same id.
    const uint16_t usages[kEntries] = {0x84, 0x88, 0x30, 0x8C, 0x30, 0xE7, 0x71};
    for (int i = 0; i < kEntries; ++i)
        reports_[i].found = usage->GetReportID(kPage, usages[i], &reports_[i].id) == DM_RESULT_SUCCESS;
    // Usage 0xAA is a second way to find the version report and is tried only when the first
    // lookup failed, so an id already found is kept.
    if (!reports_[kVersion].found)
        reports_[kVersion].found = usage->GetReportID(kPage, 0xAA, &reports_[kVersion].id) == DM_RESULT_SUCCESS;
    usage->Release();
}

// Decides from the first two bytes alone: the base station report id, then one of three values.
// When no base station id was found, nothing counts as secret whatever the bytes are.
bool BaseDeviceEvents::isSecretInputReport(const uint8_t* report, int32_t length) const
{
    if (!report || length < 2 || !reports_[kBaseStation].found || report[0] != reports_[kBaseStation].id)
        return false;
    return report[1] == hidpipe::kMarkerValue || report[1] == 17 || report[1] == 95;
}

DMResult BaseDeviceEvents::setInputReport(const uint8_t* report, int32_t length)
{
    constexpr const char* fn = BDE_NAME("setInputReport");
    KRV_TRACE_SCOPE(fn, kLog);
    // The work runs inside the exception barrier, so that a throw from a handler becomes a result
    // code for the caller.
    return DM_xcptnet([&]() -> DMResult {
        if (!report || length < 1) {
            std::ostringstream text;
            text << "Empty input report dropped (length=" << length << ")";
            LogWriter_warnStream(text, fn, kLog);
            return DM_RESULT_ERROR;
        }
        const uint8_t id = report[0];
        // The found flag is tested as well as the id, because an entry whose lookup failed holds
        // no meaningful id and could otherwise match by chance.
        auto is = [&](Entry e) { return reports_[e].found && reports_[e].id == id; };
        // The first match takes the report, so the order of these tests matters wherever two
        // entries share an id.
        if (is(kVersion)) {
            LogWriter_debug("Version report received", fn, kLog);
            GetVersion(report, length);
        } else if (is(kLiskVersion)) {
            LogWriter_debug("Lisk Version report received", fn, kLog);
            GetLiskVersion(report, length);
        } else if (is(kWearing)) {
            HandlePresence(report, length);
        } else if (is(kUsage88)) {
            // The second byte decides, so it must exist before it is read. A value of 0xFF fires
            // nothing; any other value, such as 0x01, fires one DFU event.
            if (length < 2)
                LogWriter_warn("DFU report too short (length=1) dropped", fn, kLog);
            else if (report[1] != 0xFF)
                dfuEvents_.stable_fire(&IDFUEventsCallback::onDFUEventReceived, makeDFUEventArgs(1, nullptr, 0));
        } else if (is(kBaseStation)) {
            baseStationReport(report, length);
        } else if (id == 7 || is(kMOC)) {
            // Id 7 takes this road even when no MOC report id was found, but only if none of the
            // entries tested above claims it.
            LogWriter_debug("MOC report received", fn, kLog);
            HandleMOCReport(report, length);
        } else {
            return usageListRoad(report, length);
        }
        // The handlers above give no result of their own, so even a DFU report dropped as too
        // short ends in success. Only the usage list road returns its own result.
        return DM_RESULT_SUCCESS;
    });
}

// Works out what changed between two reports. The four lists share the length n, and a slot
// holding 0 is unused. Each early return after the fetch has to release the usage object first.
DMResult BaseDeviceEvents::usageListRoad(const uint8_t* report, int32_t length)
{
    constexpr const char* fn = BDE_NAME("setInputReport");
    IDeviceUsage* usage = attributes_ ? attributes_->GetDeviceUsage(kInput) : nullptr;
    if (!usage)
        return DM_RESULT_ERROR;
    const uint32_t n = usage->GetMaxUsageListLength(kPage);
    if (n == 0) {
        LogWriter_warn("GetMaxUsageListLength() returned 0. Not able to parse input report", fn, kLog);
        usage->Release();
        return DM_RESULT_ERROR;
    }
    std::vector<USAGE> current(n, 0);
    uint32_t count = n;
    if (usage->GetUsages(kPage, current.data(), &count, report, static_cast<uint32_t>(length)) == DM_RESULT_ERROR) {
        LogWriter_warn("Fetching usages from report buffer failed. Not able to parse input report", fn, kLog);
        usage->Release();
        return DM_RESULT_ERROR;
    }
    // Before the first report this fills the list with zeros, so every usage active in that report
    // counts as newly active. It also guarantees the n entries that the comparison below is told
    // to read.
    if (previousUsages_.size() < n)
        previousUsages_.resize(n, 0);
    std::vector<USAGE> makes(n, 0), breaks(n, 0);
    // With 0xB1 and 0xB5 active before and 0xB5 and 0xB9 now, makes holds 0xB9 and breaks holds
    // 0xB1; 0xB5 is in neither, so a held usage does not fire again.
    usage->GetMakeBreakList(previousUsages_.data(), current.data(), makes.data(), breaks.data(), n);
    // The first 0 ends the list. All makes are handled before any break, so listeners hear of a
    // new usage before the end of an old one in the same report.
    for (uint32_t i = 0; i < n && makes[i] != 0; ++i)
        ProcessMakeUsage(makes[i], report, length);
    for (uint32_t i = 0; i < n && breaks[i] != 0; ++i)
        ProcessBreakUsage(breaks[i], report, length);
    // Becomes the baseline for the next report. The early returns above leave the old baseline in
    // place, so a report that could not be parsed causes no false breaks later.
    previousUsages_ = std::move(current);
    usage->Release();
    return DM_RESULT_SUCCESS;
}

// The page and usage travel with the button id, which lets a listener tell apart the unknown
// usages that all arrive as button 0.
void BaseDeviceEvents::fireButton(uint32_t buttonId, uint16_t usage)
{
    UsageEntry entry;
    entry.usagePage = kPage;
    entry.usage = usage;
    deviceEvents_.stable_fire(&IDeviceEventsCallback::onButtonPressed, makeButtonEventArgs(buttonId, entry));
}

void BaseDeviceEvents::fireBase(uint32_t type)
{
    baseEvents_.stable_fire(&IBaseEventsCallback::onBaseEventReceived, makeBaseEventArgs(type));
}

void BaseDeviceEvents::ProcessMakeUsage(uint16_t usage, const uint8_t* report, int32_t length)
{
    constexpr const char* fn = BDE_NAME("ProcessMakeUsage");
    KRV_TRACE_SCOPE(fn, kLog);
    if (usage == 0)
        return;
    const UsageAction* action = findAction(kMakeTable, usage);
    if (!action) {
        // A usage without a row is still reported, as button 0. ProcessBreakUsage differs: it
        // drops an unknown usage silently.
        fireButton(0, usage);
        return;
    }
    LogWriter_debug(action->text, fn, kLog);
    UsageEntry entry;
    entry.usagePage = kPage;
    entry.usage = usage;
    switch (action->act) {
    case Act::Button: fireButton(action->number, usage); break;
    case Act::Base: fireBase(action->number); break;
    case Act::Headset: HeadsetStateChanged(action->number); break;
    case Act::MobilePresence: MobilePresenceChanged(report, length); break;
    case Act::Battery: BatteryPowerChanged(); break;
    case Act::Conference: ConferenceHeadsetChanged(); break;
    case Act::MOCState: MOCStateChange(); break;
    case Act::MOCHook: MOCHookChange(); break;
    case Act::MuteChanged: MuteChanged(); break;
    case Act::DialPad: {
        // Fires only while the host command reports itself exclusive. A missing host command, or
        // one without the internal interface, casts to null and also means no event.
        auto* internal = dynamic_cast<IHostCommandInternal*>(hostCommand_);
        if (internal && internal->isExclusive())
            fireBase(action->number);
        break;
    }
    case Act::RFLinkUp: RFLinkChanged(true); break;
    case Act::VolumeUp:
        // The mixer is stepped before the event goes out, so listeners are called after the volume
        // step. The button event is fired whether or not a mixer could be attached.
        AudioMixerIncreaseVolume();
        fireButton(1, usage);
        break;
    case Act::VolumeDown:
        AudioMixerDecreaseVolume();
        fireButton(2, usage);
        break;
    case Act::VolumeUpHeld: {
        // One press gives two callbacks with the same arguments: the general button event first,
        // then the flash event.
        const ButtonEventArgs args = makeButtonEventArgs(3, entry);
        deviceEvents_.stable_fire(&IDeviceEventsCallback::onButtonPressed, args);
        deviceEvents_.stable_fire(&IDeviceEventsCallback::onFlashButtonPressed, args);
        break;
    }
    case Act::MuteButton: MuteButtonPressed(); break;
    case Act::Talk: {
        // Here the special event comes first and the general button event second, the reverse of
        // the held volume key above.
        const ButtonEventArgs args = makeButtonEventArgs(7, entry);
        deviceEvents_.stable_fire(&IDeviceEventsCallback::onTalkButtonPressed, args);
        deviceEvents_.stable_fire(&IDeviceEventsCallback::onButtonPressed, args);
        break;
    }
    case Act::DockUndocked: HeadsetDockChanged(4); break;
    case Act::WindowsSpeaker: MOCWindowsSpeakerChange(); break;
    case Act::WindowsMicOn: MOCMicrophoneChange(true); break;
    // Takes Act::Nothing, so usage 0x8C is logged but neither fires an event nor falls into the
    // unknown button case.
    default: break;
    }
}

void BaseDeviceEvents::ProcessBreakUsage(uint16_t usage, const uint8_t* report, int32_t length)
{
    constexpr const char* fn = BDE_NAME("ProcessBreakUsage");
    KRV_TRACE_SCOPE(fn, kLog);
    const UsageAction* action = findAction(kBreakTable, usage);
    if (!action)
        return;
    LogWriter_debug(action->text, fn, kLog);
    switch (action->act) {
    case Act::Base: fireBase(action->number); break;
    case Act::Headset: HeadsetStateChanged(action->number); break;
    case Act::MobilePresence: MobilePresenceChanged(report, length); break;
    case Act::Battery: BatteryPowerChanged(); break;
    case Act::Conference: ConferenceHeadsetChanged(); break;
    case Act::MOCState: MOCStateChange(); break;
    case Act::MOCHook: MOCHookChange(); break;
    case Act::RFLinkDown: RFLinkChanged(false); break;
    case Act::QuorvexMuteRelease:
        // On these devices the release of 0xB5 itself means unmuted, so the state is passed as
        // false without asking the host command. On others the release is ignored.
        if (IsQuorvexDevice())
            MuteChanged(false, true);
        break;
    case Act::DockDocked: HeadsetDockChanged(3); break;
    case Act::WindowsMicOff: MOCMicrophoneChange(false); break;
    default: break;
    }
}

// Judged only by whether the device has usage 0xAB on its own page; without attributes the answer
// is false.
bool BaseDeviceEvents::IsQuorvexDevice()
{
    KRV_TRACE_SCOPE(BDE_NAME("IsQuorvexDevice"), kLog);
    return attributes_ && attributes_->hasOwnPageUsage(0xAB);
}

bool BaseDeviceEvents::HasMuteChangedUsage()
{
    KRV_TRACE_SCOPE(BDE_NAME("HasMuteChangedUsage"), kLog);
    return attributes_ && attributes_->HasFFA0BtnUsage(0x9C, kInput);
}

// Chooses who reports the mute. Where IsQuorvexDevice holds, the press means muted and the release
// unmuted. A device with usage 0x9C announces the change through that usage, so firing here too
// would report it twice. For the rest, the state is read from the host command.
void BaseDeviceEvents::MuteButtonPressed()
{
    KRV_TRACE_SCOPE(BDE_NAME("MuteButtonPressed"), kLog);
    if (IsQuorvexDevice())
        MuteChanged(true, true);
    else if (!HasMuteChangedUsage())
        MuteChanged();
}

// A state that cannot be read is not a change: nothing fires, the mixer stays.
void BaseDeviceEvents::MuteChanged()
{
    constexpr const char* fn = BDE_NAME("MuteChanged");
    KRV_TRACE_SCOPE(fn, kLog);
    bool muted = false;
    if (!hostCommand_ || hostCommand_->getMute(&muted) != DM_RESULT_SUCCESS) {
        LogWriter_warn("Unable to read the mute state; mute change not reported", fn, kLog);
        return;
    }
    MuteChanged(muted, true);
}

void BaseDeviceEvents::MuteChanged(bool bMute, bool updateAudioMix)
{
    constexpr const char* fn = BDE_NAME("MuteChanged");
    KRV_TRACE_SCOPE(fn, kLog);
    LogWriter_debug(bMute ? "bMute: true" : "bMute: false", fn, kLog);
    LogWriter_debug(updateAudioMix ? "updateAudioMix: true" : "updateAudioMix: false", fn, kLog);
    ButtonEventArgs args;
    args.buttonId = 5;
    args.onOff = bMute;
    // The host command is given the new state before any listener is called.
    if (auto* internal = dynamic_cast<IHostCommandInternal*>(hostCommand_))
        internal->setMuteState(bMute);
    // The mixer is only ever unmuted from here. With (false, true) its microphone mute is cleared;
    // with (true, true) it is left as it is.
    if (updateAudioMix && !bMute)
        AudioMixerMicrophoneMute(false);
    LogWriter_debug(" notifying listeners that mute state changed and button pressed", fn, kLog);
    // A single change gives two callbacks with the same arguments, the mute event and then button
    // 5, so a listener that acts on both must expect the pair.
    deviceEvents_.stable_fire(&IDeviceEventsCallback::onMuteStateChanged, args);
    deviceEvents_.stable_fire(&IDeviceEventsCallback::onButtonPressed, args);
}

// Both directions use button id 8; only pressState tells them apart, 1 for link up and 2 for link
// down.
void BaseDeviceEvents::RFLinkChanged(bool linkUp)
{
    constexpr const char* fn = BDE_NAME("RFLinkChanged");
    KRV_TRACE_SCOPE(fn, kLog);
    LogWriter_debug(" notifying listeners that audio state changed", fn, kLog);
    ButtonEventArgs args;
    args.buttonId = 8;
    args.pressState = linkUp ? 1 : 2;
    deviceEvents_.stable_fire(&IDeviceEventsCallback::onAudioStateChanged, args);
}

void BaseDeviceEvents::BatteryPowerChanged()
{
    constexpr const char* fn = BDE_NAME("BatteryPowerChanged");
    KRV_TRACE_SCOPE(fn, kLog);
    auto* ext = dynamic_cast<IHostCommandExt*>(hostCommand_);
    if (!ext)
        return;
    LogWriter_debug(" notifying listeners that battery level changed", fn, kLog);
    uint32_t level = 0;
    // A level that cannot be read is still reported, as 0. This differs from MuteChanged, where a
    // failed read fires nothing.
    if (ext->getBatteryLevel(&level) != DM_RESULT_SUCCESS)
        level = 0;
    deviceEventsExt_.stable_fire(&IDeviceEventsExtCallback::onBatteryLevelChanged, level);
}

std::wstring BaseDeviceEvents::deviceId()
{
    wchar_t buffer[1024] = {};
    if (!device_ || device_->getDeviceID(buffer, 1024) != DM_RESULT_SUCCESS)
        return std::wstring();
    // Forces an end into the buffer, so that building the string cannot run past it if the id
    // fills all 1024 characters.
    buffer[1023] = L'\0';
    return buffer;
}

void BaseDeviceEvents::ConferenceHeadsetChanged()
{
    constexpr const char* fn = BDE_NAME("ConferenceHeadsetChanged");
    KRV_TRACE_SCOPE(fn, kLog);
    auto* ext = dynamic_cast<IHostCommandExt*>(hostCommand_);
    if (!ext)
        return;
    LogWriter_debug(" notifying listeners that headset state changed, state: HEADSET_STATE_IN_CONFERENCE", fn, kLog);
    uint32_t count = 0;
    // A failed read is reported as a count of 0, and the event still goes out.
    if (ext->getHeadsetsInConference(&count) != DM_RESULT_SUCCESS)
        count = 0;
    // The temporary string from deviceId() lives until the end of this statement, so its c_str()
    // is valid during the callbacks but must not be kept beyond them.
    deviceEventsExt_.stable_fire(&IDeviceEventsExtCallback::onHeadsetStateChanged,
                                 makeHeadsetValueEventArgs(HEADSET_STATE_IN_CONFERENCE, count, deviceId().c_str()));
}

void BaseDeviceEvents::HeadsetDockChanged(uint32_t kind)
{
    constexpr const char* fn = BDE_NAME("HeadsetDockChanged");
    KRV_TRACE_SCOPE(fn, kLog);
    // Only a device that has usage 0xDF is asked whether its dock state is valid. One without it
    // is taken at its word, and the change is reported directly.
    if (attributes_ && attributes_->HasFFA0BtnUsage(0xDF, kInput) && !GetDockStateValid()) {
        LogWriter_debug("GetDockStateValid() returned false; will not notify listeners that headset state changed",
                        fn, kLog);
        return;
    }
    LogWriter_debug(" notifying listeners that headset state changed", fn, kLog);
    HeadsetStateEventArgs args;
    args.kind = kind;
    deviceEventsExt_.stable_fire(&IDeviceEventsExtCallback::onHeadsetStateChanged, args);
}

bool BaseDeviceEvents::GetDockStateValid()
{
    KRV_TRACE_SCOPE(BDE_NAME("GetDockStateValid"), kLog);
    IDeviceUsage* usage = attributes_ ? attributes_->GetDeviceUsage(kInput) : nullptr;
    if (!usage)
        return false;
    // The usage is added before the read so that the object covers 0xDF when its value is taken
    // below.
    usage->AddUsage(kPage, 0xDF);
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    uint32_t value = 0;
    // The order is fixed by the short circuit: get the buffer, fill it with a fresh input report,
    // then take the value from it. Any failed step, or a value other than 1, counts as not valid.
    const bool valid = usage->GetReport(&buffer, &length) == DM_RESULT_SUCCESS && buffer &&
                       usage->ReadInput(buffer, length) == DM_RESULT_SUCCESS &&
                       usage->GetData(kPage, 0xDF, buffer, length, &value) == DM_RESULT_SUCCESS && value == 1;
    usage->Release();
    return valid;
}

// Serves usage 0x59 with kind 16, and usage 0x82 with kind 1 when it becomes active and 2 when it
// becomes inactive.
void BaseDeviceEvents::HeadsetStateChanged(uint32_t kind)
{
    constexpr const char* fn = BDE_NAME("HeadsetStateChanged");
    KRV_TRACE_SCOPE(fn, kLog);
    LogWriter_debug(" notifying listeners that headset state changed", fn, kLog);
    deviceEventsExt_.stable_fire(&IDeviceEventsExtCallback::onHeadsetStateChanged,
                                 makeHeadsetTextEventArgs(kind, deviceId().c_str(), ""));
}

// Called before each mixer operation, and returns at once when a mixer is already attached. Every
// failure leaves audioMixer_ null, so the next volume or mute change tries again, and callers must
// test the pointer afterwards.
void BaseDeviceEvents::InitAudioMixer()
{
    constexpr const char* fn = BDE_NAME("InitAudioMixer");
    KRV_TRACE_SCOPE(fn, kLog);
    if (audioMixer_ || !hostCommand_)
        return;
    auto* internal = dynamic_cast<IHostCommandInternal*>(hostCommand_);
    // The mixer is touched only when the host command says it is exclusive; otherwise volume and
    // mute changes reach listeners alone.
    if (!internal || !internal->isExclusive())
        return;
    LogWriter_info("Attaching to audio mixer", fn, kLog);
    if (getAudioMixer(&audioMixer_) == -1) {
        audioMixer_ = nullptr;
        return;
    }
    // Zeroed first, so that with no device the mixer is asked to attach with an empty name.
    wchar_t name[256] = {};
    if (device_)
        device_->getProductName(name, 256);
    name[255] = L'\0';
    if (!audioMixer_->attach(name)) {
        LogWriter_warn("Mixer Attach failed", fn, kLog);
        // The reference must be given up and the pointer cleared together; a pointer left behind
        // would pass for an attached mixer here and in the destructor.
        audioMixer_->Release();
        audioMixer_ = nullptr;
    }
}

void BaseDeviceEvents::AudioMixerIncreaseVolume()
{
    constexpr const char* fn = BDE_NAME("AudioMixerIncreaseVolume");
    KRV_TRACE_SCOPE(fn, kLog);
    InitAudioMixer();
    if (audioMixer_) {
        LogWriter_debug("Incrementing audio mixer volume", fn, kLog);
        audioMixer_->incrementVolume();
    }
}

void BaseDeviceEvents::AudioMixerDecreaseVolume()
{
    constexpr const char* fn = BDE_NAME("AudioMixerDecreaseVolume");
    KRV_TRACE_SCOPE(fn, kLog);
    InitAudioMixer();
    if (audioMixer_) {
        LogWriter_debug("Decrementing audio mixer volume", fn, kLog);
        audioMixer_->decrementVolume();
    }
}

void BaseDeviceEvents::AudioMixerMicrophoneMute(bool mute)
{
    constexpr const char* fn = BDE_NAME("AudioMixerMicrophoneMute");
    KRV_TRACE_SCOPE(fn, kLog);
    InitAudioMixer();
    // The current state is read first, so a mixer that already has the wanted state is not written
    // again.
    if (audioMixer_ && audioMixer_->getMicrophoneMute() != mute) {
        LogWriter_debug(mute ? "Setting audio mixer mute: 1" : "Setting audio mixer mute: 0", fn, kLog);
        audioMixer_->setMicrophoneMute(mute);
    }
}

// Null when there is no host command or it is of another type, so callers must test the result.
BaseHostCommand* BaseDeviceEvents::baseHostCommand()
{
    return dynamic_cast<BaseHostCommand*>(hostCommand_);
}

// Takes the value from the report passed in and does not read the device again, unlike
// GetDockStateValid. The return value tells a real 0 from a failure.
bool BaseDeviceEvents::readValue(uint16_t usageId, const uint8_t* report, int32_t length, uint32_t& value)
{
    value = 0;
    IDeviceUsage* usage = attributes_ ? attributes_->GetDeviceUsage(kInput) : nullptr;
    if (!usage)
        return false;
    const bool ok =
        usage->GetData(kPage, usageId, report, static_cast<uint32_t>(length), &value) == DM_RESULT_SUCCESS;
    // Clears whatever a failed GetData may have left, so that a caller who ignores the result sees
    // 0 and not a partial value.
    if (!ok)
        value = 0;
    usage->Release();
    return ok;
}

} // namespace KRVDeviceCore
