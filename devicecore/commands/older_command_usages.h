#pragma once

// The vendor usages of page 0xFFA0 that the older host command reads and
// writes, and the report types of the usage layer.

#include <cstdint>

namespace KRVDeviceCore::olderusage {

inline constexpr uint16_t kPage = 0xFFA0;
inline constexpr int kInput = 0;
inline constexpr int kOutput = 1;
inline constexpr int kFeature = 2;

inline constexpr uint16_t kFirmwareVersion = 0x09;   // feature value array
inline constexpr uint16_t kBtDfu = 0x08;             // feature button
inline constexpr uint16_t kSecondaryDevice = 0x13;   // feature button
inline constexpr uint16_t kHidPipeMode = 0x31;       // output value
inline constexpr uint16_t kAnswerOnDon = 0x70;       // feature button
inline constexpr uint16_t kModelId = 0x7D;           // feature value
inline constexpr uint16_t kSignOn = 0x8D;            // output button
inline constexpr uint16_t kSignOnExclusive = 0x8F;   // output button
inline constexpr uint16_t kCorrupt = 0x98;           // output button
inline constexpr uint16_t kDialedKey = 0x9B;         // feature value
inline constexpr uint16_t kRing = 0x9E;              // output button
inline constexpr uint16_t kAudioEnabled = 0xA1;      // feature button (also output)
inline constexpr uint16_t kMultiInterfaceButton = 0xAC; // output button
inline constexpr uint16_t kMultiInterfaceValue = 0xAD;  // output value
inline constexpr uint16_t kMute = 0xB5;              // feature button
inline constexpr uint16_t kHidPipeAck = 0xC9;        // feature button
inline constexpr uint16_t kOcMuteLocal = 0xDB;       // input button
inline constexpr uint16_t kVoipCallActive = 0xDC;    // output button
inline constexpr uint16_t kInputRequest = 0xE7;      // output value
inline constexpr uint16_t kVersionRequest = 0xF2;    // output button
inline constexpr uint16_t kVendorCommand = 0x30;     // the vendor command report

inline constexpr uint8_t kInputRequestCode = 0x34;

} // namespace KRVDeviceCore::olderusage
