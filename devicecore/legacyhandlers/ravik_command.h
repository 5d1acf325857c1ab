#pragma once

// The Ravik device family: the older host command with the family's vendor
// usages of page 0xFFA0, its own command interface (IRavikCommand), mobile-call
// control (IATDCommand) and text commands sent through the device's HID pipe
// (product name, battery, proximity, mobile calls), whose answers the family's
// event decoder hands back through storeProductName and storeBatteryInfo.
//
// Threads: the operations run on the application's threads; the store
// operations on the decoder's thread. The product name and the battery values
// each have a mutex and a condition; a query is sent with its mutex held, so
// its answer cannot be stored before the caller waits. Every wait and pause
// goes through the command's time seam (BaseHostCommand::setWaitClock).

#include "devicecore/commands/base_host_command.h"
#include "krvdevicecore/icall_control.h"
#include "krvdevicecore/ihost_command_features.h"
#include "krvdevicecore/iupdate_configuration.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace KRVDeviceCore {

class KRV_API RavikCommandBase : public BaseHostCommand, public IRavikCommand, public IATDCommand {
public:
    explicit RavikCommandBase(IDevice* device);
    ~RavikCommandBase() override;

    // --- hand-over from the family's event decoder ---
    void storeProductName(const std::wstring& name);
    void storeBatteryInfo(int32_t level, int32_t life, int32_t chargingStatus);

    // --- IHostCommand ---
    DMResult setRing(bool ring) override;
    DMResult setAudioState(int32_t state) override;
    DMResult registerCommand(int32_t mode) override;
    DMResult getVersion(int32_t kind, wchar_t* buffer, int32_t size) override;
    bool isSupported(int32_t feature) override;

    // --- IHostCommandExt ---
    DMResult setHeadsetMute(bool mute) override; // also IRavikCommand's
    DMResult isHeadsetDocked(bool* docked) override;
    DMResult getHeadsetProductName(wchar_t* buffer, uint32_t size) override;
    DMResult getBatteryInfo(uint32_t* level, uint32_t* life, uint32_t* chargingStatus) override;
    DMResult getProximity() override;
    DMResult enableProximity(bool enable) override;
    DMResult HeadsetPairing(bool start) override;

    // --- IDeviceSettings ---
    DMResult getVOIPBandwidth(uint32_t* value) override;
    DMResult setVOIPBandwidth(uint32_t value) override;
    DMResult getVOIPRingVolume(uint32_t* value) override;
    DMResult setVOIPRingVolume(uint32_t value) override;
    DMResult getMobileRingVolume(uint32_t* value) override;
    DMResult setMobileRingVolume(uint32_t value) override;
    DMResult getMuteToneVolume(uint32_t* value) override;
    DMResult setMuteToneVolume(uint32_t value) override;
    DMResult getPSTNRing(uint32_t* value) override;
    DMResult setPSTNRing(uint32_t value) override;
    DMResult getPSTNBandwidth(uint32_t* value) override;
    DMResult setPSTNBandwidth(uint32_t value) override;
    DMResult getPSTNRingVolume(uint32_t* value) override;
    DMResult setPSTNRingVolume(uint32_t value) override;
    DMResult getMobileBandwidth(uint32_t* value) override;
    DMResult setMobileBandwidth(uint32_t value) override;
    DMResult getAntiStartleEnabled(bool* enabled) override;
    DMResult setAntiStartleEnabled(bool enabled) override;
    DMResult getAudioLimit(uint32_t* value) override;
    DMResult setAudioLimit(uint32_t value) override;
    DMResult getG616Enabled(bool* enabled) override;
    DMResult setG616Enabled(bool enabled) override;

    // --- IAdvanceSettings ---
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

    // --- IRavikCommand ---
    DMResult setOutput91(bool on) override;
    uint32_t getFeatureA9() override;
    DMResult setFeatureA9(uint32_t state) override;
    DMResult setOutput94() override;
    DMResult setOutput93() override;
    uint32_t getFeature87() override;
    DMResult setFeature87(uint32_t value) override;
    DMResult setHIDPipeMode(int32_t mode) override;
    DMResult sendHidPipeData(const uint8_t* data, int32_t size) override;
    DMResult getFeature99(bool* on) override;
    DMResult setFeature99(bool on) override;
    bool isMuted() override;
    uint32_t getFeature9A() override;
    DMResult setFeature9A(uint32_t value) override;
    DMResult setOutput9B(bool on) override;
    DMResult setOutputValue83(bool flag, uint32_t value) override;

    // --- IATDCommand ---
    DMResult AnswerMobileCall() override;
    DMResult EndMobileCall() override;
    DMResult Redial() override;
    // Sends the whole zero-terminated number (length is not used).
    DMResult MakeMobileCall(const wchar_t* number, uint32_t length) override;
    DMResult GetMobileCallStatus() override;
    const wchar_t* getCallerId() override;
    DMResult reservedMobileCall(void* argument) override;

    // Whether the feature button usage of page 0xFFA0 is on; false when the
    // device lacks it or the read fails.
    bool isFeatureUsageOn(uint16_t usage);

protected:
    // One of the two-bit fields of feature value 0x25.
    struct PackedField;
    DMResult getPackedField(const PackedField& field, uint32_t* value);
    DMResult setPackedField(const PackedField& field, uint32_t state);
    // Writes the text into the HID pipe (mode 5 first); waits `delay` after
    // the write. A secret text (a dialled number) is not logged.
    DMResult sendPipeText(const std::string& text, std::chrono::milliseconds delay, bool secret = false);
    DMResult secretPipeData(const uint8_t* bytes, int32_t length);
    DMResult requestProductName();
    DMResult requestBatteryInfo();

private:
    // The waits use the time seam's recursive-mutex form.
    std::recursive_mutex productNameMutex_;
    std::condition_variable_any productNameArrived_;
    std::wstring productName_;
    uint64_t productNameCount_ = 0; // hand-overs so far
    std::recursive_mutex batteryMutex_;
    std::condition_variable_any batteryArrived_;
    int32_t batteryLevel_ = 0;
    int32_t batteryLife_ = 0;
    int32_t chargingStatus_ = 0;
    uint64_t batteryCount_ = 0;
    // What getCallerId handed out last; lives as long as the command.
    std::mutex callerIdMutex_;
    std::wstring callerIdCopy_;
};

class KRV_API RavikCommand : public RavikCommandBase, public IUpdateConfiguration {
public:
    explicit RavikCommand(IDevice* device);

    DMResult getVolumeControlOrientation(uint32_t* value) override;
    DMResult setVolumeControlOrientation(uint32_t value) override;
    DMResult getA2DPEnabled(bool* enabled) override;
    DMResult setA2DPEnabled(bool enabled) override;

    DMResult UpdateDeviceConfiguration(const RavikConfiguration* configuration) override;

private:
    std::mutex configurationMutex_;
    RavikConfiguration configuration_{};
};

class KRV_API Q7DongleCommand : public RavikCommandBase {
public:
    explicit Q7DongleCommand(IDevice* device);

    DMResult getVoicePrompt(uint32_t* value) override;
    DMResult setVoicePrompt(uint32_t value) override;
};

} // namespace KRVDeviceCore
