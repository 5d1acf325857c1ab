/*
 * Turns the input reports of a Vardel device into log lines, mixer changes, link state and event
 * callbacks. A report becomes a list of usages, which is compared with the list of the last report
 * handled in full; tables then say what a key that appeared or vanished does. Helpers report
 * failure by throwing, and setInputReport catches it all and returns an error code. The mixer is
 * obtained at first need, while the host command is looked up on each use.
 */
#include "devicecore/legacyhandlers/vardel_event.h"

#include "devicecore/legacyhandlers/vardel_command.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/dev_mgr_exc.h"
#include "krvdevicecore/device_event_args.h"
#include "krvdevicecore/hidal_device_caps.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_usage.h"
#include "krvdevicecore/ihost_command.h"

#include <cassert>
#include <memory>
#include <sstream>
#include <string>

#define VARDEL_NAME(op) "KRVDeviceCore::VardelEvent::" op

namespace KRVDeviceCore {

namespace {

constexpr const char* kLog = kLoggerPlain;
constexpr const char* kReportFn = VARDEL_NAME("setInputReport");
constexpr int kInput = 0;

} // namespace

namespace vardel_keys {

using Callback = void (IDeviceEventsCallback::*)(const ButtonEventArgs&);
enum class Step { None, LinkUp, LinkDown, VolumeUp, VolumeDown, Mute };

// One key: its log text, what it does, then up to two callbacks with
// {button, 0, false}.
struct KeyRow {
    USAGE usage;
    const char* text;
    Step step;
    uint32_t button;
    Callback first;
    Callback second;
};

} // namespace vardel_keys

namespace {

using namespace vardel_keys;
using Row = KeyRow;
constexpr Callback kButton = &IDeviceEventsCallback::onButtonPressed;

// Link and mute rows name no callbacks, because their steps fire events of their own with other
// arguments.
const Row kPressed[] = {
    {0xB7, " Talk", Step::None, 7, kButton, &IDeviceEventsCallback::onTalkButtonPressed},
    {0xA1, " RFLink up", Step::LinkUp, 0, nullptr, nullptr},
    {0xB1, " VolumeUp", Step::VolumeUp, 1, kButton, nullptr},
    {0xB2, " VolumeDown", Step::VolumeDown, 2, kButton, nullptr},
    {0xB3, " VolumeUpHeld", Step::None, 3, kButton, &IDeviceEventsCallback::onFlashButtonPressed},
    {0xB4, " VolumeDownHeld", Step::None, 4, kButton, nullptr},
    {0xB5, " Mute", Step::Mute, 0, nullptr, nullptr},
    {0xB6, " MuteHeld", Step::None, 6, kButton, &IDeviceEventsCallback::onSmartButtonPressed},
};
// Stands in for a pressed usage that has no row, which is still reported, as button 0.
const Row kOtherPressed = {0, " default", Step::None, 0, kButton, nullptr};
// Just the link has a release action; other keys that vanish are passed over without a log line.
const Row kReleased[] = {
    {0xA1, " RFLink down", Step::LinkDown, 0, nullptr, nullptr},
};

template <size_t N>
const Row* rowOf(const Row (&table)[N], USAGE usage)
{
    for (const Row& row : table)
        if (row.usage == usage)
            return &row;
    return nullptr;
}

} // namespace

// Construction and destruction write no line: only the operations trace.
VardelEvent::VardelEvent(IDevice* device) : device_(device), query_(this)
{
    assert(device != nullptr && "pDevice != nullptr");
}

VardelEvent::~VardelEvent()
{
    // There is no null check, so mixer_ has to point at nullMixer_ or at a mixer that was made.
    mixer_->detach();
    mixer_->Release();
}

void VardelEvent::Release() { delete this; }

DMResult VardelEvent::setInputReport(const uint8_t* report, int32_t length)
{
    KRV_TRACE_SCOPE(kReportFn, kLog);
    // Released on every way out, including a throw. An empty pointer does not call the deleter.
    std::unique_ptr<IDeviceUsage, void (*)(IDeviceUsage*)> usage(nullptr, [](IDeviceUsage* u) { u->Release(); });
    try {
        IDeviceAttributes* attributes = nullptr;
        if (!device_ || device_->getDeviceAttributes(&attributes) != DM_RESULT_SUCCESS || !attributes)
            throw DevMgrExc(1, "Failed to get Device Attributes");
        const auto* caps = attributes->GetDeviceCaps();
        // Without caps the one demand on length is at least one byte. A dropped report leaves
        // previousUsages_ alone, so the next good one is compared with the last good one.
        if (!report || length < 1 || (caps && length < caps->inputReportByteLength)) {
            std::ostringstream text;
            text << "Input report too short (length=" << length << ") dropped";
            LogWriter_warnStream(text, kReportFn, kLog);
            return DM_RESULT_ERROR;
        }
        usage.reset(attributes->GetDeviceUsage(kInput));
        if (!usage)
            throw DevMgrExc(1, "Failed to get Device Usage");
        UsageList current = usageListOfReport(usage.get(), report, static_cast<uint32_t>(length));
        const UsageListChange change = usageListDifference(previousUsages_, current);
        for (USAGE pressed : change.added) {
            // A zero entry ends the walk; entries after it are not handled.
            if (pressed == 0)
                break;
            const Row* row = rowOf(kPressed, pressed);
            handle(row ? *row : kOtherPressed);
        }
        for (USAGE released : change.removed) {
            if (released == 0)
                break;
            if (const Row* row = rowOf(kReleased, released))
                handle(*row);
        }
        // Stored last, after the handlers, so a throw above keeps the old list for the next
        // comparison.
        previousUsages_ = std::move(current);
        return DM_RESULT_SUCCESS;
    } catch (...) {
        // Nothing is logged: the same change is seen again with the next report.
        return DM_RESULT_ERROR;
    }
}

// Logs first, then runs the step, then fires the callbacks, so a step that throws leaves the row's
// callbacks unfired. For Talk, onButtonPressed and then onTalkButtonPressed get button 7.
void VardelEvent::handle(const vardel_keys::KeyRow& row)
{
    LogWriter_info((std::string(kReportFn) + row.text).c_str(), kReportFn, kLog);
    switch (row.step) {
    case Step::LinkUp: linkChanged(true); break;
    case Step::LinkDown: linkChanged(false); break;
    case Step::VolumeUp:
        obtainMixer();
        mixer_->incrementVolume();
        break;
    case Step::VolumeDown:
        obtainMixer();
        mixer_->decrementVolume();
        break;
    case Step::Mute: muteKey(); break;
    case Step::None: break;
    }
    ButtonEventArgs args;
    args.buttonId = row.button;
    for (Callback callback : {row.first, row.second})
        if (callback)
            callbacks_.stable_fire(callback, args);
}

IHostCommand* VardelEvent::hostCommand()
{
    IHostCommand* command = nullptr;
    // Throws for a null command too, so callers can use the result unchecked.
    if (device_->getHostCommand(&command) != DM_RESULT_SUCCESS || !command)
        throw DevMgrExc(1, "Failed to get Host Command");
    return command;
}

void VardelEvent::linkChanged(bool up)
{
    // The link state is a member of VardelCommand, not of the general interface. With another kind
    // of command the change is dropped and no event fires.
    auto* vardel = dynamic_cast<VardelCommand*>(hostCommand());
    if (!vardel)
        return;
    const uint32_t state = up ? 1 : 2;
    vardel->setRFLinkState(state);
    ButtonEventArgs args;
    args.buttonId = 8;
    args.pressState = state;
    callbacks_.stable_fire(&IDeviceEventsCallback::onAudioStateChanged, args);
}

// The state shown is the command's, not the key's. A state that cannot be
// read is not a change: nothing fires and the mixer is left alone.
void VardelEvent::muteKey()
{
    bool muted = false;
    if (hostCommand()->getMute(&muted) != DM_RESULT_SUCCESS) {
        LogWriter_warn("Unable to read the mute state; mute change not reported", kReportFn, kLog);
        return;
    }
    // Unmuting also clears a microphone mute in the mixer, but muting does not set one.
    if (!muted) {
        obtainMixer();
        if (mixer_->getMicrophoneMute())
            mixer_->setMicrophoneMute(false);
    }
    ButtonEventArgs args;
    args.buttonId = 5;
    args.onOff = muted;
    // Both callbacks get the same arguments: button 5 and the mute state just read.
    callbacks_.stable_fire(&IDeviceEventsCallback::onMuteStateChanged, args);
    callbacks_.stable_fire(&IDeviceEventsCallback::onButtonPressed, args);
}

// Tried again on every use until a real mixer is made; kept from then on,
// whether or not it found the device's endpoint.
void VardelEvent::obtainMixer()
{
    if (mixer_ != &nullMixer_)
        return;
    IAudioMixer* made = nullptr;
    // On failure mixer_ stays on nullMixer_, so callers can go on using it and the next use tries
    // again.
    if (getAudioMixer(&made) == -1 || !made) {
        mixer_ = &nullMixer_;
        return;
    }
    mixer_ = made;
    wchar_t name[200] = {};
    // Without a product name the mixer is still attached, with an empty name.
    if (device_->getProductName(name, 200) == DM_RESULT_ERROR)
        name[0] = L'\0';
    // Ends the name inside the array even if all 200 places were filled.
    name[199] = L'\0';
    mixer_->attach(name);
}

} // namespace KRVDeviceCore
