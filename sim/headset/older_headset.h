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
// Output report 12: the sign-on button 0x8D. Feature report 11: usage 0xAB
// (only for a Quorvex device).

#include "sim/device_model.h"

#include <cstdint>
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

private:
    void send(std::vector<uint8_t> report);

    DeviceModel& owner_;
    OlderHeadsetOptions options_;
    std::vector<uint16_t> usages_;
    std::mutex mutex_;
    uint8_t callState_ = 0;
    bool dockValid_ = true;
};

// Registers the scenario model "olderHeadset" (options: "quorvex",
// "muteChangedUsage", "dockValidUsage"; booleans).
void registerOlderHeadsetModel();

} // namespace sim::headset
