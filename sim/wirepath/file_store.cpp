/*
 * Plays a device's file transfer: the host opens a file by name, gets a handle, and writes, reads,
 * sums or closes through that handle. onRequest holds mutex_ for the whole request and passes it
 * to answer, which picks open, write or onHandle by code. files_ keeps the contents by name and
 * handles_ the progress of each open file, so a closed file can still be inspected. A write must
 * start at the offset its handle expects next; a refusal tells the host where to resume. Tests can
 * force refusals, silence and failed opens.
 */
#include "sim/wirepath/file_store.h"

#include <algorithm>

#include <zlib.h>

namespace sim::wirepath {

namespace {

constexpr uint16_t kOpenForRead = 0;
constexpr uint16_t kOpenForWrite = 1;
constexpr uint16_t kClose = 2;
constexpr uint16_t kReadNextBlock = 5;
constexpr uint16_t kWriteNextBlock = 6;
constexpr uint16_t kChecksum = 7;
constexpr uint16_t kReset = 8;
constexpr uint16_t kWriteNextBlockNoAck = 9;
constexpr uint16_t kCloseWithCRC = 10;

// Answers combine one of these bits with the request's code: a write (6) is acknowledged as 0x8006
// and refused as 0x4006.
constexpr uint16_t kAcknowledgement = 0x8000;
constexpr uint16_t kError = 0x4000;
constexpr uint16_t kOpenError = 0x4000;
constexpr uint16_t kOpenForWriteError = 0x4001;
constexpr uint16_t kErrorCode = 1; // the error code the device reports
constexpr uint32_t kReadBlockSize = 400; // how far a block read moves on
// Two u32 values, the option and the size, with no name before them.
constexpr size_t kOpenValuesWithoutName = 8;

} // namespace

uint32_t fileCrc(std::span<const uint8_t> data)
{
    uLong crc = ::crc32(0L, Z_NULL, 0);
    for (size_t done = 0; done < data.size();) {
        // zlib takes the length as a uInt, so larger data goes through in pieces of at most 1 <<
        // 30 bytes, each continuing the previous crc.
        const auto piece = static_cast<uInt>(std::min<size_t>(data.size() - done, 1u << 30));
        crc = ::crc32(crc, data.data() + done, piece);
        done += piece;
    }
    return static_cast<uint32_t>(crc);
}

// The next "times" writes at this offset are refused. The refusal asks the host to resume from
// askFrom, or from the same offset when none is given.
void FileStore::failBlockAt(uint32_t offset, int times, std::optional<uint32_t> askFrom)
{
    std::lock_guard lock(mutex_);
    failingBlocks_[offset] = Failing{times, askFrom};
}

void FileStore::setOnClosed(ClosedHandler handler)
{
    std::lock_guard lock(mutex_);
    onClosed_ = std::move(handler);
}

void FileStore::setSilent(uint16_t code, bool silent)
{
    std::lock_guard lock(mutex_);
    silent_[code] = silent;
}

void FileStore::setRefuseOpens(bool refuse)
{
    std::lock_guard lock(mutex_);
    refuseOpens_ = refuse;
}

void FileStore::setKeepsData(bool keeps)
{
    std::lock_guard lock(mutex_);
    keepsData_ = keeps;
}

std::optional<FileStore::File> FileStore::file(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    auto it = files_.find(name);
    if (it == files_.end())
        return std::nullopt;
    return it->second;
}

size_t FileStore::blocksWritten() const
{
    std::lock_guard lock(mutex_);
    return blocksWritten_;
}

size_t FileStore::blocksRefused() const
{
    std::lock_guard lock(mutex_);
    return blocksRefused_;
}

std::vector<uint32_t> FileStore::refusedOffsets() const
{
    std::lock_guard lock(mutex_);
    return refusedOffsets_;
}

void FileStore::clearRefusedOffsets()
{
    std::lock_guard lock(mutex_);
    refusedOffsets_.clear();
}

bool FileStore::onRequest(const SimMessage& request, std::vector<SimMessage>& answers)
{
    if (request.packetType != 3)
        return false;
    PayloadReader values(request.payload);
    const auto code = values.u16();
    // Packets of type 3 count as handled even when they get no answer, here and for silent codes.
    if (!code)
        return true;
    std::lock_guard lock(mutex_);
    // Checked before the request is carried out: a silenced write stores nothing and does not move
    // the expected offset.
    if (auto silent = silent_.find(*code); silent != silent_.end() && silent->second)
        return true;
    if (auto payload = answer(*code, values))
        answers.push_back(deviceMessage(request.messageType, std::move(*payload), 3));
    return true;
}

std::optional<Bytes> FileStore::answer(uint16_t code, PayloadReader& values)
{
    switch (code) {
    case kOpenForRead:
    case kOpenForWrite:
        return open(code, values);
    case kWriteNextBlock:
    case kWriteNextBlockNoAck:
        return write(code, values);
    case kReset:
        // Handles go together with the files they name. nextHandle_ is not set back, so handles
        // given out after a reset do not repeat earlier ones.
        files_.clear();
        handles_.clear();
        return PayloadWriter().u16(kAcknowledgement | kReset).data();
    default:
        return onHandle(code, values);
    }
}

// The requests that name an open file by its handle.
std::optional<Bytes> FileStore::onHandle(uint16_t code, PayloadReader& values)
{
    // A close with CRC is answered as a close.
    const uint16_t answered = code == kCloseWithCRC ? kClose : code;
    const Bytes refused = PayloadWriter().u16(kError | answered).u16(kErrorCode).data();
    const auto handleValue = values.u32();
    const auto handle = handleValue ? handles_.find(*handleValue) : handles_.end();
    if (handle == handles_.end())
        return refused;
    // The name is always present: open either found or created the file, and only a reset removes
    // files, along with the handles.
    File& file = files_[handle->second.name];
    PayloadWriter out;
    out.u16(kAcknowledgement | answered).u32(handle->first);
    switch (code) {
    case kClose:
    case kCloseWithCRC:
        if (code == kCloseWithCRC) {
            const auto crc = values.u32();
            if (!crc)
                return refused;
            // Without kept data there is nothing to compute a CRC from, so the host's value is
            // accepted and recorded as it is.
            if (keepsData_ && *crc != fileCrc(file.data)) {
                // The file is not taken: the device drops the handle and
                // never installs what it holds.
                file.crcRefused = true;
                handles_.erase(handle);
                return refused;
            }
            file.closedWithCRC = *crc;
        }
        file.closed = true;
        // The handler runs with mutex_ still held, so it must not wait for another thread that
        // uses this store.
        if (onClosed_)
            onClosed_(handle->second.name, file);
        // Erased last because the handler is given the name from the handle's own record; the
        // answer already contains the number.
        handles_.erase(handle);
        return out.data();
    case kReadNextBlock:
        // The answer gives the offset before the advance: at 400 it reports 400, and the next read
        // reports 800.
        out.u32(handle->second.readOffset);
        handle->second.readOffset += kReadBlockSize;
        return out.data();
    case kChecksum: {
        // Without kept data the running sum collected by write stands in for the bytes. Otherwise
        // they are added up here: 1, 2 and 255 give 258.
        if (!keepsData_)
            return out.u32(file.sum).data();
        uint32_t sum = 0;
        for (uint8_t byte : file.data)
            sum += byte;
        return out.u32(sum).data();
    }
    default:
        return refused;
    }
}

Bytes FileStore::open(uint16_t code, PayloadReader& values)
{
    const Bytes refused =
        PayloadWriter().u16(code == kOpenForRead ? kOpenError : kOpenForWriteError).u16(kErrorCode).data();
    std::string name;
    // The name is optional and recognised only by length: exactly 8 remaining bytes mean that it
    // was left out, and it stays empty.
    if (values.remaining() != kOpenValuesWithoutName) {
        const auto text = values.text();
        if (!text)
            return refused;
        name = *text;
    }
    values.u32(); // the option, which this device does not use
    const auto size = values.u32();
    // Every refusal comes before the file is touched, so a failed open for writing leaves an
    // earlier file of that name intact.
    if (refuseOpens_ || !size || (code == kOpenForRead && files_.count(name) == 0))
        return refused;
    if (code == kOpenForWrite) {
        File& file = files_[name];
        // Opening for writing starts over; contents, counts and close marks of an earlier file of
        // this name are discarded.
        file = File{};
        file.declaredSize = *size;
    }
    const uint32_t handle = nextHandle_++;
    handles_[handle] = Handle{name};
    return PayloadWriter().u16(kAcknowledgement | code).u32(handle).data();
}

std::optional<Bytes> FileStore::write(uint16_t code, PayloadReader& values)
{
    const bool acknowledged = code == kWriteNextBlock;
    const uint16_t error = kError | code;
    const auto handleValue = values.u32();
    const auto offset = values.u32();
    const auto count = values.u32();
    const auto handle = handleValue ? handles_.find(*handleValue) : handles_.end();
    // The count has to match the bytes that follow exactly. Such a malformed write is counted, but
    // it leaves the expected offset alone and is not listed in refusedOffsets_.
    if (handle == handles_.end() || !offset || !count || values.remaining() != *count) {
        ++blocksRefused_;
        return PayloadWriter().u16(error).u32(handleValue.value_or(0)).u32(0).u16(kErrorCode).data();
    }
    Handle& state = handle->second;
    const auto refuse = [&] {
        ++blocksRefused_;
        refusedOffsets_.push_back(state.nextOffset);
        return PayloadWriter().u16(error).u32(handle->first).u32(state.nextOffset).u16(kErrorCode).data();
    };
    if (auto failing = failingBlocks_.find(*offset); failing != failingBlocks_.end() && failing->second.times > 0) {
        --failing->second.times;
        // With failBlockAt(800, 1, 400), the write at 800 is refused and 400 is expected next;
        // once the host has resumed there, its second write at 800 passes, as times is then 0.
        state.nextOffset = failing->second.askFrom.value_or(*offset);
        state.awaitingResend = !acknowledged;
        return refuse();
    }
    if (*offset != state.nextOffset) {
        // A host writing without acknowledgement may have sent more blocks before it sees the
        // refusal. They are dropped without an answer, so one gap causes one error and not one for
        // each block under way.
        if (!acknowledged && state.awaitingResend) {
            ++blocksRefused_;
            return std::nullopt;
        }
        state.awaitingResend = !acknowledged;
        return refuse();
    }
    File& file = files_[state.name];
    const Bytes block = values.rest();
    file.bytesWritten += static_cast<uint32_t>(block.size());
    for (uint8_t byte : block)
        file.sum += byte;
    if (keepsData_) {
        if (file.data.size() < *offset + block.size())
            file.data.resize(*offset + block.size());
        // Copied to its offset and not appended, so a block sent again replaces the earlier bytes.
        std::copy(block.begin(), block.end(), file.data.begin() + *offset);
    }
    state.nextOffset = *offset + static_cast<uint32_t>(block.size());
    // The expected block has arrived, so the next wrong offset is a new gap and gets its own
    // refusal.
    state.awaitingResend = false;
    ++blocksWritten_;
    if (!acknowledged)
        return std::nullopt;
    return PayloadWriter().u16(kAcknowledgement | code).u32(handle->first).u32(state.nextOffset).data();
}

} // namespace sim::wirepath
