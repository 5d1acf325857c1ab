#pragma once

// A simulated headset of the older product lines: vendor page 0xFFA0 with the
// reports the older event decoder reads. It sends reports when the test asks
// (through DeviceModel::pushInput) and answers the dock-valid input report
// (usage 0xDF) on a get-input request.
//
// Input reports (lengths count the report id; the host pads every input
// report to the longest, 33 bytes):
//   1  bytes 1-4: button array (indices into buttonUsages(), 0 none);
//      byte 5: mobile call state (0x33)
//   2  bytes 1-4: the same button array under a second id
//   3  version: 0x84 (16 bits), 0x85 (16), 0x86 (8), 0x91 (32), 0xAA (16), little-endian
//   4  byte 1: usage 0x88 (firmware update)
//   5  bytes 1-32: base-station report, usage 0x30 (also an output report)
//   6  byte 1: MOC code, byte 2: on (usage 0x8C)
//   7  bytes 1-2: usage 0x8E (id 7 is the MOC report on every device)
//   8  bytes 1-5: Lisk version, usage 0xE7
//   9  byte 1: wearing state, usage 0x71
//   10 byte 1 bit 0: dock state valid, usage 0xDF (only with dockValidUsage)
// Output reports (the host pads each to 33 bytes):
//   12   byte 1 bit 0: sign-on 0x8D, bit 1: sign-on exclusive 0x8F
//   13   byte 1: the host's request (0xE7; 0x34 asks for the input reports)
//   0x81 byte 1 bits 0-5: ring 0x9E, version request 0xF2, corrupt 0x98, VOIP
//        call 0xDC, multiple interface 0xAC, audio 0xA1; byte 2: HID pipe mode
//        0x31; byte 3: multiple interface 0xAD
// Feature reports (11 only for a Quorvex device):
//   11   byte 1: usage 0xAB
//   20   byte 1: rings 0xC8; bytes 2-3: volumes 0xC2; byte 4: bandwidths 0xA2
//   21   bytes 1-4: tone control 0xA7, 0xA8, active call ring 0x9F, dialled
//        key 0x9B; bytes 5-6: model id 0x7D
//   22   byte 1 bits 0-4: audio 0xA1, mute 0xB5, secondary 0x13, answer on
//        don 0x70, Bluetooth update 0x08
//   23   bytes 1-2: firmware version array 0x09 (1 byte with shortFirmware)
// A press of 0xF2 makes the device send its version report (report 3), at
// once, when the test releases it, or never (versionAnswer).

#include "sim/device_model.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim::headset {

struct OlderHeadsetOptions {
    bool quorvex = false;          // the chip's usage 0xAB
    bool muteChangedUsage = false; // the device reports mute changes by usage 0x9C
    bool dockValidUsage = false;   // input usage 0xDF, read by get-input
    // Descriptor variants.
    bool inputRequest = true;      // output value 0xE7 (report 13)
    bool signOnUsages = true;      // 0x8D and 0x8F in report 12
    bool audioButton = true;       // 0xA1 as feature and output button
    bool dialKey = true;           // feature value 0x9B
    bool shortFirmware = false;    // a one-byte 0x09 array
};

// How the device answers a version request (a press of 0xF2).
enum class VersionAnswer { AtOnce, WhenReleased, Never };

// The values of the version report: 0x84, 0x85, 0x86, 0x91, 0xAA.
struct OlderVersions {
    uint16_t base = 0;
    uint16_t remote = 0;
    uint8_t pic = 0;
    uint32_t bluetooth = 0;
    uint16_t headsetInfo = 0;
};

namespace older {
inline constexpr uint8_t kButtons = 1;
inline constexpr uint8_t kButtons2 = 2;
inline constexpr uint8_t kVersion = 3;
inline constexpr uint8_t kFirmware = 4;
inline constexpr uint8_t kBaseStation = 5;
inline constexpr uint8_t kMoc = 6;
inline constexpr uint8_t kSeven = 7;
inline constexpr uint8_t kLiskVersion = 8;
inline constexpr uint8_t kWearing = 9;
inline constexpr uint8_t kDockValid = 10;
inline constexpr size_t kInputLength = 33;
} // namespace older

// The usages the button array can carry, in index order (index 1 first).
std::vector<uint16_t> olderButtonUsages(const OlderHeadsetOptions& options);
std::vector<uint8_t> olderHeadsetDescriptor(const OlderHeadsetOptions& options = {});
DeviceConfig olderHeadsetConfig(std::string id, uint16_t productId, const OlderHeadsetOptions& options = {});

class OlderHeadset : public Responder {
public:
    OlderHeadset(DeviceModel& owner, OlderHeadsetOptions options);

    // The button array of `reportId` (1 or 2) with these usages active.
    void press(std::vector<uint16_t> usages, uint8_t reportId = older::kButtons);
    void setMobileCallState(uint8_t state);
    void sendVersion(uint16_t base, uint16_t remote, uint8_t pic, uint32_t bluetooth, uint16_t headsetInfo);
    void sendLiskVersion(uint16_t productId, uint16_t version);
    void sendWearing(uint8_t state);
    void sendFirmware(uint8_t value);
    void sendBaseStation(std::vector<uint8_t> bytes); // from byte 1 on
    void sendMoc(uint8_t code, uint8_t on);
    void sendRaw(std::vector<uint8_t> report);        // report id first
    void setDockValid(bool valid);

    std::optional<std::vector<uint8_t>> onGetInputReport(DeviceModel& model, uint8_t reportId) override;
    std::optional<std::vector<uint8_t>> onGetFeature(DeviceModel& model, uint8_t reportId) override;
    void onReport(DeviceModel& model, const WriteRecord& report) override;

    // Feature values and buttons of reports 20 to 23, as the device holds them.
    void setFeatureValue(uint16_t usage, uint32_t value);
    uint32_t featureValue(uint16_t usage) const;
    void setFeatureButton(uint16_t usage, bool on);
    void setFirmwareBytes(uint8_t first, uint8_t second);
    // The last state the host gave an output button or value of reports 12 and 0x81.
    uint32_t output(uint16_t usage) const;
    void setVersionAnswer(VersionAnswer answer, OlderVersions versions);
    // Sends a version report held back by VersionAnswer::WhenReleased.
    void releaseVersion();
    unsigned versionRequests() const;

private:
    void send(std::vector<uint8_t> report);
    void onVersionRequest();

    DeviceModel& owner_;
    OlderHeadsetOptions options_;
    std::vector<uint16_t> usages_;
    mutable std::mutex mutex_;
    std::map<uint8_t, std::vector<uint8_t>> features_; // reports 20 to 23
    uint8_t callState_ = 0;
    bool dockValid_ = true;
    std::vector<uint8_t> outputButtons_ = std::vector<uint8_t>(4, 0); // report 0x81
    uint8_t signOn_ = 0;                                              // report 12
    VersionAnswer versionAnswer_ = VersionAnswer::AtOnce;
    OlderVersions versions_;
    bool versionHeld_ = false;
    unsigned versionRequests_ = 0;
};

// Registers the scenario model "olderHeadset" (options: "quorvex",
// "muteChangedUsage", "dockValidUsage", "rings" (the initial 0xC8),
// "baseVersion", "remoteVersion" (the version report's 0x84 and 0x85)).
void registerOlderHeadsetModel();

} // namespace sim::headset
