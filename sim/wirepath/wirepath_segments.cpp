/*
 * Cuts a message into fixed-length reports and joins such reports back into one. Both directions
 * share the three-byte header; the joiner keeps its progress between calls, so the reports of a
 * message must reach it in order.
 */
#include "sim/wirepath/wirepath_segments.h"

#include <algorithm>

namespace sim::wirepath {

std::vector<Bytes> splitIntoReports(uint8_t reportId, size_t reportLength, std::span<const uint8_t> message)
{
    std::vector<Bytes> reports;
    if (reportLength <= kSegmentHeaderBytes)
        return reports;
    const size_t chunk = reportLength - kSegmentHeaderBytes;
    // Rounds up: with 64-byte reports a chunk is 61 bytes, so 61 bytes take one report and 62 take
    // two. An empty message still takes one, all zeros after the header.
    const size_t count = message.empty() ? 1 : (message.size() - 1) / chunk + 1;
    for (size_t i = 0; i < count; ++i) {
        Bytes report(reportLength, 0);
        report[0] = reportId;
        report[1] = static_cast<uint8_t>(i + 1);
        report[2] = static_cast<uint8_t>(count);
        const size_t offset = i * chunk;
        const size_t n = std::min(chunk, message.size() - std::min(offset, message.size()));
        std::copy_n(message.begin() + offset, n, report.begin() + kSegmentHeaderBytes);
        reports.push_back(std::move(report));
    }
    return reports;
}

std::optional<Bytes> SegmentJoiner::add(std::span<const uint8_t> report)
{
    if (report.size() < kSegmentHeaderBytes)
        return std::nullopt;
    const unsigned segment = report[1];
    const unsigned count = report[2];
    if (segment == 1) {
        buffer_.clear();
    } else if (segment != lastSegment_ + 1) {
        return std::nullopt;
    }
    lastSegment_ = segment;
    buffer_.insert(buffer_.end(), report.begin() + kSegmentHeaderBytes, report.end());
    if (segment != count)
        return std::nullopt;
    Bytes message;
    // Leaves the joiner empty, so only a segment 1 is accepted next.
    message.swap(buffer_);
    lastSegment_ = 0;
    return message;
}

} // namespace sim::wirepath
