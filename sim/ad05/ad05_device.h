#pragma once

// A device with an AD05-generation Bluetooth chip, from its side: vendor page
// 0xFFA0, usage 1, report 3 (usage 0x30) as its command pipe both ways and
// input report 4 (usage 0x31, as long as report 3) for other traffic. The chip takes its firmware
// as output reports of report 3 and answers each with an acknowledgement on
// input report 3:
//   in:  03 5C status 00 00 00 state 00 ...
// to initialize (03 58 1E 08), data (03 5A n + n bytes, stored in turn),
// finalize (03 59) and retry (03 5C: the last acknowledgement again). Abort
// (03 5B) is noted and not answered. State: 2 idle, 5 downloading, 7 done.
//
// Faults, each on the nth report of a command: refuse (a status, nothing
// stored), go silent, answer late (the answer comes only when the next
// report arrives), unplug (and come back), or leave for good; the fault
// holds for `answers` answers, the command's own and the retries after it.

#include "sim/bus.h"
#include "sim/device_model.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace sim::ad05 {

enum class Reaction { Refuse, Silent, Late, Unplug, NeverReturn };

struct Fault {
    uint8_t command = 0x5A; // 0x58, 0x5A, 0x59 or 0x5C
    int occurrence = 0;     // from 0: the nth report of that command
    Reaction reaction = Reaction::Refuse;
    uint8_t status = 3;     // of a refusal
    int answers = 1;        // answers the fault holds for (its own, then the retries')
};

struct Ad05Options {
    uint16_t productId = 0x0AD5;
    // The output report's length with its id (64: 63 data bytes).
    uint8_t outputLength = 64;
    // The input reports' length with their id (64; below 7 an
    // acknowledgement loses its state byte).
    uint8_t inputLength = 64;
    std::vector<Fault> faults;
    // Before every acknowledgement: one on report 4 and one with byte 1 0x5D
    // (both status 0, neither of them an acknowledgement).
    bool noise = false;
};

class Ad05Device : public Responder, public std::enable_shared_from_this<Ad05Device> {
public:
    Ad05Device(std::shared_ptr<Bus> bus, Ad05Options options);

    static DeviceConfig config(const Ad05Options& options);
    std::shared_ptr<DeviceModel> plug();

    void onReport(DeviceModel& device, const WriteRecord& report) override;

    // The image bytes stored, in order.
    std::vector<uint8_t> flash() const;
    bool finalized() const;
    // The command byte of every report received ("58", "5A", ...), whole reports in `reports`.
    std::vector<uint8_t> commands() const;
    std::vector<std::vector<uint8_t>> reports() const;
    int aborts() const;

private:
    // Under mutex_: the fault that governs this report, if any.
    const Fault* takeFault(uint8_t command);
    std::vector<uint8_t> ack(uint8_t status) const;

    const std::shared_ptr<Bus> bus_;
    const Ad05Options options_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> flash_;
    std::vector<uint8_t> commands_;
    std::vector<std::vector<uint8_t>> reports_;
    std::vector<int> seen_ = std::vector<int>(256, 0);
    const Fault* active_ = nullptr; // a fault still holding for the retries
    int activeLeft_ = 0;
    std::vector<uint8_t> lastAck_;
    std::vector<uint8_t> heldAck_; // a late answer
    uint8_t state_ = 2;
    bool finalized_ = false;
    int aborts_ = 0;
};

} // namespace sim::ad05
