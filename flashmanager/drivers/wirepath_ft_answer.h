#pragma once

// A file-transfer answer of the headset as the Wirepath transfer drivers read
// it from an input report:
//   report id | 1 | 1 | Wirepath packet of type 3 (file transfer) ...
// The packet's first element is the response code (bit 15 set for an
// acknowledgement, clear for a refusal); a write refusal (0x4006, 0x4009)
// carries the offset to resume from as its third element, a u32.

#include <cstdint>
#include <optional>
#include <span>

namespace flashmanager::drivers::wirepath_ft {

inline constexpr uint16_t kNakWriteError = 0x4006;
inline constexpr uint16_t kNakWriteErrorNoAck = 0x4009;

struct FtAnswer {
    uint16_t code = 0;
    bool refusal = false;   // bit 15 of the code clear
    bool nak = false;       // a write refusal, naming where to resume
    uint32_t nakOffset = 0; // 0 when its third element is no u32
};

// Nothing when the report is not a file-transfer answer on that report id.
std::optional<FtAnswer> read_ft_answer(std::span<const uint8_t> report, uint8_t report_id);

} // namespace flashmanager::drivers::wirepath_ft
