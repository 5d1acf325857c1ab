// The Corvo5 family's input-report decoder.

#include "devicecore/legacyhandlers/corvo5_event.h"

#include "devicecore/commands/base_host_command.h"
#include "devicecore/events/event_args_builders.h"
#include "devicecore/runtime/exception_barriers.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_settings.h"
#include "krvdevicecore/ihost_command.h"
#include "krvdevicecore/ihost_command_ext.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace KRVDeviceCore {

namespace {

// Turns each raw input report into callbacks on the listener lists kept by the base class.
// setInputReport picks one of three routes by the report's first byte: version, MOC, or usages. On
// the usage route, usageReport compares the list of usages now on with the one kept from the last
// report, and decode walks the differences, presses before releases, through the two tables.
// decode must store the command in hostCommand_ before that walk, because several handlers read
// their values from it rather than from the report.
constexpr uint16_t kPage = 0xFFA0;
constexpr int kInput = 0;
constexpr uint8_t kMOCReport = 7;
constexpr int32_t kMOCLength = 4; // [7][state code][flag][0]

// What a usage that came on or went off does.
enum class Act {
    Battery, Conference, RangeIn, RangeOut, MOCState, MOCHook, LinkUp, LinkDown, Button, MuteOn, MuteOff, Talk,
    Speaker, Microphone,
};

// The same usage can mean different things in the two tables: 0x82 is RangeIn when pressed and
// RangeOut when released. The button field is read only for Act::Button rows, so the others hold
// 0.
struct UsageAct {
    uint16_t usage;
    Act act;
    uint32_t button; // for Act::Button
};

// Usages that came on; any other gives button 0, usage 0 nothing.
const UsageAct kPressed[] = {
    {0x80, Act::Battery, 0},   {0x81, Act::Conference, 0}, {0x82, Act::RangeIn, 0},  {0x8A, Act::MOCState, 0},
    {0x8B, Act::MOCHook, 0},   {0xA1, Act::LinkUp, 0},     {0xB1, Act::Button, 1},   {0xB2, Act::Button, 2},
    {0xB3, Act::Button, 3},    {0xB4, Act::Button, 4},     {0xB5, Act::MuteOn, 0},   {0xB6, Act::Button, 6},
    {0xB7, Act::Talk, 0},      {0xB9, Act::Button, 9},     {0xBA, Act::Button, 10},  {0xBB, Act::Button, 13},
    {0xBC, Act::Button, 14},   {0xBD, Act::Button, 11},    {0xBE, Act::Button, 12},  {0xBF, Act::Button, 15},
    {0xF8, Act::Speaker, 0},   {0xF9, Act::Microphone, 0},
};

// Usages that went off; any other does nothing.
const UsageAct kReleased[] = {
    {0x80, Act::Battery, 0},  {0x81, Act::Conference, 0}, {0x82, Act::RangeOut, 0}, {0x8A, Act::MOCState, 0},
    {0x8B, Act::MOCHook, 0},  {0xA1, Act::LinkDown, 0},   {0xB5, Act::MuteOff, 0},  {0xF8, Act::Speaker, 0},
};

// N is deduced from the table, so rows can be added without keeping a count. The first match wins,
// and null means the usage has no row, which the two callers treat differently.
template <size_t N>
const UsageAct* find(const UsageAct (&table)[N], uint16_t usage)
{
    for (const auto& row : table)
        if (row.usage == usage)
            return &row;
    return nullptr;
}

using UsageHandle = std::unique_ptr<IDeviceUsage, IDisposableDeleter>;

} // namespace

// The attributes are asked for once, here, so they must be set on the device before this object is
// built. With a null attributes_, usageReport returns without decoding anything.
Corvo5Event::Corvo5Event(IDevice* device) : BaseDeviceEvents(device)
{
    IDeviceAttributes* attributes = nullptr;
    if (device_ && device_->getDeviceAttributes(&attributes) == DM_RESULT_SUCCESS)
        attributes_ = attributes;
}

DMResult Corvo5Event::setInputReport(const uint8_t* report, int32_t length)
{
    // The whole decode runs inside the barrier, so an exception such as a refused usage object is
    // handled and logged there.
    return DM_xcptnet([&]() -> DMResult {
        if (!report || length < 1)
            return DM_RESULT_ERROR;
        const ReportEntry& version = reports_[kLiskVersion];
        // The found check matters because the id is 0 when the device has no version report;
        // without it, a report starting with 0 would be taken for one.
        if (version.found && report[0] == version.id) {
            GetLiskVersion(report, length);
            return DM_RESULT_SUCCESS;
        }
        if (report[0] == kMOCReport) {
            // A short MOC report is dropped.
            if (length >= kMOCLength)
                mocReport(report);
            return DM_RESULT_SUCCESS;
        }
        usageReport(report, length);
        // The usage route gives this result even when its events were fired, so it does not mean
        // that decoding failed.
        return DM_RESULT_ERROR;
    });
}

void Corvo5Event::usageReport(const uint8_t* report, int32_t length)
{
    UsageHandle usage(attributes_ ? attributes_->GetDeviceUsage(kInput) : nullptr);
    if (!usage)
        return;
    const uint32_t n = usage->GetMaxUsageListLength(kPage);
    // Done before the zero check so that both lists given to the make and break calls hold n
    // entries, and so that a count of zero also empties the old list.
    if (previousUsages_.size() != n)
        previousUsages_.resize(n, 0);
    if (n == 0)
        return;
    // A report whose usages cannot be read counts as one with none on.
    std::vector<USAGE> current(n, 0);
    uint32_t count = n;
    usage->GetUsages(kPage, current.data(), &count, report, static_cast<uint32_t>(length));
    std::vector<USAGE> on(n, 0), off(n, 0);
    // With 0xA1 on before and only 0xB7 on now, `on` holds 0xB7 and `off` holds 0xA1. Unused
    // entries stay 0, which decode skips.
    usage->GetMakeList(previousUsages_.data(), current.data(), on.data(), n);
    usage->GetBreakList(previousUsages_.data(), current.data(), off.data(), n);
    decode(on, off);
    // Reached also when decode stops early or finds no command. Changes skipped there are then
    // part of the old state and are not reported again by the next report.
    previousUsages_ = std::move(current);
}

void Corvo5Event::decode(const std::vector<USAGE>& on, const std::vector<USAGE>& off)
{
    IHostCommand* command = nullptr;
    if (!device_ || device_->getHostCommand(&command) != DM_RESULT_SUCCESS || !command)
        return;
    // The older decoder's helpers read the command from here.
    hostCommand_ = command;
    for (USAGE usage : on)
        if (usage != 0 && pressed(usage, command) == Walk::Stop)
            return;
    for (USAGE usage : off)
        if (usage != 0)
            released(usage);
}

Corvo5Event::Walk Corvo5Event::pressed(uint16_t usage, IHostCommand* command)
{
    const UsageAct* row = find(kPressed, usage);
    if (!row) {
        button(0);
        return Walk::Next;
    }
    switch (row->act) {
    case Act::Battery: battery(); break;
    case Act::Conference: conferenceChanged(); break;
    case Act::RangeIn: headsetState(1); break;
    case Act::MOCState: mocStates(&IMOCEventsCallback::onMOCStateChanged); break;
    case Act::MOCHook: mocStates(&IMOCEventsCallback::onMOCHookChanged); break;
    case Act::LinkUp: link(true); break;
    case Act::Button: button(row->button); break;
    case Act::MuteOn: mute(true); break;
    case Act::Talk: return talk(command);
    case Act::Speaker: speaker(); break;
    // The press itself supplies the on flag, unlike the speaker, whose state is read from the
    // command. The released table has no 0xF9 row, so no off event follows.
    case Act::Microphone: sense(true, 0x80, 2); break;
    default: break;
    }
    return Walk::Next;
}

void Corvo5Event::released(uint16_t usage)
{
    const UsageAct* row = find(kReleased, usage);
    if (!row)
        return;
    switch (row->act) {
    case Act::Battery: battery(); break;
    case Act::Conference: conferenceChanged(); break;
    case Act::RangeOut: headsetState(2); break;
    case Act::MOCState: mocStates(&IMOCEventsCallback::onMOCStateChanged); break;
    case Act::MOCHook: mocStates(&IMOCEventsCallback::onMOCHookChanged); break;
    case Act::LinkDown: link(false); break;
    case Act::MuteOff: mute(false); break;
    case Act::Speaker: speaker(); break;
    default: break;
    }
}

// With the dial tone on, an exclusive command without a call takes the talk
// press itself; with a call (or a shared device) the press ends the report.
Corvo5Event::Walk Corvo5Event::talk(IHostCommand* command)
{
    auto* settings = dynamic_cast<IAdvanceSettings*>(command);
    if (!settings)
        return Walk::Next;
    // Starts as false, so if the call leaves it unset the talk events are fired.
    bool dialTone = false;
    settings->getDialTone(&dialTone);
    auto fireTalk = [&] {
        const ButtonEventArgs args{7, 0, false};
        deviceEvents_.stable_fire(&IDeviceEventsCallback::onTalkButtonPressed, args);
        deviceEvents_.stable_fire(&IDeviceEventsCallback::onButtonPressed, args);
    };
    if (!dialTone) {
        fireTalk();
        return Walk::Next;
    }
    auto* older = dynamic_cast<BaseHostCommand*>(command);
    // With the dial tone on, a command that is not a BaseHostCommand cannot be asked about
    // exclusivity or a call, so nothing is fired and the walk goes on.
    if (!older)
        return Walk::Next;
    if (!older->isExclusive() || older->checkCallActive()) {
        fireTalk();
        return Walk::Stop;
    }
    return Walk::Next;
}

// The decoder's events carry no log lines of their own: only the version
// report goes through the older decoder's handling.

// [7][state code][flag][0]: the state code's bit, 0 for an unknown code.
void Corvo5Event::mocReport(const uint8_t* report)
{
    // Reads up to report[2], relying on the caller's length check. Only a flag of exactly 1 counts
    // as on: code 0x1E with flag 2 gives on = false and state bit 8. An unknown code still fires,
    // with states 0.
    MOCEventArgs args;
    args.on = report[2] == 1;
    const MOCStateCode* state = findMOCStateCode(report[1]);
    args.states = state ? state->bit : 0;
    mocEvents_.stable_fire(&IMOCEventsCallback::onMOCReportReceived, args);
}

void Corvo5Event::battery()
{
    auto* ext = dynamic_cast<IHostCommandExt*>(hostCommand_);
    if (!ext)
        return;
    uint32_t level = 0;
    // A failed read is reported as level 0 rather than dropping the event.
    if (ext->getBatteryLevel(&level) != DM_RESULT_SUCCESS)
        level = 0;
    deviceEventsExt_.stable_fire(&IDeviceEventsExtCallback::onBatteryLevelChanged, level);
}

void Corvo5Event::mocStates(void (IMOCEventsCallback::*operation)(const MOCEventArgs&))
{
    auto* older = dynamic_cast<BaseHostCommand*>(hostCommand_);
    if (!older)
        return;
    MOCEventArgs args;
    // Set for a release as well as a press; listeners learn what changed from states, which is the
    // command's current value.
    args.on = true;
    args.states = older->getMOCStates();
    mocEvents_.stable_fire(operation, args);
}

// Not recorded in the command: only the event goes out.
void Corvo5Event::link(bool up)
{
    // Id 8 serves both directions, and the second value tells them apart: 1 for up, 2 for down.
    deviceEvents_.stable_fire(&IDeviceEventsCallback::onAudioStateChanged, ButtonEventArgs{8, up ? 1u : 2u, false});
}

void Corvo5Event::speaker()
{
    auto* older = dynamic_cast<BaseHostCommand*>(hostCommand_);
    if (!older)
        return;
    bool on = false;
    // Press and release only trigger this read; the value sent is what the command reports. A
    // press while the feature reads 0 therefore sends off, and a failed read does too.
    if (older->getFeatureUsage(0xF8, &on) != DM_RESULT_SUCCESS)
        on = false;
    sense(on, 0x40, 1);
}

// The MOC report of a Windows endpoint, then its audio-sense event.
void Corvo5Event::sense(bool on, uint32_t mocBit, uint32_t kind)
{
    mocEvents_.stable_fire(&IMOCEventsCallback::onMOCReportReceived, MOCEventArgs{on, mocBit});
    audioSenseEvents_.stable_fire(&IAudioSenseEventsCallback::onAudioSenseChanged, AudioSenseEventArgs{on, kind});
}

void Corvo5Event::conferenceChanged()
{
    auto* ext = dynamic_cast<IHostCommandExt*>(hostCommand_);
    if (!ext)
        return;
    uint32_t count = 0;
    // The usage says only that the conference changed, so the count comes from the command, and a
    // failed read sends 0.
    if (ext->getHeadsetsInConference(&count) != DM_RESULT_SUCCESS)
        count = 0;
    deviceEventsExt_.stable_fire(&IDeviceEventsExtCallback::onHeadsetStateChanged,
                                 makeHeadsetValueEventArgs(HEADSET_STATE_IN_CONFERENCE, count, L""));
}

void Corvo5Event::headsetState(uint32_t kind)
{
    deviceEventsExt_.stable_fire(&IDeviceEventsExtCallback::onHeadsetStateChanged,
                                 makeHeadsetValueEventArgs(kind, 0, L""));
}

void Corvo5Event::button(uint32_t buttonId, bool on)
{
    // Table presses leave `on` at its default of false, so usage 0xBB arrives as {13, 0, false}.
    deviceEvents_.stable_fire(&IDeviceEventsCallback::onButtonPressed, ButtonEventArgs{buttonId, 0, on});
}

// The flag is the usage's own: the device is not asked.
void Corvo5Event::mute(bool on)
{
    const ButtonEventArgs args{5, 0, on};
    // Both lists of calls get the same values, mute first: a press of 0xB5 sends {5, 0, true}
    // twice, and its release {5, 0, false} twice.
    deviceEvents_.stable_fire(&IDeviceEventsCallback::onMuteStateChanged, args);
    deviceEvents_.stable_fire(&IDeviceEventsCallback::onButtonPressed, args);
}

} // namespace KRVDeviceCore
