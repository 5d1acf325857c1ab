/*
 * Gives access to device settings through getter and setter pairs: a getter stores the value
 * through its pointer, a setter takes it by value, and both answer a DMResult. Check that result
 * before using a stored value, because the value itself need not show a failure. IDeviceSettings
 * and IAdvanceSettings share no base, so holding one gives no direct access to the other. Method
 * order fixes the virtual table that separately built callers rely on, so a change in the middle
 * requires rebuilding them.
 */
#pragma once

// The shared settings interfaces of the host commands and the Wirepath
// settings object. Enumerated values travel as 32-bit numbers, switches as bool.

#include "krvdevicecore/dm_result.h"
#include "krvdevicecore/export.h"

#include <cstdint>

struct KRV_API IDeviceSettings {
    // The parameter type accepts any 32-bit number, so the compiler does not catch a value meant
    // for another setting.
    virtual DMResult getVOIPRing(uint32_t* value) = 0;
    virtual DMResult setVOIPRing(uint32_t value) = 0;
    virtual DMResult getVOIPBandwidth(uint32_t* value) = 0;
    virtual DMResult setVOIPBandwidth(uint32_t value) = 0;
    virtual DMResult getVOIPRingVolume(uint32_t* value) = 0;
    virtual DMResult setVOIPRingVolume(uint32_t value) = 0;
    virtual DMResult getVOIPToneControl(uint32_t* value) = 0;
    virtual DMResult setVOIPToneControl(uint32_t value) = 0;
    // The PSTN group mirrors the VOIP group slot for slot: ring, bandwidth, ring volume and tone
    // control.
    virtual DMResult getPSTNRing(uint32_t* value) = 0;
    virtual DMResult setPSTNRing(uint32_t value) = 0;
    virtual DMResult getPSTNBandwidth(uint32_t* value) = 0;
    virtual DMResult setPSTNBandwidth(uint32_t value) = 0;
    virtual DMResult getPSTNRingVolume(uint32_t* value) = 0;
    virtual DMResult setPSTNRingVolume(uint32_t value) = 0;
    virtual DMResult getPSTNToneControl(uint32_t* value) = 0;
    virtual DMResult setPSTNToneControl(uint32_t value) = 0;
    // The mobile group has ring, bandwidth and ring volume but no tone control, so code that
    // treats the three lines alike needs a special case here.
    virtual DMResult getMobileRing(uint32_t* value) = 0;
    virtual DMResult setMobileRing(uint32_t value) = 0;
    virtual DMResult getMobileBandwidth(uint32_t* value) = 0;
    virtual DMResult setMobileBandwidth(uint32_t value) = 0;
    virtual DMResult getMobileRingVolume(uint32_t* value) = 0;
    virtual DMResult setMobileRingVolume(uint32_t value) = 0;
    virtual DMResult getMuteTone(uint32_t* value) = 0;
    virtual DMResult setMuteTone(uint32_t value) = 0;
    // Tone volume and mute tone volume have separate slots, and the mute tone itself has a third;
    // writing one is no request to change the others.
    virtual DMResult getToneVolume(uint32_t* value) = 0;
    virtual DMResult setToneVolume(uint32_t value) = 0;
    virtual DMResult getMuteToneVolume(uint32_t* value) = 0;
    virtual DMResult setMuteToneVolume(uint32_t value) = 0;
    virtual DMResult getActiveCallRing(uint32_t* value) = 0;
    virtual DMResult setActiveCallRing(uint32_t value) = 0;
    virtual DMResult getAntiStartleEnabled(bool* enabled) = 0;
    virtual DMResult setAntiStartleEnabled(bool enabled) = 0;
    virtual DMResult getAudioLimit(uint32_t* value) = 0;
    virtual DMResult setAudioLimit(uint32_t value) = 0;
    virtual DMResult getG616Enabled(bool* enabled) = 0;
    virtual DMResult setG616Enabled(bool enabled) = 0;
    virtual DMResult getOTAEnabled(bool* enabled) = 0;
    virtual DMResult setOTAEnabled(bool enabled) = 0;
    virtual DMResult getDocksenseEnabled(bool* enabled) = 0;
    virtual DMResult setDocksenseEnabled(bool enabled) = 0;
    virtual DMResult getPowerMode(uint32_t* value) = 0;
    virtual DMResult setPowerMode(uint32_t value) = 0;
    // Takes a kind but no buffer, so the data cannot come back through this call; the DMResult
    // speaks only for the call itself.
    virtual DMResult getData(int32_t kind) = 0;
    // Kinds: 9 HID pipe data, 10 Wirepath bytes from the device, 11 Quillon data.
    virtual DMResult setData(int32_t kind, const uint8_t* data, int32_t size) = 0;
    // Read-only. The parameter is not called protected because that is a C++ keyword.
    virtual DMResult isPasswordProtected(bool* isProtected) = 0;
    // Reports a switch, not a mode number, and has no setter.
    virtual DMResult getDECTMode(bool* enabled) = 0;
    virtual DMResult getTWAPeriod(uint32_t* value) = 0;
    virtual DMResult setTWAPeriod(uint32_t value) = 0;
    virtual DMResult getPhoneLine(uint32_t* value) = 0;
    virtual DMResult setPhoneLine(uint32_t value) = 0;
    virtual DMResult getBTInterfaceEnabled(bool* enabled) = 0;
    virtual DMResult setBTInterfaceEnabled(bool enabled) = 0;
    virtual DMResult getBTAutoConnectEnabled(bool* enabled) = 0;
    virtual DMResult setBTAutoConnectEnabled(bool enabled) = 0;
    // Values read earlier may no longer hold after this call, so read again any that are cached or
    // shown.
    virtual DMResult restoreDefaultSettings() = 0;
    virtual DMResult getACLPollingEnabled(bool* enabled) = 0;
    virtual DMResult setACLPollingEnabled(bool enabled) = 0;
    virtual DMResult getBTVoiceCommandEnabled(bool* enabled) = 0;
    virtual DMResult setBTVoiceCommandEnabled(bool enabled) = 0;
    virtual DMResult getVolumeControlOrientation(uint32_t* value) = 0;
    virtual DMResult setVolumeControlOrientation(uint32_t value) = 0;
    virtual DMResult getA2DPEnabled(bool* enabled) = 0;
    virtual DMResult setA2DPEnabled(bool enabled) = 0;
    virtual ~IDeviceSettings() = default;
};

// Call-handling preferences. Three-state values: 1 read failed, 2 off, 3 on.
struct KRV_API IAdvanceSettings {
    virtual DMResult getDialTone(bool* enabled) = 0;
    virtual DMResult setDialTone(bool enabled) = 0;
    virtual DMResult getAudioSensing(bool* enabled) = 0;
    virtual DMResult setAudioSensing(bool enabled) = 0;
    // Read-only, and separate from the getDialTone switch, which can be set.
    virtual DMResult getDialToneActive(bool* active) = 0;
    virtual DMResult getAnswerOnDon(bool* enabled) = 0;
    virtual DMResult setAnswerOnDon(bool enabled) = 0;
    // The three-state values are the uint32_t ones from here to getVoicePrompt. Compare them with
    // 2 and 3 and never test them as a bool: off is 2, which would count as true, and so would the
    // 1 of a failed read.
    virtual DMResult getAutoTransfer(uint32_t* value) = 0;
    // Of the three states, 1 describes a read and not a setting. Code that saves a value and later
    // restores it should check for 1 first and skip the write.
    virtual DMResult setAutoTransfer(uint32_t value) = 0;
    virtual DMResult getAutoDisconnect(uint32_t* value) = 0;
    virtual DMResult setAutoDisconnect(uint32_t value) = 0;
    virtual DMResult getAutoReject(uint32_t* value) = 0;
    virtual DMResult setAutoReject(uint32_t value) = 0;
    virtual DMResult getLockHookswitch(uint32_t* value) = 0;
    virtual DMResult setLockHookswitch(uint32_t value) = 0;
    virtual DMResult getAutoPause(uint32_t* value) = 0;
    virtual DMResult setAutoPause(uint32_t value) = 0;
    virtual DMResult getVoicePrompt(uint32_t* value) = 0;
    virtual DMResult setVoicePrompt(uint32_t value) = 0;
    virtual ~IAdvanceSettings() = default;
};
