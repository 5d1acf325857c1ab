#pragma once

// The Brisk family's host command: the older command with the family's VOIP
// ring (feature value 0xC7 where the device lacks 0xC8), the audio state from
// the audio link state 0xA5, registration that lets the device settle twice
// for 400 ms, feature support from the device's feature mask, firmware
// version texts from input values 0x84, 0x85 and 0x8D, the device password
// in an output report of the family's own layout, and the hearing-protection
// settings of feature value 0xAA (protection_settings.h).
//
// The pauses go through the command's time seam (BaseHostCommand::setWaitClock).

#include "devicecore/commands/base_host_command.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace KRVDeviceCore {

// The device's settle time after the sign-on and after the version request
// at registration (the Halcyon devices need it too).
inline constexpr std::chrono::milliseconds kBriskRegistrationSettle{400};

class KRV_API BriskCommand : public BaseHostCommand {
public:
    explicit BriskCommand(IDevice* device);
    ~BriskCommand() override;
    // Allocates and frees through the class itself (a matching pair), so
    // that the release leaves a trace.
    static void* operator new(std::size_t size);
    static void operator delete(void* memory);

    void Release() override;

    // --- IHostCommand ---
    DMResult getAudioState(int32_t* state) override;
    DMResult setAudioState(int32_t state) override;
    DMResult registerCommand(int32_t mode) override;
    DMResult getVersion(int32_t component, wchar_t* buffer, int32_t size) override;
    bool isSupported(int32_t feature) override;

    // --- IHostCommandExt ---
    DMResult sendSerialNumberReq(int32_t kind) override;
    DMResult getSerialNumber(uint32_t kind, uint8_t* buffer, uint32_t* size) override;

    // --- IDeviceSettings ---
    DMResult getVOIPRing(uint32_t* value) override;
    DMResult setVOIPRing(uint32_t value) override;
    DMResult getPSTNRing(uint32_t* value) override;
    DMResult setPSTNRing(uint32_t value) override;
    DMResult getPSTNBandwidth(uint32_t* value) override;
    DMResult setPSTNBandwidth(uint32_t value) override;
    DMResult getPSTNRingVolume(uint32_t* value) override;
    DMResult setPSTNRingVolume(uint32_t value) override;
    DMResult getMobileRing(uint32_t* value) override;
    DMResult setMobileRing(uint32_t value) override;
    DMResult getMobileBandwidth(uint32_t* value) override;
    DMResult setMobileBandwidth(uint32_t value) override;
    DMResult getMobileRingVolume(uint32_t* value) override;
    DMResult setMobileRingVolume(uint32_t value) override;
    DMResult getAntiStartleEnabled(bool* enabled) override;
    DMResult setAntiStartleEnabled(bool enabled) override;
    DMResult getAudioLimit(uint32_t* value) override;
    DMResult setAudioLimit(uint32_t value) override;
    DMResult getG616Enabled(bool* enabled) override;
    DMResult setG616Enabled(bool enabled) override;
    DMResult setData(int32_t kind, const uint8_t* data, int32_t size) override;
    DMResult getTWAPeriod(uint32_t* value) override;
    DMResult setTWAPeriod(uint32_t value) override;

    // Whether the Docksense dock feature is there: feature button 0xA3.
    bool isDocksenceSupported();
    // Output report [0x03][0x10][password bytes][zeros], written as secret.
    DMResult HandleBriskPassword(const uint8_t* data, int32_t size);
    // Component 2, 3 or 5 from its input value; empty on any failure.
    std::wstring getFirmwareVersion(int32_t component);
    DMResult setAudioEnable(bool on);
    DMResult GetAudioLinkState(int32_t* state);
    DMResult SetAudioState(int32_t state);

private:
    DMResult SetPassword(const uint8_t* data, int32_t size);
};

} // namespace KRVDeviceCore
