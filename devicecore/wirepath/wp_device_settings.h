#pragma once

// The Wirepath engine of one device: it negotiates the protocol version, keeps
// the device's metadata, sends requests as HID output reports and waits for
// their answers, files the packets the device sends, and carries the setting
// and command operations of the nine settings faces.
//
// Locks, always taken in this order: requestMutex (one exchange at a time),
// notifyMutex (with responseSignal), packetMutex (the stored packets);
// metadataMutex and sendMutex are leaves. The receive path never takes
// requestMutex, so answers are filed while an exchange waits.
//
// Answers carry no transaction id: an exchange takes the first fitting
// answer filed after its request went out. A late answer to an earlier
// request of the same id and message type that arrives after the next
// request was sent cannot be told apart from that request's own answer.
//
// Lifetime: the engine is a member of its owner (the host command) and ends
// with it; Release on any face frees nothing.

#include "devicecore/wirepath/wp_connected_device_data.h"
#include "devicecore/wirepath/wp_exchange_end.h"
#include "devicecore/wirepath/wp_metadata_sets.h"
#include "devicecore/wirepath/wp_output_port.h"
#include "devicecore/wirepath/wp_packet_store.h"
#include "devicecore/wirepath/wp_wait_clock.h"
#include "krvdevicecore/iwp_settings.h"
#include "krvdevicecore/wirepath/wp_packet.h"
#include "krvdevicecore/wirepath/wp_type1_address.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct IDevice;

namespace KRVDeviceCore {

class WPDeviceSettings final : public IWPSettings {
public:
    // `device` carries the traffic (for a device behind a base, the base);
    // `routeAddress` is empty for a directly attached device.
    WPDeviceSettings(IDevice* device, std::shared_ptr<WPAddress> routeAddress);
    // The same over any output port (tests put a simulated device there).
    WPDeviceSettings(std::shared_ptr<WPOutputPort> port, std::shared_ptr<WPAddress> routeAddress);
    ~WPDeviceSettings() override;
    WPDeviceSettings(const WPDeviceSettings&) = delete;
    WPDeviceSettings& operator=(const WPDeviceSettings&) = delete;

    // Every face: frees nothing (the owner ends the engine).
    void Release() override;

    // IWPSetup
    DMResult InitDevice() override;
    DMResult waitRequestIdle() override;
    DMResult WPEnable(bool enable) override;

    // IWPMetadata
    bool isCommandSupported(uint16_t id) override;
    bool isSettingSupported(uint16_t id) override;
    bool isEventSupported(uint16_t id) override;
    bool isKnownSetting(uint16_t id) override;
    bool isKnownCommand(uint16_t id) override;
    bool isKnownEvent(uint16_t id) override;

    // IWPRequest, IWPResponse
    DMResult Request(WPPacket packet) override;
    void responseIsReceived() override;
    DMResult Response(WPPacket& packet) override;

    // IDeviceCookie: accepted, not implemented.
    DMResult Add(void* first, void* second, void* third) override;
    DMResult Remove(void* first, void* second, void* third) override;
    DMResult CookieReserved(void* argument) override;

    // IWPSettings: packets and raw bytes.
    DMResult FileTransferResponse(WPPacket& packet) override;
    DMResult FileTransferNoResponse(WPPacket& packet) override;
    DMResult TuningRequest(WPPacket& packet, uint32_t timeoutMs) override;
    DMResult getConnectionStatusData(std::vector<uint8_t>& data) override;
    // Kind 10: one packet the device sent; kind 11: one packet to send as
    // output reports; other kinds do nothing.
    DMResult setWPData(int32_t kind, const uint8_t* data, uint32_t size) override;
    DMResult setWPData(int32_t kind, std::vector<uint8_t> data) override;

    // IWPCommands: the message type of file-transfer packets.
    DMResult setFileTransferMessageType(uint8_t messageType) override;
    DMResult getFileTransferMessageType(uint8_t* messageType) override;
    // The message type the file-transfer packets carry, read without the
    // slot's trace (each request reads it).
    uint8_t fileTransferMessage() const { return fileTransferMessageType; }

    // The exchanges. An empty context addresses the own device and checks the
    // object's metadata; a context addresses its device and checks its copy.
    // Command exchange: 0 success, 1 exception, time-out or no device, 5 not supported.
    DMResult RequestX(WPPacket packet, WPContext context);
    // Get exchange: as RequestX; on 0 the packet holds the answer.
    DMResult ResponseX(WPPacket& packet, WPContext context);
    DMResult FileTransferResponseX(WPPacket& packet, WPContext context);
    DMResult FileTransferNoResponseX(WPPacket& packet, WPContext context);
    // Setting 0x0A11 of the device this object serves.
    DMResult getModelIDX(uint16_t* modelId);

    // Announces the host's protocol version to the device at `address` (empty:
    // the directly attached device) and waits for its version and metadata.
    DMResult WPHostVersionNegotiation(int32_t* version, std::shared_ptr<WPAddress> address);
    // Replaces the metadata sets from a metadata packet; always 0.
    DMResult populateMetadata(const WPPacket& packet);

    // The frame of the setting and command operations: when this object serves
    // a device behind a base, `context` becomes a fresh context for it; the
    // body runs inside the exception barrier.
    DMResult invokeGuarded(WPContext& context, const std::function<DMResult()>& body);
    bool checkSupported(const WPContext& context, uint16_t settingId);
    bool checkCommandSupported(const WPContext& context, uint16_t commandId);
    // For a setting known by a newer and an older id: the newer when the
    // device lists it, else the older, else none (nothing is to be sent).
    std::optional<uint16_t> pickSettingId(const WPContext& context, uint16_t newer, uint16_t older);
    std::optional<uint16_t> pickCommandId(const WPContext& context, uint16_t newer, uint16_t older);
    // A request to the context's device (the own device when empty) with the
    // message type and the 16-bit id as its first element.
    static WPPacket makeRequest(const WPContext& context, uint8_t messageType, uint16_t id);

    // Call-routing settings per line, context forms (wp_call_routing.cpp):
    // the gets read through the context they are given, the sets run guarded;
    // the line questions serve the bandwidth operations.
    DMResult getVOIPRingX(uint32_t* value, WPContext context);
    DMResult setVOIPRingX(uint32_t value, WPContext context);
    DMResult getVOIPBandwidthX(uint32_t* value, WPContext context);
    DMResult setVOIPBandwidthX(uint32_t value, WPContext context);
    DMResult getVOIPRingVolumeX(uint32_t* value, WPContext context);
    DMResult setVOIPRingVolumeX(uint32_t value, WPContext context);
    DMResult getPSTNRingX(uint32_t* value, WPContext context);
    DMResult setPSTNRingX(uint32_t value, WPContext context);
    DMResult getPSTNBandwidthX(uint32_t* value, WPContext context);
    DMResult setPSTNBandwidthX(uint32_t value, WPContext context);
    DMResult getPSTNRingVolumeX(uint32_t* value, WPContext context);
    DMResult setPSTNRingVolumeX(uint32_t value, WPContext context);
    DMResult getMobileRingX(uint32_t* value, WPContext context);
    DMResult setMobileRingX(uint32_t value, WPContext context);
    DMResult getMobileBandwidthX(uint32_t* value, WPContext context);
    DMResult setMobileBandwidthX(uint32_t value, WPContext context);
    DMResult getMobileRingVolumeX(uint32_t* value, WPContext context);
    DMResult setMobileRingVolumeX(uint32_t value, WPContext context);
    DMResult isVOIPSupportedX(bool* supported, WPContext context);
    DMResult isPSTNSupportedX(bool* supported, WPContext context);
    DMResult isMobileSupportedX(bool* supported, WPContext context);
    // File transfer (wp_file_transfer.cpp): the device's checksum of an open
    // file; the IWPCommands slot FileTransferQuery.
    DMResult GetFileChecksumX(uint32_t handle, uint32_t* checksum);

    // The device has gone: every exchange waiting for an answer ends at once
    // with 1. Later exchanges are not affected (their sends fail instead).
    void deviceRemoved();
    // How the last exchange that ended on the calling thread ended (through
    // any engine); reading it forgets it, so a later read of None means no
    // exchange ran in between. An exchange runs on its caller's thread.
    static WPExchangeEnd takeExchangeEnd();

    // Test seams.
    // Safe while other threads wait: a wait keeps the clock it started with.
    void setWaitClock(std::shared_ptr<WPWaitClock> clock);
    // The clock the engine waits on; its owner's waits use it too.
    std::shared_ptr<WPWaitClock> waitClock() const { return clock_.load(); }
    int32_t getNegotiatedVersion() const { return negotiatedVersion; }
    WPMetadataSets getMetadata() const;
    // While one is alive, the HID layer masks the reports of the packets its
    // thread sends (the engine's own line shows only type and id).
    class SecretSends {
    public:
        SecretSends();
        ~SecretSends();
        SecretSends(const SecretSends&) = delete;
        SecretSends& operator=(const SecretSends&) = delete;

    private:
        bool previous_;
    };

    // The device context that addresses the connected device this engine
    // serves (its route); empty for the engine of a directly attached device.
    WPContext routeContext();
    size_t storedPacketCount(const std::shared_ptr<WPAddress>& address) const;

    // Setting and command operations of the faces. Those whose bodies are not
    // written yet (wp_device_settings_unsupported.cpp) answer 5 (not
    // supported); their values, where they return one, are zero or empty.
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
    DMResult getPartitionInfoX(uint16_t& partition, uint16_t* contentId, uint16_t* version, uint16_t* partitionId) override;
    DMResult removePartitionX(uint16_t partition) override;
    DMResult setTargetPartitionX(uint16_t partition) override;
    DMResult setDevicePowerStateX(uint8_t state) override;
    DMResult getDevicePowerStateX(uint8_t which, uint16_t* state) override;
    DMResult getOTADFUReadyX(bool* ready) override;
    DMResult getTargetPartitionX(uint16_t* partition) override;
    DMResult mountPartitionX(uint16_t partition, uint16_t language, uint16_t version) override;
    DMResult setLanguageX(uint16_t language) override;
    DMResult getLanguageX(uint16_t* language) override;
    DMResult getAnswerIgnoreVoiceCommand(bool* enabled) override;
    DMResult setAnswerIgnoreVoiceCommand(uint8_t value) override;
    DMResult getCallerNameAnnouncementX(bool* enabled) override;
    DMResult setCallerNameAnnouncementX(bool enabled) override;
    DMResult getMuteOffVoicePromptX(bool* enabled) override;
    DMResult setMuteOffVoicePromptX(bool enabled) override;
    DMResult getMutePromptIntervalX(uint16_t* interval) override;
    DMResult setMutePromptIntervalX(uint16_t interval) override;
    DMResult getCallButtonLock(bool* locked) override;
    DMResult setCallButtonLock(bool locked) override;
    DMResult getSupportedLanguagesX(uint16_t* languages, uint32_t* count) override;
    DMResult getCallStatus(uint8_t* status) override;
    DMResult setSignalStrengthEventsX(SignalStrengthConfiguration configuration) override;
    DMResult getCurrentSignalStrengthEventsX(uint8_t connection, uint8_t* first, uint8_t* second, uint32_t* level) override;
    DMResult setPairingMode(bool enabled) override;
    DMResult getPairingMode(bool* enabled) override;
    DMResult clearTombstone() override;
    DMResult callAnswer() override;
    DMResult callEnd() override;
    DMResult setTestInterface(bool enabled) override;
    DMResult setIndirectEventSimulation(uint16_t value, const SimulatedEvent& event) override;
    DMResult getUSBPID(uint16_t* productId) override;
    DMResult getGorselGUID(uint8_t* buffer, uint32_t* size) override;
    DMResult setGorselGUID(const uint8_t* data, uint32_t size) override;
    DMResult getGorselSerialNumber(uint8_t* buffer, uint32_t* size) override;
    DMResult setGorselSerialNumber(const uint8_t* data, uint32_t size) override;
    DMResult getSetting0A36(wchar_t* buffer, uint32_t size) override;
    DMResult getTombstone(std::vector<uint8_t>& tombstone) override;
    DMResult getConnectionStatus(uint8_t* first, uint32_t* firstSize, uint8_t* second, uint32_t* secondSize, uint8_t* state) override;
    DMResult getSignalStrengthConfiguration(uint8_t connection, SignalStrengthConfiguration* out) override;
    DMResult getAudioStatus(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d) override;
    DMResult getLedStatus(std::vector<uint16_t>& status) override;
    DMResult getSCOToneX(bool* enabled) override;
    DMResult setSCOToneX(bool enabled) override;
    DMResult setFindHeadsetLEDAlert(bool enabled) override;
    DMResult getFindHeadsetLEDAlert(bool* enabled) override;
    DMResult setAudioTransmitGainX(uint8_t gain) override;
    DMResult setSpeakerVolume(bool enabled, uint16_t volume) override;
    DMResult isVOIPSupported(bool* supported) override;
    DMResult isPSTNSupported(bool* supported) override;
    DMResult isMobileSupported(bool* supported) override;
    DMResult getWearingSensorEnabledX(bool* enabled) override;
    DMResult setWearingSensorEnabledX(bool& enabled) override;
    DMResult setVRCallRejectAnswer(bool enabled) override;
    DMResult getVRCallRejectAnswer(bool* enabled) override;
    DMResult getFirstDateUsed(uint16_t* a, uint16_t* b, uint32_t* c) override;
    DMResult setFirstDateUsed(uint16_t a, uint16_t b, uint32_t c) override;
    DMResult getLastDateUsed(uint16_t* a, uint16_t* b, uint32_t* c) override;
    DMResult setLastDateUsed(uint16_t a, uint16_t b, uint32_t c) override;
    DMResult getLastDateConnected(uint16_t* a, uint16_t* b, uint32_t* c) override;
    DMResult setLastDateConnected(uint16_t a, uint16_t b, uint32_t c) override;
    DMResult getUserDefinedStorage(uint8_t* buffer, uint32_t* size) override;
    DMResult setUserDefinedStorage(const uint8_t* data, uint32_t size) override;
    DMResult getAALAcousticIncidentReportingEnableX(bool* enabled) override;
    DMResult setAALAcousticIncidentReportingEnableX(bool enabled) override;
    DMResult getAALAcousticIncidentReportingThresholdsX(int16_t* level, uint16_t* duration) override;
    DMResult setAALAcousticIncidentReportingThresholdsX(int16_t level, uint16_t duration) override;
    DMResult getAALTWAReportingEnableX(bool* enabled) override;
    DMResult setAALTWAReportingEnableX(bool enabled) override;
    DMResult getAALTWAReportingTimePeriodX(uint32_t* period) override;
    DMResult setAALTWAReportingTimePeriodX(uint32_t period) override;
    DMResult getConversationDynamicsReportingEnableX(bool* enabled) override;
    DMResult setConversationDynamicsReportingEnableX(bool enabled) override;
    DMResult getConversationDynamicsReportingTimePeriodX(uint16_t* period) override;
    DMResult setConversationDynamicsReportingTimePeriodX(uint16_t period) override;
    DMResult getFeatureLockMaskX(uint16_t* buffer, uint32_t* count) override;
    DMResult setFeatureLockX(const uint16_t* values, uint32_t count) override;
    DMResult getFeatureLockX(uint16_t* buffer, uint32_t* count) override;
    DMResult getVellumSerialNumberX(uint8_t* buffer, uint32_t* size) override;
    DMResult setVellumSerialNumber(const uint8_t* data, uint32_t size) override;
    DMResult getVellumBuildCodeX(uint8_t* buffer, uint32_t* size) override;
    DMResult setVellumBuildCode(const uint8_t* data, uint32_t size) override;
    DMResult getHeadsetConnectedState(bool* connected) override;
    DMResult getHTopSelector(uint32_t* value) override;
    DMResult setHTopSelector(uint8_t value) override;
    DMResult setAutoMuteCallX(bool enabled) override;
    DMResult getAutoMuteCallX(bool* enabled) override;
    DMResult setMuteAlertX(uint8_t first, uint8_t second) override;
    DMResult getMuteAlertX(uint32_t* first, uint32_t* second) override;
    DMResult getVoiceSilenceDetectionMode(uint32_t* mode) override;
    DMResult setDspTuningCommand(const uint8_t* data, uint32_t size, uint8_t* answer, uint32_t* answerSize,
                                 uint32_t timeoutMs) override;
    DMResult setVolumeToneX(uint8_t value) override;
    DMResult getVolumeToneX(uint32_t* value) override;
    DMResult getMuteToneType(uint32_t* value) override;
    DMResult setMuteToneType(uint8_t value) override;
    DMResult OpenFileForReadX(const char* path, uint32_t option, uint32_t size, uint32_t* handle) override;
    DMResult OpenFileForWriteX(const char* path, uint32_t option, uint32_t size, uint32_t* handle) override;
    DMResult CloseFileX(uint32_t handle) override;
    DMResult CloseFileWithCRCX(uint32_t handle, uint32_t crc) override;
    DMResult FileOperationStubA(uint32_t argument) override;
    DMResult FileOperationStubB(uint32_t first, uint32_t second) override;
    DMResult ReadNextBlockX(uint32_t handle) override;
    DMResult WriteNextBlockX(uint32_t handle, uint32_t position, const uint8_t* data, uint32_t size) override;
    DMResult FileTransferQuery(uint32_t value, uint32_t* out) override;
    DMResult ResetFileSystemX() override;
    DMResult WriteNextBlockNoAckX(uint32_t handle, uint32_t position, const uint8_t* data, uint32_t size) override;
    DMResult FileOperationStubC(uint32_t argument) override;
    DMResult getStackVersionX(uint8_t* a, uint16_t* b, uint16_t* stackVersion) override;
    DMResult setSingleRemoteLockX(bool locked) override;
    DMResult setHeadsetProductId(const uint32_t& productId) override;
    DMResult getHeadsetProductId(uint32_t* productId) override;
    DMResult setHeadsetGorselSerialNumber(const uint8_t* data, const uint32_t& size) override;
    DMResult getHeadsetGorselSerialNumber(uint8_t* buffer, uint32_t* size) override;
    DMResult setHeadsetVellumSerialNumber(const uint8_t* data, const uint32_t& size) override;
    DMResult getHeadsetVellumSerialNumber(uint8_t* buffer, uint32_t* size) override;
    DMResult setHeadsetVellumBuildCode(const uint8_t* data, const uint32_t& size) override;
    DMResult getHeadsetVellumBuildCode(uint8_t* buffer, uint32_t* size) override;
    DMResult setFixedPartLinkQualityEnable(bool enabled) override;
    DMResult getFixedPartLinkQualityEnable(bool* enabled) override;
    DMResult setPortablePartLinkQualityEnable(bool enabled) override;
    DMResult getPortablePartLinkQualityEnable(bool* enabled) override;
    DMResult setFixedPartLinkQualityPeriod(uint16_t period) override;
    DMResult getFixedPartLinkQualityPeriod(uint16_t* period) override;
    DMResult setPortablePartLinkQualityPeriod(uint16_t period) override;
    DMResult getPortablePartLinkQualityPeriod(uint16_t* period) override;
    DMResult getActiveCallAudioOnDoffX(uint32_t* value) override;
    DMResult setActiveCallAudioOnDoffX(uint8_t value) override;
    DMResult getSidetoneVolumeX(uint32_t* value) override;
    DMResult setSidetoneVolumeX(uint8_t value) override;
    DMResult getNotificationTonesModeX(bool* enabled) override;
    DMResult setNotificationTonesModeX(bool enabled) override;
    DMResult getBatteryInfo(uint32_t* level, uint32_t* count, uint32_t* state, uint32_t* levelIndex) override;
    DMResult getConnectionTechnologies(std::vector<uint8_t>& first, std::vector<uint8_t>& second, WPContext context) override;
    uint16_t getAudioBandwidth(uint32_t line) override;
    DMResult setAudioBandwidth(uint32_t line, uint8_t value) override;
    std::wstring getFirmwareVersion() override;
    DMResult setSetID(int16_t a, int16_t b, int16_t c, int16_t d) override;
    DMResult getSetID(uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d) override;
    DMResult setSetIDWriteMode(bool writeMode) override;
    DMResult getSetIDWriteMode(bool* writeMode) override;
    DMResult setBootloaderVersion(int16_t major, int16_t minor) override;
    DMResult getBootloaderVersion(uint16_t* major, uint16_t* minor) override;
    DMResult getLanguageVersion(uint16_t* major, uint16_t* minor) override;
    DMResult getComponentVersion(uint8_t& component, uint16_t* major, uint16_t* minor) override;
    DMResult setVibrateOnRing(bool enabled) override;
    DMResult getVibrateOnRing(bool* enabled) override;
    DMResult setVibrateOnCharge(bool enabled) override;
    DMResult getVibrateOnCharge(bool* enabled) override;
    DMResult setANCTimeout(uint8_t timeout) override;
    DMResult getANCTimeout(uint32_t* timeout) override;
    DMResult setHeadsetProductIdX(const uint32_t& productId, WPContext context) override;
    DMResult getHeadsetProductIdX(uint32_t* productId, WPContext context) override;
    DMResult setHeadsetGorselSerialNumberX(const uint8_t* data, const uint32_t& size, WPContext context) override;
    DMResult getHeadsetGorselSerialNumberX(uint8_t* buffer, uint32_t* size, WPContext context) override;
    DMResult setHeadsetVellumSerialNumberX(const uint8_t* data, const uint32_t& size, WPContext context) override;
    DMResult getHeadsetVellumSerialNumberX(uint8_t* buffer, uint32_t* size, WPContext context) override;
    DMResult setHeadsetVellumBuildCodeX(const uint8_t* data, const uint32_t& size, WPContext context) override;
    DMResult getHeadsetVellumBuildCodeX(uint8_t* buffer, uint32_t* size, WPContext context) override;
    DMResult setSetIDX(int16_t a, int16_t b, int16_t c, int16_t d, WPContext context) override;
    DMResult getSetIDX(uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d, WPContext context) override;
    DMResult setSetIDWriteModeX(bool writeMode, WPContext context) override;
    DMResult getSetIDWriteModeX(bool* writeMode, WPContext context) override;
    DMResult setBootloaderVersionX(int16_t major, int16_t minor, WPContext context) override;
    DMResult getBootloaderVersionX(uint16_t* major, uint16_t* minor, WPContext context) override;
    DMResult getLanguageVersionX(uint16_t* major, uint16_t* minor, WPContext context) override;
    DMResult getComponentVersionX(uint8_t& component, uint16_t* major, uint16_t* minor, WPContext context) override;
    DMResult setFixedPartLinkQualityEnableX(bool enabled, WPContext context) override;
    DMResult getFixedPartLinkQualityEnableX(bool* enabled, WPContext context) override;
    DMResult setPortablePartLinkQualityEnableX(bool enabled, WPContext context) override;
    DMResult getPortablePartLinkQualityEnableX(bool* enabled, WPContext context) override;
    DMResult setFixedPartLinkQualityPeriodX(uint16_t period, WPContext context) override;
    DMResult getFixedPartLinkQualityPeriodX(uint16_t* period, WPContext context) override;
    DMResult setPortablePartLinkQualityPeriodX(uint16_t period, WPContext context) override;
    DMResult getPortablePartLinkQualityPeriodX(uint16_t* period, WPContext context) override;
    DMResult setVibrateOnRingX(bool enabled, WPContext context) override;
    DMResult getVibrateOnRingX(bool* enabled, WPContext context) override;
    DMResult setVibrateOnChargeX(bool enabled, WPContext context) override;
    DMResult getVibrateOnChargeX(bool* enabled, WPContext context) override;
    DMResult setANCTimeoutX(uint8_t timeout, WPContext context) override;
    DMResult getANCTimeoutX(uint32_t* timeout, WPContext context) override;
    DMResult getAnswerIgnoreVoiceCommandX(bool* enabled, WPContext context) override;
    DMResult setAnswerIgnoreVoiceCommandX(uint8_t value, WPContext context) override;
    // The device's USB product id (setting 0x0A02), for a device reached
    // through another device as well.
    DMResult getUSBPIDX(uint16_t* productId, WPContext context);
    // The device's manufacturing GUID (the host command's serial number kind 1)
    // into a buffer of *size bytes; *size is read as a signed count.
    DMResult getGorselGUIDX(uint8_t* buffer, uint32_t* size, WPContext context);
    // The headset's product name (setting 0x0A00) into a buffer of *size wide
    // characters, its terminating zero included; 2 when it does not fit.
    DMResult getHeadsetProductNameRequest(wchar_t* buffer, uint32_t* size, WPContext context);
    // The text of setting 0x0A36 into a buffer of *size wide characters, its
    // terminating zero included (each byte sign-extended to a 16-bit unit);
    // *size stays.
    DMResult getSetting0A36Request(wchar_t* buffer, const uint32_t* size, WPContext context);
    // The same for the text of setting 0x0A18.
    DMResult getSetting0A18Guard(wchar_t* buffer, uint32_t size, WPContext context);
    // Extended range mode (setting 0x0F3A), for the host commands.
    DMResult getExtendedRangeModeEnabledX(bool* enabled, WPContext context);
    DMResult setExtendedRangeModeEnabledX(bool enabled, WPContext context);
    // Tone, mute, firmware version: the context forms behind the IDeviceSettings
    // and IWPSettings slots. The firmware version is the decimal text of the
    // device's version word; empty when the exchange fails or anything throws.
    DMResult getMuteToneX(uint32_t* value, WPContext context);
    DMResult setMuteToneX(uint32_t value, WPContext context);
    std::wstring getFirmwareVersionX(WPContext context);
    // Call control for the host commands' call interface. The number is a
    // zero-terminated wide text; its units of 128 and above are dropped.
    DMResult callAnswerX(WPContext context);
    DMResult callEndX(WPContext context);
    DMResult RedialX(WPContext context);
    DMResult MakeCallX(const wchar_t* number, WPContext context);

private:
    struct Exchange;

    DMResult runExchange(WPPacket& packet, const WPContext& context, const Exchange& how);
    DMResult exchange(WPPacket& packet, const WPContext& context, const Exchange& how, WPExchangeEnd& end);
    // A departure the engine was not told of: the device's connection is known gone.
    bool connectionGone() const;
    bool waitForPackets(WPWaitClock::Lock& notify, std::chrono::milliseconds limit, uint64_t seen,
                        uint64_t removals);
    bool waitForProtocolAnswer(WPWaitClock::Lock& notify, const std::shared_ptr<WPAddress>& key, uint64_t sentAfter,
                               bool directlyAttached, std::optional<WPPacket>& answer);
    WPContext contextForRoute();
    bool isWPSupported();
    void receivePacket(const uint8_t* data, uint32_t size);
    DMResult sendPacketBytes(const uint8_t* data, uint32_t size);

    std::shared_ptr<WPOutputPort> port_; // the device's Wirepath output; empty without a device
    IDevice* device_ = nullptr;          // for its host command (setData); null without a device
    std::atomic<uint8_t> fileTransferMessageType{1};
    std::shared_ptr<WPAddress> routeAddress;
    std::shared_ptr<WPType1Address> ownAddress;
    WPPacketStore receivedPackets_; // per address, the own device's included
    std::condition_variable_any responseSignal;
    WPMetadataSets metadata;
    std::atomic<bool> metadataPopulated{false};
    std::atomic<uint64_t> metadataGeneration_{0};
    std::atomic<uint64_t> removals_{0}; // deviceRemoved calls so far
    mutable std::mutex metadataMutex;
    std::recursive_mutex requestMutex;
    std::recursive_mutex notifyMutex;
    std::atomic<int32_t> negotiatedVersion{-1};
    mutable std::mutex packetMutex;
    std::mutex sendMutex_; // one packet's reports leave together
    // Swapped by a caller in another library while the reader thread waits.
    std::atomic<std::shared_ptr<WPWaitClock>> clock_;
};

} // namespace KRVDeviceCore
