#pragma once

// The Ferrow family's host command: the Ravik command with its own feature
// table (feature 2 from release 45 on), the release number as its version
// text, a mute tone volume of 2 written as 1, the hearing-protection bits of
// feature value 0xAA (protection_settings.h), and registration that also
// hands the device the text "ODP,01,0000,002,1" through the HID pipe.

#include "devicecore/legacyhandlers/protection_settings.h"
#include "devicecore/legacyhandlers/ravik_command.h"

namespace KRVDeviceCore {

class KRV_API FerrowHostCommand : public RavikCommandBase {
public:
    explicit FerrowHostCommand(IDevice* device);
    ~FerrowHostCommand() override;

    void Release() override;

    // --- IHostCommand ---
    DMResult registerCommand(int32_t mode) override;
    DMResult getVersion(int32_t kind, wchar_t* buffer, int32_t size) override;
    bool isSupported(int32_t feature) override;

    // --- IHostCommandExt ---
    DMResult hold(uint32_t line, bool on) override;
    DMResult getHoldState(uint32_t line, bool* held) override;
    DMResult getHeadsetProductName(wchar_t* buffer, uint32_t size) override;
    DMResult getBatteryInfo(uint32_t* level, uint32_t* life, uint32_t* chargingStatus) override;

    // --- IDeviceSettings ---
    DMResult getVOIPRingVolume(uint32_t* value) override;
    DMResult setVOIPRingVolume(uint32_t value) override;
    DMResult getPSTNRingVolume(uint32_t* value) override;
    DMResult setPSTNRingVolume(uint32_t value) override;
    DMResult getMobileRingVolume(uint32_t* value) override;
    DMResult setMobileRingVolume(uint32_t value) override;
    DMResult getToneVolume(uint32_t* value) override;
    DMResult setToneVolume(uint32_t value) override;
    DMResult setMuteToneVolume(uint32_t value) override;
    DMResult getActiveCallRing(uint32_t* value) override;
    DMResult setActiveCallRing(uint32_t value) override;
    DMResult getAntiStartleEnabled(bool* enabled) override;
    DMResult setAntiStartleEnabled(bool enabled) override;
    DMResult getAudioLimit(uint32_t* value) override;
    DMResult setAudioLimit(uint32_t value) override;
    DMResult getG616Enabled(bool* enabled) override;
    DMResult setG616Enabled(bool enabled) override;

private:
    DMResult getSwitch(ProtectionField field, bool* enabled);
};

} // namespace KRVDeviceCore
