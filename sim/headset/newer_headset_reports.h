#pragma once

// What a simulated newer headset sends of its own accord: button arrays under
// two input ids, the firmware version report, MOC reports, dial-pad values and
// HID-pipe reports. The reports come in one block of the descriptor that
// follows the newer headset's own reports (newerHeadsetDescriptor):
//
//   0x10 input   bytes 1-4: button array (indices into newerButtonUsages(),
//                0 none); byte 5: dial-pad value (0x9B)
//   0x11 input   bytes 1-4: the same button array under a second id
//   0x12 input   version: 0x84, 0x85, 0x86, 0x91, 0x8D, 0x49, 0x71, 0xB4,
//                16 bits each, little-endian (0x85 only with remoteVersion)
//   0x13 input   byte 1: MOC code, byte 2: on (usage 0x8C)
//   0x15 feature byte 1 bit 0: local mute (0xCE), only with muteLocal
//
// HID-pipe data (usage 0x30) comes on the headset's own vendor command report
// (report::kCommand). The longest input report is 21 bytes (report id
// included), so the headset's Wirepath segments are cut to that length too.

#include "sim/device_model.h"
#include "sim/headset/newer_headset.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sim::headset {

struct NewerEventsOptions {
    bool versionReport = true; // report 0x12
    bool remoteVersion = true; // 0x85 in the version report
    bool muteLocal = false;    // feature button 0xCE
    bool dialPadValue = true;  // the dial-pad value 0x9B after the array of report 0x10
    NewerHeadsetOptions headset; // the variants of the headset's own usages
};

namespace events {
inline constexpr uint8_t kButtons = 0x10;
inline constexpr uint8_t kButtons2 = 0x11;
inline constexpr uint8_t kVersion = 0x12;
inline constexpr uint8_t kMoc = 0x13;
inline constexpr uint8_t kPipe = report::kCommand;
inline constexpr uint8_t kMuteLocal = 0x15;
inline constexpr size_t kInputLength = 21;
} // namespace events

// The values of the version report, in report order.
struct NewerVersions {
    uint16_t base = 0;
    uint16_t remote = 0;
    uint16_t pic = 0;
    uint16_t bluetooth = 0;
    uint16_t tuning = 0;
    uint16_t voicePromptLanguage = 0;
    uint16_t voicePromptVersion = 0;
    uint16_t deviceType = 0;
};

// The usages the button arrays can carry, in index order (index 1 first):
// every usage of the decoder's tables but 0x8C and 0xBE (their reports are
// found by them), with 0x05 and 0x35, which have no entry.
const std::vector<uint16_t>& newerButtonUsages();
std::vector<uint8_t> newerEventsDescriptor(const NewerEventsOptions& options = {});
DeviceConfig newerEventsHeadsetConfig(std::string id, uint16_t productId, const NewerEventsOptions& options = {});

// Sends the reports above through the model (held weakly).
class NewerHeadsetReports {
public:
    explicit NewerHeadsetReports(const std::shared_ptr<DeviceModel>& model) : model_(model) {}

    // The button array of `reportId` with these usages active; `dialPad` is
    // the 0x9B value of report 0x10.
    void press(const std::vector<uint16_t>& usages, uint8_t reportId = events::kButtons, uint8_t dialPad = 0);
    void sendVersion(const NewerVersions& versions);
    void sendMoc(uint8_t code, uint8_t on);
    // Bytes 1 on of a HID-pipe report, zero-padded to its 21 bytes.
    void sendPipe(std::vector<uint8_t> bytes);
    void sendRaw(std::vector<uint8_t> report);

private:
    std::weak_ptr<DeviceModel> model_;
};

// Makes `model` (built from newerEventsHeadsetConfig with the same options) a
// newer headset whose Wirepath segments fit its 21-byte input reports.
std::shared_ptr<NewerHeadset> attachNewerEventsHeadset(const std::shared_ptr<DeviceModel>& model,
                                                       const NewerEventsOptions& options = {});

} // namespace sim::headset
