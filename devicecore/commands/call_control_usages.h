#pragma once

// The vendor usages of page 0xFFA2 behind the newer command's call control and
// the flags it mirrors from the softphone, and the codes the device takes.

#include <cstdint>

namespace KRVDeviceCore::callusage {

//                                    kind, report         role
constexpr uint16_t kMocMute = 0x09;   // button, feature   softphone's mute flag
constexpr uint16_t kPeripheral = 0x13; // button, feature  a device attached through a host device
constexpr uint16_t kMocHook = 0x17;   // button, feature   softphone's hook flag
constexpr uint16_t kMocRing = 0x18;   // button, feature   softphone's ring flag
constexpr uint16_t kMocSpeaker = 0x1E; // button, feature  softphone's speaker flag
constexpr uint16_t kMocHold = 0x20;   // button, feature   softphone's hold flag
constexpr uint16_t kMocOnLine = 0x2A; // button, feature   softphone's on-line flag
constexpr uint16_t kMobileCallState = 0x32; // value, feature   the mobile call state
constexpr uint16_t kMocState3F = 0x3F; // button, feature
constexpr uint16_t kDtmfKey = 0x9C;   // value, output     a dial-pad key (device code)
constexpr uint16_t kHeadsetMute = 0xB5; // value, output   2 mute, 1 unmute
constexpr uint16_t kHook = 0xD2;      // value, output     1 off hook, 2 on hook
constexpr uint16_t kFlash = 0xD3;     // button, output    flash (momentary)
constexpr uint16_t kRedial = 0xDB;    // button, output    redial (momentary)
constexpr uint16_t kVoipCall = 0xDC;  // button, output    a softphone call is active
constexpr uint16_t kReject = 0xDD;    // button, output    reject (momentary)

constexpr int32_t kOffHook = 1;
constexpr int32_t kOnHook = 2;
constexpr int32_t kMuted = 2;
constexpr int32_t kUnmuted = 1;

// The device's code for a dial-pad key: 0, 10 and 25 are sent as 10, 12 and
// 17; every other key as it is. The dial-pad decoder maps the codes back.
constexpr int32_t dtmfCode(uint32_t key)
{
    switch (key) {
    case 0: return 10;
    case 10: return 12;
    case 25: return 17;
    default: return static_cast<int32_t>(key);
    }
}

} // namespace KRVDeviceCore::callusage
