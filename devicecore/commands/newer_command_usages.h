#pragma once

// The vendor usages of page 0xFFA2 that the newer host command reads and
// writes, and the report types of the HID layer.

#include <cstdint>

namespace KRVDeviceCore::newerusage {

constexpr uint16_t kPage = 0xFFA2;
constexpr uint16_t kOlderPage = 0xFFA0;

constexpr int kInput = 0;
constexpr int kOutput = 1;
constexpr int kFeature = 2;

//                                      kind, report          role
constexpr uint16_t kLineFirst = 0x50;   // value, output       a line interface
constexpr uint16_t kLineSecond = 0x52;  // value, output       a line interface
constexpr uint16_t kAudio = 0x54;       // value, output       audio on (1) / off (2); a line interface
constexpr uint16_t kBattery = 0x80;     // value, feature      battery level
constexpr uint16_t kBaseVersion = 0x84; // value, input        base version present
constexpr uint16_t kRemoteVersion = 0x85; // value, input      remote version present
constexpr uint16_t kSignOn = 0x8F;      // value, output       1 sign on, -1 sign off
constexpr uint16_t kRing = 0x9E;        // button, output      ring
constexpr uint16_t kWirelessButton = 0xA0; // button, input    wireless test
constexpr uint16_t kFeatureBits = 0xA1; // value, feature      bits of isSupported 1, 2, 3, 12
constexpr uint16_t kAudioState = 0xA5;  // value, feature      2: audio enabled; button, input: wireless test
constexpr uint16_t kDeviceType = 0xB4;  // value, input        3: a headset without call control
constexpr uint16_t kMute = 0xB5;        // button or value, feature   mute state
constexpr uint16_t kPipe = 0xBE;        // value, output       the Wirepath pipe
constexpr uint16_t kBootloader = 0xC0;  // value, feature      boot-loader version
constexpr uint16_t kHidPipe = 0xCE;     // button, feature     HID pipe of display devices
constexpr uint16_t kOcMute = 0xDB;      // value, input (button, input on page 0xFFA0)
constexpr uint16_t kVoipRing = 0xE4;    // value, feature and output   VOIP ring
constexpr uint16_t kVolumeSync = 0xEF;  // button, feature     volume sync needed
constexpr uint16_t kVersionRequest = 0xF2; // button, output   firmware version request
constexpr uint16_t kHeadsetPlugged = 0x78; // button, feature  quick-disconnect state
constexpr uint16_t kBtConnection = 0x34;   // button, feature  Bluetooth connection

} // namespace KRVDeviceCore::newerusage
