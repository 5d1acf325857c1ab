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
//   24   byte 1 bits 0-5: MOC hook 0x17, ring 0x18, speaker 0x1E, on line 0x2A,
//        hold 0x20, hook lock 0xDE; byte 2 bits 0-7: line holds 0x23, 0x22,
//        0x24, Docksense 0xA3, OTA 0xA4, password protected 0x66, audio
//        location 0xC6, BT interface 0xCB; byte 3 bits 0-6: BT auto-connect
//        0xCC, ACL polling 0x97, BT voice command 0xCD, A2DP 0x41, audio
//        sensing 0xD7, dial tone active 0x3A, dial tone 0xD8 (a Constant item
//        with constantDialTone)
//   25   bytes 1-6: audio limit and TWA 0xAA, power mode 0xA6, phone line
//        0xC3, mute tone 0xAF, volume tone 0xAE, mute reminder 0x5A
//   26   byte 1: voice mute reminder 0x58; bytes 2-5: reminder interval 0x27;
//        byte 6: battery level 0x80
//   27   byte 1: headsets in conference 0x81; byte 2: audio link 0xA5;
//        byte 3: headset state 0x71
//   28   byte 1 bit 0: MOC mute 0x09 (with mocMute; report 23 then has no 0x09)
// Vendor command report (usage 0x30): with vendorCommandLength the output is
// report 14 of that length, else it shares report 5 with the input. The device
// keeps the password (0x10) and the feature lock (0x15), takes the serial
// numbers (0x51 base, 0x53 headset), and answers 0x11, 0x16, 0x50 and 0x52
// with its base-station report 5: [5][17 or 22][length][data] or
// [5][80 or 82][16 serial bytes] (serialAnswer: at once, when released, never).
// It takes the commands on the input id of 0x30 as well.
// Output report 15: byte 1 bits 0-7: hook 0xD2, flash 0xD9, mute 0xDA, redial
//   0xDB, reject 0xDD (both with callButtons), restore defaults 0xDF, volume
//   orientation 0x42, 0x43; byte 2 bit 0: headset mute 0xB5 (muteOutput).
//   Every change of one of them is recorded (outputChanges()).
// Input report 16 (read by get-input only): byte 1 bits 0-3: 0x3F, 0xF6,
//   0xF2, 0xF5; byte 2: dock state 0xD0 (with dockValue; 0xD0 then leaves the
//   button array).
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
    uint8_t vendorCommandLength = 0; // output report 14 for usage 0x30 (0: shares report 5)
    bool callButtons = true;       // output 0xDB and 0xDD
    bool orientationButtons = true; // output 0x42 and 0x43
    bool muteOutput = false;       // 0xB5 as an output button
    bool muteFeature = true;       // 0xB5 as a feature button
    bool constantDialTone = false; // 0xD8 declared Constant
    bool dockValue = false;        // input value 0xD0 in report 16
    bool mocMute = false;          // feature button 0x09 (report 28), in place of the firmware array 0x09
    bool vendorCommandInput = true; // input 0x30 (report 5); without it the device cannot answer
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
inline constexpr uint8_t kVendorCommand = 14;
inline constexpr uint8_t kCallButtons = 15;
inline constexpr uint8_t kInputStates = 16;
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

    // The vendor command report's state.
    std::vector<uint8_t> password() const;
    std::vector<uint8_t> featureLock() const;
    // kind 1 the base, 2 the headset.
    void setSerial(int kind, std::vector<uint8_t> serial);
    std::vector<uint8_t> serial(int kind) const;
    void setSerialAnswer(VersionAnswer answer);
    // Sends the serial-number answers held back by VersionAnswer::WhenReleased.
    void releaseSerials();
    unsigned serialRequests() const;
    // Output report 15 and 0xB5: each change as (usage, new value).
    std::vector<std::pair<uint16_t, uint8_t>> outputChanges() const;
    void clearOutputChanges();
    bool featureButton(uint16_t usage) const;
    // Input report 16.
    void setInputState(uint16_t usage, uint8_t value);
    // Get-feature requests of the report fail while set.
    void failFeatureReads(uint8_t reportId, bool fail);

private:
    void send(std::vector<uint8_t> report);
    void onVersionRequest();
    bool onVendorCommand(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& answer);
    void onCallButtons(const std::vector<uint8_t>& bytes);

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
    std::vector<uint8_t> password_;
    std::vector<uint8_t> featureLock_;
    std::vector<uint8_t> serials_[2] = {std::vector<uint8_t>(16, 0), std::vector<uint8_t>(16, 0)};
    VersionAnswer serialAnswer_ = VersionAnswer::AtOnce;
    std::vector<std::vector<uint8_t>> heldSerials_;
    unsigned serialRequests_ = 0;
    std::vector<uint8_t> callButtons_ = std::vector<uint8_t>(3, 0); // report 15
    std::vector<std::pair<uint16_t, uint8_t>> outputChanges_;
    std::vector<uint8_t> inputStates_ = std::vector<uint8_t>(3, 0); // report 16
    std::vector<uint8_t> failingFeatures_;
};

// Registers the scenario model "olderHeadset" (options: "quorvex",
// "muteChangedUsage", "dockValidUsage", "rings" (the initial 0xC8),
// "baseVersion", "remoteVersion" (the version report's 0x84 and 0x85),
// "vendorCommandLength", "mocMute", "headsetSerial" (16 bytes)).
void registerOlderHeadsetModel();

} // namespace sim::headset
