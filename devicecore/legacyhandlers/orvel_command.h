#pragma once

// The Orvel product line's host command: everything goes to the device as HID
// usages of the vendor page 0xFFA0. It also stores what the family's event
// decoder learns from the device (versions, headset type, DFU mode).
//
// Threads: operations run on the callers' threads. mutex_ serialises
// setAudioState, Hook and ForceHook; outputMutex_ guards the one output usage
// object (created on first use) and its writes; lastMocMuteChange_ sits under
// mocMuteMutex_; the stored texts under stateMutex_. Every wait goes through
// the command's time seam (OrvelWaits).

#include "devicecore/commands/host_command_query.h"
#include "krvdevicecore/icall_control.h"
#include "krvdevicecore/ihost_command.h"
#include "krvdevicecore/iorvel_command.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

struct IDevice;
struct IDeviceAttributes;
struct IDeviceUsage;

namespace KRVDeviceCore {

// The family's time seam: the 50 and 100 ms pauses and the clock of the
// 5000 ms ready timer and of the MOC mute window.
struct OrvelWaits {
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::chrono::steady_clock::time_point()> now;
    static OrvelWaits real();
};

class KRV_API OrvelCommand final : public IHostCommandDisposable,
                                   public IOrvelCommand,
                                   public IDeviceFeatureAccess,
                                   public IMOCCommand,
                                   public IOrvelCommandInternal,
                                   public IVOIPCall {
public:
    explicit OrvelCommand(IDevice* device, OrvelWaits waits = OrvelWaits::real());
    ~OrvelCommand() override;
    OrvelCommand(const OrvelCommand&) = delete;
    OrvelCommand& operator=(const OrvelCommand&) = delete;

    void Release() override;
    // --- own operations, in their fixed order ---
    virtual DMResult getInputUsage(uint16_t usage, bool* on);
    virtual DMResult getInputValue(uint16_t usage, uint32_t* value);
    virtual DMResult setOutputUsage(uint16_t usage, bool on);
    virtual DMResult setOutputValue(uint16_t usage, uint32_t value);

    // --- IHostCommand ---
    IHostCommandQuery* getInterfaceQuery() override;
    DMResult setRing(bool on) override;
    DMResult getAudioState(int32_t* state) override;
    DMResult setAudioState(int32_t state) override;
    DMResult getMute(bool* muted) override;
    DMResult registerCommand(int32_t kind) override;
    DMResult getVersion(int32_t kind, wchar_t* buffer, int32_t length) override;
    bool isSupported(int32_t feature) override;

    // --- IOrvelCommand ---
    uint32_t getAudioSource() override;
    DMResult setAudioSource(uint32_t source) override;
    bool getMuteState(uint32_t mask) override;
    bool setMuteState(uint32_t mask, bool on) override;
    uint32_t getCallMuteState() override;
    DMResult setCallMuteState(uint32_t value) override;
    void getDeviceState() override;
    bool VOIPLink(bool on) override;
    DMResult GetInputReport(uint8_t* buffer, int32_t length) override;
    DMResult SetOutputReport(const uint8_t* buffer, int32_t length) override;

    // --- IDeviceFeatureAccess ---
    DMResult getFeatureUsage(uint16_t usage, bool* on) override;
    DMResult setFeatureUsage(uint16_t usage, bool on) override;
    DMResult getFeatureValue(uint16_t usage, uint32_t* value) override;
    DMResult setFeatureValue(uint16_t usage, uint32_t value) override;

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

    // --- IOrvelCommandInternal ---
    void SetPasswordState(bool on) override;
    void ResetDeviceStateRequest() override;
    DMResult InitSignOnExclusive(bool on) override;
    void setBaseVersion(const std::wstring& text) override;
    void setHeadsetVersion(const std::wstring& text) override;
    void setProcessorVersion(const std::wstring& text) override;
    void setHeadsetType(uint32_t type) override;
    void setDSPFeatures(uint32_t features) override;
    void getBaseVersion(std::wstring& text) override;
    void getHeadsetVersion(std::wstring& text) override;
    void getProcessorVersion(std::wstring& text) override;
    uint32_t getMuteState() override;
    bool getDECTMode() override;
    uint32_t getMOCStates() override;
    bool getMOCWindowsSpeaker() override;
    bool getMOCWindowsMicrophone() override;
    bool getIsExclusive() override;
    void SetRFLinkState(bool linked) override;
    void setDFUMode(bool on) override;
    DMResult setI2CEnabled(bool on) override;
    bool CheckCallActive() override;
    void setProductId(uint32_t productId) override;
    void setVersionNumber(uint32_t versionNumber) override;

    // --- IVOIPCall ---
    DMResult setVOIPCallActive(bool active) override;

    // --- IHostCommandExt part used by the call-mute logic ---
    DMResult setHeadsetMute(bool mute);

    // --- primitives of the other operations ---
    DMResult pulse(uint16_t usage);
    // A secret report (password, feature-lock data) is logged with its id only.
    DMResult WriteOutput(const uint8_t* buffer, uint32_t length, bool secret = false);
    DMResult ReadInputCT(uint8_t* buffer, uint32_t length);
    int32_t GetOutputReportSize();
    DMResult SendOCMuteSwitch();
    DMResult SetSignOn(bool on);
    DMResult SetSignOnExclusive(bool on);
    DMResult sendDevVerReq();
    DMResult setAudioEnable(bool on);

private:
    DMResult writeOutputRecord(uint16_t usage, uint32_t value, bool signOnFirst);
    bool flagOf(uint16_t usage);
    DMResult mocFlagSetter(const char* name, uint16_t usage, bool on);
    bool mocFlagGetter(const char* name, uint16_t usage);
    bool isMOCDeviceHookEnabled();

    IDevice* device_;
    IDeviceAttributes* attributes_ = nullptr;
    std::mutex outputMutex_;
    IDeviceUsage* outputUsage_ = nullptr;
    std::mutex stateMutex_;
    std::wstring baseVersion_;
    std::wstring headsetVersion_;
    std::wstring processorVersion_;
    std::atomic<uint32_t> headsetType_{0};
    std::atomic<uint32_t> dspFeatures_{0};
    std::atomic<uint32_t> registerKind_{0};
    std::atomic<bool> dfuMode_{false};
    std::mutex mocMuteMutex_;
    std::chrono::steady_clock::time_point lastMocMuteChange_;
    std::atomic<bool> callActive_{false};
    std::atomic<uint32_t> audioSource_{0};
    std::atomic<uint32_t> productId_{0};
    std::atomic<uint32_t> versionNumber_{0};
    std::atomic<uint32_t> audioState_{0};
    std::mutex mutex_;
    HostCommandQuery query_{this};
    OrvelWaits waits_;
};

} // namespace KRVDeviceCore
