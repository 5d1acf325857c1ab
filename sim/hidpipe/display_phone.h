#pragma once

// A simulated display phone of the older product lines (vendor page 0xFFA0):
// a screen and a dial pad that talk to the host over the HID pipe. Written
// from the device side: it reads the host's pipe frames itself and records
// each whole message, and it sends its own messages framed the same way.
//
// Reports (lengths count the report id):
//   1  input, bytes 1-2: button array of talk 0xB7 and dial pad 0x9D (length 64, padded)
//   2  input and output, bytes 1-63: the HID pipe, usage 0x30 (length 64)
//   3  feature, byte 1 bit 0: mute 0xB5; byte 2: the key last dialled, 0x9B
// With the display controls (the Olind phone) also:
//   3  feature, byte 1 bit 1: pipe acknowledgement 0xC9, bit 2: display 0xCE
//   4  output, byte 1 bits 0-3: audio link 0xA1, sign-on 0x8D, exclusive
//      sign-on 0x8F, version request 0xF2; byte 2: HID pipe mode 0x31
//
// Pipe frame, both directions (report 2):
//   first report        [2][0xFF][1][type][0x01][total lo][total hi][chunk lo][chunk hi][payload...]
//   continuation report [2][0xFF][sequence 2, 3, ...][0x10][payload...]
// each zero padded to 64 bytes: 55 payload bytes in a first report, 60 in a
// continuation. A serial-number request [2][0x50 or 0x52] (the base's or the
// headset's) is answered [2][0x50 or 0x52][16 characters].

#include "sim/device_model.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sim::hidpipe {

inline constexpr uint8_t kButtonsReport = 1;
inline constexpr uint8_t kPipeReport = 2;
inline constexpr uint8_t kStateReport = 3;
inline constexpr uint8_t kControlReport = 4;
inline constexpr size_t kReportLength = 64;

std::vector<uint8_t> displayPhoneDescriptor(bool displayControls = false);
DeviceConfig displayPhoneConfig(std::string id, uint16_t productId = 0xAD70, bool displayControls = false);

// One whole message the host sent.
struct HostMessage {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    size_t reports = 0;  // how many reports carried it
    bool operator==(const HostMessage&) const = default;
};

class DisplayPhone : public Responder {
public:
    explicit DisplayPhone(DeviceModel& owner);

    void onReport(DeviceModel& model, const WriteRecord& report) override;
    std::optional<std::vector<uint8_t>> onGetFeature(DeviceModel& model, uint8_t reportId) override;

    // The host's complete messages, oldest first (waits for pending writes).
    std::vector<HostMessage> messages() const;
    void clearMessages();
    // Frames the host sent that broke the frame rules (a wrong sequence, a
    // continuation without a message, a bad marker).
    std::vector<std::string> frameErrors() const;

    // --- what the device sends ---
    // A message of the type, framed into as many reports as it needs.
    void sendMessage(uint8_t type, const std::vector<uint8_t>& payload);
    // Type 0x0F: the value byte, then the text as UTF-16LE.
    void sendDisplayText(uint8_t value, const std::u16string& text);
    // On demand faults in the next message sent: its continuations skip one
    // sequence number; a total length larger than the payload.
    void skipSequenceOnce();
    void overstateLengthOnce(uint16_t extra);
    // A continuation report with no message before it.
    void sendStrayContinuation(uint8_t sequence, const std::vector<uint8_t>& bytes);

    void pressTalk();
    // Sets the key of feature 0x9B and presses the dial pad.
    void dialKey(uint8_t key);
    void releaseButtons();
    bool muted() const;
    void setMuted(bool muted);

    // --- the display controls ---
    // What the host switched, in order: "mode N", "ack on", "ack off",
    // "display on", "display off", "audio on", "audio off" (changes only).
    std::vector<std::string> controlSteps() const;
    void clearControlSteps();
    bool audioOn() const;

private:
    void send(std::vector<uint8_t> report);
    void takeControls(const std::vector<uint8_t>& report);
    void takeState(const std::vector<uint8_t>& report);
    void takeFrame(const std::vector<uint8_t>& report);

    DeviceModel& owner_;
    mutable std::mutex mutex_;
    std::vector<HostMessage> messages_;
    std::vector<std::string> frameErrors_;
    // The host message being received.
    bool receiving_ = false;
    HostMessage partial_;
    uint16_t partialTotal_ = 0;
    uint8_t lastSequence_ = 0;
    bool muted_ = false;
    uint8_t key_ = 0;
    // Report 3 byte 1 bits 1-2 and report 4 as last written.
    uint8_t controlBits_ = 0;
    uint8_t outputBits_ = 0;
    uint8_t pipeMode_ = 0;
    std::vector<std::string> controlSteps_;
    bool skipSequence_ = false;
    uint16_t overstate_ = 0;
};

// Registers the scenario model "displayPhone".
void registerDisplayPhoneModel();

} // namespace sim::hidpipe
