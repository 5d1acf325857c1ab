#pragma once

// The Corvo5 family's host command: the older host command with six settings
// mapped onto bit fields of three vendor feature values (one table, one
// getter and one setter walk it), no PSTN or audio-limit settings, the HID
// version number as its version text and a feature list of its own.
//
// Each setter is one read-modify-write of its feature value through the
// older command's getFeatureValue and setFeatureValue; only the field's own
// bits change. A value above 3 is refused (3) and nothing is written.

#include "devicecore/commands/base_host_command.h"

namespace KRVDeviceCore {

class KRV_API Corvo5Command final : public BaseHostCommand {
public:
    explicit Corvo5Command(IDevice* device);
    ~Corvo5Command() override;

    // --- IHostCommand ---
    // 1 the HID version number, 2 feature value 0x10, as upper-case hex.
    DMResult getVersion(int32_t kind, wchar_t* buffer, int32_t size) override;
    bool isSupported(int32_t feature) override;

    // --- IDeviceSettings: the bit-field settings ---
    DMResult getVOIPRing(uint32_t* value) override;
    DMResult setVOIPRing(uint32_t value) override;
    DMResult getVOIPBandwidth(uint32_t* value) override;
    DMResult setVOIPBandwidth(uint32_t value) override;
    DMResult getVOIPRingVolume(uint32_t* value) override;
    DMResult setVOIPRingVolume(uint32_t value) override;
    DMResult getMobileRing(uint32_t* value) override;
    DMResult setMobileRing(uint32_t value) override;
    DMResult getMobileRingVolume(uint32_t* value) override;
    DMResult setMobileRingVolume(uint32_t value) override;
    DMResult getMuteToneVolume(uint32_t* value) override;
    DMResult setMuteToneVolume(uint32_t value) override;

    // --- IDeviceSettings: not on this device (5) ---
    DMResult getPSTNRing(uint32_t* value) override;
    DMResult setPSTNRing(uint32_t value) override;
    DMResult getPSTNBandwidth(uint32_t* value) override;
    DMResult setPSTNBandwidth(uint32_t value) override;
    DMResult getPSTNRingVolume(uint32_t* value) override;
    DMResult setPSTNRingVolume(uint32_t value) override;
    DMResult getAudioLimit(uint32_t* value) override;
    DMResult setAudioLimit(uint32_t value) override;

private:
    // Index of a row of the settings table.
    DMResult getSetting(int row, uint32_t* value);
    DMResult setSetting(int row, uint32_t value);
};

} // namespace KRVDeviceCore
