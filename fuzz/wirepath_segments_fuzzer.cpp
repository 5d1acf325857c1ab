// Fuzz target of the device core's Wirepath segment joiner
// (WirepathSegmentBuffer), which the newer decoder feeds with the Wirepath
// input reports of a device. Whole messages, cut into reports the way a
// device cuts them (the simulated device's splitter), stand between reports
// of any bytes and length. Checks the joiner's promises:
//  - a message whose reports arrive one after another comes out whole, as
//    sent, at its last report and not before, whatever came before it; a
//    Type-2 message, whose length does not count its body, comes out with
//    the zero padding of its last report, the rest cut to their length;
//  - the bytes it holds stay bounded, and nothing longer than the largest
//    Wirepath packet and one report comes out.
//
// Input: byte 0 the report length, 4 + (byte % 61), report id included; then
// items, each a tag byte and
//   tag bit 0 set:   a report: a length byte (at most 64) and its bytes;
//   tag bit 0 clear: a message: a 2-byte big-endian body length (12 bits,
//                    cut to what is there) and the body, sent after a
//                    two-byte header of packet type tag >> 4.

#include "devicecore/events/wirepath_segment_buffer.h"
#include "sim/wirepath/wirepath_segments.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

using KRVDeviceCore::WirepathSegmentBuffer;
using Bytes = std::vector<uint8_t>;

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "wirepath segments: %s\n", what);
    std::abort();
}

constexpr uint8_t kReportId = 1;
constexpr size_t kMaxReport = 64;

void checkBounds(const WirepathSegmentBuffer& buffer, const std::optional<Bytes>& packet)
{
    if (buffer.bufferedBytes() > WirepathSegmentBuffer::kMaxPacketBytes + kMaxReport)
        fail("the buffer holds more than the largest packet and one report");
    if (packet && packet->size() > WirepathSegmentBuffer::kMaxPacketBytes + kMaxReport)
        fail("a packet longer than the largest packet and one report came out");
}

constexpr unsigned kType2 = 2;

// What the joiner hands on for a message sent in these reports: a Type-2
// message as it came, the padding of its last report with it; any other cut
// to its length.
Bytes expectedPacket(const Bytes& message, const std::vector<Bytes>& reports)
{
    if (message.empty() || message[0] >> 4 != kType2)
        return message;
    Bytes whole;
    for (const Bytes& report : reports)
        whole.insert(whole.end(), report.begin() + sim::wirepath::kSegmentHeaderBytes, report.end());
    if (whole.size() < message.size() || !std::equal(message.begin(), message.end(), whole.begin()) ||
        !std::all_of(whole.begin() + static_cast<std::ptrdiff_t>(message.size()), whole.end(),
                     [](uint8_t b) { return b == 0; }))
        fail("the simulated device cut a message into other reports than its bytes and padding");
    return whole;
}

void sendMessage(WirepathSegmentBuffer& buffer, size_t reportLength, const Bytes& message)
{
    const auto reports = sim::wirepath::splitIntoReports(kReportId, reportLength, message);
    if (reports.empty() || reports.size() > 255)
        return; // a device cannot number more segments
    const Bytes expected = expectedPacket(message, reports);
    for (size_t i = 0; i < reports.size(); ++i) {
        // Each report a copy of its own length, so that a read past it is seen.
        const Bytes report = reports[i];
        const auto packet = buffer.add(report.data(), report.size());
        checkBounds(buffer, packet);
        const bool last = i + 1 == reports.size();
        if (packet && !last)
            fail("a packet came out before the last report of a message");
        if (last && !packet)
            fail("a whole message did not come out");
        if (last && *packet != expected)
            fail("a message came out other than it was sent");
    }
    if (buffer.bufferedBytes() != 0)
        fail("bytes stay buffered after a whole message");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t reportLength = 4 + data[0] % 61;
    WirepathSegmentBuffer buffer;
    size_t at = 1;
    while (at < size) {
        const uint8_t tag = data[at++];
        if (tag & 1) {
            if (at >= size)
                break;
            const size_t n = std::min<size_t>({data[at++], kMaxReport, size - at});
            const Bytes report(data + at, data + at + n);
            at += n;
            checkBounds(buffer, buffer.add(report.data(), report.size()));
            continue;
        }
        if (size - at < 2)
            break;
        const size_t wanted = (static_cast<size_t>(data[at] & 0x0F) << 8) | data[at + 1];
        at += 2;
        const size_t n = std::min(wanted, size - at);
        Bytes message = {static_cast<uint8_t>((tag & 0xF0) | (n >> 8)), static_cast<uint8_t>(n & 0xFF)};
        message.insert(message.end(), data + at, data + at + n);
        at += n;
        sendMessage(buffer, reportLength, message);
    }
    return 0;
}
