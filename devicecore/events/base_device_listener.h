/*
 * Joins the control interface that clients call with four device event interfaces in a single
 * object. Commands leave through device_, and events come in through the handlers and go out to
 * callbacks_. Registration lasts from the constructor to the destructor, and Release ends the
 * object. A subclass for one device family replaces setMute and inherits the rest.
 */
#pragma once

// The listener of the older devices: re-publishes the older decoder's events
// as listener records, forwards call control to the host command and paces
// microphone mute changes.

#include "devicecore/events/device_listener_query.h"
#include "devicecore/events/listener_device.h"
#include "devicecore/events/listener_event_args.h"
#include "devicecore/events/paced_mute.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_listener.h"

#include <memory>

namespace KRVDeviceCore {

class BaseDeviceListener : public IDeviceListenerDisposable,
                           public IDeviceEventsCallback,
                           public IDeviceEventsExtCallback,
                           public IBaseEventsCallback,
                           public IMobilePresenceEventsCallback {
public:
    // `pacing` replaces the mute pacing's clock and timer (tests).
    explicit BaseDeviceListener(IDevice* device, std::unique_ptr<MutePacingSeam> pacing = nullptr);
    // Takes back the event registrations, so no subclass has to do it.
    ~BaseDeviceListener() override;

    void Release() override;
    // The returned object belongs to the listener and lives as long as it does.
    IDeviceListenerQuery* getInterfaceQuery() override;
    DMResult ring(bool on) override;
    DMResult getAudioState(int32_t* state) override;
    DMResult setAudioState(int32_t state) override;
    DMResult getMute(bool* muted) override;
    DMResult setMute(bool muted) override;
    DMResult getDocksense(bool* enabled) override;
    DMResult setDocksense(bool enabled) override;
    DMResult getAudioMixerState(uint32_t* state) override;
    DMResult setAudioMixerState(uint32_t state) override;
    DMResult getDefaultLine(uint32_t* line) override;
    DMResult setDefaultLine(uint32_t line) override;
    DMResult inCall(bool active) override;
    DMResult setActiveLink(uint32_t line, bool on) override;
    DMResult isLineActive(uint32_t line, bool* active) override;
    DMResult hold(uint32_t line, bool on) override;
    DMResult getHoldState(uint32_t line, bool* held) override;
    DMResult getAudioLinkState(uint32_t* state) override;
    DMResult getAudioLocation(uint32_t* location) override;
    DMResult registerCallback(IDeviceListenerCallback* callback) override;
    DMResult unregisterCallback(IDeviceListenerCallback* callback) override;
    DMResult unregisterAllCallbacks() override;

    void onTalkButtonPressed(const ButtonEventArgs& args) override;
    void onButtonPressed(const ButtonEventArgs& args) override;
    void onMuteStateChanged(const ButtonEventArgs& args) override;
    void onAudioStateChanged(const ButtonEventArgs& args) override;
    void onFlashButtonPressed(const ButtonEventArgs& args) override;
    void onSmartButtonPressed(const ButtonEventArgs& args) override;
    void onBatteryLevelChanged(const uint32_t& level) override;
    void onHeadsetStateChanged(const HeadsetStateEventArgs& args) override;
    void onBaseEventReceived(const BaseEventArgs& args) override;
    void onPresenceChanged(const MobilePresenceEventArgs& args) override;

private:
    // Differs from the public setMute: this one sends at once and is meant for mute_ alone. A
    // direct call would bypass the pacing.
    DMResult SetDeviceMute(bool muted);
    void deliver(ListenerSlot slot, uint32_t kind, int32_t value);

    // Declared first, so it is built before and destroyed after the members whose work depends on
    // it, such as mute_ with its lambdas.
    ListenerDevice device_;
    // Subscribers to the listener records; the device's own events are registered separately, in
    // the constructor.
    ListenerCallbacks callbacks_;
    DeviceListenerQuery query_;
    PacedMute mute_; // last: its timer stops before the rest goes
};

// The Vardel family's listener: mute cannot be set through it.
class VardelDeviceListener final : public BaseDeviceListener {
public:
    using BaseDeviceListener::BaseDeviceListener;
    // Answers before mute_ is asked, so no change is sent or held. getMute is inherited and still
    // reads the host command.
    DMResult setMute(bool) override { return DM_RESULT_NOT_SUPPORTED; }
};

} // namespace KRVDeviceCore
