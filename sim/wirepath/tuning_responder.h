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
//                                   6-7 the entry's w1 (zero for an entry
//                                   given by version alone), 8-9 its version
//                                   (w2), 10-11 its start token, 12-13 its
//                                   block count (u16 LE each);
//                                   an index past the directory: error reply,
//                                   code kNoSuchEntry
//   15  clear the directory         - (the directory becomes empty, count 0)
// The tuning-file store (tokens, entries, checksum):
//   10  base token                  the first token a file may take (u16 LE)
//   13  add a directory entry       parameters w1, w2, w3, block count, start
//                                   token: a new entry at the directory's end
//                                   (without all five: echoed, nothing added)
//   17  write a header              parameters token, w0 .. w7: kept under the token
//   19  write a block               parameters token, n (words), 2n data bytes:
//                                   kept under the token
//   27  verify the checksum         parameter start token: reply u16 0 when the
//                                   header under the token and the blocks under
//                                   the tokens after it hold exactly w4 data
//                                   words in blocks of at most w5, else 1
// A 17 or 19 shorter than its parameters gets the error reply, code kBadPacket.
//
// Faults on demand, for requests whose byte list starts with given bytes
// (an empty prefix matches every request):
//   MismatchFirst  a success whose list starts with other id bytes, then the
//                  true reply
//   Reject         a command exception for 0x0301
//   Silent         no answer
//   ErrorReply     the error reply with the given error code
//   ShortReply     a success whose list holds one byte (the id's low byte)
//   Late           the true reply after 30 ms of real time
//   Slow           the true reply after 400 ms of real time, as a device on
//                  a loaded machine may take (the host's time-outs are longer)
//   BadChecksum    the true reply, but packet 27 says the checksum fails (1)
//   CorruptStore   the true reply, but a header or block is kept with its
//                  last byte changed (a read-back that differs)
//   Unplug         no answer; the unplug hook runs (the device leaves the bus)
//   EchoOnly       the true reply cut to the echoed id (its fields left out)
// The command's own id behaviour on the device (WirepathDevice::setBehaviour)
// applies on top of these.

#include "sim/wirepath/wirepath_feature.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace sim::wirepath {

class TuningResponder final : public WirepathFeature {
public:
    static constexpr uint16_t kTuningCommand = 0x0301;
    static constexpr uint16_t kNoSuchEntry = 2;
    static constexpr uint16_t kBadPacket = 1;

    enum class Fault { MismatchFirst, Reject, Silent, ErrorReply, ShortReply, Late, Slow, BadChecksum, CorruptStore,
                       Unplug, EchoOnly };

    // One directory entry, as packet 13 adds it.
    struct Entry {
        uint16_t w1 = 0;
        uint16_t version = 0; // w2
        uint16_t w3 = 0;
        uint16_t blocks = 0;
        uint16_t start = 0;
        bool operator==(const Entry&) const = default;
    };

    // For the device's metadata: the one command it answers.
    static std::vector<uint16_t> commandIds() { return {kTuningCommand}; }

    // The tuning-file directory: one version number per entry.
    void setDirectory(std::vector<uint16_t> versions);
    void setEntries(std::vector<Entry> entries);
    // The directory; empty also while it is unset.
    std::vector<Entry> entries() const;
    void setBaseToken(uint16_t token);
    // The bytes kept under a token (a header's 16, a block's 2n); empty: none.
    Bytes stored(uint16_t token) const;
    // What the header under `start` and the blocks after it hold: the file
    // as the host sent it, header first; empty when there is no header.
    Bytes storedFile(uint16_t start) const;
    // Runs (on the device's thread) at an Unplug fault.
    void setUnplugHook(std::function<void()> hook);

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
    Bytes replyTo(const Bytes& request, const std::optional<FaultRule>& fault);
    // The store's packets; nullopt: not one of them.
    std::optional<Bytes> storeReply(uint16_t packetId, const Bytes& request, bool corrupt, bool badChecksum);
    bool checksumHolds(uint16_t start) const;

    mutable std::mutex mutex_;
    std::optional<std::vector<Entry>> directory_;
    uint16_t baseToken_ = 0x0010;
    std::map<uint16_t, Bytes> tokens_;
    std::function<void()> unplugHook_;
    std::vector<std::pair<uint16_t, Bytes>> replies_;
    std::vector<FaultRule> faults_;
    std::vector<Bytes> received_;
};

} // namespace sim::wirepath
