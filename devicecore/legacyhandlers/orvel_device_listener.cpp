/*
 * Stands between a device and its subscribers in both directions. Requests go through forward(),
 * which looks up a row in kSlots, finds the wanted interface on the device's host command and runs
 * a small body on it. Events come from the device's event source, are turned into records of slot,
 * kind and value, and go out to the subscribers in callbacks_ with the device's path and id. The
 * constructor registers for the events and the destructor unregisters, so events can arrive during
 * the whole life of the object.
 */
#include "devicecore/legacyhandlers/orvel_device_listener.h"

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/exception_barriers.h"
#include "krvdevicecore/icall_control.h"
#include "krvdevicecore/idevice_settings.h"
#include "krvdevicecore/ihost_command.h"
#include "krvdevicecore/ihost_command_ext.h"
#include "krvdevicecore/iorvel_command.h"

// Joins two string literals at compile time, so op has to be a literal and not a variable.
#define ORVEL_LISTENER_NAME(op) "KRVDeviceCore::OrvelDeviceListener::" op

namespace KRVDeviceCore {

// Each value is the index of its row in kSlots. A new slot must be put at the same position in
// both, or requests would run under another row's name, codes and flags.
enum OrvelDeviceListener::Slot : uint8_t {
    kRing, kGetAudioState, kSetAudioState, kGetMute, kSetMute, kGetDocksense, kSetDocksense, kGetAudioMixerState,
    kSetAudioMixerState, kGetDefaultLine, kSetDefaultLine, kInCall, kSetActiveLink, kIsLineActive, kHold,
    kGetHoldState,
};

namespace {

constexpr const char* kLog = kLoggerPlain;

// One row per forwarding slot of IDeviceListener, in slot order. The
// interface each row reaches stands in its operation below.
struct SlotRow {
    const char* name;
    // The code is chosen for each request, not for each interface: without IDeviceSettings,
    // getDocksense answers "not supported" but getDefaultLine answers an error. Callers can see
    // the difference.
    DMResult missing; // no host command, or it lacks the row's interface
    bool barrier;     // the body runs inside the exception barrier
    bool out;         // the request writes through an out-parameter
};

// ring and getMute are the two rows without the barrier, so an exception thrown in their bodies
// goes on to the caller.
const SlotRow kSlots[] = {
    {ORVEL_LISTENER_NAME("ring"), DM_RESULT_ERROR, false, false},
    {ORVEL_LISTENER_NAME("getAudioState"), DM_RESULT_ERROR, true, true},
    {ORVEL_LISTENER_NAME("setAudioState"), DM_RESULT_ERROR, true, false},
    {ORVEL_LISTENER_NAME("getMute"), DM_RESULT_ERROR, false, true},
    {ORVEL_LISTENER_NAME("setMute"), DM_RESULT_NOT_SUPPORTED, true, false},
    {ORVEL_LISTENER_NAME("getDocksense"), DM_RESULT_NOT_SUPPORTED, true, true},
    {ORVEL_LISTENER_NAME("setDocksense"), DM_RESULT_NOT_SUPPORTED, true, false},
    {ORVEL_LISTENER_NAME("getAudioMixerState"), DM_RESULT_NOT_SUPPORTED, true, true},
    {ORVEL_LISTENER_NAME("setAudioMixerState"), DM_RESULT_ERROR, true, false},
    {ORVEL_LISTENER_NAME("getDefaultLine"), DM_RESULT_ERROR, true, true},
    {ORVEL_LISTENER_NAME("setDefaultLine"), DM_RESULT_NOT_SUPPORTED, true, false},
    {ORVEL_LISTENER_NAME("inCall"), DM_RESULT_NOT_SUPPORTED, true, false},
    {ORVEL_LISTENER_NAME("setActiveLink"), DM_RESULT_ERROR, true, false},
    {ORVEL_LISTENER_NAME("isLineActive"), DM_RESULT_ERROR, true, true},
    {ORVEL_LISTENER_NAME("hold"), DM_RESULT_ERROR, true, false},
    {ORVEL_LISTENER_NAME("getHoldState"), DM_RESULT_ERROR, true, true},
};

// The decoder's base events as listener records; any other code gives none.
const ListenerRecordRow kBaseEventRows[] = {
    {1, ListenerSlot::BaseEvent, 3, 1},    {2, ListenerSlot::BaseEvent, 3, 2},
    {3, ListenerSlot::BaseEvent, 3, 3},    {4, ListenerSlot::BaseEvent, 3, 4},
    {5, ListenerSlot::BaseEvent, 3, 5},    {6, ListenerSlot::BaseEvent, 3, 6},
    {7, ListenerSlot::BaseEvent, 3, 7},    {8, ListenerSlot::BaseEvent, 3, 8},
    // Line 0 (0xD3) up and down, line 1 (0xD4), then 0xD5: two values each.
    {11, ListenerSlot::BaseState, 4, 1},   {13, ListenerSlot::BaseState, 4, 2},
    {12, ListenerSlot::BaseState, 4, 3},   {14, ListenerSlot::BaseState, 4, 4},
    {16, ListenerSlot::BaseState, 4, 6},   {17, ListenerSlot::BaseState, 4, 7},
    {9, ListenerSlot::MobileState, 6, 4},  {10, ListenerSlot::MobileState, 6, 5},
};
// The number of rows is worked out from the array, so adding a row needs no second change. As an
// example, event 13 becomes a BaseState record of kind 4 with value 2.
const ListenerRecordMap kBaseEvents{kBaseEventRows, sizeof(kBaseEventRows) / sizeof(kBaseEventRows[0])};

// Fills the gap between 4 and 6 in the BaseState values of the table above. It has no row there
// because it comes from onCallMuteChanged and not from a base event code.
constexpr uint32_t kCallMuteBaseState = 5;

} // namespace

template <class I, class Body>
DMResult OrvelDeviceListener::forward(Slot slot, const void* out, Body&& body)
{
    const SlotRow& row = kSlots[slot];
    KRV_TRACE_SCOPE(row.name, kLog);
    // Checked before the host command is looked at: a null out-parameter answers "invalid
    // argument" even when there is no host command, and the bodies can write through the pointer
    // without a check of their own.
    if (row.out && !out)
        return DM_RESULT_INVALID_ARGUMENT;
    auto run = [&]() -> DMResult {
        // dynamic_cast gives null for a null pointer as well as for an object without the
        // interface, so one test covers both cases and both answer row.missing. The cast is made
        // anew for each request.
        I* face = dynamic_cast<I*>(device_.hostCommand);
        return face ? body(*face) : row.missing;
    };
    // The cast is part of run, so for rows with the barrier it is covered along with the body.
    return row.barrier ? DM_xcptnet(kLoggerPlain, run) : run();
}

OrvelDeviceListener::OrvelDeviceListener(IDevice* device)
    : device_(device), query_(static_cast<IDeviceListenerDisposable*>(this))
{
    KRV_TRACE_SCOPE(ORVEL_LISTENER_NAME("OrvelDeviceListener"), kLog);
    // Last, so that an event arriving at once finds the listener complete.
    KRV_TRACE_SCOPE("KRVDeviceCore::Register", kLog);
    // Without an event source the listener still forwards requests; it just has no events to
    // deliver.
    if (!device_.events)
        return;
    device_.events->regCbDeviceEvents(this);
    // The cast picks the base class that the source expects. The destructor casts in the same way,
    // so that the pointer taken off is the one that was registered.
    subscribeIf(device_.events, &IDeviceEventsExt::regCbDeviceEventsExt, static_cast<IDeviceEventsExtCallback*>(this));
    subscribeIf(device_.events, &IOrvelEvents::regCbOrvelEvents, static_cast<IOrvelEventsCallback*>(this));
}

// Unregisters in the body, while callbacks_ and the other members still exist, since members are
// destroyed only after the body has run.
OrvelDeviceListener::~OrvelDeviceListener()
{
    KRV_TRACE_SCOPE(ORVEL_LISTENER_NAME("~OrvelDeviceListener"), kLog);
    KRV_TRACE_SCOPE("KRVDeviceCore::Unregister", kLog);
    if (!device_.events)
        return;
    device_.events->unregCbDeviceEvents(this);
    subscribeIf(device_.events, &IDeviceEventsExt::unregCbDeviceEventsExt,
                static_cast<IDeviceEventsExtCallback*>(this));
    subscribeIf(device_.events, &IOrvelEvents::unregCbOrvelEvents, static_cast<IOrvelEventsCallback*>(this));
}

void OrvelDeviceListener::Release()
{
    KRV_TRACE_SCOPE(ORVEL_LISTENER_NAME("Release"), kLog);
    // The listener must have been created with new and must not be touched after this call. The
    // trace scope outlives the object here, which works because it was given only constant strings
    // and no member.
    delete this;
}

IDeviceListenerQuery* OrvelDeviceListener::getInterfaceQuery()
{
    // Points into the listener: it is valid only as long as the listener lives, and the caller
    // must not delete it.
    return &query_;
}

DMResult OrvelDeviceListener::ring(bool on)
{
    return forward<IHostCommand>(kRing, nullptr, [&](IHostCommand& c) { return c.setRing(on); });
}

DMResult OrvelDeviceListener::getAudioState(int32_t* state)
{
    // Cleared ahead of forward, so the caller finds 0 even when there is no host command. That is
    // also why null needs its own test here. The other forwarding getters do not clear their value
    // first.
    if (state)
        *state = 0;
    return forward<IHostCommand>(kGetAudioState, state, [&](IHostCommand& c) { return c.getAudioState(state); });
}

DMResult OrvelDeviceListener::setAudioState(int32_t state)
{
    return forward<IHostCommand>(kSetAudioState, nullptr, [&](IHostCommand& c) { return c.setAudioState(state); });
}

DMResult OrvelDeviceListener::getMute(bool* muted)
{
    return forward<IHostCommand>(kGetMute, muted, [&](IHostCommand& c) { return c.getMute(muted); });
}

DMResult OrvelDeviceListener::setMute(bool muted)
{
    // Goes through IMOCCommand, while getMute uses IHostCommand. A host command with only one of
    // the two can answer one request and not the other, and the missing interface gives a
    // different code in each.
    return forward<IMOCCommand>(kSetMute, nullptr, [&](IMOCCommand& c) { return c.SetHeadsetMute(muted); });
}

DMResult OrvelDeviceListener::getDocksense(bool* enabled)
{
    return forward<IDeviceSettings>(kGetDocksense, enabled,
                                    [&](IDeviceSettings& c) { return c.getDocksenseEnabled(enabled); });
}

DMResult OrvelDeviceListener::setDocksense(bool enabled)
{
    return forward<IDeviceSettings>(kSetDocksense, nullptr,
                                    [&](IDeviceSettings& c) { return c.setDocksenseEnabled(enabled); });
}

DMResult OrvelDeviceListener::getAudioMixerState(uint32_t* state)
{
    // getCallMuteState returns the state itself and no result code, so once the interface is there
    // this answers success unless an exception is thrown.
    return forward<IOrvelCommand>(kGetAudioMixerState, state, [&](IOrvelCommand& c) {
        *state = c.getCallMuteState();
        return DM_RESULT_SUCCESS;
    });
}

DMResult OrvelDeviceListener::setAudioMixerState(uint32_t state)
{
    return forward<IOrvelCommand>(kSetAudioMixerState, nullptr,
                                  [&](IOrvelCommand& c) { return c.setCallMuteState(state); });
}

DMResult OrvelDeviceListener::getDefaultLine(uint32_t* line)
{
    return forward<IDeviceSettings>(kGetDefaultLine, line, [&](IDeviceSettings& c) { return c.getPhoneLine(line); });
}

// Line 3 is refused, but only once the interface is there.
DMResult OrvelDeviceListener::setDefaultLine(uint32_t line)
{
    return forward<IDeviceSettings>(kSetDefaultLine, nullptr, [&](IDeviceSettings& c) {
        return line == 3 ? DM_RESULT_INVALID_ARGUMENT : c.setPhoneLine(line);
    });
}

DMResult OrvelDeviceListener::inCall(bool active)
{
    return forward<IVOIPCall>(kInCall, nullptr, [&](IVOIPCall& c) { return c.setVOIPCallActive(active); });
}

DMResult OrvelDeviceListener::setActiveLink(uint32_t line, bool on)
{
    // With OrvelCommand as the host command the interface is present, so the "not supported" seen
    // by the caller comes from the command; the error code of the row is for a host command
    // without it. The same holds for isLineActive, hold and getHoldState.
    return forward<IHostCommandExt>(kSetActiveLink, nullptr,
                                    [&](IHostCommandExt& c) { return c.setActiveLink(line, on); });
}

DMResult OrvelDeviceListener::isLineActive(uint32_t line, bool* active)
{
    return forward<IHostCommandExt>(kIsLineActive, active,
                                    [&](IHostCommandExt& c) { return c.isLineActive(line, active); });
}

DMResult OrvelDeviceListener::hold(uint32_t line, bool on)
{
    return forward<IHostCommandExt>(kHold, nullptr, [&](IHostCommandExt& c) { return c.hold(line, on); });
}

DMResult OrvelDeviceListener::getHoldState(uint32_t line, bool* held)
{
    return forward<IHostCommandExt>(kGetHoldState, held,
                                    [&](IHostCommandExt& c) { return c.getHoldState(line, held); });
}

// Answered here without asking the host command. The value is still set to 0, so a caller that
// ignores the result does not read an uninitialised number.
DMResult OrvelDeviceListener::getAudioLinkState(uint32_t* state)
{
    KRV_TRACE_SCOPE(ORVEL_LISTENER_NAME("getAudioLinkState"), kLog);
    if (!state)
        return DM_RESULT_INVALID_ARGUMENT;
    *state = 0;
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult OrvelDeviceListener::getAudioLocation(uint32_t* location)
{
    KRV_TRACE_SCOPE(ORVEL_LISTENER_NAME("getAudioLocation"), kLog);
    if (!location)
        return DM_RESULT_INVALID_ARGUMENT;
    *location = 0;
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult OrvelDeviceListener::registerCallback(IDeviceListenerCallback* callback)
{
    KRV_TRACE_SCOPE(ORVEL_LISTENER_NAME("registerCallback"), kLog);
    return DMUtility::subscribe(callbacks_, callback);
}

DMResult OrvelDeviceListener::unregisterCallback(IDeviceListenerCallback* callback)
{
    KRV_TRACE_SCOPE(ORVEL_LISTENER_NAME("unregisterCallback"), kLog);
    return DMUtility::unsubscribe(callbacks_, callback);
}

// Ends the subscriptions of this listener's own callbacks only. Its registration with the device's
// events stays until the destructor, so callbacks registered later receive events again.
DMResult OrvelDeviceListener::unregisterAllCallbacks()
{
    KRV_TRACE_SCOPE(ORVEL_LISTENER_NAME("unregisterAllCallbacks"), kLog);
    return callbacks_.cancel_all_subscriptions();
}

// --- events ---

void OrvelDeviceListener::deliver(ListenerSlot slot, uint32_t kind, int32_t value)
{
    // Adds the path and id, so that a subscriber can tell which device a record came from.
    deliverListenerRecord(callbacks_, slot, kind, value, device_.path, device_.id);
}

// Leaves a trace and delivers nothing; the handlers for the flash and smart buttons, the device
// configuration and the device version do the same.
void OrvelDeviceListener::onTalkButtonPressed(const ButtonEventArgs&)
{
    KRV_TRACE_SCOPE(ORVEL_LISTENER_NAME("onTalkButtonPressed"), kLog);
}

void OrvelDeviceListener::onButtonPressed(const ButtonEventArgs& args)
{
    KRV_TRACE_SCOPE(ORVEL_LISTENER_NAME("onButtonPressed"), kLog);
    deliver(ListenerSlot::HeadsetButton, 1, static_cast<int32_t>(args.buttonId));
}

void OrvelDeviceListener::onMuteStateChanged(const ButtonEventArgs& args)
{
    KRV_TRACE_SCOPE(ORVEL_LISTENER_NAME("onMuteStateChanged"), kLog);
    // Headset states share one range of values within kind 2: 0 to 2 for audio, 5 and 6 for mute
    // on and off, 7 for the battery, 8 to 12 for the headset state. A new value must not collide
    // with these.
    deliver(ListenerSlot::HeadsetState, 2, args.onOff ? 5 : 6);
}

void OrvelDeviceListener::onAudioStateChanged(const ButtonEventArgs& args)
{
    KRV_TRACE_SCOPE(ORVEL_LISTENER_NAME("onAudioStateChanged"), kLog);
    // Press states 1 and 2 pass through unchanged; any other, such as 3, is delivered as 0 and not
    // dropped.
    deliver(ListenerSlot::HeadsetState, 2, args.pressState == 1 || args.pressState == 2 ? args.pressState : 0);
}

void OrvelDeviceListener::onFlashButtonPressed(const ButtonEventArgs&)
{
    KRV_TRACE_SCOPE(ORVEL_LISTENER_NAME("onFlashButtonPressed"), kLog);
}

void OrvelDeviceListener::onSmartButtonPressed(const ButtonEventArgs&)
{
    KRV_TRACE_SCOPE(ORVEL_LISTENER_NAME("onSmartButtonPressed"), kLog);
}

void OrvelDeviceListener::onBatteryLevelChanged(const uint32_t&)
{
    KRV_TRACE_SCOPE(ORVEL_LISTENER_NAME("onBatteryLevelChanged"), kLog);
    // Says only that the level changed; the level itself is not in the record.
    deliver(ListenerSlot::HeadsetState, 2, 7);
}

// Headset-state kinds 1 to 5 become headset states 8 to 12, any other 0.
void OrvelDeviceListener::onHeadsetStateChanged(const HeadsetStateEventArgs& args)
{
    KRV_TRACE_SCOPE(ORVEL_LISTENER_NAME("onHeadsetStateChanged"), kLog);
    // Adding 7 moves kinds 1 to 5 past the values already used in this slot: 1 + 7 = 8 and 5 + 7 =
    // 12. Kind 6 would give 13, but is out of range and becomes 0.
    deliver(ListenerSlot::HeadsetState, 2, args.kind >= 1 && args.kind <= 5 ? static_cast<int32_t>(args.kind) + 7 : 0);
}

void OrvelDeviceListener::onBaseButtonPressed(const OrvelBaseEventArgs& args)
{
    KRV_TRACE_SCOPE(ORVEL_LISTENER_NAME("onBaseButtonPressed"), kLog);
    // Goes through the table instead of deliver(), because slot and kind depend on the event code.
    // A code without a row, such as 15, reaches no subscriber.
    deliverMapped(callbacks_, kBaseEvents, args.get_OrvelBaseEvent(), device_.path, device_.id);
}

void OrvelDeviceListener::onCallMuteChanged(const uint32_t&)
{
    KRV_TRACE_SCOPE(ORVEL_LISTENER_NAME("onCallMuteChanged"), kLog);
    // The new state is not passed on, only the fact that it changed; getAudioMixerState reads the
    // current one.
    deliver(ListenerSlot::BaseState, 4, kCallMuteBaseState);
}

void OrvelDeviceListener::onDeviceConfigReceived(const DeviceConfigEventArgs&)
{
    KRV_TRACE_SCOPE(ORVEL_LISTENER_NAME("onDeviceConfigReceived"), kLog);
}

void OrvelDeviceListener::onDeviceVersionReceived(const DeviceVersionEventArgs&)
{
    KRV_TRACE_SCOPE(ORVEL_LISTENER_NAME("onDeviceVersionReceived"), kLog);
}

} // namespace KRVDeviceCore
