#pragma once

// Extended host commands: battery, headset and line state, product name and
// serial numbers. Lines: 0 PSTN, 1 VOIP, 2 mobile.

#include "krvdevicecore/dm_result.h"
#include "krvdevicecore/export.h"

#include <cstdint>

struct KRV_API IHostCommandExt {
    virtual DMResult getBatteryLevel(uint32_t* level) = 0;
    virtual DMResult getHeadsetsInConference(uint32_t* count) = 0;
    virtual DMResult setHeadsetMute(bool mute) = 0;
    virtual DMResult getHeadsetType(uint32_t* type) = 0;
    virtual DMResult sendVersionRequest() = 0;
    virtual DMResult setActiveLink(uint32_t line, bool active) = 0;
    virtual DMResult isLineActive(uint32_t line, bool* active) = 0;
    virtual DMResult isLineConnected(uint32_t line, bool* connected) = 0;
    virtual DMResult hold(uint32_t line, bool hold) = 0;
    virtual DMResult getHoldState(uint32_t line, bool* held) = 0;
    virtual DMResult getAudioLinkState(uint32_t* state) = 0;
    virtual DMResult isHeadsetDocked(bool* docked) = 0;
    // size in characters; 2 when the name and its terminator do not fit.
    virtual DMResult getHeadsetProductName(wchar_t* buffer, uint32_t size) = 0;
    virtual DMResult getAudioLocation(uint32_t* location) = 0;
    virtual DMResult getBatteryInfo(uint32_t* level, uint32_t* life, uint32_t* chargingStatus) = 0;
    virtual DMResult sendSerialNumberReq(int32_t kind) = 0;
    // size holds the buffer size on entry; 6 while the answer has not come.
    virtual DMResult getSerialNumber(uint32_t kind, uint8_t* buffer, uint32_t* size) = 0;
    virtual bool isConstant(uint16_t usage) = 0;
    virtual DMResult getProximity() = 0;
    virtual DMResult enableProximity(bool enable) = 0;
    virtual DMResult getHeadsetState(uint32_t* state) = 0;
    virtual DMResult HeadsetPairing(bool start) = 0;
    virtual ~IHostCommandExt() = default;
};
