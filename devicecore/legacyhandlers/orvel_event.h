#pragma once

// The input-report decoder of the Orvel product line (base stations and their
// headsets). Reports 3, 5, 6 and 7 are decoded whole by their id; every other
// report is read as its list of vendor usages (page 0xFFA0), and each usage
// that appeared or vanished since the previous such report raises the event
// of its row in the pressed or released table (orvel_event_tables.cpp).
//
// Threads: setInputReport runs on the device's report reader, one report at a
// time; previousUsages_ and audioMixer_ belong to that thread. Registrations
// may come from any thread (each list has its own mutex).

#include "devicecore/audiomixer/audio_mixer.h"
#include "devicecore/events/device_events_query.h"
#include "devicecore/events/observable_base.h"
#include "devicecore/events/secret_input_reports.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_usage.h"
#include "krvdevicecore/iorvel_events.h"

#include <cstdint>
#include <string>
#include <vector>

struct IDeviceAttributes;
struct IHostCommand;

namespace KRVDeviceCore {

namespace orveltables {
struct UsageRow;
}

class KRV_API OrvelEvent final : public IDeviceEventsDisposable,
                                 public IOrvelEvents,
                                 public IDeviceEventsExt,
                                 public IMOCEvents,
                                 public IAudioSenseEvents,
                                 public SecretInputReports {
public:
    explicit OrvelEvent(IDevice* device);
    ~OrvelEvent() override;
    OrvelEvent(const OrvelEvent&) = delete;
    OrvelEvent& operator=(const OrvelEvent&) = delete;

    void Release() override;

    IDeviceEventsQuery* getInterfaceQuery() override { return &eventsQuery_; }
    DMResult regCbDeviceEvents(IDeviceEventsCallback* cb) override { return DMUtility::subscribe(deviceEvents_, cb); }
    DMResult unregCbDeviceEvents(IDeviceEventsCallback* cb) override { return DMUtility::unsubscribe(deviceEvents_, cb); }
    // 0, or the code of a DevMgrExc thrown while decoding, or 1.
    DMResult setInputReport(const uint8_t* report, int32_t length) override;

    DMResult regCbOrvelEvents(IOrvelEventsCallback* cb) override { return DMUtility::subscribe(orvelEvents_, cb); }
    DMResult unregCbOrvelEvents(IOrvelEventsCallback* cb) override { return DMUtility::unsubscribe(orvelEvents_, cb); }
    DMResult regCbDeviceEventsExt(IDeviceEventsExtCallback* cb) override { return DMUtility::subscribe(deviceEventsExt_, cb); }
    DMResult unregCbDeviceEventsExt(IDeviceEventsExtCallback* cb) override { return DMUtility::unsubscribe(deviceEventsExt_, cb); }
    DMResult regCbMOCEvents(IMOCEventsCallback* cb) override { return DMUtility::subscribe(mocEvents_, cb); }
    DMResult unregCbMOCEvents(IMOCEventsCallback* cb) override { return DMUtility::unsubscribe(mocEvents_, cb); }
    DMResult regCbAudioSenseEvents(IAudioSenseEventsCallback* cb) override { return DMUtility::subscribe(audioSenseEvents_, cb); }
    DMResult unregCbAudioSenseEvents(IAudioSenseEventsCallback* cb) override { return DMUtility::unsubscribe(audioSenseEvents_, cb); }

    // The password report reaches the receive log with its id only.
    bool isSecretInputReport(const uint8_t* report, int32_t length) const override;

private:
    void decode(const uint8_t* report, uint32_t length);
    // True when the report was decoded whole by its id (or dropped as short).
    bool handle_ReportID(const uint8_t* report, uint32_t length);
    void process_Events(const std::vector<USAGE>& makes, const std::vector<USAGE>& breaks, const uint8_t* report,
                        uint32_t length);
    void runRow(const orveltables::UsageRow& row, uint16_t usage, IHostCommand* command, const uint8_t* report,
                uint32_t length);
    void PasswordReceived(const uint8_t* report, uint32_t length);
    void VersionReceived(const uint8_t* report, uint32_t length);
    void DeviceStateReceived(const uint8_t* report, uint32_t length);
    void VolumeUp();
    void VolumeDown();
    void Init();
    void MicrophoneMute(bool mute);
    void RFLinkChanged(bool up);
    void MuteChanged();
    void fireBase(const OrvelBaseEventArgs& args);
    void fireButton(uint32_t button, uint8_t callback);
    void fireHeadsetState(uint32_t kind, uint32_t value, const std::wstring& text);
    void fireMOC(uint8_t operation, bool on, uint32_t states);
    void fireAudioSense(bool on, uint32_t kind);
    IHostCommand* hostCommand();
    std::wstring deviceText(DMResult (IDevice::*get)(wchar_t*, int));
    uint32_t inputReportLength();

    IDevice* device_;
    IDeviceAttributes* attributes_ = nullptr;
    IAudioMixer* audioMixer_ = nullptr;
    DMUtility::detail::ObservableBase<IDeviceEventsCallback> deviceEvents_;
    DMUtility::detail::ObservableBase<IDeviceEventsExtCallback> deviceEventsExt_;
    // The one list of this decoder that traces under the family logger "<>".
    DMUtility::detail::ObservableBase<IOrvelEventsCallback> orvelEvents_{kLoggerPlain};
    DMUtility::detail::ObservableBase<IMOCEventsCallback> mocEvents_;
    DMUtility::detail::ObservableBase<IAudioSenseEventsCallback> audioSenseEvents_;
    std::vector<USAGE> previousUsages_;
    DeviceEventsQuery eventsQuery_;
};

} // namespace KRVDeviceCore
