#pragma once

// Joins the segments of Wirepath packets that a device sends on its Wirepath
// input report: byte 1 the segment number (from 1), byte 2 the number of
// segments of the packet, bytes 3 to the end packet bytes.
//
// A packet comes out once, when its last segment arrives, and the buffer is
// empty again after it. A segment that does not follow the one before (a lost
// or repeated segment, a count that changes within a packet) drops the packet
// being collected with a log line; so does a packet that grows past the
// largest Wirepath packet before its last segment.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace KRVDeviceCore {

class WirepathSegmentBuffer {
public:
    // Two header bytes and the 12-bit length that follows them.
    static constexpr size_t kMaxPacketBytes = 2 + 0x0FFF;

    // One Wirepath report, report id first. The bytes of a complete packet,
    // cut to the length its header gives when that is shorter (the padding of
    // the last report; not for a Type-2 packet), or nothing.
    std::optional<std::vector<uint8_t>> add(const uint8_t* report, size_t length);

    size_t bufferedBytes() const { return buffer_.size(); }

private:
    void drop(const char* why, unsigned segment, unsigned count);

    std::vector<uint8_t> buffer_;
    unsigned nextSegment_ = 0; // 0: no packet being collected
    unsigned count_ = 0;
};

} // namespace KRVDeviceCore
