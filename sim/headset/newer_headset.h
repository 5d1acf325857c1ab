#pragma once

// A simulated headset of the newer product lines: vendor page 0xFFA2 with the
// Wirepath pipe (usage 0xBE), the sign-on value, ring and version-request
// buttons, the audio switch and the feature reports the newer host command
// reads. Its Wirepath side is the simulated Wirepath device with the
// per-line call-routing settings.
//
// Reports (lengths count the report id; the host pads every report of a type
// to that type's longest one: input 16, output 16, feature 7 bytes):
//   1  input, output  bytes 1-15: the Wirepath pipe (usage 0xBE), segments as in
//                     sim/wirepath/wirepath_segments.h
//   2  output         byte 1 bit 0: ring (0x9E); bit 1: firmware version request (0xF2)
//   3  output         byte 1: sign-on (0x8F, signed: 1 on, -1 off, 0 no change);
//                     byte 2: audio (0x54: 1 on, 2 off, 0 no change)
//   4  feature        byte 1: audio state (0xA5: 2 while audio is on, else 1);
//                     byte 2: mute state (0xB5: 0 and 1 not muted, 2 and 3 muted);
//                     byte 3: feature bits (0xA1); byte 4: battery level (0x80);
//                     bytes 5-6: boot-loader version (0xC0, little-endian)
//   5  feature        byte 1 bit 0: volume sync needed (0xEF); bit 1: headset
//                     plugged (0x78); bit 2: Bluetooth connection (0x34)
//   6  input          byte 1 bit 0: wireless link button (0xA0)

#include "sim/device_model.h"
#include "sim/wirepath/call_routing_settings.h"
#include "sim/wirepath/device_management_model.h"
#include "sim/wirepath/file_store.h"
#include "sim/wirepath/wirepath_hid_endpoint.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim::headset {

namespace report {
inline constexpr uint8_t kPipe = 1;
inline constexpr uint8_t kButtons = 2;
inline constexpr uint8_t kValues = 3;
inline constexpr uint8_t kState = 4;
inline constexpr uint8_t kFlags = 5;
inline constexpr uint8_t kInputButtons = 6;
inline constexpr size_t kInputLength = 16;
inline constexpr size_t kOutputLength = 16;
inline constexpr size_t kFeatureLength = 7;
} // namespace report

// The report descriptor of the layout above.
const std::vector<uint8_t>& newerHeadsetDescriptor();

// A device of the maker with that descriptor.
DeviceConfig newerHeadsetConfig(std::string id, uint16_t productId);

// What the headset holds; the host changes it through its reports.
struct HeadsetState {
    int8_t signOn = 0;            // the last non-zero sign-on value
    bool ringing = false;
    unsigned versionRequests = 0; // presses of the version request button
    bool audioOn = false;
    uint8_t mute = 0;
    uint8_t featureBits = 0;
    uint8_t battery = 0;
    uint16_t bootloaderVersion = 0;
    bool volumeSync = false;
    bool headsetPlugged = false;
    bool btConnection = false;
    bool wirelessButton = true;
};

class NewerHeadset : public Responder {
public:
    // Input reports go to `model`, held weakly.
    explicit NewerHeadset(const std::shared_ptr<DeviceModel>& model);
    // For a responder that only its model holds (the scenario registry).
    explicit NewerHeadset(DeviceModel& owner);

    wirepath::WirepathDevice& wirepath() { return endpoint_.device(); }
    wirepath::CallRoutingSettings& callRouting() { return *callRouting_; }

    HeadsetState state() const;
    void setState(const HeadsetState& state);

    // Wirepath device parts beyond the call-routing settings, by their
    // scenario names ("deviceManagement", "fileStore"; "callRouting" is always
    // there), each added once; their ids join the metadata.
    void addParts(const std::vector<std::string>& names);
    wirepath::DeviceManagementModel& deviceManagement() { return *deviceManagement_; }
    wirepath::FileStore& fileStore() { return *fileStore_; }

    void onReport(DeviceModel& model, const WriteRecord& report) override;
    std::optional<std::vector<uint8_t>> onGetFeature(DeviceModel& model, uint8_t reportId) override;
    std::optional<std::vector<uint8_t>> onGetInputReport(DeviceModel& model, uint8_t reportId) override;

private:
    void setUp();
    void pushInput(const wirepath::Bytes& report);
    void onOutput(const std::vector<uint8_t>& bytes);
    void onFeature(const std::vector<uint8_t>& bytes);

    std::weak_ptr<DeviceModel> model_;
    DeviceModel* owner_ = nullptr;
    std::shared_ptr<wirepath::CallRoutingSettings> callRouting_;
    mutable std::mutex mutex_;
    HeadsetState state_;
    wirepath::WirepathHidEndpoint endpoint_;
    std::shared_ptr<wirepath::DeviceManagementModel> deviceManagement_ =
        std::make_shared<wirepath::DeviceManagementModel>();
    std::shared_ptr<wirepath::FileStore> fileStore_ = std::make_shared<wirepath::FileStore>();
    bool hasDeviceManagement_ = false;
    bool hasFileStore_ = false;
};

// Makes `model` a newer headset and returns it for the test to steer.
std::shared_ptr<NewerHeadset> attachNewerHeadset(const std::shared_ptr<DeviceModel>& model);

// Registers the scenario model "newerHeadset"; modelOptions may name "parts"
// (see NewerHeadset::addParts).
void registerNewerHeadsetModel();

} // namespace sim::headset
