/*
 * Declares a decoder that takes raw input reports at one end and keeps the listeners for what
 * comes out at the other. Bytes enter through setInputReport, and each callback family has its own
 * subscriber list or, for the MOC extension pair, goes through the HID-pipe codec. The protected
 * methods split the work into usage handlers, fixed-meaning report handlers and small helpers that
 * raise events. They share the looked-up report ids, the previous usages, the mixer and the host
 * command, all held as plain members without a lock declared here.
 */
#pragma once

// The input-report decoder of the older devices (vendor page 0xFFA0): routes
// each report by its id to a fixed-meaning handler or to the usage-list road,
// which turns usages that became active or inactive into events.

#include "devicecore/audiomixer/audio_mixer.h"
#include "devicecore/events/device_events_query.h"
#include "devicecore/events/hid_pipe_decoding.h"
#include "devicecore/events/observable_base.h"
#include "devicecore/events/secret_input_reports.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_usage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// These two are declared at global scope on purpose: declared inside the namespace they would name
// different, unrelated types, and the members below would no longer match the interfaces of the
// device library.
struct IDeviceAttributes;
struct IHostCommand;

namespace KRVDeviceCore {

class BaseHostCommand;

// Each event family is a separate base class, so a caller holding one interface gets to another
// with dynamic_cast. The base subobjects can lie at different addresses, so a reinterpreting cast
// would give a wrong pointer.
class BaseDeviceEvents : public IDeviceEventsDisposable,
                         public IDeviceEventsExt,
                         public IBaseEvents,
                         public IMobilePresenceEvents,
                         public IMOCEvents,
                         public IMOCEventsExt,
                         public IHIDPipeEvents,
                         public IAudioSenseEvents,
                         public IDFUEvents,
                         public SecretInputReports {
public:
    // `makeCodec` replaces the HID-pipe codec (null: the library's own).
    explicit BaseDeviceEvents(IDevice* device, HidPipeDecodingFactory makeCodec = nullptr);

    void Release() override;
    virtual void AudioMixerIncreaseVolume();
    virtual void AudioMixerDecreaseVolume();
    virtual void AudioMixerMicrophoneMute(bool mute);
    virtual ~BaseDeviceEvents();

    // The pointer leads to a member of this object: the caller must not delete it or use it once
    // the decoder is gone.
    IDeviceEventsQuery* getInterfaceQuery() override { return &query_; }
    DMResult setInputReport(const uint8_t* report, int32_t length) override;
    // HID-pipe frames (call lists, caller names, display texts), passwords and
    // caller ids on the base-station report are kept out of the receive log.
    bool isSecretInputReport(const uint8_t* report, int32_t length) const override;

    // The helper's result is passed back unchanged in these pairs, so what a null or repeated
    // callback yields is decided in DMUtility and not here.
    DMResult regCbDeviceEvents(IDeviceEventsCallback* cb) override { return DMUtility::subscribe(deviceEvents_, cb); }
    DMResult unregCbDeviceEvents(IDeviceEventsCallback* cb) override { return DMUtility::unsubscribe(deviceEvents_, cb); }
    DMResult regCbDeviceEventsExt(IDeviceEventsExtCallback* cb) override { return DMUtility::subscribe(deviceEventsExt_, cb); }
    DMResult unregCbDeviceEventsExt(IDeviceEventsExtCallback* cb) override { return DMUtility::unsubscribe(deviceEventsExt_, cb); }
    DMResult regCbBaseEvents(IBaseEventsCallback* cb) override { return DMUtility::subscribe(baseEvents_, cb); }
    DMResult unregCbBaseEvents(IBaseEventsCallback* cb) override { return DMUtility::unsubscribe(baseEvents_, cb); }
    DMResult regCbMobilePresenceEvents(IMobilePresenceEventsCallback* cb) override { return DMUtility::subscribe(presenceEvents_, cb); }
    DMResult unregCbMobilePresenceEvents(IMobilePresenceEventsCallback* cb) override { return DMUtility::unsubscribe(presenceEvents_, cb); }
    DMResult regCbMOCEvents(IMOCEventsCallback* cb) override { return DMUtility::subscribe(mocEvents_, cb); }
    DMResult unregCbMOCEvents(IMOCEventsCallback* cb) override { return DMUtility::unsubscribe(mocEvents_, cb); }
    // This pair has no list in the decoder and calls straight into the codec, so hidPipe_ must be
    // set before either can be called.
    DMResult regCbMOCEventsExt(IMOCEventsExtCallback* cb) override { return hidPipe_->regCbMOCEventsExt(cb); }
    DMResult unregCbMOCEventsExt(IMOCEventsExtCallback* cb) override { return hidPipe_->unregCbMOCEventsExt(cb); }
    DMResult regCbHIDPipeEvents(IHIDPipeEventsCallback* cb) override { return DMUtility::subscribe(hidPipeEvents_, cb); }
    DMResult unregCbHIDPipeEvents(IHIDPipeEventsCallback* cb) override { return DMUtility::unsubscribe(hidPipeEvents_, cb); }
    DMResult regCbAudioSenseEvents(IAudioSenseEventsCallback* cb) override { return DMUtility::subscribe(audioSenseEvents_, cb); }
    DMResult unregCbAudioSenseEvents(IAudioSenseEventsCallback* cb) override { return DMUtility::unsubscribe(audioSenseEvents_, cb); }
    DMResult regCbDFUEvents(IDFUEventsCallback* cb) override { return DMUtility::subscribe(dfuEvents_, cb); }
    DMResult unregCbDFUEvents(IDFUEventsCallback* cb) override { return DMUtility::unsubscribe(dfuEvents_, cb); }

protected:
    // The id means something only while found is true. An entry that was never found holds id 0,
    // so comparing ids alone would match it to a report whose first byte is 0.
    struct ReportEntry {
        bool found = false;
        uint8_t id = 0;
    };
    // These values index reports_. kEntries must stay last, because its value, 7 here, is the size
    // of that array; a new report goes in before it.
    enum Entry { kVersion, kUsage88, kBaseStation, kMOC, kSecond30, kLiskVersion, kWearing, kEntries };

    void InitReportIDs();
    DMResult usageListRoad(const uint8_t* report, int32_t length);
    void ProcessMakeUsage(uint16_t usage, const uint8_t* report, int32_t length);
    void ProcessBreakUsage(uint16_t usage, const uint8_t* report, int32_t length);
    void MuteButtonPressed();
    bool HasMuteChangedUsage();
    bool IsQuorvexDevice();
    void MuteChanged();
    void MuteChanged(bool bMute, bool updateAudioMix);
    void RFLinkChanged(bool linkUp);
    void BatteryPowerChanged();
    void ConferenceHeadsetChanged();
    void HeadsetDockChanged(uint32_t kind);
    bool GetDockStateValid();
    void HeadsetStateChanged(uint32_t kind);
    void InitAudioMixer();
    void fireButton(uint32_t buttonId, uint16_t usage);
    void fireBase(uint32_t type);
    std::wstring deviceId();

    // The fixed-meaning reports.
    void GetVersion(const uint8_t* report, int32_t length);
    void GetLiskVersion(const uint8_t* report, int32_t length);
    void HandlePresence(const uint8_t* report, int32_t length);
    void baseStationReport(const uint8_t* report, int32_t length);
    void PasswordReceived(const uint8_t* report, int32_t length);
    void FeatureMaskReceived(const uint8_t* report, int32_t length);
    void BaseSerialNumberReceived(const uint8_t* report, int32_t length);
    void HeadsetSerialNumberReceived(const uint8_t* report, int32_t length);
    void MobileCallerIDReceived(const uint8_t* report, int32_t length);
    void ProcessMOCDisplayData(const uint8_t* report, int32_t length);
    void HandleMOCReport(const uint8_t* report, int32_t length);
    void MOCStateChange();
    void MOCHookChange();
    void MOCWindowsSpeakerChange();
    void MOCMicrophoneChange(bool on);
    void MobilePresenceChanged(const uint8_t* report, int32_t length);
    // A value of page 0xFFA0 read from the report; false when the read fails.
    bool readValue(uint16_t usage, const uint8_t* report, int32_t length, uint32_t& value);
    // The result is the concrete class, which is only forward-declared here, so code that uses it
    // must include that class's own header.
    BaseHostCommand* baseHostCommand();

    // Unlike the other raw pointers this one has no default value, so a constructor must set it.
    IDevice* device_;
    IHostCommand* hostCommand_ = nullptr;
    // One list serves the whole decoder, whereas BaseDeviceEvents2 keeps a list for each report
    // id.
    std::vector<USAGE> previousUsages_;
    DMUtility::detail::ObservableBase<IDeviceEventsCallback> deviceEvents_;
    DMUtility::detail::ObservableBase<IDeviceEventsExtCallback> deviceEventsExt_;
    DMUtility::detail::ObservableBase<IBaseEventsCallback> baseEvents_;
    DMUtility::detail::ObservableBase<IMobilePresenceEventsCallback> presenceEvents_;
    DMUtility::detail::ObservableBase<IMOCEventsCallback> mocEvents_;
    DMUtility::detail::ObservableBase<IAudioSenseEventsCallback> audioSenseEvents_;
    DMUtility::detail::ObservableBase<IHIDPipeEventsCallback> hidPipeEvents_;
    DMUtility::detail::ObservableBase<IDFUEventsCallback> dfuEvents_;
    IDeviceAttributes* attributes_ = nullptr;
    // Null until a mixer is set, so test it before use.
    IAudioMixer* audioMixer_ = nullptr;
    // Declared after the subscriber lists, so it is built after them and destroyed before them.
    // Moving it above them would let the codec outlive lists that it may still refer to.
    std::unique_ptr<HidPipeDecoding> hidPipe_;
    ReportEntry reports_[kEntries];
    // As the last member it is initialised when the others already exist and is destroyed first;
    // keep it last if it is given access to them.
    DeviceEventsQuery query_;
};

} // namespace KRVDeviceCore
