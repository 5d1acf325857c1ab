#pragma once

// The input-report decoder of the newer devices (vendor page 0xFFA2). Each
// report takes one road by its id: the firmware version report and the MOC
// report, the Wirepath report (segments of Wirepath packets, joined here), the
// HID-pipe report (answers to the serial-number requests), or the usage-list
// road, which compares a report's active usages with those of the previous
// report of the same id and turns the differences into events.
//
// Threads: setInputReport runs on the device's reader thread and is the only
// user of the segment buffer, the previous-usages map and the mixer. A
// complete Wirepath packet is handed from there to the decoder's one-worker
// executor, which raises the packet's events and Quillon messages; a reply
// reaches the host command's settings engine (setData, kind 10) on the reader
// thread first. The destructor stops the executor before anything else goes.

#include "devicecore/audiomixer/audio_mixer.h"
#include "devicecore/events/observable_base.h"
#include "devicecore/events/secret_input_reports.h"
#include "devicecore/events/wirepath_segment_buffer.h"
#include "devicecore/runtime/executor.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_usage.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct IDeviceAttributes;
class WPPacket;

namespace KRVDeviceCore {

class BaseHostCommand2;

class BaseDeviceEvents2 : public IDeviceEventsDisposable,
                        public IDeviceEventsExt,
                        public IBaseEvents,
                        public IMobilePresenceEvents,
                        public IMOCEvents,
                        public IHIDPipeEvents,
                        public IAudioSenseEvents,
                        public IAudioIntelligenceEvents,
                        public IMOCEventsExt,
                        public ILinkQualityEvents,
                        public IQuillonEvents,
                        public SecretInputReports {
public:
    // Throws std::runtime_error("Getting host command failed!") when the
    // device's host command is not a BaseHostCommand2.
    explicit BaseDeviceEvents2(IDevice* device);
    BaseDeviceEvents2(const BaseDeviceEvents2&) = delete;
    BaseDeviceEvents2& operator=(const BaseDeviceEvents2&) = delete;

    void Release() override;
    virtual ~BaseDeviceEvents2();
    virtual void AudioMixerIncreaseVolume();
    virtual void AudioMixerDecreaseVolume();
    virtual void AudioMixerMicrophoneMute(bool mute);

    // IDeviceEvents
    IDeviceEventsQuery* getInterfaceQuery() override { return nullptr; }
    DMResult regCbDeviceEvents(IDeviceEventsCallback* callback) override;
    DMResult unregCbDeviceEvents(IDeviceEventsCallback* callback) override;
    DMResult setInputReport(const uint8_t* report, int32_t length) override;

    DMResult regCbDeviceEventsExt(IDeviceEventsExtCallback* callback) override;
    DMResult unregCbDeviceEventsExt(IDeviceEventsExtCallback* callback) override;
    DMResult regCbBaseEvents(IBaseEventsCallback* callback) override;
    DMResult unregCbBaseEvents(IBaseEventsCallback* callback) override;
    DMResult regCbMobilePresenceEvents(IMobilePresenceEventsCallback* callback) override;
    DMResult unregCbMobilePresenceEvents(IMobilePresenceEventsCallback* callback) override;
    DMResult regCbMOCEvents(IMOCEventsCallback* callback) override;
    DMResult unregCbMOCEvents(IMOCEventsCallback* callback) override;
    DMResult regCbHIDPipeEvents(IHIDPipeEventsCallback* callback) override;
    DMResult unregCbHIDPipeEvents(IHIDPipeEventsCallback* callback) override;
    DMResult regCbAudioSenseEvents(IAudioSenseEventsCallback* callback) override;
    DMResult unregCbAudioSenseEvents(IAudioSenseEventsCallback* callback) override;
    DMResult regCbAudioIntelligenceEvents(IAudioIntelligenceEventsCallback* callback) override;
    DMResult unregCbAudioIntelligenceEvents(IAudioIntelligenceEventsCallback* callback) override;
    // No HID-pipe messages are decoded here: both answer 1 and register nothing.
    DMResult regCbMOCEventsExt(IMOCEventsExtCallback* callback) override;
    DMResult unregCbMOCEventsExt(IMOCEventsExtCallback* callback) override;
    DMResult regCbLinkQualityEvents(ILinkQualityEventsCallback* callback) override;
    DMResult unregCbLinkQualityEvents(ILinkQualityEventsCallback* callback) override;
    DMResult regCbQuillonEvents(IQuillonEventsCallback* callback) override;
    DMResult unregCbQuillonEvents(IQuillonEventsCallback* callback) override;

    // The report that carries the dial-pad value: the receive log shows only its id.
    bool isSecretInputReport(const uint8_t* report, int32_t length) const override;

    // True on the worker that delivers the Wirepath tasks: whoever ends this
    // object must not do so from there (the destructor joins that worker).
    bool runsOnOwnWorker() const;
    // The report id that a device reached through another one receives its
    // Wirepath messages on, whatever the id of the base's Wirepath report.
    static constexpr uint8_t kConnectedDeviceWirepathReportId = 7;

protected:
    struct ReportEntry {
        bool found = false;
        uint8_t id = 0;
    };

    void InitReportIDs();
    // A device behind a base takes its Wirepath messages on report id 7.
    void takeConnectedDeviceWirepathReport();
    // The roads.
    void wirepathRoad(const uint8_t* report, int32_t length);
    void wirepathTask(const std::vector<uint8_t>& bytes);
    void deliverQuillon(const std::vector<uint8_t>& bytes);
    void metadataReceived(const std::vector<uint8_t>& bytes, const WPPacket& packet);
    DMResult usageListRoad(const uint8_t* report, int32_t length);
    DMResult hidPipeRoad(const uint8_t* report, int32_t length);
    void ProcessMakeUsage(uint16_t usage, const uint8_t* report, int32_t length);
    void ProcessBreakUsage(uint16_t usage, const uint8_t* report, int32_t length);

    // Usage handlers.
    void GetDialPadKey(const uint8_t* report, int32_t length);
    void MuteChanged();
    void RFLinkChanged(bool linkUp);
    bool HasVolumeSync();
    void InitAudioMixer();

    // State handlers and fixed-meaning reports.
    void MobilePresenceChanged();
    void BTConnectionChanged();
    void HeadsetQDStateChanged();
    void BatteryPowerChanged();
    void ConferenceHeadsetChanged();
    void HeadsetRangeChanged(uint32_t kind);
    void HeadsetDockChanged();
    void MOCStateChange();
    void MOCHookChange();
    void MOCWindowsSpeakerChange();
    void MOCDTMFAck();
    void MOCMicrophoneChange(bool on);
    void GetVersion(const uint8_t* report, int32_t length);
    void HandleMOCReport(const uint8_t* report, int32_t length);

    void fireButton(uint32_t buttonId, uint16_t usage);
    void fireBase(uint32_t type);
    std::wstring deviceText(bool path);

    ReportEntry versionReport_;
    ReportEntry mocReport_;
    ReportEntry wirepathReport_;
    ReportEntry pipeReport_;
    ReportEntry dialPadReport_;
    IDevice* device_;
    BaseHostCommand2* hostCommand_ = nullptr;
    IDeviceAttributes* attributes_ = nullptr;
    WirepathSegmentBuffer segments_;
    IAudioMixer* audioMixer_ = nullptr;
    std::map<int32_t, std::vector<USAGE>> previousUsages_;
    DMUtility::detail::ObservableBase<IDeviceEventsCallback> deviceEvents_;
    DMUtility::detail::ObservableBase<IDeviceEventsExtCallback> deviceEventsExt_;
    DMUtility::detail::ObservableBase<IBaseEventsCallback> baseEvents_;
    DMUtility::detail::ObservableBase<IMobilePresenceEventsCallback> presenceEvents_;
    DMUtility::detail::ObservableBase<IMOCEventsCallback> mocEvents_;
    DMUtility::detail::ObservableBase<IAudioSenseEventsCallback> audioSenseEvents_;
    DMUtility::detail::ObservableBase<IHIDPipeEventsCallback> hidPipeEvents_;
    DMUtility::detail::ObservableBase<IAudioIntelligenceEventsCallback> audioIntelligenceEvents_;
    DMUtility::detail::ObservableBase<ILinkQualityEventsCallback> linkQualityEvents_;
    DMUtility::detail::ObservableBase<IQuillonEventsCallback> quillonEvents_;
    std::shared_ptr<Executor> executor_;
};

} // namespace KRVDeviceCore
