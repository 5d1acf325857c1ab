#pragma once

// The file system of a simulated Wirepath device, reached by file transfer
// (packet type 3). Requests carry a code and values; the device answers each
// with an acknowledgement (0x8000 + code) or an error (0x4000 + code; both
// opens answer with an open error), except the block write without
// acknowledgement, which is answered only when it goes wrong.
//
//   code  request values (u32 big-endian)          acknowledgement values
//   0     [name], option, size   open for read     handle
//   1     [name], option, size   open for write    handle (the file is emptied)
//   2     handle                 close             handle
//   10    handle, CRC            close with CRC    handle (as a close, 0x8002)
//   5     handle                 read next block   handle, read offset
//   6     handle, offset, n, n bytes  write        handle, next offset
//   9     as 6                   write, no ack     (none)
//   7     handle                 checksum          handle, 32-bit sum of bytes
//   8     -                      reset             (none: 0x8008 alone)
// The name, a text element, is present only when it is not empty.
//
// A close with CRC takes the file only when the CRC is the CRC-32 (zlib's) of
// its bytes; otherwise it answers a close error (0x4002), drops the handle and
// leaves the file unclosed, so nothing installs it. A store that keeps
// checksums only has no bytes to check and takes any CRC.
//
// Blocks must come in order. A block at another offset than the next one
// expected (or one the test marks as failing) is refused with a write error
// carrying the handle, the offset from which the device wants the file again
// and an error code: 0x4006 for a write with acknowledgement, 0x4009 for one
// without. After a 0x4009 the device drops further blocks without
// acknowledgement until the block at that offset comes again.

#include "sim/wirepath/wirepath_feature.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace sim::wirepath {

// The CRC a close names for these bytes: CRC-32 as zlib computes it.
uint32_t fileCrc(std::span<const uint8_t> data);

class FileStore final : public WirepathFeature {
public:
    struct File {
        Bytes data; // empty when the store keeps checksums only
        uint32_t declaredSize = 0;
        uint32_t bytesWritten = 0; // every block's bytes counted
        uint32_t sum = 0;          // 32-bit sum of those bytes
        std::optional<uint32_t> closedWithCRC;
        bool closed = false;
        bool crcRefused = false; // a close named a CRC its bytes do not have
    };

    // Refuses the block that starts at `offset`, `times` times. With
    // `askFrom`, each refusal asks the file again from that offset (it may lie
    // at or past the end of the file: a faulty device); the next block the
    // device expects is then the one at that offset.
    void failBlockAt(uint32_t offset, int times = 1, std::optional<uint32_t> askFrom = std::nullopt);
    // Called, with the store locked, when a file is closed (with or without
    // CRC); the handler must not call back into the store.
    using ClosedHandler = std::function<void(const std::string& name, const File& file)>;
    void setOnClosed(ClosedHandler handler);
    // Whether the store keeps the bytes written (the default) or only their
    // count and sum, which lets a long transfer run in constant memory. Without
    // the bytes the checksum counts every block taken, a rewritten one twice.
    void setKeepsData(bool keeps);
    // Requests with this code get no answer at all.
    void setSilent(uint16_t code, bool silent = true);
    // Opens are refused with an open error.
    void setRefuseOpens(bool refuse);

    std::optional<File> file(const std::string& name) const;
    // Blocks taken into a file, and blocks refused or dropped.
    size_t blocksWritten() const;
    size_t blocksRefused() const;
    // The offsets the device's write errors asked the file again from, oldest
    // first (what a writer reads from those errors).
    std::vector<uint32_t> refusedOffsets() const;
    void clearRefusedOffsets();

    bool onRequest(const SimMessage& request, std::vector<SimMessage>& answers) override;

private:
    struct Handle {
        std::string name;
        uint32_t nextOffset = 0; // the next block expected
        uint32_t readOffset = 0;
        bool awaitingResend = false; // after an error without acknowledgement
    };

    // The answer's payload (its id, then its values); nothing for no answer.
    std::optional<Bytes> answer(uint16_t code, PayloadReader& values);
    Bytes open(uint16_t code, PayloadReader& values);
    std::optional<Bytes> write(uint16_t code, PayloadReader& values);
    std::optional<Bytes> onHandle(uint16_t code, PayloadReader& values);

    mutable std::mutex mutex_;
    std::map<std::string, File> files_;
    std::map<uint32_t, Handle> handles_;
    uint32_t nextHandle_ = 7;
    struct Failing {
        int times = 0;
        std::optional<uint32_t> askFrom;
    };
    std::map<uint32_t, Failing> failingBlocks_;
    ClosedHandler onClosed_;
    std::map<uint16_t, bool> silent_;
    bool refuseOpens_ = false;
    bool keepsData_ = true;
    size_t blocksWritten_ = 0;
    size_t blocksRefused_ = 0;
    std::vector<uint32_t> refusedOffsets_;
};

} // namespace sim::wirepath
