#pragma once

// The listener of the display-phone families: call control and listener
// records as the older listener, plus the display's HID-pipe messages, the
// text the display hands back on a talk press, and the dialled keys shared by
// every display listener of one device.

#include "devicecore/events/device_listener_query.h"
#include "devicecore/events/dialed_key_registry.h"
#include "devicecore/events/hid_pipe_data_encode.h"
#include "devicecore/events/listener_device.h"
#include "devicecore/events/listener_event_args.h"
#include "devicecore/events/paced_mute.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_listener.h"
#include "krvdevicecore/idisplay_device_listener.h"

#include <memory>
#include <mutex>
#include <string>

namespace KRVDeviceCore {

class BaseDisplayDeviceListener : public IDeviceListenerDisposable,
                                  public IDisplayDeviceListener,
                                  public IDeviceEventsCallback,
                                  public IDeviceEventsExtCallback,
                                  public IBaseEventsCallback,
                                  public IHIDPipeEventsCallback,
                                  public IMobilePresenceEventsCallback,
                                  public IDialedKeyReceiver {
public:
    explicit BaseDisplayDeviceListener(IDevice* device, std::unique_ptr<MutePacingSeam> pacing = nullptr);
    ~BaseDisplayDeviceListener() override;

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

    DMResult SetLocale(uint32_t locale) override;
    DMResult SetPresence(uint32_t first, uint32_t second) override;
    DMResult SetDefaultSoftphone(uint32_t softphone) override;
    DMResult SetDateTime(const DisplayDateTime* dateTime) override;
    DMResult SetDateTimeFormat(uint32_t locale) override;
    DMResult SetSoftphoneName(uint32_t softphone, const wchar_t* name) override;
    DMResult SetMultiCallState(uint8_t count, ICallInfo** calls) override;
    uint32_t GetDisplayValue() override;
    const wchar_t* GetDisplayText() override;

    void onTalkButtonPressed(const ButtonEventArgs& args) override;
    void onButtonPressed(const ButtonEventArgs& args) override;
    void onMuteStateChanged(const ButtonEventArgs& args) override;
    void onAudioStateChanged(const ButtonEventArgs& args) override;
    void onFlashButtonPressed(const ButtonEventArgs& args) override;
    void onSmartButtonPressed(const ButtonEventArgs& args) override;
    void onBatteryLevelChanged(const uint32_t& level) override;
    void onHeadsetStateChanged(const HeadsetStateEventArgs& args) override;
    void onBaseEventReceived(const BaseEventArgs& args) override;
    void onHIDPipeDataReceived(const HidPipeEventArgs& args) override;
    void onPresenceChanged(const MobilePresenceEventArgs& args) override;
    void onDialedKeyReceived(const uint32_t& key) override;

protected:
    HidPipeDataEncode& encoder() { return encoder_; }

private:
    DMResult SetDeviceMute(bool muted);
    void deliver(ListenerSlot slot, uint32_t kind, int32_t value);
    void dialedKey();

    IDevice* owner_;
    HidPipeDataEncode encoder_;
    ListenerDevice device_;
    std::mutex displayLock_; // the display value, the pending text and which display text is current
    uint32_t displayValue_ = 0;
    std::wstring pendingText_;
    // The texts taken by talk presses: the current one (handed out by
    // GetDisplayText) and the one before. A talk press writes the other slot
    // and then makes it current, so the text a caller is reading is not
    // rewritten by the next press, only by the one after. The storage lives as
    // long as the listener, so a pointer handed out never dangles. A 64-byte
    // report carries at most 27 characters.
    wchar_t displayTexts_[2][64] = {};
    size_t currentText_ = 0;
    std::mutex callLock_;
    ListenerCallbacks callbacks_;
    DeviceListenerQuery query_;
    std::shared_ptr<DialedKeyChannel> channel_;
    PacedMute mute_;
};

class TamberDeviceListener final : public BaseDisplayDeviceListener {
public:
    using BaseDisplayDeviceListener::BaseDisplayDeviceListener;
};

// Its presence message never carries 0 as the second value: 0 goes as 1.
class OlindDeviceListener final : public BaseDisplayDeviceListener {
public:
    using BaseDisplayDeviceListener::BaseDisplayDeviceListener;
    DMResult SetPresence(uint32_t first, uint32_t second) override
    {
        return BaseDisplayDeviceListener::SetPresence(first, second == 0 ? 1 : second);
    }
};

} // namespace KRVDeviceCore
