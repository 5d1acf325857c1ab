/*
 * Declares an object that faces two ways: callers drive the device through its call-control
 * methods, while event sources reach it through the callback interfaces it inherits. Its own
 * subscribers come in two kinds, one for listener records and one for Quillon, and each kind has
 * its own list. The device handle, both lists, the query object and the paced mute are held by
 * value, so they are built with the listener and end with it.
 */
#pragma once

// The listener of the newer devices (BaseDeviceEvents2): listener records,
// call control, paced mute, the Quillon relay and Brannock reports.

#include "devicecore/events/device_listener_query.h"
#include "devicecore/events/listener_device.h"
#include "devicecore/events/listener_event_args.h"
#include "devicecore/events/paced_mute.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_listener.h"
#include "krvdevicecore/iquillon_listener.h"

#include <memory>

namespace KRVDeviceCore {

class BaseDeviceListener2 : public IDeviceListenerDisposable,
                            public IDeviceEventsCallback,
                            public IDeviceEventsExtCallback,
                            public IBaseEventsCallback,
                            public IMobilePresenceEventsCallback,
                            public IAudioIntelligenceEventsCallback,
                            public IBrannockListener,
                            public IQuillonEventsCallback,
                            public IQuillonListener {
public:
    // The listener takes ownership of the pacing object, since the unique_ptr is passed by value.
    // Leaving it out passes null.
    explicit BaseDeviceListener2(IDevice* device, std::unique_ptr<MutePacingSeam> pacing = nullptr);
    ~BaseDeviceListener2() override;

    void Release() override;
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
    void onAALAcousticIncidentReportRecieved(const AALAcousticIncidentReport& report) override;
    void onAALTWAReportRecieved(const AALTWAReport& report) override;
    // Takes the same report type as onAALTWAReportRecieved, so only the method called tells the
    // two reports apart. The spelling has to match the interface: changing it here alone would
    // make override fail to compile.
    void onAALReservedReportRecieved(const AALTWAReport& report) override;
    void onBrannockMuteChanged(bool muted) override;
    void onBrannockStateChanged(bool state) override;
    void onQuillonReceived(const QuillonEventArgs& args) override;
    // IQuillonListener
    DMResult registerCallback(IQuillonListenerCallback* callback) override;
    // The Quillon pair shares its names with the IDeviceListenerCallback pair above, and the
    // pointer type picks the overload. A bare nullptr matches both and does not compile, so a null
    // argument needs a typed pointer.
    DMResult unregisterCallback(IQuillonListenerCallback* callback) override;

private:
    DMResult SetDeviceMute(bool muted);
    void state(int32_t value);

    // Members are built in this order and destroyed in reverse. Being first, device_ exists before
    // the other members and outlasts them.
    ListenerDevice device_;
    ListenerCallbacks callbacks_;
    DMUtility::detail::ObservableBase<IQuillonListenerCallback> quillonCallbacks_;
    DeviceListenerQuery interfaceQuery_;
    // Declared last, so it is destroyed first, while device_ and the callback lists still exist.
    // Keep it last if it is given functions that use them.
    PacedMute mute_;
};

} // namespace KRVDeviceCore
