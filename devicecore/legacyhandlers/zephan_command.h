#pragma once

// The Zephan headsets' host command: the older host command plus the
// headset's own settings (wearing sensor, mute-off voice prompt, SCO tone,
// mute prompt interval, language), each one vendor feature usage of page
// 0xFFA0, and the auto-pause pair of feature value 0x25.

#include "devicecore/commands/base_host_command.h"
#include "krvdevicecore/isettings_ext.h"

namespace KRVDeviceCore {

class KRV_API ZephanCommand final : public BaseHostCommand, public IDeviceSettingsExt {
public:
    explicit ZephanCommand(IDevice* device);
    ~ZephanCommand() override;

    // --- IAdvanceSettings: 1 neither pattern, 2, 3 ---
    DMResult getAutoPause(uint32_t* value) override;
    DMResult setAutoPause(uint32_t value) override;

    // --- IDeviceSettingsExt: the headset's settings ---
    DMResult getLanguage(uint16_t* language) override;
    DMResult getMuteOffVoicePrompt(bool* enabled) override;
    DMResult setMuteOffVoicePrompt(bool enabled) override;
    // Seconds at the interface, whole minutes on the device; a stored value
    // whose seconds do not fit 16 bits gives 1.
    DMResult getMutePromptInterval(uint16_t* interval) override;
    DMResult setMutePromptInterval(uint16_t interval) override;
    DMResult getSCOTone(bool* enabled) override;
    DMResult setSCOTone(bool enabled) override;
    // The device's usage 0x72 is on when the sensor is off.
    DMResult getWearingSensorEnabled(bool* enabled) override;
    DMResult setWearingSensorEnabled(bool enabled) override;

    // --- IDeviceSettingsExt: the rest are not supported ---
    DMResult reserved0(void* first, void* second) override;
    DMResult reserved1(void* first, void* second) override;
    DMResult reserved2(void* argument) override;
    DMResult reserved3(void* argument) override;
    DMResult reserved4(void* argument) override;
    DMResult reserved5(void* argument) override;
    DMResult reserved6(void* argument) override;
    DMResult reserved7(void* argument) override;
    DMResult setLanguage(uint16_t language) override;
    DMResult reserved10(void* argument) override;
    DMResult reserved11(void* argument) override;
    DMResult getCallerNameAnnouncement(bool* enabled) override;
    DMResult setCallerNameAnnouncement(bool enabled) override;
    DMResult getSupportedLanguages(uint16_t* languages, uint32_t* count) override;
    DMResult reserved19(void* argument) override;
    DMResult reserved20(void* argument) override;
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

private:
    // 5 when the device lacks the feature usage; else the write's result.
    DMResult setFeatureButtonChecked(uint16_t usage, bool on);
    DMResult setFeatureValueChecked(uint16_t usage, uint32_t value);
    IDeviceAttributes* deviceAttributes();
};

} // namespace KRVDeviceCore
