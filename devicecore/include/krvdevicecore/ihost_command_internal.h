/*
 * Gives event decoders a way to store what a device reported in its host command and to ask for it
 * later. Setters return nothing, so a decoder cannot learn whether a value was accepted, while
 * text getters answer with a result code. The state is split over two unrelated interfaces, and
 * IHostCommandQuery has no overload for either of them.
 */
#pragma once

// State that the event decoders hand to a host command and read back from it.
// Text getters take a wide buffer and a pointer to its length in characters.

#include "krvdevicecore/dm_result.h"
#include "krvdevicecore/export.h"

#include <cstdint>

struct KRV_API IHostCommandInternal {
    virtual bool isExclusive() = 0;
    virtual bool checkCallActive() = 0;
    // IOrvelCommandInternal declares getMuteState with a uint32_t result, so one class cannot
    // directly override both; the return types conflict.
    virtual bool getMuteState() = 0;
    virtual void setMuteState(bool mute) = 0;
    virtual DMResult getBaseVersion(wchar_t* buffer, uint32_t* length) = 0;
    virtual void setBaseVersion(const wchar_t* version) = 0;
    virtual DMResult getRemoteVersion(wchar_t* buffer, uint32_t* length) = 0;
    virtual void setRemoteVersion(const wchar_t* version) = 0;
    virtual DMResult getPICVersion(wchar_t* buffer, uint32_t* length) = 0;
    virtual void setPICVersion(const wchar_t* version) = 0;
    virtual DMResult getBTFWVersion(wchar_t* buffer, uint32_t* length) = 0;
    virtual void setBTFWVersion(const wchar_t* version) = 0;
    virtual void setTuningFileVersion(const wchar_t* version) = 0;
    virtual void setHeadsetID(uint32_t headsetId) = 0;
    virtual uint32_t getFeatureSupported() = 0;
    virtual void setFeatureSupported(uint32_t features) = 0;
    virtual void setCallerId(const wchar_t* callerId) = 0;
    virtual void setProductId(uint32_t productId) = 0;
    virtual void setVersionNumber(uint32_t versionNumber) = 0;
    virtual bool isPeripheralDevice() = 0;
    // Counterpart of cacheDialedKey, which sits in IHostCommandInternal2; a command has to
    // implement both interfaces for a key to be stored and fetched.
    virtual DMResult retrieveDialedKey(uint32_t* key) = 0;
    virtual ~IHostCommandInternal() = default;
};

// Not derived from IHostCommandInternal, so a holder of that pointer needs a dynamic cast to get
// here.
struct KRV_API IHostCommandInternal2 {
    virtual DMResult cacheDialedKey(uint32_t key) = 0;
    virtual DMResult getMobileCallState(uint32_t* state) = 0;
    virtual DMResult getVoicePromptLanguage(wchar_t* buffer, uint32_t* length) = 0;
    virtual void setVoicePromptLanguage(const wchar_t* language) = 0;
    virtual DMResult getVoicePromptVersion(wchar_t* buffer, uint32_t* length) = 0;
    virtual void setVoicePromptVersion(const wchar_t* version) = 0;
    virtual DMResult getDeviceType(uint32_t* type) = 0;
    virtual void setDeviceType(uint32_t type) = 0;
    virtual ~IHostCommandInternal2() = default;
};
