#pragma once

// The AD05 chip's acknowledgement, one input report:
//   id 5C status b3 b4 b5 state ...   (status 0: accepted)
// A report of another id or code is no acknowledgement; one shorter than
// seven bytes is dropped: nothing is read past its end.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flashmanager::drivers::ad05 {

inline constexpr uint8_t kAckCode = 0x5C;
inline constexpr size_t kAckLength = 7;
inline constexpr size_t kAckStatusOffset = 2;
inline constexpr size_t kAckStateOffset = 6;

enum class AckKind : uint8_t { kNotAck, kShort, kAck };
struct Ack {
    AckKind kind = AckKind::kNotAck;
    uint8_t status = 0; // kAck only
    uint8_t state = 0;  // kAck only
};

// The acknowledgement in an input report of the pipe whose id is given.
Ack read_ack(const std::vector<uint8_t>& report, uint8_t report_id);

} // namespace flashmanager::drivers::ad05
