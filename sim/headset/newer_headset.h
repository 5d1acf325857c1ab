#pragma once

// A simulated headset of the newer product lines: vendor page 0xFFA2 with the
// Wirepath pipe (usage 0xBE), the sign-on value, ring and version-request
// buttons, the audio switch, the value settings, line, hold and call-control
// usages, the feature reports the newer host command reads, and the vendor
// command report (usage 0x30) that answers a serial-number request. Its
// Wirepath side is the simulated Wirepath device with the per-line
// call-routing settings.
//
// Every field comes from one table (newer_headset_usages.cpp): the descriptor,
// the encoding of the reports and their decoding all read it. A usage the
// options make absent keeps its bits as constant padding, so the other fields
// stay where they are.
//
// Reports (lengths count the report id; the host pads every report of a type
// to that type's longest one: input 21, output 16, feature 7 bytes):
//   1  input, output  the Wirepath pipe (usage 0xBE), input bytes 1-20, output
//                     bytes 1-15, segments as in sim/wirepath/wirepath_segments.h
//   2  output         byte 1 bits 0-5: ring 0x9E, firmware version request 0xF2,
//                     flash 0xD3, redial 0xDB, reject 0xDD, VOIP call 0xDC
//   3  output         byte 1: sign-on (0x8F, signed: 1 on, -1 off, 0 no change);
//                     byte 2: audio, the VOIP line (0x54: 1 on, 2 off, 0 no change)
//   4  feature        byte 1: audio state (0xA5: 2 while audio is on, else 1);
//                     byte 2: mute state (0xB5: 0 and 1 not muted, 2 and 3 muted);
//                     byte 3: feature bits (0xA1); byte 4: battery level (0x80);
//                     bytes 5-6: boot-loader version (0xC0, little-endian)
//   5  feature        byte 1 bit 0: volume sync needed (0xEF); bit 1: headset
//                     plugged (0x78); bit 2: Bluetooth connection (0x34)
//   6  input          byte 1 bit 0: wireless link button (0xA0)
//   7  feature        bytes 1-6: settings 0xE4, 0x59, 0x93, 0xA8, 0xE3, 0x58
//   8  feature        bytes 1-6: settings 0x92, 0xA7, 0xE5, 0x5A, 0x99, 0xE6
//   9  feature        bytes 1-6: settings 0x91, 0x94, 0x9F, 0xA6, 0xC3;
//                     headsets in conference 0x81
//   10 output         bytes 1-15: settings 0xE4, 0x59, 0x93, 0xA8, 0xE3, 0x58,
//                     0x92, 0xA7, 0xE5, 0x5A, 0x99, 0xE6, 0x91, 0x94, 0x9F
//   11 output         bytes 1-9: settings 0xA6, 0xC3; PSTN line 0x52; holds
//                     0x24, 0x22, 0x26; hook 0xD2; headset mute 0xB5; dial-pad
//                     key 0x9C
//   12 input, output  usage 0x30, the vendor command report: output bytes 1-15,
//                     input bytes 1-20
//   13 feature        bytes 1-6: headset type 0xC1; line states 0x52, 0x54;
//                     hold states 0x24, 0x22, 0x26
//   14 feature        byte 1 bits 0-7: docked 0xD0 (on while undocked), audio
//                     location 0xC7, MOC hook 0x17, mute 0x09, ring 0x18,
//                     speaker 0x1E, on line 0x2A, hold 0x20; byte 2 bit 0: 0x3F
// Only with their usages named in the options (opt-in):
//   0x20 feature      bytes 1-3: packed settings 0xAA (bit 0 anti-startle, 1
//                     G616, 2-3 audio limit, 4-6 TWA period), Docksense 0xA2,
//                     Bluetooth interface 0xCB; byte 4 bits 0-7: OTA 0xA4, DECT
//                     0xD6, auto-connect 0xCC, ACL polling 0xC8, voice command
//                     0xCD, orientation 0x56, A2DP 0x41, HID-pipe ack 0xC9;
//                     byte 5 bit 0: display 0xCE (fields shift up when an
//                     earlier one is not named)
//   0x21 output       bytes 1-10: 0xAA, 0xA4, 0xA2, 0xCB, 0xCC, 0xC8, 0xCD,
//                     0x56, 0x41, HID pipe mode 0x31
//   2    output       bit 6: restore default settings 0x7F
//   0x22 output       constant bytes, with NewerHeadsetOptions::outputReportLength
// A switch written 1 reads 1 (on), written 2 reads 0; 0xAA written reads back
// without bit 7; 0x31 keeps the mode written; every report with 0x7F set
// counts one restore (HeadsetState::defaultsRestored).
//   0x40 feature      bytes 1-6: host device product id 0x3C, host device
//                     version 0x3D, model id 0x7D (16 bits each)
//   0x40 output       byte 1 bit 0: host device firmware-update switch 0x3C
//   0x41 feature      bytes 1-5: dial tone 0xE2, audio sensing 0xE0, mute tone
//                     0x4E, multiband expander 0x53, DECT density 0x5E; byte 6
//                     bits 0-5: peripheral 0x13, volume tone 0x69, noise block
//                     0x87, VOIP switches 0x55, 0x38, 0x51
//   0x41 output       bytes 1-12: 0xE2, 0xE0, 0x4E, 0x69, mute reminder
//                     interval 0x4F (16 bits), 0x53, 0x5E, 0x87, 0x55, 0x38, 0x51
//   0x42 feature      bytes 1-4: mute reminder interval 0x4F (32 bits)
//
// What the device does with a write: a value setting (0xE4 ... 0xC3) written
// other than 0 becomes the value its feature usage reads; a line written 1
// (active) reads 2, written 2 reads 1; a hold written 1 reads 1, written 2
// reads 0; headset mute 0xB5 written other than 0 becomes the mute state;
// an advanced setting of report 0x41 written other than 0 reads that value,
// and its switches written 1 read on, written 2 off;
// every change of an output field is recorded (HeadsetState::outputChanges).
// A vendor command [12, 0xDE, id high, id low] asks for the serial number of
// that Wirepath setting id: the device answers on input report 12 with
// [12, 0xDE, id high, id low, 0, 16 serial bytes], at once, when the test
// releases it, or never (HeadsetState::serialAnswer).

#include "sim/device_model.h"
#include "sim/headset/headset_update.h"
#include "sim/headset/newer_headset_pipe_memory.h"
#include "sim/wirepath/call_routing_settings.h"
#include "sim/wirepath/device_management_model.h"
#include "sim/wirepath/file_store.h"
#include "sim/wirepath/headset_settings.h"
#include "sim/wirepath/tuning_responder.h"
#include "sim/wirepath/wirepath_hid_endpoint.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim::headset {

namespace report {
inline constexpr uint8_t kPipe = 1;
inline constexpr uint8_t kButtons = 2;
inline constexpr uint8_t kValues = 3;
inline constexpr uint8_t kState = 4;
inline constexpr uint8_t kFlags = 5;
inline constexpr uint8_t kInputButtons = 6;
inline constexpr uint8_t kSettingsA = 7;
inline constexpr uint8_t kSettingsB = 8;
inline constexpr uint8_t kSettingsC = 9;
inline constexpr uint8_t kSettingsOutput = 10;
inline constexpr uint8_t kCallOutput = 11;
inline constexpr uint8_t kCommand = 12;
inline constexpr uint8_t kLines = 13;
inline constexpr uint8_t kStateButtons = 14;
// Switches and display switches (only with the usages named in the options)
// and the long output report (only with NewerHeadsetOptions::outputReportLength).
inline constexpr uint8_t kSwitches = 0x20;
inline constexpr uint8_t kSwitchesOutput = 0x21;
inline constexpr uint8_t kLongOutput = 0x22;
// Peripheral queries, advanced settings and the model id.
inline constexpr uint8_t kHostDevice = 0x40;
inline constexpr uint8_t kAdvanced = 0x41;
inline constexpr uint8_t kReminder = 0x42;
inline constexpr size_t kInputLength = 21;
inline constexpr size_t kOutputLength = 16;
inline constexpr size_t kFeatureLength = 7;
} // namespace report

// How the descriptor carries one usage.
enum class UsageVariant {
    Present,    // as the table has it
    Absent,     // every item of the usage is constant padding
    OutputOnly, // its input and feature items are padding
    Constant,   // its items are Constant main items that still name the usage
};

struct NewerHeadsetOptions {
    // Usages not named are present, except the opt-in ones of reports 0x20,
    // 0x21 and 0x7F of report 2, which are there only when named.
    std::map<uint16_t, UsageVariant> usages;
    // Above 16: an output report 0x22 of constant bytes that long (report id
    // included), so that every output report is padded to it (at most 64).
    size_t outputReportLength = 0;

    // From a scenario's "modelOptions": {"usages": {"0xE4": "absent", "0x59":
    // "outputOnly", "0xC7": "constant", "0x80": "present"}}. Throws
    // std::invalid_argument with the reason when the options are unusable.
    static NewerHeadsetOptions fromJson(const nlohmann::json& options);
};

// The report descriptor of the layout above.
const std::vector<uint8_t>& newerHeadsetDescriptor();
std::vector<uint8_t> newerHeadsetDescriptor(const NewerHeadsetOptions& options);

// A device of the maker with that descriptor.
DeviceConfig newerHeadsetConfig(std::string id, uint16_t productId, const NewerHeadsetOptions& options = {});

enum class SerialAnswer { AtOnce, WhenReleased, Never };

// What the headset holds; the host changes it through its reports.
struct HeadsetState {
    int8_t signOn = 0;            // the last non-zero sign-on value
    bool ringing = false;
    unsigned versionRequests = 0; // presses of the version request button
    bool audioOn = false;
    std::optional<uint8_t> audioLink; // what 0xA5 reads instead of the audio state
    uint8_t mute = 0;
    uint8_t featureBits = 0;
    uint8_t battery = 0;
    uint16_t bootloaderVersion = 0;
    bool volumeSync = false;
    bool headsetPlugged = false;
    bool btConnection = false;
    bool wirelessButton = true;
    // The other feature usages by usage: the value settings, headsets in
    // conference, headset type, line and hold states, and the buttons of
    // report 14 (non-zero: on).
    std::map<uint16_t, uint32_t> values;
    // Every change of an output field other than the pipe, sign-on and audio,
    // as (usage, new value), in the order written.
    std::vector<std::pair<uint16_t, uint32_t>> outputChanges;
    // Serial numbers by Wirepath setting id (zeros for an id not set).
    std::map<uint16_t, std::array<uint8_t, 16>> serialNumbers;
    std::vector<uint16_t> serialRequests; // setting ids asked for, in order
    SerialAnswer serialAnswer = SerialAnswer::AtOnce;
    // Writes of output button 0x7F set (restore default settings).
    unsigned defaultsRestored = 0;
    // Messages joined from the chunks of the pipe report (Wirepath and Quillon
    // alike), each with the padding of its last chunk; a chunk out of turn
    // (not the next of the message, or a first chunk while one is open) is
    // counted and the open message dropped. The last 256 messages are kept.
    std::vector<std::vector<uint8_t>> pipeMessages;
    unsigned chunksOutOfTurn = 0;
};

class NewerHeadset : public Responder {
public:
    // Input reports go to `model`, held weakly.
    explicit NewerHeadset(const std::shared_ptr<DeviceModel>& model, NewerHeadsetOptions options = {});
    // For a responder that only its model holds (the scenario registry).
    explicit NewerHeadset(DeviceModel& owner, NewerHeadsetOptions options = {});

    wirepath::WirepathDevice& wirepath() { return endpoint_.device(); }
    wirepath::WirepathHidEndpoint& wirepathEndpoint() { return endpoint_; }
    wirepath::CallRoutingSettings& callRouting() { return *callRouting_; }

    HeadsetState state() const;
    void setState(const HeadsetState& state);
    // Sends the serial-number answers held back by SerialAnswer::WhenReleased.
    void releaseSerialAnswers();
    // Those and what the update holds (UpdateOptions::holdAt), in input reports.
    size_t heldInput(DeviceModel& model) override;
    size_t releaseHeldInput(DeviceModel& model) override;

    // Wirepath device parts beyond the call-routing settings, by their
    // scenario names ("deviceManagement", "fileStore", "headsetSettings",
    // "dspTuning";
    // "callRouting" is always
    // there), each added once; their ids join the metadata.
    void addParts(const std::vector<std::string>& names);
    wirepath::DeviceManagementModel& deviceManagement() { return *deviceManagement_; }
    wirepath::FileStore& fileStore() { return *fileStore_; }
    // Its firmware version (0x0A04) is not asked of it: the update behaviour
    // answers that get from the release number, before the parts.
    wirepath::HeadsetSettings& headsetSettings() { return *headsetSettings_; }
    // DSP tuning channel
    wirepath::TuningResponder& dspTuning() { return *dspTuning_; }

    // Firmware update by file transfer (headset_update.h): adds the
    // device-management and file-store parts and the update behaviour (the
    // scenario part "update", with "modelOptions" "update"). A removal then
    // empties its partition instead of dropping it.
    void enableUpdate(UpdateOptions options = {});
    HeadsetUpdate& update() { return *update_; }
    // "partitions" of the scenario: a count (the firmware partition, id 1,
    // at the running version, then empty ones with ids 2, 3, ...) or a list
    // of {"content", "version", "id"}.
    void setPartitionsFromJson(const nlohmann::json& partitions);

    // Settings memory behind the HID pipe and the audio link plan
    // (newer_headset_pipe_memory.h).
    PipeMemoryState pipeMemory() const;
    void setPipeMemory(PipeMemoryState state);

    void onReport(DeviceModel& model, const WriteRecord& report) override;
    std::optional<std::vector<uint8_t>> onGetFeature(DeviceModel& model, uint8_t reportId) override;
    std::optional<std::vector<uint8_t>> onGetInputReport(DeviceModel& model, uint8_t reportId) override;

private:
    void setUp();
    static wirepath::Metadata baseMetadata();
    void pushInput(const wirepath::Bytes& report);
    void onOutput(const std::vector<uint8_t>& bytes);
    void onFeature(const std::vector<uint8_t>& bytes);
    void onCommand(const std::vector<uint8_t>& bytes);
    void onPipeCommand(const std::vector<uint8_t>& bytes, size_t inputLength);
    void joinPipeChunk(const std::vector<uint8_t>& bytes);
    // Under mutex_.
    uint32_t featureValueLocked(uint16_t usage) const;
    void storeFeatureLocked(uint16_t usage, uint32_t value);
    void onOutputFieldLocked(uint16_t usage, uint32_t value);

    std::weak_ptr<DeviceModel> model_;
    DeviceModel* owner_ = nullptr;
    NewerHeadsetOptions options_;
    std::shared_ptr<wirepath::CallRoutingSettings> callRouting_;
    mutable std::mutex mutex_;
    HeadsetState state_;
    std::map<uint16_t, uint32_t> lastOutput_;   // the last value of each output field
    std::vector<std::vector<uint8_t>> heldSerials_;
    std::vector<uint8_t> pipeBuffer_; // the open message of the pipe chunks
    unsigned pipeChunk_ = 0;          // its last chunk, 0: none open
    unsigned pipeCount_ = 0;
    wirepath::WirepathHidEndpoint endpoint_;
    std::shared_ptr<wirepath::DeviceManagementModel> deviceManagement_ =
        std::make_shared<wirepath::DeviceManagementModel>();
    std::shared_ptr<wirepath::FileStore> fileStore_ = std::make_shared<wirepath::FileStore>();
    bool hasDeviceManagement_ = false;
    bool hasFileStore_ = false;
    std::shared_ptr<wirepath::HeadsetSettings> headsetSettings_ = std::make_shared<wirepath::HeadsetSettings>();
    bool hasHeadsetSettings_ = false;
    // DSP tuning channel
    std::shared_ptr<wirepath::TuningResponder> dspTuning_ = std::make_shared<wirepath::TuningResponder>();
    bool hasDspTuning_ = false;
    // Settings memory behind the HID pipe (read as a feature changes the link's reads)
    mutable PipeMemory pipeMemory_;
    // Firmware update by file transfer
    std::shared_ptr<HeadsetUpdate> update_;
    bool hasUpdate_ = false;
};

// Makes `model` a newer headset and returns it for the test to steer; the
// options must be those its descriptor was made with.
std::shared_ptr<NewerHeadset> attachNewerHeadset(const std::shared_ptr<DeviceModel>& model,
                                                 const NewerHeadsetOptions& options = {});

// Registers the scenario model "newerHeadset". Its "modelOptions" are those of
// NewerHeadsetOptions::fromJson, "parts" may name Wirepath device parts
// (see NewerHeadset::addParts), and "children" makes it a base station with
// headsets docked on its ports (sim/wirepath/connected_headset.h), announced
// once the host has opened the base's Wirepath session; the device's descriptor becomes the one the
// options describe, whatever the scenario's "descriptor" holds.
void registerNewerHeadsetModel();

} // namespace sim::headset
