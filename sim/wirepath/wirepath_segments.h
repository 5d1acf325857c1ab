#pragma once

// Wirepath messages over HID reports, as the device sends and takes them.
// Every report of one message, input or output, has the same layout:
//   0   the Wirepath report id (the report of usage 0xBE, page 0xFFA2)
//   1   segment number, counted from 1
//   2   number of segments of the message
//   3.. the next bytes of the message; the last report is zero-padded

#include "sim/wirepath/sim_message.h"

#include <optional>
#include <span>
#include <vector>

namespace sim::wirepath {

inline constexpr size_t kSegmentHeaderBytes = 3;

// The reports of one message at the given report length (report id included).
std::vector<Bytes> splitIntoReports(uint8_t reportId, size_t reportLength, std::span<const uint8_t> message);

// Joins the reports of one message. A first segment starts afresh; a segment
// that does not follow the previous one is dropped; the message is complete
// when the segment number equals the count. The joined bytes keep the last
// report's padding.
class SegmentJoiner {
public:
    std::optional<Bytes> add(std::span<const uint8_t> report);

private:
    Bytes buffer_;
    unsigned lastSegment_ = 0;
};

} // namespace sim::wirepath
