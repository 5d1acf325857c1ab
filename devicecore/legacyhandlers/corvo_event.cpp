/*
 * Turns raw input reports into application callbacks. Each report is compared with the last one
 * that could be parsed, and each usage that appeared or went away is looked up in a rule table
 * that names an action. Actions fire button events, move the mixer's volume, ask the host command
 * for the mute state or tell it about the radio link. previousUsages_ links one report to the
 * next, so reports must be passed in the order they arrive. The audio mixer is fetched when a
 * volume button first needs it.
 */
#include "devicecore/legacyhandlers/corvo_event.h"

#include "devicecore/audiomixer/audio_mixer.h"
#include "devicecore/legacyhandlers/corvo_command.h"
#include "devicecore/logwriter/log_writer.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/ihost_command.h"

#include <iterator>
#include <memory>
#include <sstream>

#define CORVO_EVENT_NAME(op) "KRVDeviceCore::CorvoEvent::" op

namespace KRVDeviceCore {

namespace {
constexpr uint16_t kVendorPage = 0xFFA0;
constexpr int kInput = 0;
constexpr size_t kProductNameLength = 1024;

using Act = CorvoEvent::Act;
using Rule = CorvoEvent::UsageRule;
using UsageHandle = std::unique_ptr<IDeviceUsage, IDisposableDeleter>;

// Usages that appeared, in the order they are looked up.
const Rule kPressed[] = {
    {0xA1, Act::RFLinkUp, 0},     // radio link
    {0xB1, Act::VolumeUp, 1},
    {0xB2, Act::VolumeDown, 2},
    {0xB3, Act::Button, 3},       // volume up held
    {0xB4, Act::Button, 4},       // volume down held
    {0xB5, Act::Mute, 5},
    {0xB6, Act::Button, 6},       // mute held
    {0xB7, Act::Talk, 7},
    {0xB9, Act::Button, 9},       // play
    {0xBA, Act::Button, 10},      // pause
    {0xBB, Act::Button, 13},      // fast forward
    {0xBC, Act::Button, 14},      // rewind
    {0xBD, Act::Button, 11},      // next
    {0xBE, Act::Button, 12},      // previous
    {0xBF, Act::Button, 15},      // stop
    {0x32, Act::Nothing, 0},      // mobile presence
    {0x00, Act::Nothing, 0},      // an empty entry
};
// A usage without a rule is still reported, as button 0.
const Rule kUnknownPressed = {0, Act::Button, 0};

// Usages that went away: only the radio link.
const Rule kReleased[] = {
    {0xA1, Act::RFLinkDown, 0},
};
// Releases of buttons are dropped, so a press and release of 0xBD gives one event, button 11, and
// not two.
const Rule kUnknownReleased = {0, Act::Nothing, 0};
} // namespace

CorvoEvent::CorvoEvent(IDevice* device) : device_(device), query_(static_cast<IDeviceEventsDisposable*>(this))
{
    KRV_TRACE_SCOPE(CORVO_EVENT_NAME("CorvoEvent"), kLoggerPlain);
    if (device_ && device_->getDeviceAttributes(&attributes_) != DM_RESULT_SUCCESS)
        attributes_ = nullptr;
}

CorvoEvent::~CorvoEvent()
{
    KRV_TRACE_SCOPE(CORVO_EVENT_NAME("~CorvoEvent"), kLoggerPlain);
    if (audioMixer_) {
        // The mixer is there only if a volume press fetched it. It is detached before its
        // reference is given up.
        audioMixer_->detach();
        audioMixer_->Release();
        audioMixer_ = nullptr;
    }
}

void CorvoEvent::Release() { delete this; }

DMResult CorvoEvent::setInputReport(const uint8_t* report, int32_t length)
{
    KRV_TRACE_SCOPE(CORVO_EVENT_NAME("setInputReport"), kLoggerPlain);
    try {
        // An exception raised while decoding ends here as an error code and does not reach the
        // code that delivers reports.
        return decode(report, length);
    } catch (...) {
        return DM_RESULT_ERROR;
    }
}

// Both lists are compared over all their entries, so that a usage that went
// away is seen wherever it stood, and a report with no usage on releases
// every usage of the previous one.
DMResult CorvoEvent::decode(const uint8_t* report, int32_t length)
{
    constexpr const char* fn = CORVO_EVENT_NAME("setInputReport");
    UsageHandle usage(attributes_ ? attributes_->GetDeviceUsage(kInput) : nullptr);
    if (!usage || !report || length <= 0)
        return DM_RESULT_ERROR;
    const uint32_t n = usage->GetMaxUsageListLength(kVendorPage);
    // On a size change the added places are 0, meaning no usage on, so usages already on in the
    // first report count as newly pressed.
    if (previousUsages_.size() != n)
        previousUsages_.resize(n, 0);
    std::vector<USAGE> current(n, 0);
    uint32_t count = n;
    const DMResult parsed =
        usage->GetUsages(kVendorPage, current.data(), &count, report, static_cast<uint32_t>(length));
    // previousUsages_ stays as it was: if 0xB1 is held across an unreadable report, the next good
    // report does not raise the volume a second time.
    if (parsed != DM_RESULT_SUCCESS) {
        // A report that cannot be read says nothing about the usages.
        std::ostringstream text;
        text << "Input report of id " << int(report[0]) << " and length " << length << " not parsed (" << parsed
             << "); ignored";
        LogWriter_debugStream(text, fn, kLoggerPlain);
        return DM_RESULT_SUCCESS;
    }
    std::vector<USAGE> pressed(n, 0), released(n, 0);
    // For example, {0xA1} followed by {0xBD} puts 0xBD in the pressed list and 0xA1 in the
    // released list, giving button 11 and then the link-down event.
    usage->GetMakeList(previousUsages_.data(), current.data(), pressed.data(), n);
    usage->GetBreakList(previousUsages_.data(), current.data(), released.data(), n);
    // Stored before the actions run, so an action that throws does not make the same presses
    // appear again with the next report.
    previousUsages_ = current;
    // Unused places of the list hold 0. The table's 0x00 rule swallows them; without it each would
    // fall to kUnknownPressed and fire button 0.
    for (const USAGE u : pressed)
        apply(kPressed, std::size(kPressed), kUnknownPressed, u);
    for (const USAGE u : released)
        if (u != 0)
            apply(kReleased, std::size(kReleased), kUnknownReleased, u);
    return DM_RESULT_SUCCESS;
}

void CorvoEvent::apply(const Rule* rules, size_t count, const Rule& otherwise, uint16_t usage)
{
    const Rule* rule = &otherwise;
    for (size_t i = 0; i < count; ++i)
        if (rules[i].usage == usage) {
            rule = &rules[i];
            break;
        }
    switch (rule->act) {
    case Act::Nothing: break;
    case Act::Button: fireButton(rule->button); break;
    case Act::RFLinkUp: RFLinkChanged(true); break;
    case Act::RFLinkDown: RFLinkChanged(false); break;
    case Act::VolumeUp: volume(true); break;
    case Act::VolumeDown: volume(false); break;
    case Act::Mute: muteChanged(); break;
    case Act::Talk: {
        // Talk goes out twice with the same arguments, first as the talk event and then as
        // ordinary button 7.
        const ButtonEventArgs args{rule->button, 0, false};
        callbacks_.stable_fire(&IDeviceEventsCallback::onTalkButtonPressed, args);
        callbacks_.stable_fire(&IDeviceEventsCallback::onButtonPressed, args);
        break;
    }
    }
}

void CorvoEvent::fireButton(uint32_t button, bool onOff)
{
    callbacks_.stable_fire(&IDeviceEventsCallback::onButtonPressed, ButtonEventArgs{button, 0, onOff});
}

void CorvoEvent::volume(bool up)
{
    {
        KRV_TRACE_SCOPE(up ? CORVO_EVENT_NAME("VolumeUp") : CORVO_EVENT_NAME("VolumeDown"), kLoggerPlain);
        // Without a mixer the volume stays as it is, but the button event below still fires.
        Init();
        if (audioMixer_) {
            if (up)
                audioMixer_->incrementVolume();
            else
                audioMixer_->decrementVolume();
        }
    }
    fireButton(up ? 1 : 2);
}

// A mute state that cannot be read is not reported as "unmuted".
void CorvoEvent::muteChanged()
{
    constexpr const char* fn = CORVO_EVENT_NAME("MuteChanged");
    KRV_TRACE_SCOPE(fn, kLoggerPlain);
    IHostCommand* command = nullptr;
    if (!device_ || device_->getHostCommand(&command) != DM_RESULT_SUCCESS || !command)
        return;
    bool muted = false;
    // The report tells just that the mute usage appeared, not which state resulted, so the state
    // is read back from the device.
    const DMResult read = command->getMute(&muted);
    if (read != DM_RESULT_SUCCESS) {
        std::ostringstream text;
        text << "Mute state not read (" << read << "); mute change not reported";
        LogWriter_warnStream(text, fn, kLoggerPlain);
        return;
    }
    // 5 is also the button number in the 0xB5 rule; the third value carries the mute state to both
    // callbacks.
    const ButtonEventArgs args{5, 0, muted};
    callbacks_.stable_fire(&IDeviceEventsCallback::onMuteStateChanged, args);
    callbacks_.stable_fire(&IDeviceEventsCallback::onButtonPressed, args);
}

// Only a Corvo command keeps the link state; with another command the event
// still fires.
void CorvoEvent::RFLinkChanged(bool up)
{
    KRV_TRACE_SCOPE(CORVO_EVENT_NAME("RFLinkChanged"), kLoggerPlain);
    IHostCommand* command = nullptr;
    if (!device_ || device_->getHostCommand(&command) != DM_RESULT_SUCCESS || !command)
        return;
    // The command learns the link state before the callbacks run, so an application that sets the
    // audio state from its callback is compared with the new value.
    if (auto* corvo = dynamic_cast<CorvoCommand*>(command))
        corvo->SetRFLinkState(up);
    // The second value uses the command's audio states, 1 for on and 2 for off.
    callbacks_.stable_fire(&IDeviceEventsCallback::onAudioStateChanged, ButtonEventArgs{8, up ? 1u : 2u, false});
}

void CorvoEvent::Init()
{
    KRV_TRACE_SCOPE(CORVO_EVENT_NAME("Init"), kLoggerPlain);
    if (audioMixer_)
        return;
    // On failure the pointer is reset to null, so the next volume press tries again.
    if (getAudioMixer(&audioMixer_) == -1) {
        audioMixer_ = nullptr;
        return;
    }
    wchar_t name[kProductNameLength] = {};
    // A product name that cannot be read becomes an empty one, and the mixer is attached all the
    // same.
    if (!device_ || device_->getProductName(name, kProductNameLength) != DM_RESULT_SUCCESS)
        name[0] = L'\0';
    // Ends the text even if the name filled all 1024 places.
    name[kProductNameLength - 1] = L'\0';
    audioMixer_->attach(name);
}

} // namespace KRVDeviceCore
