#pragma once

// The DSP tuning channel of a simulated Wirepath device, from the device side.
// A tuning packet arrives as command 0x0301 carrying one byte list: a 16-bit
// little-endian packet id, then parameters (16-bit little-endian values). The
// device answers with a command success for 0x0301 whose byte list starts
// with the request's two id bytes, followed by the packet's reply fields; a
// request of under two bytes is answered with the error reply.
//
// Error reply: FF 00 (id 0x00FF), the failing packet id (two bytes as sent;
// 00 00 when there were none), the error code (16-bit little-endian).
//
// Packets with replies of their own (all other ids are echoed alone, or with
// the bytes set by setReply):
//   1   initialise                  -
//   11  tuning-file entry count     count (u16 LE); 0xFFFF before the
//                                   directory is set
//   12  tuning-file entries         parameters: first index, number (1).
//       (index, 1)                  reply bytes 2-3 index, 4-5 number (1),
//                                   6-7 zero, 8-9 the entry's version (u16 LE);
//                                   an index past the directory: error reply,
//                                   code kNoSuchEntry
//   15  clear the directory         - (the directory becomes empty, count 0)
//
// Faults on demand, for requests whose byte list starts with given bytes
// (an empty prefix matches every request):
//   MismatchFirst  a success whose list starts with other id bytes, then the
//                  true reply
//   Reject         a command exception for 0x0301
//   Silent         no answer
//   ErrorReply     the error reply with the given error code
//   ShortReply     a success whose list holds one byte (the id's low byte)
// The command's own id behaviour on the device (WirepathDevice::setBehaviour)
// applies on top of these.

#include "sim/wirepath/wirepath_feature.h"

#include <mutex>
#include <optional>

namespace sim::wirepath {

class TuningResponder final : public WirepathFeature {
public:
    static constexpr uint16_t kTuningCommand = 0x0301;
    static constexpr uint16_t kNoSuchEntry = 2;
    static constexpr uint16_t kBadPacket = 1;

    enum class Fault { MismatchFirst, Reject, Silent, ErrorReply, ShortReply };

    // For the device's metadata: the one command it answers.
    static std::vector<uint16_t> commandIds() { return {kTuningCommand}; }

    // The tuning-file directory: one version number per entry.
    void setDirectory(std::vector<uint16_t> versions);
    // Reply bytes that follow the echoed id of packet `packetId`.
    void setReply(uint16_t packetId, Bytes fields);
    // The fault for requests whose list starts with `prefix`, for the next
    // `times` of them (-1: every one); the latest fault set is tried first.
    void setFault(Bytes prefix, Fault fault, int times = -1, uint16_t errorCode = kBadPacket);
    void clearFaults();

    // Every tuning byte list received, in order (faulted ones included).
    std::vector<Bytes> received() const;

    bool onRequest(const SimMessage& request, std::vector<SimMessage>& answers) override;

private:
    struct FaultRule {
        Bytes prefix;
        Fault fault;
        int remaining;
        uint16_t errorCode;
    };

    std::optional<FaultRule> takeFault(const Bytes& request);
    Bytes replyTo(const Bytes& request);

    mutable std::mutex mutex_;
    std::optional<std::vector<uint16_t>> directory_;
    std::vector<std::pair<uint16_t, Bytes>> replies_;
    std::vector<FaultRule> faults_;
    std::vector<Bytes> received_;
};

} // namespace sim::wirepath
