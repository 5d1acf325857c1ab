#pragma once

// The Orvel product line's own interfaces: what applications ask of the
// command (IOrvelCommand), the plain feature usages of page 0xFFA0
// (IDeviceFeatureAccess) and what the family's event decoder and listener
// store in and read from it (IOrvelCommandInternal). Reached by a dynamic cast
// of the device's host command; slot order is fixed.

#include "krvdevicecore/dm_result.h"
#include "krvdevicecore/export.h"

#include <cstdint>
#include <string>

struct KRV_API IOrvelCommand {
    virtual uint32_t getAudioSource() = 0;
    virtual DMResult setAudioSource(uint32_t source) = 0;
    virtual bool getMuteState(uint32_t mask) = 0;
    virtual bool setMuteState(uint32_t mask, bool on) = 0;
    virtual uint32_t getCallMuteState() = 0;
    virtual DMResult setCallMuteState(uint32_t value) = 0;
    virtual void getDeviceState() = 0;
    virtual bool VOIPLink(bool on) = 0;
    virtual DMResult GetInputReport(uint8_t* buffer, int32_t length) = 0;
    virtual DMResult SetOutputReport(const uint8_t* buffer, int32_t length) = 0;
    virtual ~IOrvelCommand() = default;
};

struct KRV_API IDeviceFeatureAccess {
    virtual DMResult getFeatureUsage(uint16_t usage, bool* on) = 0;
    virtual DMResult setFeatureUsage(uint16_t usage, bool on) = 0;
    virtual DMResult getFeatureValue(uint16_t usage, uint32_t* value) = 0;
    virtual DMResult setFeatureValue(uint16_t usage, uint32_t value) = 0;
    virtual ~IDeviceFeatureAccess() = default;
};

struct KRV_API IOrvelCommandInternal {
    virtual void SetPasswordState(bool on) = 0;
    virtual void ResetDeviceStateRequest() = 0;
    virtual DMResult InitSignOnExclusive(bool on) = 0;
    virtual void setBaseVersion(const std::wstring& text) = 0;
    virtual void setHeadsetVersion(const std::wstring& text) = 0;
    virtual void setProcessorVersion(const std::wstring& text) = 0;
    virtual void setHeadsetType(uint32_t type) = 0;
    virtual void setDSPFeatures(uint32_t features) = 0;
    virtual void getBaseVersion(std::wstring& text) = 0;
    virtual void getHeadsetVersion(std::wstring& text) = 0;
    virtual void getProcessorVersion(std::wstring& text) = 0;
    virtual uint32_t getMuteState() = 0;
    virtual bool getDECTMode() = 0;
    virtual uint32_t getMOCStates() = 0;
    virtual bool getMOCWindowsSpeaker() = 0;
    virtual bool getMOCWindowsMicrophone() = 0;
    virtual bool getIsExclusive() = 0;
    virtual void SetRFLinkState(bool linked) = 0;
    virtual void setDFUMode(bool on) = 0;
    virtual DMResult setI2CEnabled(bool on) = 0;
    virtual bool CheckCallActive() = 0;
    virtual void setProductId(uint32_t productId) = 0;
    virtual void setVersionNumber(uint32_t versionNumber) = 0;
    virtual ~IOrvelCommandInternal() = default;
};
