#pragma once

// A settings record that an application applies to a Ravik device in one call.

#include "krvdevicecore/dm_result.h"
#include "krvdevicecore/export.h"

#include <cstddef>
#include <cstdint>

// 160 bytes filled by the application; only the named fields are read, the
// other bytes belong to the application. Booleans are one byte, non-zero true.
struct RavikConfiguration {
    uint8_t reserved0[48];
    uint32_t voipBandwidth;   // 48
    uint8_t reserved52[28];
    uint32_t muteToneVolume;  // 80
    uint8_t reserved84[4];
    uint32_t activeCallRing;  // 88
    uint8_t reserved92[20];
    uint8_t answerOnDon;      // 112
    uint8_t reserved113;
    uint8_t autoTransfer;     // 114
    uint8_t reserved115;
    uint8_t autoPause;        // 116
    uint8_t reserved117;
    uint8_t lockHookswitch;   // 118
    uint8_t reserved119[3];
    uint8_t audioSensing;     // 122
    uint8_t reserved123;
    uint8_t dialTone;         // 124
    uint8_t reserved125[31];
    uint8_t applied;          // 156: the record was applied already
    uint8_t reserved157[3];
};
static_assert(sizeof(RavikConfiguration) == 160);
static_assert(offsetof(RavikConfiguration, voipBandwidth) == 48);
static_assert(offsetof(RavikConfiguration, muteToneVolume) == 80);
static_assert(offsetof(RavikConfiguration, activeCallRing) == 88);
static_assert(offsetof(RavikConfiguration, answerOnDon) == 112);
static_assert(offsetof(RavikConfiguration, autoTransfer) == 114);
static_assert(offsetof(RavikConfiguration, autoPause) == 116);
static_assert(offsetof(RavikConfiguration, lockHookswitch) == 118);
static_assert(offsetof(RavikConfiguration, audioSensing) == 122);
static_assert(offsetof(RavikConfiguration, dialTone) == 124);
static_assert(offsetof(RavikConfiguration, applied) == 156);

struct KRV_API IUpdateConfiguration {
    // 0 applied (or the first setting that failed), 1 the record was applied already.
    virtual DMResult UpdateDeviceConfiguration(const RavikConfiguration* configuration) = 0;
    virtual ~IUpdateConfiguration() = default;
};
