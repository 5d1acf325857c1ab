#pragma once

// The listener of the Orvel product line. It forwards the application's call
// control to the device's host command, through whichever command interface
// serves each request (the slot table in orvel_device_listener.cpp), and
// re-publishes the Orvel decoder's events as listener records. It keeps no
// call state of its own.
//
// Threads: requests run on the callers' threads with no lock of the
// listener's; events arrive on the decoder's thread. The subscriptions on the
// events object are cancelled in the destructor, which waits for a delivery
// to this listener that is running on another thread.

#include "devicecore/events/device_listener_query.h"
#include "devicecore/events/listener_device.h"
#include "devicecore/events/listener_event_args.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_listener.h"
#include "krvdevicecore/iorvel_events.h"

namespace KRVDeviceCore {

class KRV_API OrvelDeviceListener final : public IDeviceListenerDisposable,
                                          public IDeviceEventsCallback,
                                          public IDeviceEventsExtCallback,
                                          public IOrvelEventsCallback {
public:
    explicit OrvelDeviceListener(IDevice* device);
    ~OrvelDeviceListener() override;
    OrvelDeviceListener(const OrvelDeviceListener&) = delete;
    OrvelDeviceListener& operator=(const OrvelDeviceListener&) = delete;

    void Release() override;

    // --- IDeviceListener ---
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

    // --- IDeviceEventsCallback ---
    void onTalkButtonPressed(const ButtonEventArgs& args) override;
    void onButtonPressed(const ButtonEventArgs& args) override;
    void onMuteStateChanged(const ButtonEventArgs& args) override;
    void onAudioStateChanged(const ButtonEventArgs& args) override;
    void onFlashButtonPressed(const ButtonEventArgs& args) override;
    void onSmartButtonPressed(const ButtonEventArgs& args) override;
    // --- IDeviceEventsExtCallback ---
    void onBatteryLevelChanged(const uint32_t& level) override;
    void onHeadsetStateChanged(const HeadsetStateEventArgs& args) override;
    // --- IOrvelEventsCallback ---
    void onBaseButtonPressed(const OrvelBaseEventArgs& args) override;
    void onCallMuteChanged(const uint32_t& state) override;
    void onDeviceConfigReceived(const DeviceConfigEventArgs& args) override;
    void onDeviceVersionReceived(const DeviceVersionEventArgs& args) override;

    enum Slot : uint8_t;

private:
    // Runs the slot's request on the host command's interface I (traced, in
    // the exception barrier where the slot has one); the slot's missing code
    // when the command lacks I, 3 when the slot's out-parameter is null.
    template <class I, class Body>
    DMResult forward(Slot slot, const void* out, Body&& body);
    void deliver(ListenerSlot slot, uint32_t kind, int32_t value);

    ListenerDevice device_;
    ListenerCallbacks callbacks_;
    DeviceListenerQuery query_;
};

} // namespace KRVDeviceCore
