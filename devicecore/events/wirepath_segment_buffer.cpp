/*
 * Joins the numbered segments of a Wirepath packet, one report at a time, and returns the packet
 * when its last segment arrives. Until then add() returns nothing and keeps the bytes and the
 * expected segment number between calls. A segment that does not fit is logged and the collection
 * reset, so collecting resumes with a segment 1.
 */
#include "devicecore/events/wirepath_segment_buffer.h"

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/wirepath/wp_wire_format.h"
#include "krvdevicecore/wirepath/wp_packet.h"

#include <sstream>

namespace KRVDeviceCore {
namespace {

constexpr size_t kHeaderBytes = 3;
constexpr const char* kFunction = "KRVDeviceCore::BaseDeviceEvents2::setInputReport";

} // namespace

void WirepathSegmentBuffer::drop(const char* why, unsigned segment, unsigned count)
{
    std::ostringstream text;
    // The message is built before the reset below, because it reports the state being thrown away.
    text << "Wirepath segment " << segment << " of " << count << " dropped: " << why << " (" << buffer_.size()
         << " bytes collected, next segment expected " << nextSegment_ << " of " << count_ << ")";
    LogWriter_warnStream(text, kFunction, kLoggerDeviceManager);
    buffer_.clear();
    nextSegment_ = 0;
    count_ = 0;
}

std::optional<std::vector<uint8_t>> WirepathSegmentBuffer::add(const uint8_t* report, size_t length)
{
    if (!report || length < kHeaderBytes) {
        drop("the report is too short", 0, 0);
        return std::nullopt;
    }
    const unsigned segment = report[1];
    const unsigned count = report[2];
    if (segment == 0 || count == 0 || segment > count) {
        drop("no such segment", segment, count);
        return std::nullopt;
    }
    if (segment == 1) {
        // Zero means that nothing is being collected. A new first segment costs only the
        // unfinished packet and is itself kept.
        if (nextSegment_ != 0)
            drop("a packet began before the last one was complete; the unfinished one", segment, count);
        buffer_.clear();
        count_ = count;
    } else if (segment != nextSegment_ || count != count_) {
        drop("it does not follow the segment before", segment, count);
        return std::nullopt;
    }
    buffer_.insert(buffer_.end(), report + kHeaderBytes, report + length);
    if (segment != count) {
        if (buffer_.size() >= kMaxPacketBytes) {
            drop("the packet grows past the largest Wirepath packet", segment, count);
            return std::nullopt;
        }
        nextSegment_ = segment + 1;
        return std::nullopt;
    }
    std::vector<uint8_t> packet;
    // Swapping hands over the bytes and leaves the buffer empty for the next packet.
    packet.swap(buffer_);
    nextSegment_ = 0;
    count_ = 0;
    // A Type-2 packet's length is not known to count its body, so it is handed
    // on as it came, as the packet reader takes it.
    if (packet.size() >= wpwire::PacketHeader::kSize && packet[0] >> wpwire::PacketHeader::kTypeShift != kWPPacketType2) {
        // The length is split over two bytes: high bits of 1 and a low byte of 4 give 256 + 4 =
        // 260, plus the header. Bytes beyond that are cut off, while a shorter packet passes
        // unchanged.
        const size_t counted =
            wpwire::PacketHeader::kSize +
            ((static_cast<size_t>(packet[0] & wpwire::PacketHeader::kLengthHighMask) << 8) | packet[1]);
        if (counted < packet.size())
            packet.resize(counted);
    }
    return packet;
}

} // namespace KRVDeviceCore
