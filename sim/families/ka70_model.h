#pragma once

// The simulated KA70 USB adapter on the usage-table model (page 0xFFA0):
//   feature report 3, byte 1: bit 0 registered 0x01, bit 1 ring, bit 2
//     extended 0x8F, bit 3 audio on 0xA1, bit 4 peripheral present 0x13
//   output report 4: the host command value 0xE7 (two bytes), when present
//   input report 3, byte 1: the keys, bit 0 talk 0xB7, bit 1 RF link 0xA1,
//     bit 2 volume up 0xB1, bit 3 volume down 0xB2, bit 4 mute 0xB5, bit 5
//     0xA5 (a key the host does not name)
//   input report 5: the version report: byte 1 0xE7 (unused), bytes 2-3
//     product id 0x8A, bytes 4-5 version number 0x8B, little-endian
// The ring bit has no usage of its own the host names; the adapter reads it
// as bit 1 of the state report. The host's state and registration reports
// are the set-features the model records.

#include "sim/headset/usage_table_headset.h"

#include <chrono>
#include <functional>
#include <vector>

namespace sim::families {

// Without the host command usage 0xE7 when `hostCommand` is false.
std::vector<headset::UsageRow> ka70UsageRows(bool hostCommand = true);
DeviceConfig ka70Config(std::string id, uint16_t productId = 0xAB70, bool hostCommand = true);

class Ka70Model : public headset::UsageTableHeadset {
public:
    explicit Ka70Model(DeviceModel& owner, bool hostCommand = true);
    // The adapter's version report (input report 5), cut to `length` bytes when not 0.
    void sendVersionReport(uint16_t productId, uint16_t versionNumber, size_t length = 0);
    // Presses or lets go of a key and sends the key report.
    void key(uint16_t usage, bool down);
    // Presses the key, holds it for the time and lets go; the wait goes
    // through the model's sleep, which tests replace.
    void holdKey(uint16_t usage, std::chrono::milliseconds heldFor);
    void setSleep(std::function<void(std::chrono::milliseconds)> sleep) { sleep_ = std::move(sleep); }

private:
    std::function<void(std::chrono::milliseconds)> sleep_;
};

// Registers the scenario model "ka70" (options "hostCommand", "peripheral").
void registerKa70Model();

} // namespace sim::families
