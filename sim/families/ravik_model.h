#pragma once

// A simulated Ravik headset on the usage-table model: vendor page 0xFFA0
// usages and a HID pipe that carries 8-bit text commands. As product 0x0410
// the top-level collection is on the consumer page 0x000C and holds the
// vendor usages with input 0xB4; other product ids get a vendor-page
// collection.
//
// Reports (lengths count the report id; the host sees every report of a kind
// as long as the longest):
//   feature 0x20 (13): 0x25 (16 bits), 0x10 (16), 0x11 (16), 0xA9 (8),
//        0x87 (8), 0x9A (8), 0xA2 (8), 0xC2 (16), little-endian
//   feature 0x21 (2):  byte 1 bits 0-5: 0x99, 0x9D, 0x9C, 0xCF, 0x70, 0xB5
//   output 0x22 (6):   byte 1 bits 0-7: 0x91, 0x92, 0x93, 0x94, 0x9B, 0x9E,
//        0xA1, 0x8D; byte 2 bit 0: 0x8F; byte 3: pipe mode 0x31; bytes 4-5: 0x83
//   output 0x05 (33):  the pipe, usage 0x30: a text command, zero-padded
//   input 0x10 (33):   the pipe's answers, usage 0x30: "ODP,..." zero-padded
//   input 0x11 (2):    byte 1 bit 0: 0xB4
//   input 0x0F (2):    the wearing state 0x71 (8 bits)
//   input 0x12 (3):    byte 1 bits 0-5: battery 0x80, headset in range 0x82,
//        mobile presence 0x89, 0xA9, mute 0xB5, talk 0xB7; byte 2: dock 0xD0
// The device takes a text only while the pipe mode is 5; in other modes the
// pipe carries the older vendor commands, of which it answers the serial
// number requests (0x50, 0x52) on input 0x10 as [0x10, 80 or 82, 16 bytes]. It answers the
// product-name query with "ODP,01,1000,006,<name>" and the battery query with
// "ODP,01,1000,022,LTTTC" (level digit, three-digit life, charging digit):
// at once, when the test releases them, or never. On its own it sends the
// caller-number record "ODP,01,1100,031,<one character><number>", the range
// records 062 and 066, the older base-event codes (17 password, 22 feature
// mask, 80 and 82 serial numbers) as [0x10, code, bytes], its wearing state,
// its keys and dock state; any report can be cut short.

#include "sim/headset/usage_table_headset.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sim::families {

enum class RavikAnswer { Prompt, Late, Never };

std::vector<headset::UsageRow> ravikUsageRows();
// The collection's page for the product: 0x000C for 0x0410, else 0xFFA0.
uint16_t ravikCollectionPage(uint16_t productId);
std::vector<uint8_t> ravikDescriptor(bool consumerCollection);
DeviceConfig ravikConfig(std::string id, uint16_t productId);

class RavikModel : public headset::UsageTableHeadset {
public:
    // The collection follows the owner's product id.
    explicit RavikModel(DeviceModel& owner);

    // Feature report 0x20's values and 0x21's buttons.
    void setFeatureValue(uint16_t usage, uint32_t value) { setFeature(usage, value); }
    uint32_t featureValue(uint16_t usage) const { return feature(usage); }
    void setFeatureButton(uint16_t usage, bool on) { setFeature(usage, on ? 1 : 0); }

    void setAnswer(RavikAnswer answer);
    void setProductName(std::string name);
    // Sends the answers held back by RavikAnswer::Late.
    void releaseAnswers();
    // The texts the device took, in order.
    std::vector<std::string> texts() const;
    // The digits of the battery answer: level, life, charging status.
    void setBattery(int level, int life, int charging);

    // --- what the device sends on its own (cut to `length` bytes when not 0) ---
    void sendRecord(const std::string& text, size_t length = 0);
    void sendCode(uint8_t code, const std::vector<uint8_t>& bytes = {}, size_t length = 0);
    void sendWearing(uint8_t state);
    // Holds or lets go of a key of input report 0x12; the dock state rides along.
    void hold(uint16_t usage, bool down);
    void setDock(uint8_t state) { setInput(0xD0, state); }
    void sendKeys(size_t length = 0);

protected:
    // A Ravik headset with more usages than the Ravik's own.
    RavikModel(DeviceModel& owner, std::vector<headset::UsageRow> rows);
    void afterOutput(const std::vector<uint8_t>& report) override;

private:
    void answer(const std::string& text);
    std::vector<uint8_t> pipeInput(const std::vector<uint8_t>& payload) const;
    void sendCut(std::vector<uint8_t> report, size_t length);

    mutable std::mutex mutex_;
    RavikAnswer answer_ = RavikAnswer::Prompt;
    std::string productName_ = "Ravik 300";
    int batteryLevel_ = 3, batteryLife_ = 120, charging_ = 2;
    std::vector<std::string> texts_;
    std::vector<std::vector<uint8_t>> held_;
    std::vector<uint8_t> serial_{0x52, 0x56, 0x33, 0x30, 0x30, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
};

// Registers the scenario model "ravik" (the model makes its descriptor from
// the usage table; the scenario's bytes are ravikDescriptor's).
void registerRavikModel();

} // namespace sim::families
