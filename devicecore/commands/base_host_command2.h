#pragma once

// The newer host command: one object per device of the newer product lines,
// speaking to the device over the vendor usage page 0xFFA2 and falling back to
// Wirepath through the WPDeviceSettings engine it owns. Callers reach it through
// the interfaces below (their order is fixed: callers in other libraries use it)
// and, after a cast to this class, through its own operations, which follow
// Release in the primary interface in the order declared here.
//
// Threads: registration runs on the thread that attaches or detaches the
// device; the event decoders call the state setters and the three event-facing
// queries from the reader or executor thread; everything else runs on the
// caller's thread. The cached texts and numbers are guarded by stateMutex_, the
// mobile-call operations by mobileCallMutex_, the serial-number hand-over by
// serialMutex_ with serialArrived_. No operation holds two of them at once.
// The output report entries are built and torn down by registration only;
// a button write uses one through OutputReportEntries::withEntry, so a
// sign-off on another thread (a device unplugged while it rings) waits for
// the write.

#include "devicecore/commands/output_report_entries.h"
#include "devicecore/wirepath/wp_device_settings.h"
#include "devicecore/wirepath/wp_exchange_end.h"
#include "krvdevicecore/export.h"
#include "krvdevicecore/icall_control.h"
#include "krvdevicecore/idevice_settings.h"
#include "krvdevicecore/ihost_command.h"
#include "krvdevicecore/ihost_command_ext.h"
#include "krvdevicecore/ihost_command_features.h"
#include "krvdevicecore/ihost_command_internal.h"
#include "krvdevicecore/isettings_ext.h"
#include "krvdevicecore/iwp_commands.h"
#include "krvdevicecore/iwp_settings.h"
#include "krvdevicecore/wirepath/wp_type1_address.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct IDevice;
struct IDeviceAttributes;
struct IDeviceUsage;

namespace KRVDeviceCore {

namespace hostcommand {
struct ValueSettingRow;
struct SwitchRow;
struct PackedFieldRow;
// Advanced settings, one row per own setting.
struct AdvancedRow;
} // namespace hostcommand

class KRV_API BaseHostCommand2 : public IHostCommandDisposable,
                                 public IDeviceSettings,
                                 public IHostCommandExt,
                                 public IAdvanceSettings,
                                 public IHostCommandInit,
                                 public IDisplayDeviceCommand,
                                 public IHostCommandInternal,
                                 public IHostCommandInternal2,
                                 public IVOIPCall,
                                 public IMOCCommand,
                                 public IMOCCommandExt,
                                 public IPeripheralDevice,
                                 public IDeviceSettingsExt,
                                 public IDeviceExtendedInfo,
                                 public IDSPTuningCommand,
                                 public IATDCommand,
                                 public IQuillonCommand,
                                 public IAdvanceSettingsExt {
public:
    // `device` is held without a reference for the command's life; `route` is
    // the Wirepath route of the target (empty: the directly attached device).
    BaseHostCommand2(IDevice* device, std::shared_ptr<WPType1Address> route);
    ~BaseHostCommand2() override;
    BaseHostCommand2(const BaseHostCommand2&) = delete;
    BaseHostCommand2& operator=(const BaseHostCommand2&) = delete;

    // IDisposable: ends the command at once.
    void Release() override;

    // --- own operations, in their fixed order ---
    // A negative length is refused with 3 (writeRawData, readRawData,
    // writeRawHidPipeData, setPassword).
    virtual DMResult writeRawData(const uint8_t* bytes, int32_t length);
    virtual DMResult readRawData(uint8_t* buffer, int32_t length);
    virtual DMResult writeRawHidPipeData(const uint8_t* bytes, int32_t length);
    virtual DMResult readInputCT(std::vector<uint8_t>& bytes);
    // One whole output report, report id in byte 0, padded by the caller.
    virtual DMResult writeOutput(std::vector<uint8_t> bytes);
    virtual DMResult getReportIdForUsage(uint16_t usage, int reportType, uint8_t* reportId);
    virtual DMResult getOutputReportIDForUsage(uint16_t usage, uint8_t* reportId);
    virtual DMResult setSerialNumber(int32_t kind, const uint8_t* bytes, uint32_t length);
    virtual DMResult setPassword(const uint8_t* bytes, int32_t length);
    virtual DMResult setFeatureLock(const uint16_t* ids, uint32_t lengthInBytes);
    // 11 to 26: the Wirepath engine's operations of the same name.
    virtual DMResult getConnectionStatus(std::vector<uint8_t>& data);
    virtual DMResult getCallStatus(uint8_t* status);
    virtual DMResult callAnswer();
    virtual DMResult callEnd();
    virtual DMResult setTestInterface(bool enabled);
    virtual DMResult setIndirectEventSimulation(uint16_t value, const SimulatedEvent& event);
    virtual DMResult getUSBPID(uint16_t* productId);
    virtual DMResult getGorselGUID(uint8_t* buffer, uint32_t* size);
    virtual DMResult setGorselGUID(const uint8_t* data, uint32_t size);
    virtual DMResult getHeadsetGorselSerialNumber(uint8_t* buffer, uint32_t* size);
    virtual DMResult setHeadsetGorselSerialNumber(const uint8_t* data, const uint32_t& size);
    virtual DMResult getSetting0A36(wchar_t* buffer, uint32_t size);
    virtual DMResult getLedStatus(std::vector<uint16_t>& status);
    virtual DMResult isVOIPSupported(bool* supported);
    virtual DMResult isPSTNSupported(bool* supported);
    virtual DMResult isMobileSupported(bool* supported);
    // Reserved slots: 5.
    virtual DMResult reservedOwn27(void* argument);
    virtual DMResult reservedOwn28(void* argument);
    virtual DMResult reservedOwn29(void* argument);
    virtual DMResult reservedOwn30(void* argument);
    // Button usages of the output report, through the persistent report entries.
    virtual DMResult setOutputUsage(uint16_t usagePage, uint16_t usage, uint8_t value);
    virtual DMResult setOutputUsages(uint16_t usagePage, std::vector<uint16_t> usages, uint8_t value);
    virtual DMResult getFeatureUsage(uint16_t usagePage, uint16_t usage, bool* on);
    virtual DMResult setFeatureUsage(uint16_t usagePage, uint16_t usage, bool on);
    virtual DMResult getFeatureValue(uint16_t usagePage, uint16_t usage, int32_t* value);
    virtual DMResult getInputUsage(uint16_t usagePage, uint16_t usage, bool* on);
    virtual DMResult getInputValue(uint16_t usagePage, uint16_t usage, int32_t* value);
    virtual DMResult setFeatureValue(uint16_t usagePage, uint16_t usage, int32_t value);
    virtual DMResult getReportIdForOutputUsage(uint16_t usagePage, uint16_t usage, uint8_t* reportId);
    // The first output report entry of the id, owned by the command; null when none.
    virtual IDeviceUsage* getDeviceUsageForReportId(uint8_t reportId);
    virtual bool getAudioEnabled();

    // --- IHostCommand ---
    IHostCommandQuery* getInterfaceQuery() override;
    DMResult setRing(bool ring) override;
    DMResult getAudioState(int32_t* state) override;
    DMResult setAudioState(int32_t state) override;
    DMResult getMute(bool* muted) override;
    DMResult registerCommand(int32_t mode) override;
    DMResult getVersion(int32_t kind, wchar_t* buffer, int32_t size) override;
    bool isSupported(int32_t feature) override;

    // --- IHostCommandInit ---
    void init() override;

    // --- called by the newer event decoder after a cast to this class ---
    DMResult isVolumeSyncNeeded(bool* needed);
    DMResult getHeadsetPlugged(bool* plugged);
    DMResult getBTConnection(bool* connected);
    // The device's serial-number answer of the kind (0, 1 or 2): 16 bytes;
    // wakes the callers waiting for it. A null pointer or another kind is ignored.
    void persistSerialNumber(int32_t kind, const uint8_t* bytes);

    // --- serial numbers over the HID pipe ---
    // The output report length (report id included); 0 without attributes.
    uint32_t getOutputReportSize();
    // Asks the device for the serial number of the kind (0, 1 or 2) over the
    // vendor command report; the answer arrives through persistSerialNumber.
    DMResult requestSerialNumber(const int32_t& kind);
    // The kind's 16 bytes into `buffer` (16 bytes long): from an earlier
    // answer, else asked for and waited for up to 300 ms (6 on time-out).
    DMResult getSerialNumberThroughHidPipe(uint8_t* buffer, int32_t kind);

    // --- internal steps and device-class tests ---
    // Writes the value usage of page 0xFFA2 into a fresh output report.
    DMResult setOutputValue(uint16_t usagePage, uint16_t usage, int32_t value);
    DMResult setAudioEnabled(bool enable);
    DMResult initSignOnExclusive(bool on);
    void initOutputReportBuffers();
    void cleanupOutputReportUsages();
    void getDeviceFirmwareVersion();
    bool isWireless();
    bool isCorded();
    bool isMultipleInterfaceSupported();
    bool isHeadsetWithNoCallControl();
    bool isBTDFUSupported();
    // The version text of the device's DSP tuning files.
    DMResult getTuningFileVersion(std::wstring& version);
    // One DSP tuning exchange (400 ms): `reply` receives the device's reply
    // once it is at least two bytes long; 0 only when it echoes the packet id.
    DMResult sendDspTuningPayload(const std::vector<uint8_t>& payload, std::vector<uint8_t>& reply);

    // --- IDeviceSettings ---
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

    // --- IDisplayDeviceCommand ---
    DMResult setHIDPipeMode(int32_t mode) override;
    DMResult setEnableHIDPipeAck(bool enable) override;
    DMResult getEnableHIDPipeAck(bool* enabled) override;
    DMResult setEnableDisplay(bool enable) override;
    DMResult getEnableDisplay(bool* enabled) override;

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

    // --- IHostCommandInternal2 ---
    DMResult cacheDialedKey(uint32_t key) override;
    DMResult getMobileCallState(uint32_t* state) override;
    DMResult getVoicePromptLanguage(wchar_t* buffer, uint32_t* length) override;
    void setVoicePromptLanguage(const wchar_t* language) override;
    DMResult getVoicePromptVersion(wchar_t* buffer, uint32_t* length) override;
    void setVoicePromptVersion(const wchar_t* version) override;
    DMResult getDeviceType(uint32_t* type) override;
    void setDeviceType(uint32_t type) override;

    // --- IVOIPCall ---
    DMResult setVOIPCallActive(bool active) override;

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

    // --- IPeripheralDevice (isPeripheralDevice above) ---
    DMResult getHostDeviceProductId(uint32_t* productId) override;
    DMResult getHostDeviceVersion(uint32_t kind, uint32_t* version) override;
    DMResult setHostDeviceDFUMode() override;

    // --- IDeviceSettingsExt ---
    DMResult reserved0(void* first, void* second) override;
    DMResult reserved1(void* first, void* second) override;
    DMResult reserved2(void* argument) override;
    DMResult reserved3(void* argument) override;
    DMResult reserved4(void* argument) override;
    DMResult reserved5(void* argument) override;
    DMResult reserved6(void* argument) override;
    DMResult reserved7(void* argument) override;
    DMResult setLanguage(uint16_t language) override;
    DMResult getLanguage(uint16_t* language) override;
    DMResult reserved10(void* argument) override;
    DMResult reserved11(void* argument) override;
    DMResult getCallerNameAnnouncement(bool* enabled) override;
    DMResult setCallerNameAnnouncement(bool enabled) override;
    DMResult getMuteOffVoicePrompt(bool* enabled) override;
    DMResult setMuteOffVoicePrompt(bool enabled) override;
    DMResult getMutePromptInterval(uint16_t* interval) override;
    DMResult setMutePromptInterval(uint16_t interval) override;
    DMResult getSupportedLanguages(uint16_t* languages, uint32_t* count) override;
    DMResult reserved19(void* argument) override;
    DMResult reserved20(void* argument) override;
    DMResult getSCOTone(bool* enabled) override;
    DMResult setSCOTone(bool enabled) override;
    DMResult getWearingSensorEnabled(bool* enabled) override;
    DMResult setWearingSensorEnabled(bool enabled) override;
    DMResult getHeadsetConnectedState(bool* connected) override;
    DMResult getHTopSelector(uint32_t* value) override;
    DMResult setHTopSelector(uint32_t value) override;
    DMResult setAutoMuteCall(bool enabled) override;
    DMResult getAutoMuteCall(bool* enabled) override;
    DMResult reserved30(void* argument) override;
    DMResult reserved31(void* argument) override;
    DMResult reserved32(void* argument) override;
    DMResult reserved33(void* argument) override;
    DMResult getExtendedRangeModeEnabled(bool* enabled) override;
    DMResult setExtendedRangeModeEnabled(bool enabled) override;
    DMResult reserved36(void* first, void* second) override;
    DMResult reserved37(void* first, void* second) override;
    DMResult reserved38(void* first, void* second) override;
    DMResult reserved39(void* first, void* second) override;
    DMResult setVibrateOnRing(bool enabled) override;
    DMResult getVibrateOnRing(bool* enabled) override;
    DMResult setVibrateOnCharge(bool enabled) override;
    DMResult getVibrateOnCharge(bool* enabled) override;
    DMResult setANCTimeout(uint8_t timeout) override;
    DMResult getANCTimeout(uint32_t* timeout) override;

    // --- IDeviceExtendedInfo ---
    DMResult getProductSerialNumber(uint32_t target, uint8_t* buffer, uint32_t* length) override;
    DMResult setProductSerialNumber(uint32_t target, const uint8_t* data, uint32_t length) override;
    DMResult getProductBuildCode(uint32_t target, uint8_t* buffer, uint32_t* length) override;
    DMResult setProductBuildCode(uint32_t target, const uint8_t* data, uint32_t length) override;
    DMResult getModelID(uint32_t target, uint32_t* modelId) override;
    DMResult setSetID(int16_t a, int16_t b, int16_t c, int16_t d) override;
    DMResult getSetID(uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d) override;
    DMResult setSetIDWriteMode(bool writeMode) override;
    DMResult getSetIDWriteMode(bool* writeMode) override;
    DMResult setBootloaderVersion(int16_t major, int16_t minor) override;
    DMResult getBootloaderVersion(uint16_t* major, uint16_t* minor) override;
    DMResult getLanguageVersion(uint16_t* major, uint16_t* minor) override;
    DMResult getComponentVersion(uint8_t& component, uint16_t* major, uint16_t* minor) override;

    // --- IDSPTuningCommand ---
    DMResult setDspTuningCommand(const uint8_t* payload, uint32_t payloadLength, uint8_t* reply,
                                 uint32_t* replyLength, uint32_t timeoutMs) override;

    // --- IATDCommand ---
    DMResult AnswerMobileCall() override;
    DMResult EndMobileCall() override;
    DMResult Redial() override;
    DMResult MakeMobileCall(const wchar_t* number, uint32_t length) override;
    DMResult GetMobileCallStatus() override;
    const wchar_t* getCallerId() override;
    DMResult reservedMobileCall(void* argument) override;

    // --- IQuillonCommand ---
    DMResult sendQuillonData(const uint8_t* data, uint32_t size) override;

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
    // reserved20 is shared with IDeviceSettingsExt (same slot body).
    DMResult reserved21(void* argument) override;
    DMResult getNoiseBlock(bool* enabled) override;
    DMResult setNoiseBlock(bool enabled) override;
    DMResult setVOIPRxToPSTNMix(bool enabled) override;
    DMResult getVOIPRxToPSTNMix(bool* enabled) override;
    DMResult setVOIPSoftMute(bool enabled) override;
    DMResult getVOIPSoftMute(bool* enabled) override;
    DMResult setVOIPAudioToPSTNMix(bool enabled) override;
    DMResult getVOIPAudioToPSTNMix(bool* enabled) override;

    // The Wirepath engine (tests shorten its waits through it).
    WPDeviceSettings& wirepath() { return m_wpSettings; }
    // The engine through its interface, for another library. Defined out of
    // line, so that no compiler can see the engine's own (final) class behind
    // it and bind a call to one of its symbols, which this library keeps hidden.
    IWPSettings& wirepathInterface();
    // The clock of the engine's answer waits, for a caller in another library
    // that keeps its own time (the file-transfer drivers); null: the steady clock.
    void setWirepathWaitClock(std::shared_ptr<WPWaitClock> clock);
    // How the last Wirepath exchange on the calling thread ended (an answer,
    // a departure, a time-out), for a caller in another library that must
    // not read a lost device as the device's refusal; reading it forgets it.
    WPExchangeEnd takeWirepathExchangeEnd();

private:
    // --- raw reports, switches, data kinds, display and mobile calls ---
    // A whole output report whose bytes stay out of the write log.
    DMResult writeSecretOutput(std::vector<uint8_t> bytes);
    // The report id of the input report that carries the usage of page 0xFFA2.
    DMResult getInputReportIDForUsage(uint16_t usage, uint8_t* reportId);
    DMResult getSwitch(const hostcommand::SwitchRow& row, bool* enabled);
    DMResult setSwitch(const hostcommand::SwitchRow& row, bool enabled);
    DMResult getPackedField(const hostcommand::PackedFieldRow& row, uint32_t* value);
    DMResult setPackedField(const hostcommand::PackedFieldRow& row, uint32_t value);
    DMResult sendQuillonMessage(const uint8_t* bytes, int32_t size);
    DMResult mobileCall(DMResult (WPDeviceSettings::*call)(WPContext));
    // One Quillon message at a time: its chunks do not interleave with another's.
    std::mutex m_quillonMutex;

    struct SerialSlot {
        bool received = false;
        std::array<uint8_t, 16>* bytes = nullptr;
    };

    static std::shared_ptr<WPAddress> engineRoute(const std::shared_ptr<WPType1Address>& route);
    bool hasValue(uint16_t usage, int reportType);
    bool hasButton(uint16_t usage, int reportType);
    DMResult eventFacingQuery(const char* function, uint16_t usage, bool* flag);
    DMResult getDeviceMuteState(int32_t* state);
    bool isDongle();
    bool isOCMuteLocal();
    bool isSupportedBody(int32_t feature);
    DMResult versionOfKind(int32_t kind, wchar_t* buffer, int32_t size);
    // The device's release number as hexadecimal digits, straight into the buffer.
    DMResult releaseNumberHex(wchar_t* buffer, int32_t size);
    // Kinds 1 and 2 of a device that is not corded.
    DMResult firmwareVersion(wchar_t* buffer, int32_t size);
    // Call control: the value usage of the output report written with the
    // device's code (a secret write keeps the bytes out of the write log), and
    // a button pressed and, when that worked, released.
    DMResult writeOutputValue(uint16_t usage, int32_t value, bool secret);
    // Makes the usage object's writes logged masked (report id only); false,
    // and nothing may be sent, for an object that cannot mask its log.
    static bool markWritesSecret(IDeviceUsage* object);
    DMResult callControlValue(uint16_t usage, int32_t code, bool secret);
    DMResult momentaryPress(uint16_t usage, DMResult whenMissing);
    DMResult hookBody(bool offHook);
    bool flagRead(uint16_t usage);
    bool testedFlagRead(uint16_t usage);
    std::wstring cachedText(const std::wstring& member);
    void storeText(std::wstring& member, const wchar_t* text);
    // The value-setting rule, one table row per setting: the vendor value usage
    // when the device has it, else the Wirepath engine.
    DMResult getValueSetting(const hostcommand::ValueSettingRow& row, uint32_t* value);
    DMResult setValueSetting(const hostcommand::ValueSettingRow& row, uint32_t value);
    // Advanced settings: the own rows (usage, encodings, what a device without
    // the usage gets) over the rows' integer value.
    DMResult getAdvancedSetting(const hostcommand::AdvancedRow& row, int32_t* value);
    DMResult setAdvancedSetting(const hostcommand::AdvancedRow& row, int32_t value);
    // getProductSerialNumber / getProductBuildCode of the headset: the
    // Wirepath result, or on 5 the kind's 16 bytes through the HID pipe.
    DMResult headsetIdentityThroughPipe(DMResult wirepath, uint8_t* buffer, uint32_t* length, int32_t pipeKind);
    // A tuning exchange whose reply must reach `fieldEnd` bytes.
    DMResult tuningExchange(const std::vector<uint8_t>& payload, std::vector<uint8_t>& reply, size_t fieldEnd);
    // The queries of a feature value or button with the attributes test first.
    DMResult featureValueQuery(const char* function, uint16_t usage, int32_t* value);
    DMResult featureButtonQuery(const char* function, uint16_t usage, bool* on);
    // setActiveLink and hold: the line's output value, 1 for true, 2 for false.
    DMResult writeLineValue(uint32_t line, const uint16_t (&usages)[3], bool on);
    // isLineActive and getHoldState: the line's feature button, else its value.
    DMResult readLineState(uint32_t line, const uint16_t (&usages)[3], int32_t onValue, int32_t offValue,
                           bool* flag);

    IDevice* m_device;
    std::wstring m_callerId;
    std::shared_ptr<WPType1Address> m_route;
    WPDeviceSettings m_wpSettings;
    IDeviceAttributes* m_attributes = nullptr;
    IDeviceUsage* m_pipeUsage = nullptr;
    bool m_pipeReportIdValid = false;
    uint8_t m_pipeReportId = 0;
    std::atomic<int32_t> m_registerKind{0};
    uint32_t m_productId = 0;
    uint32_t m_versionNumber = 0;
    // Written by the caller, read by the event decoders' threads.
    std::atomic<bool> m_voipCallActive{false};
    OutputReportEntries m_outputReports;
    // Set when sign-on initialised the engine; the next init then does nothing.
    std::atomic<bool> m_wirepathInitialised{false};
    uint32_t m_deviceType = 0;
    std::wstring m_baseVersion;
    std::wstring m_remoteVersion;
    std::wstring m_picVersion;
    std::wstring m_btfwVersion;
    std::wstring m_voicePromptVersion;
    std::wstring m_voicePromptLanguage;
    std::wstring m_tuningFileVersion;
    uint32_t m_headsetId = 0;
    uint32_t m_featureSupported = 0;
    std::mutex m_stateMutex;
    std::mutex m_mobileCallMutex;
    // 255: no key. Handed over once by an exchange.
    std::atomic<uint32_t> m_dialedKey{255};
    std::array<std::array<uint8_t, 16>, 3> m_serialNumbers{};
    std::map<int32_t, SerialSlot> m_serialReceived;
    // Recursive and with a condition_variable_any: the wait goes through the
    // engine's wait clock, the command's time seam.
    std::recursive_mutex m_serialMutex;
    std::condition_variable_any m_serialArrived;
};

} // namespace KRVDeviceCore
