#pragma once

// The newer headset's settings memory behind its HID pipe (the vendor
// command report 12, usage 0x30), and its audio link as a tuning writer sees
// it. Pipe commands, five bytes after the report id:
//   19 hi lo 01 v   write the byte v at address hi lo (not answered)
//   1A hi lo 01 00  read: answered on input report 12 as 1A hi lo 01 v
//   3F 00 00 00 00  reset (counted; the memory stays)
// The audio link (feature 0xA5) follows the audio switch 0x54: released
// (written 2) it reads the next of `afterRelease` (the last one repeats);
// asked for (written 1) it reads "pending" (1) for `pendingReads` reads,
// then `afterRequest`.
//
// Faults, each on the nth command of a code and holding for `times`
// commands of that code: refuse (a write is not stored), go silent (a read
// is not answered), answer late (a read's answer comes with the next
// command), corrupt the read-back (the value answered is flipped), unplug
// (and come back) or leave for good.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace sim::headset {

enum class PipeReaction { Refuse, Silent, Late, Corrupt, Unplug, NeverReturn };

struct PipeFault {
    uint8_t command = 0x19;
    int occurrence = 0; // from 0
    PipeReaction reaction = PipeReaction::Refuse;
    int times = 1;
};

struct AudioLinkPlan {
    bool enabled = false;      // false: 0xA5 reads as before (2 with audio on, else 1)
    std::vector<uint8_t> afterRelease{0}; // 0 idle, 1 pending, 4 release pending, ...
    int pendingReads = 2;
    uint8_t afterRequest = 2;  // 2 established, 3 failed, ...
};

struct PipeMemoryState {
    std::map<uint16_t, uint8_t> memory;
    // Every pipe command received (five bytes), in order.
    std::vector<std::vector<uint8_t>> commands;
    unsigned resets = 0;
    std::vector<PipeFault> faults;
    AudioLinkPlan link;
};

// Not locked: the headset calls it under its own lock.
class PipeMemory {
public:
    struct Outcome {
        std::vector<std::vector<uint8_t>> answers; // input reports 12, whole, in order
        bool unplug = false;
        bool returns = true;
    };
    static bool handles(const std::vector<uint8_t>& report);
    // `report`: output report 12 whole; `inputLength`: input report 12's length.
    Outcome onCommand(const std::vector<uint8_t>& report, size_t inputLength);

    // The audio switch was written (1 on, 2 off).
    void onAudioSwitch(uint32_t value);
    // What 0xA5 reads, when the plan is on.
    std::optional<uint32_t> linkState();

    PipeMemoryState& state() { return state_; }

private:
    const PipeFault* takeFault(uint8_t code);

    PipeMemoryState state_;
    std::map<uint8_t, int> seen_;
    std::map<const PipeFault*, int> left_;
    std::optional<std::vector<uint8_t>> held_;
    uint8_t link_ = 0;
    int pendingLeft_ = 0;
    bool requested_ = false;
    size_t releases_ = 0;
};

} // namespace sim::headset
