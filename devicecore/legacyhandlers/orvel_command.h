/*
 * Gives callers one object that answers eleven device interfaces at once, so call control,
 * settings, mute and link state and version queries share the same device pointer, locks and
 * cached state. The public operations rest on a small set of primitives: single input, output and
 * feature usages, and raw reports for data that does not fit one usage. State travels the other
 * way through plain setters, which store what the device reported until a getter asks for it.
 * Several requests return only a result code, so their answers must be picked up by a separate
 * call or path.
 */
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
#include "krvdevicecore/idevice_settings.h"
#include "krvdevicecore/ihost_command.h"
#include "krvdevicecore/ihost_command_ext.h"
#include "krvdevicecore/ihost_command_features.h"
#include "krvdevicecore/iorvel_command.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

// These three are declared outside the namespace because they are global types; moved inside, they
// would name different, never defined types. Pointers are all this header needs, so the full
// definitions stay out of it.
struct IDevice;
struct IDeviceAttributes;
struct IDeviceUsage;

namespace KRVDeviceCore {

// The family's time seam: the 50 and 100 ms pauses and the clock of the
// 5000 ms ready timer and of the MOC mute window.
struct OrvelWaits {
    // Both functions must be set, since calling an empty std::function throws
    // std::bad_function_call. Operations run on their callers' threads, so a replacement must also
    // tolerate overlapping calls.
    std::function<void(std::chrono::milliseconds)> sleep;
    // A steady clock never goes back when the system time is changed, so elapsed time can be
    // trusted. A substitute clock has to advance: if it always returns the same instant, the
    // elapsed time stays 0 ms and a 5000 ms limit is never reached.
    std::function<std::chrono::steady_clock::time_point()> now;
    static OrvelWaits real();
};

// Used here by reference only, so the layout of a setting can change without touching this header
// or the code that includes it.
struct OrvelSetting;

// Each interface base has its own place in the object, so converting to, say, IMOCCommand* may
// change the address. Use the typed conversions; a pointer passed through void* must be cast back
// to exactly the type it came from. The class is exported and holds standard library members by
// value, so its users must be built with a matching standard library and settings.
class KRV_API OrvelCommand final : public IHostCommandDisposable,
                                   public IExtendedVersion,
                                   public IHostCommandExt,
                                   public IDeviceSettings,
                                   public IOrvelCommand,
                                   public IDeviceFeatureAccess,
                                   public IMOCCommand,
                                   public IAdvanceSettings,
                                   public IOrvelCommandInternal,
                                   public IAudioSense,
                                   public IVOIPCall {
public:
    // Explicit, because the defaulted second argument would otherwise let a bare IDevice* turn
    // silently into a command. Leaving out waits calls OrvelWaits::real() anew for that
    // construction.
    explicit OrvelCommand(IDevice* device, OrvelWaits waits = OrvelWaits::real());
    // The override compiles only because a base has a virtual destructor. Deleting through such a
    // base runs this one; through a base without it, the deletion would be undefined.
    ~OrvelCommand() override;
    // A copy would be wrong even without the mutexes: query_ is built with this object's address,
    // and a second object would share the raw outputUsage_. Declaring these also suppresses the
    // move operations, so the command stays at one address for life.
    OrvelCommand(const OrvelCommand&) = delete;
    OrvelCommand& operator=(const OrvelCommand&) = delete;

    void Release() override;
    // --- own operations, in their fixed order ---
    virtual DMResult getInputUsage(uint16_t usage, bool* on);
    // The usage argument is only the 16-bit id, with the page implied. In HID's 32-bit form, id
    // 0x0012 on this page is 0xFFA00012, which would not fit the parameter and would be cut to
    // 0x0012.
    virtual DMResult getInputValue(uint16_t usage, uint32_t* value);
    // The class is final, so nothing can override these four. What virtual still gives them is a
    // slot each in the virtual table, in declaration order, so reordering them or inserting
    // another between them changes the binary interface.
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

    // --- IExtendedVersion ---
    uint32_t getProductId() override;
    uint32_t getVersionNumber() override;

    // --- IHostCommandExt ---
    DMResult getBatteryLevel(uint32_t* level) override;
    DMResult getHeadsetsInConference(uint32_t* count) override;
    DMResult setHeadsetMute(bool mute) override;
    DMResult getHeadsetType(uint32_t* type) override;
    // Returns only whether the request was made. The version texts arrive later through the
    // setters of IOrvelCommandInternal, so a version read straight after this call can still be
    // the old or empty one.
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
    // The request and the read are separate calls: this one has no output for the number, which
    // getSerialNumber hands over. The kind is signed here and unsigned there, so keep to
    // non-negative values that mean the same in both.
    DMResult sendSerialNumberReq(int32_t kind) override;
    DMResult getSerialNumber(uint32_t kind, uint8_t* buffer, uint32_t* size) override;
    bool isConstant(uint16_t usage) override;
    DMResult getProximity() override;
    DMResult enableProximity(bool enable) override;
    DMResult getHeadsetState(uint32_t* state) override;
    DMResult HeadsetPairing(bool start) override;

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
    // There is no output parameter, so the data asked for cannot come back through this call; the
    // result speaks for the request alone.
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

    // --- IOrvelCommand ---
    uint32_t getAudioSource() override;
    DMResult setAudioSource(uint32_t source) override;
    // Told apart from the getMuteState() of IOrvelCommandInternal by its argument alone: with a
    // mask the answer is a bool, without one it is the whole 32-bit value. Dropping the argument
    // still compiles and changes the meaning.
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
    // Differs from setHeadsetMute of IHostCommandExt only in the case of the first letter. They
    // are two separate virtual functions, so a change to one does not reach callers of the other.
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

    // --- IOrvelCommandInternal ---
    void SetPasswordState(bool on) override;
    void ResetDeviceStateRequest() override;
    DMResult InitSignOnExclusive(bool on) override;
    void setBaseVersion(const std::wstring& text) override;
    void setHeadsetVersion(const std::wstring& text) override;
    void setProcessorVersion(const std::wstring& text) override;
    void setHeadsetType(uint32_t type) override;
    void setDSPFeatures(uint32_t features) override;
    // The text goes into the caller's own string instead of being returned as a reference to the
    // member. A reference would outlive the lock on stateMutex_ and could be read while another
    // thread replaces the text.
    void getBaseVersion(std::wstring& text) override;
    void getHeadsetVersion(std::wstring& text) override;
    void getProcessorVersion(std::wstring& text) override;
    uint32_t getMuteState() override;
    // Overloads the getDECTMode(bool*) of IDeviceSettings. This form has no result code, so a
    // caller cannot tell a false value from a failed read.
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

    // --- IAudioSense ---
    bool getWindowsMicrophone() override;
    bool getWindowsSpeaker() override;

    // --- IVOIPCall ---
    DMResult setVOIPCallActive(bool active) override;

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
    void ReleaseDeviceUsage();

    // The vendor reports of getData and setData.
    DMResult GetPassword();
    DMResult GetFeatureLock();
    // Sizes are signed here but WriteOutput takes an unsigned length. A negative size must not get
    // that far: -1 would convert to 4294967295 bytes.
    DMResult SetPassword(const uint8_t* data, int32_t size);
    DMResult SetFeatureLock(const uint8_t* data, int32_t size);
    DMResult WriteRawData(const uint8_t* data, int32_t size);
    DMResult ReadRawData(uint8_t* data, int32_t size);
    DMResult WriteRawOutput(const uint8_t* data, int32_t size);

private:
    // The feature primitives' bodies, without the interface entries' traces.
    DMResult readFeatureUsage(uint16_t usage, bool* on);
    DMResult writeFeatureUsage(uint16_t usage, bool on);
    DMResult readFeatureValue(uint16_t usage, uint32_t* value);
    DMResult writeFeatureValue(uint16_t usage, uint32_t value);
    // One body for every setting of the settings table (orvel_settings.cpp).
    DMResult getSetting(const OrvelSetting& setting, uint32_t* value);
    DMResult getSetting(const OrvelSetting& setting, bool* on);
    // One setter serves both kinds of setting, because a bool converts to uint32_t as 0 or 1:
    // setSetting(s, true) passes 1. Reading needs two overloads, since a bool* cannot stand in for
    // a uint32_t*.
    DMResult setSetting(const OrvelSetting& setting, uint32_t value);
    // Reports three things: the result code, the value and, separately, the deliver flag. The
    // outputs are references, so the null question belongs to the callers that hold the user's
    // pointer.
    DMResult readSetting(const OrvelSetting& setting, uint32_t& value, bool& deliver);
    // Unlike WriteOutput, secret has no default here, so each caller has to decide whether its
    // data may be logged.
    DMResult sendVendorReport(const char* name, uint8_t command, const uint8_t* data, int32_t size, bool secret);
    // On/off and numeric writes share one 32-bit parameter, and isValue tells them apart: a value
    // of 1 means "on" when it is false and the number 1 when it is true.
    DMResult writeOutputRecord(uint16_t usage, uint32_t value, bool isValue);
    bool flagOf(uint16_t usage);
    DMResult mocFlagSetter(const char* name, uint16_t usage, bool on);
    bool mocFlagGetter(const char* name, uint16_t usage);
    bool isMOCDeviceHookEnabled();

    IDevice* device_;
    IDeviceAttributes* attributes_ = nullptr;
    // A std::mutex is not recursive, so code that holds it must not call another function that
    // locks it. An operation that already holds mutex_ takes this one second; taking them in the
    // opposite order elsewhere could deadlock.
    std::mutex outputMutex_;
    // Null until the first output needs it, so test and create it under outputMutex_; otherwise
    // two threads could each create one. Being a raw pointer, it is not released by its own
    // destruction.
    IDeviceUsage* outputUsage_ = nullptr;
    std::mutex stateMutex_;
    std::wstring baseVersion_;
    std::wstring headsetVersion_;
    std::wstring processorVersion_;
    // The atomics make each single read or write whole without a lock, but not a group of them: a
    // reader can see a new headsetType_ beside an old dspFeatures_. Code that needs several values
    // to agree needs a mutex.
    std::atomic<uint32_t> headsetType_{0};
    std::atomic<uint32_t> dspFeatures_{0};
    std::atomic<uint32_t> registerKind_{0};
    std::atomic<bool> dfuMode_{false};
    std::mutex mocMuteMutex_;
    // A default time_point is the clock's epoch, not an indeterminate value, so comparing against
    // it before any change has been recorded is well defined.
    std::chrono::steady_clock::time_point lastMocMuteChange_;
    std::atomic<bool> callActive_{false};
    std::atomic<uint32_t> audioSource_{0};
    std::atomic<uint32_t> productId_{0};
    std::atomic<uint32_t> versionNumber_{0};
    // Unsigned, while getAudioState and setAudioState use int32_t. A negative state would be held
    // as a large number, -1 as 4294967295, so convert back to int32_t before comparing.
    std::atomic<uint32_t> audioState_{0};
    // Not recursive either: setAudioState, Hook and ForceHook must not call one another while
    // holding it, or the thread would block on itself.
    std::mutex mutex_;
    // Members are built in declaration order, so this one receives the command's address before
    // waits_ exists; its constructor must not use the waits. As a member it also dies with the
    // command, and pointers to it must not be kept longer.
    HostCommandQuery query_{this};
    OrvelWaits waits_;
};

} // namespace KRVDeviceCore
