// The usage-list road of the newer decoder: the make and break tables, the
// button handlers and the audio mixer.

#include "devicecore/events/base_device_events2.h"
#include "devicecore/events/base_device_events2_names.h"

#include "devicecore/commands/base_host_command2.h"
#include "devicecore/events/event_args_builders.h"
#include "devicecore/logwriter/log_writer.h"
#include "krvdevicecore/idevice_attributes.h"

#include <string>

namespace KRVDeviceCore {
namespace {

using namespace events2;

constexpr int kFeature = 2;

// The two link acts and the two microphone acts are split by direction: RFLinkUp and WindowsMicOn
// stand only in the make table, RFLinkDown and WindowsMicOff only in the break table. An act
// without a case in the matching switch falls to its default and is logged at most.
enum class Act {
    Button, Base, MobilePresence, BTConnection, HeadsetPlug, Battery, Conference, Range, MOCState, MOCHook,
    Nothing, MuteChanged, DialPad, DTMFAck, RFLinkUp, RFLinkDown, VolumeUp, VolumeDown, Flash, Talk, Dock,
    WindowsSpeaker, WindowsMicOn, WindowsMicOff,
};

// The number is read from the table only for Button, Base and Range. The volume, flash and talk
// cases pass their button numbers as literals, so changing those in the table alone does not
// change what fires.
struct UsageAction {
    uint16_t usage;
    const char* text; // null: nothing logged
    Act act;
    uint32_t number;  // the button, base event or headset state kind
};

// A usage absent from this table still fires, as button 0. That is why 0x8C is listed with
// Act::Nothing: the entry keeps it silent.
const UsageAction kMakeTable[] = {
    {0x21, " Interface Hold State", Act::Base, 19},
    {0x32, "Mobile Call Status change", Act::MobilePresence, 0},
    {0x34, "BT Connection change", Act::BTConnection, 0},
    {0x56, "Volume Orientation changed", Act::Base, 40},
    {0x5E, " DECT Density changed", Act::Base, 39},
    {0x60, " PSTN Talk", Act::Base, 6},
    {0x61, " VOIP Talk", Act::Base, 5},
    {0x62, " Subscribe", Act::Base, 24},
    {0x63, "PSTN Talk Held", Act::Base, 9},
    {0x64, "VOIP Talk Held", Act::Base, 8},
    {0x65, " Subscribe Held", Act::Base, 25},
    {0x66, " Pstn Talk And Subscribe Held", Act::Base, 23},
    {0x67, " Pstn Talk And Voip Talk Held", Act::Base, 20},
    {0x6A, "Mobile Talk", Act::Base, 7},
    {0x6B, " Mobile Talk And Subscribe Held", Act::Base, 29},
    {0x6C, " VOIP Talk And Subscribe Held", Act::Base, 28},
    {0x6F, " Deskphone Headset", Act::Base, 31},
    {0x70, " Pstn Talk And Mobile Talk Held", Act::Base, 21},
    {0x72, " Voip Talk And Mobile Talk Held", Act::Base, 22},
    {0x73, "Mobile Talk Held", Act::Base, 10},
    {0x78, nullptr, Act::HeadsetPlug, 0},
    {0x80, " Battery Level", Act::Battery, 0},
    {0x81, " Headsets In Conference", Act::Conference, 0},
    {0x82, " Headset Range", Act::Range, 1},
    {0x8A, " MOC state changed", Act::MOCState, 0},
    {0x8B, " MOC hook changed", Act::MOCHook, 0},
    {0x8C, " MOC reflection", Act::Nothing, 0},
    {0x9C, " Mute changed", Act::MuteChanged, 0},
    {0x9D, " DialPad - make", Act::DialPad, 0},
    {0x9E, " DialPadOC - make", Act::DTMFAck, 0},
    {0xA1, " RFLink", Act::RFLinkUp, 0},
    {0xA4, " OTA Subscription", Act::Base, 37},
    {0xA6, " RF Power Mode", Act::Base, 3},
    {0xB1, " Volume up", Act::VolumeUp, 1},
    {0xB2, " Volume down", Act::VolumeDown, 2},
    {0xB3, " Flash", Act::Flash, 3},
    {0xB5, " Mute", Act::Button, 5},
    {0xB6, " Mute held", Act::Button, 6},
    {0xB7, " Talk", Act::Talk, 7},
    {0xB9, " AVRCP Play", Act::Button, 9},
    {0xBA, "AVRCP Pause", Act::Button, 10},
    {0xBB, " AVRCP Fast forward", Act::Button, 13},
    {0xBC, " AVRCP Rewind", Act::Button, 14},
    {0xBD, " AVRCP Next", Act::Button, 11},
    {0xBE, " AVRCP Previous", Act::Button, 12},
    {0xBF, " AVRCP Stop", Act::Button, 15},
    {0xC1, " Headset Type changed", Act::Base, 34},
    {0xC3, " Default Outgoing line", Act::Base, 38},
    {0xC7, "BT Audio location change", Act::Base, 27},
    {0xD0, " Headset Dock State", Act::Dock, 0},
    {0xD1, " Pstn Incoming Call", Act::Base, 17},
    {0xD2, " Mobile Link State", Act::Base, 15},
    {0xD3, " Pstn Link State", Act::Base, 11},
    {0xD4, " Voip Link State", Act::Base, 13},
    {0xD5, " RF Link Type", Act::Base, 4},
    {0xDD, " Reject", Act::Button, 33},
    {0xF8, " Windows Speaker", Act::WindowsSpeaker, 0},
    {0xF9, " Windows Microphone", Act::WindowsMicOn, 0},
};

// A usage absent from this table is ignored, so releasing mute (0xB5) fires nothing. Some pairs
// differ by direction: 0xD1 fires base event 17 on make and 18 on break. The link states even use
// other usages, such as 0xD3 with event 11 on make and 0x52 with event 12 on break.
const UsageAction kBreakTable[] = {
    {0x21, " Interface Hold State", Act::Base, 19},
    {0x32, "Mobile Call Status change", Act::MobilePresence, 0},
    {0x34, "BT Connection change", Act::BTConnection, 0},
    {0x50, " Mobile Link State", Act::Base, 16},
    {0x52, " Pstn Link State", Act::Base, 12},
    {0x54, " Voip Link State", Act::Base, 14},
    {0x56, "Volume Orientation changed", Act::Base, 40},
    {0x5E, " DECT Density changed", Act::Base, 39},
    {0x78, nullptr, Act::HeadsetPlug, 0},
    {0x80, " Battery Level", Act::Battery, 0},
    {0x81, " Headsets In Conference", Act::Conference, 0},
    {0x82, " Headset Range", Act::Range, 2},
    {0x8A, " MOC State Changed", Act::MOCState, 0},
    {0x8B, " MOC Hook Changed", Act::MOCHook, 0},
    {0x9C, " Mute changed", Act::MuteChanged, 0},
    {0x9D, " DialPad - break", Act::DialPad, 0},
    {0x9E, " DialPadOC - break", Act::DTMFAck, 0},
    {0xA0, " RF Link", Act::RFLinkDown, 0},
    {0xA4, " OTA Subscription", Act::Base, 37},
    {0xA6, " RF Power Mode", Act::Base, 3},
    {0xC1, " Headset Type changed", Act::Base, 34},
    {0xC3, " Default Outgoing line", Act::Base, 38},
    {0xC7, "BT Audio location change", Act::Base, 27},
    {0xD0, " Headset Dock State", Act::Dock, 0},
    {0xD1, " Pstn Incoming Call", Act::Base, 18},
    {0xD5, " RF Link Type", Act::Base, 4},
    {0xF9, " Windows Microphone", Act::WindowsMicOff, 0},
};

// The first match wins, so a second entry for the same usage would never be reached. The result
// points into a static table and needs no release.
template <size_t N>
const UsageAction* findAction(const UsageAction (&table)[N], uint16_t usage)
{
    for (const auto& entry : table)
        if (entry.usage == usage)
            return &entry;
    return nullptr;
}

void logAction(const UsageAction& action)
{
    // The text is joined to the prefix with nothing in between, so a separating space has to come
    // from the table. A null text must be skipped because it cannot be appended to a string.
    if (action.text)
        LogWriter_debug((std::string(kSetInputReport) + action.text).c_str(), kSetInputReport, kLog);
}

} // namespace

// Without attributes, or with no button usage of the page, nothing can be read: 1.
DMResult BaseDeviceEvents2::usageListRoad(const uint8_t* report, int32_t length)
{
    // The usage object is released on every path once it has been obtained; a new early return
    // below has to do the same.
    IDeviceUsage* usage = attributes_ ? attributes_->GetDeviceUsage(kInput) : nullptr;
    if (!usage)
        return DM_RESULT_ERROR;
    const uint32_t n = usage->GetMaxUsageListLength(kPage);
    if (n == 0) {
        usage->Release();
        return DM_RESULT_ERROR;
    }
    // Zero marks the end of a usage list, so the buffers start zeroed and unused slots end the
    // loops below.
    std::vector<USAGE> current(n, 0);
    uint32_t count = n;
    // A failed read returns before the stored list is touched, so the next good report is compared
    // with the last good one.
    if (usage->GetUsages(kPage, current.data(), &count, report, static_cast<uint32_t>(length)) == DM_RESULT_ERROR) {
        usage->Release();
        return DM_RESULT_ERROR;
    }
    // The last list is kept per first byte of the report. With a single list for all, a report of
    // one kind would seem to release the buttons held in another.
    std::vector<USAGE>& previous = previousUsages_[report[0]];
    // The first report of a kind finds an empty list. Filling it with zeros makes each usage in
    // that report a make and gives GetMakeBreakList the n entries it is told to expect.
    if (previous.size() < n)
        previous.assign(n, 0);
    std::vector<USAGE> makes(n, 0), breaks(n, 0);
    // If the previous list is {0xB5, 0} and the current one {0xB1, 0}, then 0xB1 is a make and
    // 0xB5 a break. A usage in both lists is in neither result, so a held button does not fire
    // again.
    usage->GetMakeBreakList(previous.data(), current.data(), makes.data(), breaks.data(), n);
    // Makes are handled before breaks of the same report. The bound on i matters when the list is
    // full and has no closing zero.
    for (uint32_t i = 0; i < n && makes[i] != 0; ++i)
        ProcessMakeUsage(makes[i], report, length);
    for (uint32_t i = 0; i < n && breaks[i] != 0; ++i)
        ProcessBreakUsage(breaks[i], report, length);
    // Without this step the next report would be compared with an outdated list, and a button
    // still held would be reported as pressed again.
    previous = std::move(current);
    usage->Release();
    return DM_RESULT_SUCCESS;
}

void BaseDeviceEvents2::ProcessMakeUsage(uint16_t usage, const uint8_t* report, int32_t length)
{
    const UsageAction* action = findAction(kMakeTable, usage);
    // An unknown usage is passed on as button 0 together with its usage number, so subscribers can
    // still tell which one it was.
    if (!action) {
        fireButton(0, usage);
        return;
    }
    logAction(*action);
    // Needed only by the flash and talk cases, which build their arguments here because each fires
    // two callbacks with the same ones.
    UsageEntry entry;
    entry.usagePage = kPage;
    entry.usage = usage;
    switch (action->act) {
    case Act::Button: fireButton(action->number, usage); break;
    case Act::Base: fireBase(action->number); break;
    case Act::MobilePresence: MobilePresenceChanged(); break;
    case Act::BTConnection: BTConnectionChanged(); break;
    case Act::HeadsetPlug: HeadsetQDStateChanged(); break;
    case Act::Battery: BatteryPowerChanged(); break;
    case Act::Conference: ConferenceHeadsetChanged(); break;
    case Act::Range: HeadsetRangeChanged(action->number); break;
    case Act::MOCState: MOCStateChange(); break;
    case Act::MOCHook: MOCHookChange(); break;
    case Act::MuteChanged: MuteChanged(); break;
    case Act::DialPad: GetDialPadKey(report, length); break;
    case Act::DTMFAck: MOCDTMFAck(); break;
    case Act::RFLinkUp: RFLinkChanged(true); break;
    // The button event fires in either case. The mixer is stepped first, and only when the command
    // does not ask for volume sync.
    case Act::VolumeUp:
        if (!HasVolumeSync())
            AudioMixerIncreaseVolume();
        fireButton(1, usage);
        break;
    case Act::VolumeDown:
        if (!HasVolumeSync())
            AudioMixerDecreaseVolume();
        fireButton(2, usage);
        break;
    // The general callback comes before the flash one here, while talk below fires its own
    // callback before the general one. Subscribers to both see this order.
    case Act::Flash: {
        const ButtonEventArgs args = makeButtonEventArgs(3, entry);
        deviceEvents_.stable_fire(&IDeviceEventsCallback::onButtonPressed, args);
        deviceEvents_.stable_fire(&IDeviceEventsCallback::onFlashButtonPressed, args);
        break;
    }
    case Act::Talk: {
        const ButtonEventArgs args = makeButtonEventArgs(7, entry);
        deviceEvents_.stable_fire(&IDeviceEventsCallback::onTalkButtonPressed, args);
        deviceEvents_.stable_fire(&IDeviceEventsCallback::onButtonPressed, args);
        break;
    }
    case Act::Dock: HeadsetDockChanged(); break;
    case Act::WindowsSpeaker: MOCWindowsSpeakerChange(); break;
    case Act::WindowsMicOn: MOCMicrophoneChange(true); break;
    // Act::Nothing ends here, after its text has been logged.
    default: break;
    }
}

void BaseDeviceEvents2::ProcessBreakUsage(uint16_t usage, const uint8_t* report, int32_t length)
{
    // Unlike a make, a break without an entry is dropped without a log line or an event.
    const UsageAction* action = findAction(kBreakTable, usage);
    if (!action)
        return;
    logAction(*action);
    switch (action->act) {
    case Act::Base: fireBase(action->number); break;
    case Act::MobilePresence: MobilePresenceChanged(); break;
    case Act::BTConnection: BTConnectionChanged(); break;
    case Act::HeadsetPlug: HeadsetQDStateChanged(); break;
    case Act::Battery: BatteryPowerChanged(); break;
    case Act::Conference: ConferenceHeadsetChanged(); break;
    case Act::Range: HeadsetRangeChanged(action->number); break;
    case Act::MOCState: MOCStateChange(); break;
    case Act::MOCHook: MOCHookChange(); break;
    case Act::MuteChanged: MuteChanged(); break;
    // The dial pad is the one case that needs the report itself, since the usage says only that a
    // key changed and not which one.
    case Act::DialPad: GetDialPadKey(report, length); break;
    case Act::DTMFAck: MOCDTMFAck(); break;
    case Act::RFLinkDown: RFLinkChanged(false); break;
    case Act::Dock: HeadsetDockChanged(); break;
    case Act::WindowsMicOff: MOCMicrophoneChange(false); break;
    default: break;
    }
}

// A value that cannot be read stays 255, the key that names none.
void BaseDeviceEvents2::GetDialPadKey(const uint8_t* report, int32_t length)
{
    constexpr const char* fn = BDE2_NAME("GetDialPadKey");
    KRV_TRACE_SCOPE(fn, kLog);
    // Outside exclusive mode no key is cached and base event 26 does not fire.
    if (!hostCommand_->isExclusive())
        return;
    IDeviceAttributes* attributes = nullptr;
    if (device_->getDeviceAttributes(&attributes) != DM_RESULT_SUCCESS || !attributes)
        return;
    IDeviceUsage* usage = attributes->GetDeviceUsage(kInput);
    if (!usage)
        return;
    uint32_t value = 255;
    // The value is set to 255 again on failure, so nothing the failed call may have written is
    // used.
    if (usage->GetData(kPage, 0x9B, report, static_cast<uint32_t>(length), &value) != DM_RESULT_SUCCESS)
        value = 255;
    usage->Release();
    // Zero ends here with nothing cached and nothing fired. Both makes and breaks come through
    // this handler, so the value decides and not the direction.
    if (value == 0)
        return;
    // Three values are renumbered and the rest pass unchanged: 10 becomes 0, 12 becomes 10, 17
    // becomes 25, while 5 stays 5 and an unreadable 255 stays 255.
    const uint32_t key = value == 10 ? 0 : value == 12 ? 10 : value == 17 ? 25 : value;
    // The key is stored before the event fires, because the event is raised with its number alone
    // and a subscriber has to find the key already in the command.
    hostCommand_->cacheDialedKey(key);
    fireBase(26);
}

// A mute state that cannot be read is no change: nothing fires, the mixer stays.
void BaseDeviceEvents2::MuteChanged()
{
    constexpr const char* fn = BDE2_NAME("MuteChanged");
    KRV_TRACE_SCOPE(fn, kLog);
    KRV_TRACE_SCOPE(fn, kLog);
    bool muted = false;
    // Make and break both lead here, so the direction says nothing about the new state and the
    // command is asked for it.
    if (hostCommand_->getMute(&muted) != DM_RESULT_SUCCESS) {
        LogWriter_warn("Unable to read the mute state; mute change not reported", fn, kLog);
        return;
    }
    ButtonEventArgs args;
    args.buttonId = 5;
    args.onOff = muted;
    deviceEvents_.stable_fire(&IDeviceEventsCallback::onMuteStateChanged, args);
    // Subscribers have been told by now in either mode; only the change to the system mixer is
    // limited to exclusive mode.
    if (!hostCommand_->isExclusive())
        return;
    // The device's attributes, the same object its host command holds.
    if (muted && attributes_ && attributes_->HasBtnUsage(kPage, 0xCE, kFeature))
        return;
    // An unmute always gets this far in exclusive mode. A mute does so only when the attributes
    // are absent or do not list usage 0xCE.
    AudioMixerMicrophoneMute(muted);
}

void BaseDeviceEvents2::RFLinkChanged(bool linkUp)
{
    KRV_TRACE_SCOPE(BDE2_NAME("RFLinkChanged"), kLog);
    ButtonEventArgs args;
    args.buttonId = 8;
    // Both directions use button 8, so the press state is what tells them apart: 1 for link up, 2
    // for link down.
    args.pressState = linkUp ? 1 : 2;
    deviceEvents_.stable_fire(&IDeviceEventsCallback::onAudioStateChanged, args);
}

bool BaseDeviceEvents2::HasVolumeSync()
{
    KRV_TRACE_SCOPE(BDE2_NAME("HasVolumeSync"), kLog);
    // Starts as false, so if the call leaves it unwritten the answer is that no sync is needed and
    // the mixer gets stepped.
    bool needed = false;
    hostCommand_->isVolumeSyncNeeded(&needed);
    return needed;
}

// Creates the mixer on first use and keeps it. After a failure the pointer is null again, so the
// next volume or mute change makes a new attempt, and callers must test the pointer after each
// call.
void BaseDeviceEvents2::InitAudioMixer()
{
    constexpr const char* fn = BDE2_NAME("InitAudioMixer");
    KRV_TRACE_SCOPE(fn, kLog);
    if (audioMixer_ || !hostCommand_->isExclusive())
        return;
    if (getAudioMixer(&audioMixer_) == -1) {
        audioMixer_ = nullptr;
        return;
    }
    // The mixer is found by product name. The buffer starts zeroed and its last element is set to
    // zero again, so the name is terminated even if it fills all 256 places.
    wchar_t name[256] = {};
    device_->getProductName(name, 256);
    name[255] = L'\0';
    if (!audioMixer_->attach(name)) {
        LogWriter_info("Mixer Attach failed", fn, kLog);
        // A mixer that did not attach is released and cleared, since the callers take any non-null
        // pointer as ready for use.
        audioMixer_->Release();
        audioMixer_ = nullptr;
    }
}

void BaseDeviceEvents2::AudioMixerIncreaseVolume()
{
    KRV_TRACE_SCOPE(BDE2_NAME("AudioMixerIncreaseVolume"), kLog);
    InitAudioMixer();
    if (audioMixer_)
        audioMixer_->incrementVolume();
}

void BaseDeviceEvents2::AudioMixerDecreaseVolume()
{
    KRV_TRACE_SCOPE(BDE2_NAME("AudioMixerDecreaseVolume"), kLog);
    InitAudioMixer();
    if (audioMixer_)
        audioMixer_->decrementVolume();
}

void BaseDeviceEvents2::AudioMixerMicrophoneMute(bool mute)
{
    KRV_TRACE_SCOPE(BDE2_NAME("AudioMixerMicrophoneMute"), kLog);
    InitAudioMixer();
    // The current state is compared first, so a mixer already in the wanted state is not written
    // again.
    if (audioMixer_ && audioMixer_->getMicrophoneMute() != mute)
        audioMixer_->setMicrophoneMute(mute);
}

} // namespace KRVDeviceCore
