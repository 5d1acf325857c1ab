/*
 * Turns device events into listener records and listener calls into device commands for one
 * device. The constructor hooks the object up to the device's event sources, the handlers
 * translate what arrives, and the result goes to the subscribers in callbacks_ together with the
 * device's path and id. Calls in the other direction check that the needed part of device_ is
 * there and pass the request on. Setting the mute takes a longer way: setMute hands the wish to
 * mute_, which comes back through SetDeviceMute when the change is to be sent.
 */
#include "devicecore/events/base_device_listener.h"

#include "devicecore/events/listener_tables.h"
#include "devicecore/logwriter/log_writer.h"
#include "krvdevicecore/icall_control.h"
#include "krvdevicecore/idevice_settings.h"
#include "krvdevicecore/ihost_command_ext.h"

// Joins prefix and op as adjacent string literals, so op has to be a literal itself:
// BDL_NAME("ring") gives "KRVDeviceCore::BaseDeviceListener::ring".
#define BDL_NAME(op) "KRVDeviceCore::BaseDeviceListener::" op

namespace KRVDeviceCore {
namespace {

constexpr const char* kLog = kLoggerDeviceManager;
constexpr uint16_t kPage = 0xFFA0;
// kOutput and kFeature are the last argument of the usage queries below. A usage is asked for per
// kind, which is why SetDeviceMute has to ask twice.
constexpr int kOutput = 1;
constexpr int kFeature = 2;

} // namespace

// The members are built before the body registers anything, so callbacks_ and mute_ are ready when
// the first event can arrive. Both lambdas capture this and look at device_ when they are called,
// so a missing host command does not stop construction; it makes the mute read answer
// DM_RESULT_ERROR. A null pacing selects the timer from makeTimerPacing.
BaseDeviceListener::BaseDeviceListener(IDevice* device, std::unique_ptr<MutePacingSeam> pacing)
    : device_(device), query_(static_cast<IDeviceListenerDisposable*>(this)),
      mute_(pacing ? std::move(pacing) : makeTimerPacing("Timer_BaseDeviceListener_DelayedMuteTimer"),
            PacedMuteRules{true, true},
            [this](bool* muted) {
                return device_.hostCommand ? device_.hostCommand->getMute(muted) : DM_RESULT_ERROR;
            },
            [this](bool muted) { return SetDeviceMute(muted); }, BDL_NAME("DelayedMuteTimerExpired"))
{
    KRV_TRACE_SCOPE(BDL_NAME("BaseDeviceListener"), kLog);
    KRV_TRACE_SCOPE("KRVDeviceCore::RegisterForDeviceEvents", kLog);
    // Without an event source the object still serves commands, but no callback gets registered.
    if (!device_.events)
        return;
    // The basic events are registered directly, the three extensions through subscribeIf. The
    // casts name the exact callback base, because the bases of one object can sit at different
    // addresses.
    device_.events->regCbDeviceEvents(this);
    subscribeIf(device_.events, &IDeviceEventsExt::regCbDeviceEventsExt, static_cast<IDeviceEventsExtCallback*>(this));
    subscribeIf(device_.events, &IBaseEvents::regCbBaseEvents, static_cast<IBaseEventsCallback*>(this));
    subscribeIf(device_.events, &IMobilePresenceEvents::regCbMobilePresenceEvents,
                static_cast<IMobilePresenceEventsCallback*>(this));
}

BaseDeviceListener::~BaseDeviceListener()
{
    KRV_TRACE_SCOPE(BDL_NAME("~BaseDeviceListener"), kLog);
    KRV_TRACE_SCOPE("KRVDeviceCore::UnRegisterForDeviceEvents", kLog);
    if (!device_.events)
        return;
    // Undoes the four registrations with the same base pointers, while callbacks_ and mute_ still
    // exist; members are destroyed only after this body. A registration added to the constructor
    // needs its partner here, or the event source is left with a pointer to a dead object.
    device_.events->unregCbDeviceEvents(this);
    subscribeIf(device_.events, &IDeviceEventsExt::unregCbDeviceEventsExt,
                static_cast<IDeviceEventsExtCallback*>(this));
    subscribeIf(device_.events, &IBaseEvents::unregCbBaseEvents, static_cast<IBaseEventsCallback*>(this));
    subscribeIf(device_.events, &IMobilePresenceEvents::unregCbMobilePresenceEvents,
                static_cast<IMobilePresenceEventsCallback*>(this));
}

void BaseDeviceListener::Release()
{
    // The object has to come from new and must not be touched after this call. The destructor is
    // virtual, so a subclass is destroyed whole.
    delete this;
}

IDeviceListenerQuery* BaseDeviceListener::getInterfaceQuery()
{
    KRV_TRACE_SCOPE(BDL_NAME("getInterfaceQuery"), kLog);
    // Points into this object: the caller must not delete it or use it after Release.
    return &query_;
}

DMResult BaseDeviceListener::ring(bool on)
{
    KRV_TRACE_SCOPE(BDL_NAME("ring"), kLog);
    return device_.hostCommand ? device_.hostCommand->setRing(on) : DM_RESULT_ERROR;
}

DMResult BaseDeviceListener::getAudioState(int32_t* state)
{
    KRV_TRACE_SCOPE(BDL_NAME("getAudioState"), kLog);
    return device_.hostCommand ? device_.hostCommand->getAudioState(state) : DM_RESULT_ERROR;
}

DMResult BaseDeviceListener::setAudioState(int32_t state)
{
    KRV_TRACE_SCOPE(BDL_NAME("setAudioState"), kLog);
    return device_.hostCommand ? device_.hostCommand->setAudioState(state) : DM_RESULT_ERROR;
}

DMResult BaseDeviceListener::getMute(bool* muted)
{
    KRV_TRACE_SCOPE(BDL_NAME("getMute"), kLog);
    // Asks the host command and not mute_, so a change that is still waiting in mute_ does not
    // show up here. Without a host command *muted stays unwritten.
    return device_.hostCommand ? device_.hostCommand->getMute(muted) : DM_RESULT_ERROR;
}

DMResult BaseDeviceListener::setMute(bool muted)
{
    KRV_TRACE_SCOPE(BDL_NAME("setMute"), kLog);
    return DM_xcptnet([&] {
        LogWriter_info(muted ? "Enter setMute value: 1" : "Enter setMute value: 0", BDL_NAME("setMute"), kLog);
        // Only hands over the wish. mute_ reads the current state and writes the new one through
        // the two lambdas from the constructor.
        return mute_.request(muted);
    });
}

// The write end of setMute, called by mute_. The checks run from the device data to the command
// interface to the usage, and the result tells them apart: missing attributes give
// DM_RESULT_ERROR, the other two DM_RESULT_NOT_SUPPORTED.
DMResult BaseDeviceListener::SetDeviceMute(bool muted)
{
    constexpr const char* fn = BDL_NAME("SetDeviceMute");
    if (!device_.attributes)
        return DM_RESULT_ERROR;
    auto* ext = device_.command<IHostCommandExt>();
    if (!ext) {
        LogWriter_error("Can't set mute, no IHostCommandExt interface", fn, kLog);
        return DM_RESULT_NOT_SUPPORTED;
    }
    // Either kind is enough. With the usage present only as kFeature, the first query is false,
    // the second true, and the mute is sent.
    if (!device_.attributes->HasBtnUsage(kPage, 0xB5, kOutput) && !device_.attributes->HasBtnUsage(kPage, 0xB5, kFeature)) {
        LogWriter_error("Can't set mute, device doesn't have Mute usage", fn, kLog);
        return DM_RESULT_NOT_SUPPORTED;
    }
    return ext->setHeadsetMute(muted);
}

DMResult BaseDeviceListener::getDocksense(bool* enabled)
{
    KRV_TRACE_SCOPE(BDL_NAME("getDocksense"), kLog);
    // Missing attributes count as an absent usage here, so both cases answer
    // DM_RESULT_NOT_SUPPORTED. setDocksense applies the same test, which keeps reading and writing
    // available on the same devices.
    if (!device_.attributes || !device_.attributes->HasBtnUsage(kPage, 0xA3, kFeature))
        return DM_RESULT_NOT_SUPPORTED;
    return device_.through<IDeviceSettings>(DM_RESULT_NOT_SUPPORTED,
                                            [&](IDeviceSettings& s) { return s.getDocksenseEnabled(enabled); });
}

DMResult BaseDeviceListener::setDocksense(bool enabled)
{
    KRV_TRACE_SCOPE(BDL_NAME("setDocksense"), kLog);
    if (!device_.attributes || !device_.attributes->HasBtnUsage(kPage, 0xA3, kFeature))
        return DM_RESULT_NOT_SUPPORTED;
    return device_.through<IDeviceSettings>(DM_RESULT_NOT_SUPPORTED,
                                            [&](IDeviceSettings& s) { return s.setDocksenseEnabled(enabled); });
}

// Leaves the output unwritten, so a caller has to look at the result before reading it.
DMResult BaseDeviceListener::getAudioMixerState(uint32_t*)
{
    KRV_TRACE_SCOPE(BDL_NAME("getAudioMixerState"), kLog);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseDeviceListener::setAudioMixerState(uint32_t)
{
    KRV_TRACE_SCOPE(BDL_NAME("setAudioMixerState"), kLog);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseDeviceListener::getDefaultLine(uint32_t* line)
{
    KRV_TRACE_SCOPE(BDL_NAME("getDefaultLine"), kLog);
    return device_.through<IDeviceSettings>(DM_RESULT_NOT_SUPPORTED,
                                            [&](IDeviceSettings& s) { return s.getPhoneLine(line); });
}

// The test of line sits inside the lambda, so it counts only once the settings interface is there.
// 2 and 4 both go on to setPhoneLine, while 3 is turned down without reaching the device.
DMResult BaseDeviceListener::setDefaultLine(uint32_t line)
{
    KRV_TRACE_SCOPE(BDL_NAME("setDefaultLine"), kLog);
    return device_.through<IDeviceSettings>(DM_RESULT_NOT_SUPPORTED, [&](IDeviceSettings& s) {
        // 3 names no line.
        return line == 3 ? DM_RESULT_INVALID_ARGUMENT : s.setPhoneLine(line);
    });
}

DMResult BaseDeviceListener::inCall(bool active)
{
    KRV_TRACE_SCOPE(BDL_NAME("inCall"), kLog);
    return device_.through<IVOIPCall>(DM_RESULT_NOT_SUPPORTED,
                                      [&](IVOIPCall& c) { return c.setVOIPCallActive(active); });
}

DMResult BaseDeviceListener::setActiveLink(uint32_t line, bool on)
{
    KRV_TRACE_SCOPE(BDL_NAME("setActiveLink"), kLog);
    // The line number goes on unchecked, here and in the other calls that take one; judging it is
    // left to the interface.
    return device_.through<IHostCommandExt>(DM_RESULT_NOT_SUPPORTED,
                                            [&](IHostCommandExt& e) { return e.setActiveLink(line, on); });
}

DMResult BaseDeviceListener::isLineActive(uint32_t line, bool* active)
{
    KRV_TRACE_SCOPE(BDL_NAME("isLineActive"), kLog);
    return device_.through<IHostCommandExt>(DM_RESULT_NOT_SUPPORTED,
                                            [&](IHostCommandExt& e) { return e.isLineActive(line, active); });
}

DMResult BaseDeviceListener::hold(uint32_t line, bool on)
{
    KRV_TRACE_SCOPE(BDL_NAME("hold"), kLog);
    return device_.through<IHostCommandExt>(DM_RESULT_NOT_SUPPORTED,
                                            [&](IHostCommandExt& e) { return e.hold(line, on); });
}

DMResult BaseDeviceListener::getHoldState(uint32_t line, bool* held)
{
    KRV_TRACE_SCOPE(BDL_NAME("getHoldState"), kLog);
    return device_.through<IHostCommandExt>(DM_RESULT_NOT_SUPPORTED,
                                            [&](IHostCommandExt& e) { return e.getHoldState(line, held); });
}

DMResult BaseDeviceListener::getAudioLinkState(uint32_t* state)
{
    KRV_TRACE_SCOPE(BDL_NAME("getAudioLinkState"), kLog);
    // Needs the value usage 0xA5 as a feature before the interface is asked; getAudioLocation
    // below has no such condition.
    if (!device_.attributes || !device_.attributes->hasFFA0ValueUsage(0xA5, kFeature))
        return DM_RESULT_NOT_SUPPORTED;
    return device_.through<IHostCommandExt>(DM_RESULT_NOT_SUPPORTED,
                                            [&](IHostCommandExt& e) { return e.getAudioLinkState(state); });
}

DMResult BaseDeviceListener::getAudioLocation(uint32_t* location)
{
    KRV_TRACE_SCOPE(BDL_NAME("getAudioLocation"), kLog);
    return device_.through<IHostCommandExt>(DM_RESULT_NOT_SUPPORTED,
                                            [&](IHostCommandExt& e) { return e.getAudioLocation(location); });
}

DMResult BaseDeviceListener::registerCallback(IDeviceListenerCallback* callback)
{
    return DMUtility::subscribe(callbacks_, callback);
}

DMResult BaseDeviceListener::unregisterCallback(IDeviceListenerCallback* callback)
{
    return DMUtility::unsubscribe(callbacks_, callback);
}

DMResult BaseDeviceListener::unregisterAllCallbacks()
{
    KRV_TRACE_SCOPE(BDL_NAME("unregisterAllCallbacks"), kLog);
    return callbacks_.cancel_all_subscriptions();
}

// Common exit for the handlers that work out slot, kind and value themselves. Handlers driven by a
// table call deliverMapped instead.
void BaseDeviceListener::deliver(ListenerSlot slot, uint32_t kind, int32_t value)
{
    deliverListenerRecord(callbacks_, slot, kind, value, device_.path, device_.id);
}

// These four are traced only; subscribers get no record from them.
void BaseDeviceListener::onTalkButtonPressed(const ButtonEventArgs&) { KRV_TRACE_SCOPE(BDL_NAME("onTalkButtonPressed"), kLog); }
void BaseDeviceListener::onFlashButtonPressed(const ButtonEventArgs&) { KRV_TRACE_SCOPE(BDL_NAME("onFlashButtonPressed"), kLog); }
void BaseDeviceListener::onSmartButtonPressed(const ButtonEventArgs&) { KRV_TRACE_SCOPE(BDL_NAME("onSmartButtonPressed"), kLog); }
void BaseDeviceListener::onBatteryLevelChanged(const uint32_t&) { KRV_TRACE_SCOPE(BDL_NAME("onBatteryLevelChanged"), kLog); }

void BaseDeviceListener::onButtonPressed(const ButtonEventArgs& args)
{
    KRV_TRACE_SCOPE(BDL_NAME("onButtonPressed"), kLog);
    deliver(ListenerSlot::HeadsetButton, 1, static_cast<int32_t>(args.buttonId));
}

void BaseDeviceListener::onMuteStateChanged(const ButtonEventArgs& args)
{
    KRV_TRACE_SCOPE(BDL_NAME("onMuteStateChanged"), kLog);
    // Shares slot and kind 2 with onAudioStateChanged. The values keep them apart: 5 and 6 here, 0
    // to 2 there.
    deliver(ListenerSlot::HeadsetState, 2, args.onOff ? 5 : 6);
}

void BaseDeviceListener::onAudioStateChanged(const ButtonEventArgs& args)
{
    KRV_TRACE_SCOPE(BDL_NAME("onAudioStateChanged"), kLog);
    // Only 1 and 2 pass unchanged; a pressState of 3 is delivered as 0.
    deliver(ListenerSlot::HeadsetState, 2, args.pressState == 1 || args.pressState == 2 ? args.pressState : 0);
}

void BaseDeviceListener::onHeadsetStateChanged(const HeadsetStateEventArgs& args)
{
    KRV_TRACE_SCOPE(BDL_NAME("onHeadsetStateChanged"), kLog);
    // kind and subKind are first folded into one code, which is the key into the table. New states
    // therefore belong in the table, not in this method.
    deliverMapped(callbacks_, listenertables::kOlderHeadsetStates,
                  listenertables::headsetStateCode(args.kind, args.subKind), device_.path, device_.id);
}

void BaseDeviceListener::onBaseEventReceived(const BaseEventArgs& args)
{
    KRV_TRACE_SCOPE(BDL_NAME("onBaseEventReceived"), kLog);
    deliverMapped(callbacks_, listenertables::kOlderBaseEvents, args.eventType, device_.path, device_.id);
}

void BaseDeviceListener::onPresenceChanged(const MobilePresenceEventArgs& args)
{
    KRV_TRACE_SCOPE(BDL_NAME("onPresenceChanged"), kLog);
    // A call state without a row is still delivered, with the value -1, so subscribers have to be
    // ready for it. Only the row's value is used; slot and kind 6 are fixed here.
    const ListenerRecordRow* row = listenertables::kPresence.find(args.callState);
    deliver(ListenerSlot::MobileState, 6, row ? row->value : -1);
}

} // namespace KRVDeviceCore
