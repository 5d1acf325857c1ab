#pragma once

// The simulated Corvo dongle, on the usage-table model (page 0xFFA0):
//   output 2:  the Telephony ringer 0x000B/0x9E (one bit)
//   feature 3: audio 0xA1, mute 0xB5, host registration 0x01 (bits 0-2)
//   feature 4: the firmware version bytes, a value array 0x09 of three bytes
//   input 1:   the whole state of the dongle in one report: byte 1 the
//              buttons 0xB1-0xB7 (bits 0-6), byte 2 the media keys 0xB9-0xBF
//              (bits 0-6), byte 3 the radio link 0xA1 (bit 0), mobile
//              presence 0x32 (bit 1) and 0xC0 (bit 2)
// The dongle sends its state each time something changes: a key press (the
// key on, then off again), the radio link coming up or going down. The
// host switching the audio feature 0xA1 brings the link up or down; the mute
// button toggles the mute feature 0xB5 before the press is sent.

#include "sim/headset/usage_table_headset.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace sim::families {

std::vector<headset::UsageRow> corvoUsageRows();
DeviceConfig corvoConfig(std::string id, uint16_t productId, uint16_t version);

class CorvoModel : public headset::UsageTableHeadset {
public:
    static constexpr uint8_t kStateReport = 1;

    explicit CorvoModel(DeviceModel& owner);

    // The radio link comes up or goes down; the dongle reports it.
    void setLink(bool up);
    bool link() const;
    // A key (a button or media-key usage, or 0x32 / 0xC0): the state with
    // the key on, then without it.
    void press(uint16_t usage);
    // A report with exactly these usages on (none: a report with no usage
    // on), which also becomes the dongle's state, the radio link included.
    void sendState(std::initializer_list<uint16_t> usages);

    void onReport(DeviceModel& model, const WriteRecord& report) override;

private:
    void setAll(std::initializer_list<uint16_t> usages);
};

// Registers the scenario model "corvo" (options "firmware": three bytes;
// "link": the radio link up at start).
void registerCorvoModel();

} // namespace sim::families
