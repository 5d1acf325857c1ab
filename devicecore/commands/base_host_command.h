#pragma once

// The older host command: one object per device of the older product lines,
// speaking to the device over the vendor usage page 0xFFA0, and the base class
// of the device family commands. Callers reach it through the interfaces below
// (their order is fixed: callers in other libraries use it) and, after a cast
// to this class, through its own operations. The first of those follow
// Release in the primary interface in the order declared here; the class's own
// code calls them virtually, so a family command's override is used
// everywhere.
//
// Threads: the operations run on the caller's thread; the older event decoder
// stores what the device reports through IHostCommandInternal from the
// device's reader or executor thread. The version texts, the headset id, the
// feature-support mask and the caller id are guarded by stateMutex_; the
// serial-number hand-over by serialMutex_ with one condition variable per
// kind; audioMutex_ and voipCallMutex_ serialise their two operations, and
// one mutex per feature value serialises the read-modify-write of its bit
// fields. No operation holds two of them at once. The single-value members
// are atomics. The output buffers are used only through
// OutputReportEntries::withEntry, so a sign-off on the notification thread
// waits for a button write in progress.

#include "devicecore/commands/host_command_query.h"
#include "devicecore/commands/output_report_entries.h"
#include "devicecore/wirepath/wp_wait_clock.h"
#include "krvdevicecore/export.h"
#include "krvdevicecore/icall_control.h"
#include "krvdevicecore/idevice_settings.h"
#include "krvdevicecore/ihost_command.h"
#include "krvdevicecore/ihost_command_ext.h"
#include "krvdevicecore/ihost_command_features.h"
#include "krvdevicecore/ihost_command_internal.h"
#include "krvdevicecore/isettings_ext.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct IDevice;
struct IDeviceAttributes;
struct IDeviceUsage;

namespace KRVHID {
enum class ReportSecrecy;
}

namespace KRVDeviceCore {

// One row of the bit-field settings table.
struct OlderBitField;
// One row of the switch and value settings table.
struct OlderSetting;

class KRV_API BaseHostCommand : public IHostCommandDisposable,
                                public IExtendedVersion,
                                public IHostCommandExt,
                                public IDeviceSettings,
                                public IAdvanceSettings,
                                public IVOIPCall,
                                public IHostCommandInternal,
                                public IMOCCommand,
                                public IMOCCommandExt,
                                public IPeripheralDevice,
                                public IAdvanceSettingsExt,
                                public IHostCommandInit {
public:
    // `device` is held without a reference for the command's life (may be null).
    explicit BaseHostCommand(IDevice* device);
    ~BaseHostCommand() override;
    BaseHostCommand(const BaseHostCommand&) = delete;
    BaseHostCommand& operator=(const BaseHostCommand&) = delete;

    // IDisposable: ends the command at once (a family destructor runs first).
    void Release() override;

    // --- own operations, in their fixed order ---
    virtual DMResult getModelID(int32_t* modelId);
    virtual DMResult corruptDevice();
    virtual DMResult setHIDPipeModeBase(int32_t mode);
    virtual DMResult setEnableHIDPipeAckBase(bool on);
    virtual DMResult getEnableHIDPipeAckBase(bool* on);
    virtual DMResult setOutputUsage(uint16_t usage, uint8_t value);
    virtual DMResult setOutputUsages(std::vector<uint16_t> usages, uint8_t value);
    virtual DMResult setOutputValue(uint16_t usage, int32_t value);
    virtual DMResult getFeatureUsage(uint16_t usage, bool* on);
    virtual DMResult setFeatureUsage(uint16_t usage, bool on);
    virtual DMResult getFeatureValue(uint16_t usage, uint32_t* value);
    virtual DMResult getInputUsage(uint16_t usage, bool* on);
    virtual DMResult getInputValue(uint16_t usage, uint32_t* value);
    virtual DMResult setFeatureValue(uint16_t usage, uint32_t value);
    // deviceType 1 the base, 2 the headset.
    virtual DMResult setSerialNumber(int32_t deviceType, const uint8_t* bytes, int32_t length);
    // The MOC state mask from feature usages 0x2A, 0x18, 0x1E, 0x09 and 0x17.
    virtual uint32_t getMOCStates();
    // Called by the event decoder: deviceType 1 the base, 2 the headset; 16
    // serial-number bytes. Wakes a caller waiting for that serial number.
    virtual void persistSerialNumber(int32_t deviceType, const uint8_t* serialNumber);

    // --- raw reports (setData dispatches to them by data kind) ---
    // The vendor command report [id][code][length][bytes] with code 0x10.
    DMResult setPassword(const uint8_t* bytes, int32_t length);
    // The same with code 0x15.
    DMResult setFeatureLock(const uint8_t* bytes, int32_t length);
    // The caller's whole report, report id first, zero-padded.
    DMResult writeRawData(const uint8_t* bytes, int32_t length);
    // bytes[0] the report id, bytes[1] the length of the input report to read;
    // what was read is copied back, at most `length` bytes.
    DMResult readRawData(uint8_t* bytes, int32_t length);
    // [id of output usage 0x30][bytes], zero-padded; a secret one (a dialled
    // number) is logged with its report id only.
    DMResult writeRawHidPipeData(const uint8_t* bytes, int32_t length, KRVHID::ReportSecrecy secrecy = {});
    // Asks the device for serial number kind 1 (the base) or 2 (the headset);
    // the answer arrives through persistSerialNumber.
    DMResult requestSerialNumber(int32_t deviceType);
    // Whether a number may be dialled: [*#+0-9] then one or more of [*#0-9].
    bool isMobileNumberValid(const std::wstring& number);

    // --- report plumbing used by the operations and the family commands ---
    DMResult getReportIdForOutputUsage(uint16_t usage, uint8_t* reportId);
    // The first output buffer of the id (owned by the command), or null; valid
    // until the next sign-off. Writes go through m_outputReports.withEntry.
    IDeviceUsage* getDeviceUsageForReportId(uint8_t reportId);
    DMResult getReportIdForUsage(uint16_t usagePage, uint16_t usage, uint8_t* reportId);
    DMResult getInputReportIDForUsage(uint16_t usage, uint8_t* reportId);
    int32_t getOutputReportSize();
    // One whole output report, report id in byte 0; a secret one (a password,
    // feature-lock data) is logged with its report id only.
    DMResult writeOutput(std::vector<uint8_t> bytes, KRVHID::ReportSecrecy secrecy = {});
    void initOutputReportBuffers();
    void cleanupOutputReportUsages();

    // --- registration and the version request ---
    DMResult initSignOnExclusive(bool on);
    // The 0x34 request on the report of output value 0xE7.
    DMResult getInputReportIDForOutputUsage();
    DMResult sendHostCommandReport() { return getInputReportIDForOutputUsage(); }
    DMResult sendDevVerReq();

    // --- device-class tests ---
    bool isCorded();
    bool isWireless();
    bool isBTHeadset();
    bool isDongle();

    // The time seam of the sign-on pause, the feature-support polls, the
    // serial-number wait and the mute window (tests run them on a clock of
    // their own); production uses the steady clock. The mute window starts
    // again on the new clock.
    void setWaitClock(std::shared_ptr<WPWaitClock> clock);

    // --- IHostCommand ---
    IHostCommandQuery* getInterfaceQuery() override;
    DMResult setRing(bool ring) override;
    DMResult getAudioState(int32_t* state) override;
    DMResult setAudioState(int32_t state) override;
    DMResult getMute(bool* muted) override;
    DMResult registerCommand(int32_t mode) override;
    DMResult getVersion(int32_t kind, wchar_t* buffer, int32_t size) override;
    bool isSupported(int32_t feature) override;

    // --- IExtendedVersion ---
    uint32_t getProductId() override;
    uint32_t getVersionNumber() override;

    // --- IDeviceSettings (bit-field settings) ---
    DMResult getVOIPRing(uint32_t* value) override;
    DMResult setVOIPRing(uint32_t value) override;
    DMResult getVOIPBandwidth(uint32_t* value) override;
    DMResult setVOIPBandwidth(uint32_t value) override;
    DMResult getVOIPRingVolume(uint32_t* value) override;
    DMResult setVOIPRingVolume(uint32_t value) override;
    DMResult getVOIPToneControl(uint32_t* value) override;
    DMResult setVOIPToneControl(uint32_t value) override;
    DMResult getPSTNRing(uint32_t* value) override;
    DMResult setPSTNRing(uint32_t value) override;
    DMResult getPSTNBandwidth(uint32_t* value) override;
    DMResult setPSTNBandwidth(uint32_t value) override;
    DMResult getPSTNRingVolume(uint32_t* value) override;
    DMResult setPSTNRingVolume(uint32_t value) override;
    DMResult getPSTNToneControl(uint32_t* value) override;
    DMResult setPSTNToneControl(uint32_t value) override;
    DMResult getMobileRing(uint32_t* value) override;
    DMResult setMobileRing(uint32_t value) override;
    DMResult getMobileBandwidth(uint32_t* value) override;
    DMResult setMobileBandwidth(uint32_t value) override;
    DMResult getMobileRingVolume(uint32_t* value) override;
    DMResult setMobileRingVolume(uint32_t value) override;
    DMResult getMuteTone(uint32_t* value) override;
    DMResult setMuteTone(uint32_t value) override;
    DMResult getToneVolume(uint32_t* value) override;
    DMResult setToneVolume(uint32_t value) override;
    DMResult getMuteToneVolume(uint32_t* value) override;
    DMResult setMuteToneVolume(uint32_t value) override;
    DMResult getActiveCallRing(uint32_t* value) override;
    DMResult setActiveCallRing(uint32_t value) override;
    // Lines: 0 PSTN, 1 VOIP, 2 mobile.
    DMResult getAudioBandwidth(uint32_t line, uint32_t* value);
    DMResult setAudioBandwidth(uint32_t line, uint32_t bandwidth);
    DMResult getToneControl(uint32_t line, uint32_t* value);
    DMResult setToneControl(uint32_t line, uint32_t value);

    // --- IVOIPCall ---
    DMResult setVOIPCallActive(bool active) override;

    // --- IHostCommandInternal ---
    bool isExclusive() override;
    bool checkCallActive() override;
    bool getMuteState() override;
    void setMuteState(bool mute) override;
    DMResult getBaseVersion(wchar_t* buffer, uint32_t* length) override;
    void setBaseVersion(const wchar_t* version) override;
    DMResult getRemoteVersion(wchar_t* buffer, uint32_t* length) override;
    void setRemoteVersion(const wchar_t* version) override;
    DMResult getPICVersion(wchar_t* buffer, uint32_t* length) override;
    void setPICVersion(const wchar_t* version) override;
    DMResult getBTFWVersion(wchar_t* buffer, uint32_t* length) override;
    void setBTFWVersion(const wchar_t* version) override;
    void setTuningFileVersion(const wchar_t* version) override;
    void setHeadsetID(uint32_t headsetId) override;
    uint32_t getFeatureSupported() override;
    void setFeatureSupported(uint32_t features) override;
    void setCallerId(const wchar_t* callerId) override;
    void setProductId(uint32_t productId) override;
    void setVersionNumber(uint32_t versionNumber) override;
    // Also the first operation of IPeripheralDevice.
    bool isPeripheralDevice() override;
    DMResult retrieveDialedKey(uint32_t* key) override;

    // --- IPeripheralDevice (isPeripheralDevice above) ---
    DMResult getHostDeviceProductId(uint32_t* productId) override;
    DMResult getHostDeviceVersion(uint32_t kind, uint32_t* version) override;
    DMResult setHostDeviceDFUMode() override;

    // --- IHostCommandInit ---
    void init() override;

    // The headset and link queries, the switch and value settings and call
    // control; the settings the older devices lack answer 5.
    // --- IHostCommandExt ---
    DMResult getBatteryLevel(uint32_t* level) override;
    DMResult getHeadsetsInConference(uint32_t* count) override;
    DMResult setHeadsetMute(bool mute) override;
    DMResult getHeadsetType(uint32_t* type) override;
    DMResult sendVersionRequest() override;
    DMResult setActiveLink(uint32_t line, bool active) override;
    DMResult isLineActive(uint32_t line, bool* active) override;
    DMResult isLineConnected(uint32_t line, bool* connected) override;
    DMResult hold(uint32_t line, bool hold) override;
    DMResult getHoldState(uint32_t line, bool* held) override;
    DMResult getAudioLinkState(uint32_t* state) override;
    DMResult isHeadsetDocked(bool* docked) override;
    DMResult getHeadsetProductName(wchar_t* buffer, uint32_t size) override;
    DMResult getAudioLocation(uint32_t* location) override;
    DMResult getBatteryInfo(uint32_t* level, uint32_t* life, uint32_t* chargingStatus) override;
    DMResult sendSerialNumberReq(int32_t kind) override;
    DMResult getSerialNumber(uint32_t kind, uint8_t* buffer, uint32_t* size) override;
    bool isConstant(uint16_t usage) override;
    DMResult getProximity() override;
    DMResult enableProximity(bool enable) override;
    DMResult getHeadsetState(uint32_t* state) override;
    DMResult HeadsetPairing(bool start) override;
    // --- IDeviceSettings (from getAntiStartleEnabled on) ---
    DMResult getAntiStartleEnabled(bool* enabled) override;
    DMResult setAntiStartleEnabled(bool enabled) override;
    DMResult getAudioLimit(uint32_t* value) override;
    DMResult setAudioLimit(uint32_t value) override;
    DMResult getG616Enabled(bool* enabled) override;
    DMResult setG616Enabled(bool enabled) override;
    DMResult getOTAEnabled(bool* enabled) override;
    DMResult setOTAEnabled(bool enabled) override;
    DMResult getDocksenseEnabled(bool* enabled) override;
    DMResult setDocksenseEnabled(bool enabled) override;
    DMResult getPowerMode(uint32_t* value) override;
    DMResult setPowerMode(uint32_t value) override;
    DMResult getData(int32_t kind) override;
    DMResult setData(int32_t kind, const uint8_t* data, int32_t size) override;
    DMResult isPasswordProtected(bool* isProtected) override;
    DMResult getDECTMode(bool* enabled) override;
    DMResult getTWAPeriod(uint32_t* value) override;
    DMResult setTWAPeriod(uint32_t value) override;
    DMResult getPhoneLine(uint32_t* value) override;
    DMResult setPhoneLine(uint32_t value) override;
    DMResult getBTInterfaceEnabled(bool* enabled) override;
    DMResult setBTInterfaceEnabled(bool enabled) override;
    DMResult getBTAutoConnectEnabled(bool* enabled) override;
    DMResult setBTAutoConnectEnabled(bool enabled) override;
    DMResult restoreDefaultSettings() override;
    DMResult getACLPollingEnabled(bool* enabled) override;
    DMResult setACLPollingEnabled(bool enabled) override;
    DMResult getBTVoiceCommandEnabled(bool* enabled) override;
    DMResult setBTVoiceCommandEnabled(bool enabled) override;
    DMResult getVolumeControlOrientation(uint32_t* value) override;
    DMResult setVolumeControlOrientation(uint32_t value) override;
    DMResult getA2DPEnabled(bool* enabled) override;
    DMResult setA2DPEnabled(bool enabled) override;
    // --- IAdvanceSettings ---
    DMResult getDialTone(bool* enabled) override;
    DMResult setDialTone(bool enabled) override;
    DMResult getAudioSensing(bool* enabled) override;
    DMResult setAudioSensing(bool enabled) override;
    DMResult getDialToneActive(bool* active) override;
    DMResult getAnswerOnDon(bool* enabled) override;
    DMResult setAnswerOnDon(bool enabled) override;
    DMResult getAutoTransfer(uint32_t* value) override;
    DMResult setAutoTransfer(uint32_t value) override;
    DMResult getAutoDisconnect(uint32_t* value) override;
    DMResult setAutoDisconnect(uint32_t value) override;
    DMResult getAutoReject(uint32_t* value) override;
    DMResult setAutoReject(uint32_t value) override;
    DMResult getLockHookswitch(uint32_t* value) override;
    DMResult setLockHookswitch(uint32_t value) override;
    DMResult getAutoPause(uint32_t* value) override;
    DMResult setAutoPause(uint32_t value) override;
    DMResult getVoicePrompt(uint32_t* value) override;
    DMResult setVoicePrompt(uint32_t value) override;
    // --- IMOCCommand ---
    DMResult Hook(bool offHook) override;
    DMResult Flash() override;
    DMResult SetHeadsetMute(bool mute) override;
    bool getMOCHook() override;
    DMResult setMOCHook(bool on) override;
    bool getMOCMute() override;
    DMResult setMOCMute(bool on) override;
    bool getMOCRing() override;
    DMResult setMOCRing(bool on) override;
    bool getMOCSpeaker() override;
    DMResult setMOCSpeaker(bool on) override;
    bool getMOCOnLine() override;
    DMResult setMOCOnLine(bool on) override;
    bool getMOCHookDropped() override;
    DMResult setMOCHookDropped(bool on) override;
    bool getMOCHookPending() override;
    DMResult setMOCHookPending(bool on) override;
    DMResult ForceHook(bool offHook) override;
    DMResult SendDTMFKey(uint32_t key) override;
    DMResult Reject() override;
    DMResult CallRedial() override;
    // --- IMOCCommandExt ---
    bool getMOCState3F() override;
    bool getMOCHold() override;
    DMResult setMOCHold(bool hold) override;
    bool getMOCStateF6() override;
    bool getMOCStateF2() override;
    bool getMOCStateF5() override;
    // --- IAdvanceSettingsExt ---
    DMResult getMuteTone(int32_t* value) override;
    DMResult setMuteTone(int32_t value) override;
    DMResult getVolumeTone(int32_t* value) override;
    DMResult setVolumeTone(int32_t value) override;
    DMResult getMuteReminder(uint32_t* value) override;
    DMResult setMuteReminder(uint32_t value) override;
    DMResult getVoiceMuteReminder(uint32_t* value) override;
    DMResult setVoiceMuteReminder(uint32_t value) override;
    DMResult getMuteReminderInterval(uint16_t* interval) override;
    DMResult setMuteReminderInterval(uint16_t interval) override;
    DMResult getMuteToneType(uint32_t* value) override;
    DMResult setMuteToneType(uint32_t value) override;
    DMResult getMultiBandExpander(int32_t* value) override;
    DMResult setMultiBandExpander(int32_t value) override;
    DMResult getDECTDensity(int32_t* value) override;
    DMResult setDECTDensity(int32_t value) override;
    DMResult getActiveCallAudioOnDoff(uint32_t* value) override;
    DMResult setActiveCallAudioOnDoff(uint32_t value) override;
    DMResult getSidetoneVolume(uint32_t* value) override;
    DMResult setSidetoneVolume(uint32_t value) override;
    DMResult reserved20(void* argument) override;
    DMResult reserved21(void* argument) override;
    DMResult getNoiseBlock(bool* enabled) override;
    DMResult setNoiseBlock(bool enabled) override;
    DMResult setVOIPRxToPSTNMix(bool enabled) override;
    DMResult getVOIPRxToPSTNMix(bool* enabled) override;
    DMResult setVOIPSoftMute(bool enabled) override;
    DMResult getVOIPSoftMute(bool* enabled) override;
    DMResult setVOIPAudioToPSTNMix(bool enabled) override;
    DMResult getVOIPAudioToPSTNMix(bool* enabled) override;

protected:
    IDevice* device() const { return m_device; }
    IDeviceAttributes* attributes() const { return m_attributes; }
    // The command's time seam (setWaitClock), for the family commands' waits.
    WPWaitClock& waitClock() const { return *m_clock; }
    // Waits `duration` on that seam.
    void pause(std::chrono::milliseconds duration);
    // The registration steps of registerCommand (the mode is recorded
    // whatever it is); a family whose device needs time lets it settle for
    // `settle` after the sign-on and again after the version request.
    DMResult registerSteps(int32_t mode, std::chrono::milliseconds settle);
    std::wstring callerId();
    // setOutputValue on the report kept for the usage's report id; a secret
    // write keeps the value out of every log line (the HID write log
    // included) and is refused by an object that cannot mask its log.
    DMResult writeOutputValue(uint16_t usage, int32_t value, KRVHID::ReportSecrecy secrecy);
    // The headset id the version report stored (0xFF unknown).
    uint32_t headsetId();
    // The command mutex: the audio switches and the hook take it, and the
    // family operations that write under it.
    std::mutex& commandMutex() { return m_audioMutex; }

private:
    // Clears a one-shot output button in its kept report without sending it,
    // and without the lookup's trace lines (the operation's lines are the
    // press's alone).
    void clearOutputButton(uint16_t usage);

    struct SerialEntry {
        std::condition_variable_any arrived;
        bool received = false;
        std::array<uint8_t, 16> bytes{};
    };

    DMResult getVersionText(std::wstring& text, wchar_t* buffer, uint32_t* length);
    void setVersionText(std::wstring& text, const wchar_t* version);
    std::wstring versionText(const std::wstring& text);
    std::wstring getFirmwareVersion();
    DMResult getAudioEnabled(bool& on);
    DMResult setAudioEnabled(bool on);
    bool isSupportedBody(int32_t feature);
    bool isOCMuteLocal();
    bool isSecondaryDevice();
    bool isMultipleInterfaceSupported();
    bool hasButton(uint16_t usage, int reportType);
    bool hasValue(uint16_t usage, int reportType);
    DMResult getField(const OlderBitField& field, uint32_t* value);
    DMResult setField(const OlderBitField& field, uint32_t value);
    std::mutex& featureValueMutex(uint16_t usage);
    DMResult checkSetting(const OlderSetting& row, const char* name);
    DMResult getSwitch(const OlderSetting& row, const char* name, bool* on);
    DMResult setSwitch(const OlderSetting& row, const char* name, bool on);
    DMResult getSettingValue(const OlderSetting& row, const char* name, uint32_t* value);
    DMResult setSettingValue(const OlderSetting& row, const char* name, uint32_t value);
    // Sets the output usage to 1 and, when that worked, back to 0.
    DMResult press(uint16_t usage);
    // The vendor command report of a password or feature-lock code, written as secret.
    DMResult sendVendorCommand(uint8_t code, const uint8_t* bytes, int32_t length, const char* name);
    // The dialled key goes out as a secret feature report.
    DMResult setDialedKey(uint32_t key);
    DMResult writeFeatureValue(uint16_t usage, uint32_t value, KRVHID::ReportSecrecy secrecy);
    bool getInputState(uint16_t usage);
    bool getMOCFeature(uint16_t usage);
    DMResult holdUsage(uint32_t line, uint16_t& usage);

    std::atomic<uint32_t> m_registerMode{0};
    IDeviceAttributes* m_attributes = nullptr;
    IDevice* m_device;
    std::wstring m_callerId;
    std::mutex m_audioMutex;
    OutputReportEntries m_outputReports;
    std::wstring m_deviceId;
    std::mutex m_stateMutex;
    std::wstring m_baseVersion;
    std::wstring m_remoteVersion;
    std::wstring m_picVersion;
    std::wstring m_btfwVersion;
    uint32_t m_headsetId = 0xFF;
    uint32_t m_featureSupported = 0;
    std::atomic<bool> m_muteState{false};
    std::atomic<uint32_t> m_productId{0};
    std::atomic<uint32_t> m_versionNumber{0};
    std::mutex m_voipCallMutex;
    std::atomic<bool> m_voipCallActive{false};
    // When setMOCMute last passed its one-second window (construction at first),
    // on m_clock; guarded by m_muteMutex with the test and update of the window.
    std::chrono::milliseconds m_muteChangeTime{0};
    std::mutex m_muteMutex;
    std::recursive_mutex m_serialMutex;
    SerialEntry m_baseSerial;
    SerialEntry m_headsetSerial;
    HostCommandQuery m_query;
    std::shared_ptr<WPWaitClock> m_clock;
    // 0xC8, 0xC2, 0xA2 and the whole-value settings: one lock per feature value.
    std::array<std::mutex, 6> m_featureValueMutexes;
};

} // namespace KRVDeviceCore
