/*
 * Does the work of BaseDeviceListener for devices that also raise Quillon events, with its own
 * tables and looser checks before a command. Device events enter through the handlers and become
 * listener records for callbacks_, log lines, or Quillon events for the separate list
 * quillonCallbacks_. Commands go to the interfaces found through device_, and where one is absent
 * the answer is mostly DM_RESULT_ERROR. Mute changes pass through mute_, which calls SetDeviceMute
 * to send them. Registration spans the object's life, from constructor to destructor.
 */
#include "devicecore/events/base_device_listener2.h"

#include "devicecore/events/listener_tables.h"
#include "devicecore/logwriter/log_writer.h"
#include "krvdevicecore/icall_control.h"
#include "krvdevicecore/idevice_settings.h"
#include "krvdevicecore/ihost_command_ext.h"

#include <sstream>

// Expands to adjacent string literals, so it can stand in the middle of a longer literal, as the
// log text in setMute does.
#define BDL2_NAME(op) "KRVDeviceCore::BaseDeviceListener2::" op

namespace KRVDeviceCore {
namespace {

constexpr const char* kLog = kLoggerDeviceManager;

} // namespace

// Registration comes last, after the members that the handlers use have been built. The lambdas
// capture this, so mute_ must not call them once the listener is gone. The rule flags are both
// false, where BaseDeviceListener sets both to true, so the two listeners do not pace alike.
BaseDeviceListener2::BaseDeviceListener2(IDevice* device, std::unique_ptr<MutePacingSeam> pacing)
    : device_(device), interfaceQuery_(static_cast<IDeviceListenerDisposable*>(this)),
      // A failed read of the current mute leaves it unknown; the request goes on.
      mute_(pacing ? std::move(pacing) : makeTimerPacing("Timer_BaseDeviceListener2_DelayedMuteTimer"),
            PacedMuteRules{false, false},
            [this](bool* muted) {
                return device_.hostCommand ? device_.hostCommand->getMute(muted) : DM_RESULT_ERROR;
            },
            [this](bool muted) { return SetDeviceMute(muted); }, BDL2_NAME("DelayedMuteTimerExpired"))
{
    KRV_TRACE_SCOPE(BDL2_NAME("BaseDeviceListener2"), kLog);
    KRV_TRACE_SCOPE("KRVDeviceCore::RegisterForDeviceEvents", kLog);
    IDeviceEvents* events = device_.events;
    // A device without an event source is accepted: commands still work, and the destructor makes
    // the same test before it unregisters.
    if (!events)
        return;
    events->regCbDeviceEvents(this);
    // Each extension is registered under its own callback base, five registrations in all with the
    // basic one. The destructor has to hand over the same pointers.
    subscribeIf(events, &IDeviceEventsExt::regCbDeviceEventsExt, static_cast<IDeviceEventsExtCallback*>(this));
    subscribeIf(events, &IBaseEvents::regCbBaseEvents, static_cast<IBaseEventsCallback*>(this));
    subscribeIf(events, &IMobilePresenceEvents::regCbMobilePresenceEvents,
                static_cast<IMobilePresenceEventsCallback*>(this));
    // The additional source of this class; it feeds the acoustic report, Brannock and Quillon
    // handlers at the end.
    subscribeIf(events, &IQuillonEvents::regCbQuillonEvents, static_cast<IQuillonEventsCallback*>(this));
}

BaseDeviceListener2::~BaseDeviceListener2()
{
    KRV_TRACE_SCOPE(BDL2_NAME("~BaseDeviceListener2"), kLog);
    KRV_TRACE_SCOPE("KRVDeviceCore::UnregisterForDeviceEvents", kLog);
    IDeviceEvents* events = device_.events;
    if (!events)
        return;
    // Runs before any member is destroyed, so a handler called up to this point still finds its
    // subscriber lists. Every registration in the constructor needs its counterpart here.
    events->unregCbDeviceEvents(this);
    subscribeIf(events, &IDeviceEventsExt::unregCbDeviceEventsExt, static_cast<IDeviceEventsExtCallback*>(this));
    subscribeIf(events, &IBaseEvents::unregCbBaseEvents, static_cast<IBaseEventsCallback*>(this));
    subscribeIf(events, &IMobilePresenceEvents::unregCbMobilePresenceEvents,
                static_cast<IMobilePresenceEventsCallback*>(this));
    subscribeIf(events, &IQuillonEvents::unregCbQuillonEvents, static_cast<IQuillonEventsCallback*>(this));
}

void BaseDeviceListener2::Release()
{
    // Valid only for an object made with new, and the last thing that may be done with it.
    delete this;
}

IDeviceListenerQuery* BaseDeviceListener2::getInterfaceQuery()
{
    KRV_TRACE_SCOPE(BDL2_NAME("getInterfaceQuery"), kLog);
    return &interfaceQuery_;
}

DMResult BaseDeviceListener2::ring(bool on)
{
    KRV_TRACE_SCOPE(BDL2_NAME("ring"), kLog);
    // A missing host command is the only failure decided here; otherwise the caller gets the host
    // command's own result. The audio state calls and getMute below work the same way.
    return device_.hostCommand ? device_.hostCommand->setRing(on) : DM_RESULT_ERROR;
}

DMResult BaseDeviceListener2::getAudioState(int32_t* state)
{
    KRV_TRACE_SCOPE(BDL2_NAME("getAudioState"), kLog);
    return device_.hostCommand ? device_.hostCommand->getAudioState(state) : DM_RESULT_ERROR;
}

DMResult BaseDeviceListener2::setAudioState(int32_t state)
{
    KRV_TRACE_SCOPE(BDL2_NAME("setAudioState"), kLog);
    return device_.hostCommand ? device_.hostCommand->setAudioState(state) : DM_RESULT_ERROR;
}

DMResult BaseDeviceListener2::getMute(bool* muted)
{
    KRV_TRACE_SCOPE(BDL2_NAME("getMute"), kLog);
    return device_.hostCommand ? device_.hostCommand->getMute(muted) : DM_RESULT_ERROR;
}

// A change sent at once answers the device's result; a held one 0.
DMResult BaseDeviceListener2::setMute(bool muted)
{
    return DM_xcptnet([&] {
        // Logs the request itself, before pacing, so a line here does not prove that a change was
        // sent. For true the text is "Enter KRVDeviceCore::BaseDeviceListener2::setMute value: 1".
        LogWriter_info(muted ? "Enter " BDL2_NAME("setMute") " value: 1" : "Enter " BDL2_NAME("setMute") " value: 0",
                       BDL2_NAME("setMute"), kLog);
        return mute_.request(muted);
    });
}

// Reached through mute_. Attributes only have to exist; no mute usage is looked up, unlike in
// BaseDeviceListener, so a device lacking it is found out only by the result of setHeadsetMute.
DMResult BaseDeviceListener2::SetDeviceMute(bool muted)
{
    auto* ext = device_.command<IHostCommandExt>();
    if (!device_.attributes || !ext)
        return DM_RESULT_NOT_SUPPORTED;
    return ext->setHeadsetMute(muted);
}

DMResult BaseDeviceListener2::getDocksense(bool* enabled)
{
    KRV_TRACE_SCOPE(BDL2_NAME("getDocksense"), kLog);
    // No usage is tested first, and a missing settings interface answers DM_RESULT_ERROR, where
    // BaseDeviceListener answers DM_RESULT_NOT_SUPPORTED. Callers that handle both listeners must
    // expect either.
    return device_.through<IDeviceSettings>(DM_RESULT_ERROR,
                                            [&](IDeviceSettings& s) { return s.getDocksenseEnabled(enabled); });
}

DMResult BaseDeviceListener2::setDocksense(bool enabled)
{
    KRV_TRACE_SCOPE(BDL2_NAME("setDocksense"), kLog);
    return device_.through<IDeviceSettings>(DM_RESULT_ERROR,
                                            [&](IDeviceSettings& s) { return s.setDocksenseEnabled(enabled); });
}

DMResult BaseDeviceListener2::getAudioMixerState(uint32_t*)
{
    KRV_TRACE_SCOPE(BDL2_NAME("getAudioMixerState"), kLog);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseDeviceListener2::setAudioMixerState(uint32_t)
{
    KRV_TRACE_SCOPE(BDL2_NAME("setAudioMixerState"), kLog);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseDeviceListener2::getDefaultLine(uint32_t* line)
{
    KRV_TRACE_SCOPE(BDL2_NAME("getDefaultLine"), kLog);
    // The return type is written out because the lambda has more than one return, and deduction
    // would demand the same type from each.
    return DM_xcptnet([&]() -> DMResult {
        // Two different refusals: without the value usage the device does not offer a default
        // line, which is DM_RESULT_NOT_SUPPORTED; with the usage but no settings interface the
        // answer is DM_RESULT_ERROR.
        if (!device_.attributes || !device_.attributes->hasValueUsage(0xFFA2, 0xC3, 2))
            return DM_RESULT_NOT_SUPPORTED;
        auto* settings = device_.command<IDeviceSettings>();
        return settings ? settings->getPhoneLine(line) : DM_RESULT_ERROR;
    });
}

DMResult BaseDeviceListener2::setDefaultLine(uint32_t line)
{
    KRV_TRACE_SCOPE(BDL2_NAME("setDefaultLine"), kLog);
    // Passes each line number on, 3 included, which BaseDeviceListener turns down itself.
    return device_.through<IDeviceSettings>(DM_RESULT_ERROR, [&](IDeviceSettings& s) { return s.setPhoneLine(line); });
}

DMResult BaseDeviceListener2::inCall(bool active)
{
    KRV_TRACE_SCOPE(BDL2_NAME("inCall"), kLog);
    // The one call through an optional interface here that keeps DM_RESULT_NOT_SUPPORTED for its
    // absence; the line calls below use DM_RESULT_ERROR.
    return device_.through<IVOIPCall>(DM_RESULT_NOT_SUPPORTED,
                                      [&](IVOIPCall& c) { return c.setVOIPCallActive(active); });
}

DMResult BaseDeviceListener2::setActiveLink(uint32_t line, bool on)
{
    KRV_TRACE_SCOPE(BDL2_NAME("setActiveLink"), kLog);
    return device_.through<IHostCommandExt>(DM_RESULT_ERROR, [&](IHostCommandExt& e) { return e.setActiveLink(line, on); });
}

DMResult BaseDeviceListener2::isLineActive(uint32_t line, bool* active)
{
    KRV_TRACE_SCOPE(BDL2_NAME("isLineActive"), kLog);
    return device_.through<IHostCommandExt>(DM_RESULT_ERROR,
                                            [&](IHostCommandExt& e) { return e.isLineActive(line, active); });
}

DMResult BaseDeviceListener2::hold(uint32_t line, bool on)
{
    KRV_TRACE_SCOPE(BDL2_NAME("hold"), kLog);
    return device_.through<IHostCommandExt>(DM_RESULT_ERROR, [&](IHostCommandExt& e) { return e.hold(line, on); });
}

DMResult BaseDeviceListener2::getHoldState(uint32_t line, bool* held)
{
    KRV_TRACE_SCOPE(BDL2_NAME("getHoldState"), kLog);
    return device_.through<IHostCommandExt>(DM_RESULT_ERROR,
                                            [&](IHostCommandExt& e) { return e.getHoldState(line, held); });
}

DMResult BaseDeviceListener2::getAudioLinkState(uint32_t* state)
{
    KRV_TRACE_SCOPE(BDL2_NAME("getAudioLinkState"), kLog);
    // Asks the interface straight away, with no test for a value usage beforehand.
    return device_.through<IHostCommandExt>(DM_RESULT_ERROR,
                                            [&](IHostCommandExt& e) { return e.getAudioLinkState(state); });
}

DMResult BaseDeviceListener2::getAudioLocation(uint32_t* location)
{
    KRV_TRACE_SCOPE(BDL2_NAME("getAudioLocation"), kLog);
    return device_.through<IHostCommandExt>(DM_RESULT_ERROR,
                                            [&](IHostCommandExt& e) { return e.getAudioLocation(location); });
}

DMResult BaseDeviceListener2::registerCallback(IDeviceListenerCallback* callback)
{
    return DMUtility::subscribe(callbacks_, callback);
}

DMResult BaseDeviceListener2::unregisterCallback(IDeviceListenerCallback* callback)
{
    return DMUtility::unsubscribe(callbacks_, callback);
}

// The Quillon subscribers stay.
DMResult BaseDeviceListener2::unregisterAllCallbacks()
{
    return callbacks_.cancel_all_subscriptions();
}

// The pointer's type selects the overload and with it the list. A client that wants both listener
// records and Quillon events has to register, and later unregister, once for each.
DMResult BaseDeviceListener2::registerCallback(IQuillonListenerCallback* callback)
{
    return DMUtility::subscribe(quillonCallbacks_, callback);
}

DMResult BaseDeviceListener2::unregisterCallback(IQuillonListenerCallback* callback)
{
    return DMUtility::unsubscribe(quillonCallbacks_, callback);
}

// Common exit for headset states, with slot and kind 2 fixed. The values passed in share one
// number space: 0 to 2 for audio, 5 and 6 for mute, 29 and 30 for Brannock, so a new state needs
// an unused number.
void BaseDeviceListener2::state(int32_t value)
{
    deliverListenerRecord(callbacks_, ListenerSlot::HeadsetState, 2, value, device_.path, device_.id);
}

// Traced only, with no record for the subscribers.
void BaseDeviceListener2::onTalkButtonPressed(const ButtonEventArgs&) { KRV_TRACE_SCOPE(BDL2_NAME("onTalkButtonPressed"), kLog); }
void BaseDeviceListener2::onFlashButtonPressed(const ButtonEventArgs&) { KRV_TRACE_SCOPE(BDL2_NAME("onFlashButtonPressed"), kLog); }
void BaseDeviceListener2::onSmartButtonPressed(const ButtonEventArgs&) { KRV_TRACE_SCOPE(BDL2_NAME("onSmartButtonPressed"), kLog); }
void BaseDeviceListener2::onBatteryLevelChanged(const uint32_t&) { KRV_TRACE_SCOPE(BDL2_NAME("onBatteryLevelChanged"), kLog); }

void BaseDeviceListener2::onButtonPressed(const ButtonEventArgs& args)
{
    KRV_TRACE_SCOPE(BDL2_NAME("onButtonPressed"), kLog);
    deliverListenerRecord(callbacks_, ListenerSlot::HeadsetButton, 1, static_cast<int32_t>(args.buttonId),
                          device_.path, device_.id);
}

void BaseDeviceListener2::onMuteStateChanged(const ButtonEventArgs& args)
{
    KRV_TRACE_SCOPE(BDL2_NAME("onMuteStateChanged"), kLog);
    state(args.onOff ? 5 : 6);
}

void BaseDeviceListener2::onAudioStateChanged(const ButtonEventArgs& args)
{
    KRV_TRACE_SCOPE(BDL2_NAME("onAudioStateChanged"), kLog);
    // Anything but 1 and 2 is reported as 0, so a pressState of 7 looks the same to subscribers as
    // 0.
    state(args.pressState == 1 || args.pressState == 2 ? static_cast<int32_t>(args.pressState) : 0);
}

void BaseDeviceListener2::onHeadsetStateChanged(const HeadsetStateEventArgs& args)
{
    KRV_TRACE_SCOPE(BDL2_NAME("onHeadsetStateChanged"), kLog);
    // Uses the same folding of kind and subKind as BaseDeviceListener but a table of its own, so a
    // change for one listener does not reach the other.
    deliverMapped(callbacks_, listenertables::kNewerHeadsetStates,
                  listenertables::headsetStateCode(args.kind, args.subKind), device_.path, device_.id);
}

void BaseDeviceListener2::onBaseEventReceived(const BaseEventArgs& args)
{
    KRV_TRACE_SCOPE(BDL2_NAME("onBaseEventReceived"), kLog);
    deliverMapped(callbacks_, listenertables::kNewerBaseEvents, args.eventType, device_.path, device_.id);
}

void BaseDeviceListener2::onPresenceChanged(const MobilePresenceEventArgs& args)
{
    KRV_TRACE_SCOPE(BDL2_NAME("onPresenceChanged"), kLog);
    const ListenerRecordRow* row = listenertables::kPresence.find(args.callState);
    // An unknown call state is not dropped; it goes out as -1.
    deliverListenerRecord(callbacks_, ListenerSlot::MobileState, 6, row ? row->value : -1, device_.path, device_.id);
}

// The report ends in the log; neither subscriber list hears of it. The same holds for
// onAALTWAReportRecieved.
void BaseDeviceListener2::onAALAcousticIncidentReportRecieved(const AALAcousticIncidentReport& report)
{
    std::ostringstream text;
    text << "AAL acoustic incident report: active limiters: " << report.activeLimiters
         << ", incident duration: " << report.incidentDuration
         << ", pre limiter SPL estimate: " << report.preLimiterSplEstimate
         << ", gain Reduction: " << report.gainReduction;
    LogWriter_infoStream(text, BDL2_NAME("onAALAcousticIncidentReportRecieved"), kLog);
}

void BaseDeviceListener2::onAALTWAReportRecieved(const AALTWAReport& report)
{
    std::ostringstream text;
    text << "AAL TWA report: pre Limiter Long Term SPL Estimate: " << report.preLimiterLongTermSplEstimate
         << ", estimateOfTheLongTermAverageSPL: " << report.longTermAverageSplEstimate;
    LogWriter_infoStream(text, BDL2_NAME("onAALTWAReportRecieved"), kLog);
}

// Has to exist to satisfy the callback interface; the report is dropped without a trace.
void BaseDeviceListener2::onAALReservedReportRecieved(const AALTWAReport&) {}

void BaseDeviceListener2::onBrannockMuteChanged(bool muted)
{
    // Same values as onMuteStateChanged, so subscribers cannot tell which of the two sources
    // reported the mute.
    state(muted ? 5 : 6);
}

void BaseDeviceListener2::onBrannockStateChanged(bool on)
{
    state(on ? 29 : 30);
}

void BaseDeviceListener2::onQuillonReceived(const QuillonEventArgs& args)
{
    KRV_TRACE_SCOPE(BDL2_NAME("onQuillonReceived"), kLog);
    // Subscribers get a private copy that holds data and length only; another field of args would
    // have to be copied here by hand. It is freed when this method returns.
    auto copy = std::make_unique<QuillonEventArgs>();
    // Cuts the length to the room in the copy, so copy_n cannot write past the array. If the room
    // is N, then N + 5 becomes N, and 0 copies nothing. The result is never above args.length and
    // so fits uint16_t.
    const uint16_t length = args.length <= sizeof copy->data ? args.length : sizeof copy->data;
    std::copy_n(args.data, length, copy->data);
    // Set to the shortened length, not to args.length, so that a subscriber reading length items
    // stays inside the copied data.
    copy->length = length;
    // Goes to the Quillon list alone and, unlike the listener records, carries no device path or
    // id.
    quillonCallbacks_.stable_fire(&IQuillonListenerCallback::onQuillonReceived, *copy);
}

} // namespace KRVDeviceCore
