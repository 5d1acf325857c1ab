// The report transport of a device object and the memory transfer engine.

#include "qxaudiohid/device.h"

#include "qxaudiohid/handles.h"
#include "qxaudiohid/logging.h"
#include "qxaudiohid/time_seam.h"

#include <algorithm>
#include <cstring>

namespace qxaudio {

namespace WinError = platform::hid::WinError;
using platform::hid::ReadResult;
using std::chrono::milliseconds;

// Takes the mutex kept with collection 0, which MemoryOperation holds over a whole transfer.
// Status 2 means that the mutex was not found or stayed taken for the full wait; after a 0 the
// caller owes a transferUnlock().
QxAudioHidStatus QxAudioHidDevice::transferLock()
{
    auto mutex = mutexOf(collections_[0].mutex);
    if (!mutex)
        return 2;
    if (!mutex->tryLockFor(realWait(WaitKind::Lock, milliseconds(5000)))) {
        // tryLockFor only tells that the lock was not obtained, so the time-out code for the log
        // is supplied here.
        logSystemFailure("WaitForSingleObject(MUTEX, WAIT_TIMEOUT)", WinError::kSemTimeout);
        return 2;
    }
    return 0;
}

QxAudioHidStatus QxAudioHidDevice::transferUnlock()
{
    if (auto mutex = mutexOf(collections_[0].mutex))
        mutex->unlock();
    return 0;
}

// Sends one report and repeats it after a general failure until writeRetries_ attempts have
// failed; any other error ends the call at once. Both cases return 25, and written is set only on
// success.
QxAudioHidStatus QxAudioHidDevice::writeReport(const uint8_t* report, uint16_t length, uint32_t* written, uint32_t waitMs)
{
    auto connection = connectionOf(collections_[0].writeHandle);
    if (!connection)
        return 25;
    // Writes complete inside the call; a general failure is retried as a
    // failed completion is.
    for (int retries = 0;;) {
        const uint32_t error = connection->writeReport({report, length});
        // Runs after each attempt, failed ones included, so a repeated report waits waitMs first
        // and the retry pause on top.
        if (waitMs)
            pause(milliseconds(waitMs));
        if (error == WinError::kSuccess)
            break;
        if (error != WinError::kGenFailure) {
            logSystemFailure("WriteFile", error);
            return 25;
        }
        // The count includes the attempt that just failed: with a limit of 5, four failures still
        // leave a fifth attempt, and the fifth failure ends the call.
        if (++retries >= writeRetries_) {
            logSystemFailure("GetOverlappedResult::WriteFile", error);
            return 25;
        }
        LogNumber(LogFlag::kReportIo, "GetOverlappedResult::RetryWrite", retries);
        pause(milliseconds(writeRetryPauseMs_));
    }
    if (written)
        *written = length;
    return 0;
}

QxAudioHidStatus QxAudioHidDevice::WriteOutputReport(const uint8_t* report, uint32_t length, uint32_t* written)
{
    if (!report)
        return 17;
    return writeReport(report, static_cast<uint16_t>(length), written, 0);
}

// Reads until a report starting with reportId arrives and drops the others with a warning. Bad
// buffer arguments give 17, every other failure 24. Since each report lands in the caller's
// buffer, that buffer may hold a foreign report after a failure.
QxAudioHidStatus QxAudioHidDevice::ReadCollectionInputReport(uint32_t collection, uint8_t reportId, uint8_t* buffer,
                                                             uint32_t length, uint32_t* read)
{
    // The index is checked before the array is touched; 0 to 3 are accepted, and a larger one ends
    // like a missing connection.
    auto connection = collection > 3 ? nullptr : connectionOf(collections_[collection].readHandle);
    if (!connection)
        return 24;
    if (!buffer || length == 0)
        return 17;
    for (int32_t attempts = 0;;) {
        // Each attempt gets the full time-out again, so stray reports can stretch the call well
        // beyond readTimeoutMs_.
        const ReadResult result = connection->readReportFor(
            {buffer, length}, realWait(WaitKind::ReadTimeout, milliseconds(readTimeoutMs_)));
        if (result.status == ReadResult::Status::Report) {
            if (buffer[0] == reportId) {
                if (read)
                    *read = length;
                return 0;
            }
            LogNumber(LogFlag::kReportIo | LogFlag::kWarning, "ReadInputReport: Got unexpected report", buffer[0]);
        } else if (result.status == ReadResult::Status::StartFailed) {
            logSystemFailure("ReadFile", result.error);
            return 24;
        } else if (result.error == WinError::kSemTimeout || result.status == ReadResult::Status::Cancelled) {
            // No report within the time-out: the read is cancelled, which is no failed call.
            return 24;
        } else if (result.error == WinError::kDeviceNotConnected || result.error == WinError::kGenFailure) {
            logSystemFailure("GetOverlappedResult::ReadFile", result.error);
            return 24;
        } else {
            // Restarted, but counted, so a device that keeps failing cannot hold the caller.
            logSystemFailure("GetOverlappedResult::ReadFile", result.error);
        }
        // Foreign reports and restarted failures share this count. A limit of 1000 lets 1000 of
        // them pass and gives up on the 1001st.
        if (++attempts > maxReadAttempts_) {
            LogMessage(LogFlag::kReportIo | LogFlag::kError, "ReadInputReport: Exceeded allowed read attempts");
            return 24;
        }
    }
}

QxAudioHidStatus QxAudioHidDevice::ReadInputReport(uint8_t reportId, uint8_t* buffer, uint32_t length, uint32_t* read)
{
    return ReadCollectionInputReport(0, reportId, buffer, length, read);
}

// Works on the caller's own handle, apart from this object's collections and the read loop above.
QxAudioHidStatus QxAudioHidDevice::GetInputReport(HANDLE hid, uint8_t* buffer, uint16_t length)
{
    return QxAudioHidGetInputReport(hid, buffer, length);
}

namespace {

struct TransferRequest {
    bool write;
    uint32_t memoryType;
    uint32_t options;
    uint32_t address;
    uint32_t length;
    uint8_t* buffer;
    uint32_t bufferSize;
};

} // namespace

// Moves a memory range in chunks: one request report per chunk, then an answer where one is due.
// Operation 0 reads and 1 writes. There is no early return, so the lock is released and the
// caller's status is filled in on failures too, refused arguments included.
QxAudioHidStatus QxAudioHidDevice::MemoryOperation(int32_t operation, uint32_t memoryType, uint32_t options,
                                                   uint32_t address, uint32_t length, uint8_t* buffer,
                                                   uint32_t bufferSize, IOCallbackStatus* status)
{
    IOCallbackStatus record{};
    record.size = sizeof record;
    record.operation = static_cast<uint32_t>(operation);
    record.memoryType = memoryType;
    // A null descriptor marks a memory type above 5, so the table is not indexed out of range; the
    // checks below turn it into 14.
    const QxMemoryDescriptor* d = memoryType <= 5 ? &memory_[memoryType] : nullptr;
    const bool write = operation == 1;
    QxAudioHidStatus result = 0;
    // The first failing check decides the status, and later checks lean on earlier ones: d is used
    // only after its null test, and length - 1 only after length 0 is refused. The end is computed
    // in 64 bits, so 0xFFFFFFFF with length 2 cannot wrap to a low address. The lock comes last,
    // so a refused call neither waits nor sends.
    if (deviceType_ < 0 || deviceType_ > 8)
        result = 10;
    else if (!signature_.memoryDescriptors)
        result = 11;
    else if (operation != 0 && operation != 1)
        result = 11;
    else if (!d)
        result = 14;
    else if (!(d->access & (write ? 2u : 1u)))
        result = 15;
    else if (address < d->lowestStart || address > d->highestStart)
        result = 16;
    else if (length == 0)
        result = 15;
    else if (uint64_t(address) + length - 1 > d->lastAddress)
        result = 16;
    else if (!buffer)
        result = 17;
    else if (bufferSize == 0)
        result = 18;
    else
        result = transferLock();

    if (result == 0) {
        // A read stops where the caller's buffer ends: length 5 with a bufferSize of 3 moves 3
        // bytes. A write keeps its full length and repeats the buffer instead.
        const uint32_t total = write ? length : std::min(length, bufferSize);
        record.length = total;
        record.remaining = total;
        // Reports travel at the collection's full report length whatever the payload, so both
        // lengths must fit the 62-byte arrays below.
        const uint16_t outLength = collections_[0].outputReportLength;
        const uint16_t inLength = collections_[0].inputReportLength;
        const uint32_t style = signature_.transportFlags & 0x0F;
        uint32_t at = address;
        uint32_t source = 0;  // cyclic position in the caller's buffer for writes
        while (record.remaining > 0) {
            // A maxPayload of 0 counts as 1; with n at 0 the loop would never advance.
            const uint32_t n = std::min<uint32_t>(record.remaining, d->maxPayload ? d->maxPayload : 1);
            uint8_t request[62] = {};
            request[0] = d->writeReportId;
            if (style == 0) {
                // Room for 13 address bits: 0x0123 becomes 0x01, 0x23, and the top three bits stay
                // free for the flags added below.
                request[1] = static_cast<uint8_t>((at >> 8) & 0x1F);
                request[2] = static_cast<uint8_t>(at & 0xFF);
            } else if (d->access & 4) {
                // Option bits 1 to 3 move up to bits 3 to 5, so 0x0E becomes 0x38. The address and
                // count bytes stay zero here.
                request[1] = static_cast<uint8_t>((options & 0x0E) * 4);
            } else {
                // Bit 16 of the address travels as the flag 0x10. Four bytes at 0x1000 give 00 04
                // 10 00, and at 0x10000 they give 10 04 00 00.
                request[1] = at > 0xFFFF ? 0x10 : 0x00;
                request[2] = static_cast<uint8_t>(n);
                request[3] = static_cast<uint8_t>((at >> 8) & 0xFF);
                request[4] = static_cast<uint8_t>(at & 0xFF);
            }
            // The flags are OR-ed in, so this has to follow the branches above, which assign
            // request[1].
            if (write)
                request[1] |= signature_.writeBit;
            // Types 1, 2 and 4 add no bit of their own.
            if (memoryType == 0)
                request[1] |= signature_.memoryType0Bit;
            else if (memoryType == 3)
                request[1] |= signature_.memoryType3Bit;
            else if (memoryType == 5)
                request[1] |= signature_.memoryType5Bit;
            // Keeps this chunk's bytes apart from the request, for the comparison when verifying.
            uint8_t written[62] = {};
            if (write) {
                for (uint32_t k = 0; k < n; ++k) {
                    written[k] = buffer[source];
                    // source lives outside the chunk loop, so a pattern runs on across chunk
                    // borders: {1, 2} written over 5 bytes gives 1 2 1 2 1.
                    source = (source + 1) % bufferSize;
                }
                std::memcpy(request + d->writeDataOffset, written, std::min<uint32_t>(n, 62u - d->writeDataOffset));
            }
            // The checksum adds the inverted bytes from index 1 through the payload, leaving out
            // the report id, and goes right behind them. For A1 23 00 5A that is 5E + DC + FF +
            // A5, whose low byte is DE. It must come after the flags and data are in place.
            if (signature_.transportFlags & 0x20) {
                const uint32_t k = d->writeDataOffset + n;
                uint8_t sum = 0;
                for (uint32_t i = 1; i < k && i < 62; ++i)
                    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(~request[i]));
                if (k < 62)
                    request[k] = k < 2 ? 0 : sum;
            }
            const bool verify = write && (options & 0x10);
            result = writeReport(request, outLength, nullptr, write ? d->writeWait : d->readWait);
            // With flag 0x10 the write itself brings an answer to compare with. Without it, the
            // report is sent again with the write bit cleared, to fetch the bytes back.
            if (result == 0 && verify && !(signature_.transportFlags & 0x10)) {
                request[1] = static_cast<uint8_t>(request[1] & ~signature_.writeBit);
                result = writeReport(request, outLength, nullptr, d->readWait);
            }
            uint8_t answer[62] = {};
            // With flag 0x10 the answer is read even when nobody verifies; left in the queue, it
            // would be taken for the answer to the next request.
            if (result == 0 && (!write || verify || (signature_.transportFlags & 0x10)))
                result = ReadInputReport(d->readReportId, answer, inLength, nullptr);
            // Leaves the loop instead of returning, so that the lock is released. done keeps the
            // count of the chunks completed before.
            if (result != 0) {
                record.chunkBytes = 0;
                break;
            }
            if (verify) {
                for (uint32_t k = 0; k < n; ++k) {
                    // Positions past the end of the answer array compare as 0.
                    const uint8_t got = d->readDataOffset + k < 62 ? answer[d->readDataOffset + k] : 0;
                    const bool differs = got != written[k];
                    // A mismatch is only recorded: the transfer goes on and its status stays 0, so
                    // a verifying caller has to look at the mismatch count.
                    if (differs) {
                        ++record.mismatches;
                        ++record.mismatches2;
                    }
                    // The records describe the current chunk, at most 60 bytes of it, and the next
                    // chunk overwrites them, while the mismatch counts add up over the transfer.
                    if (k < 60)
                        record.byteRecords[k] = {differs ? 1u : 0u, at + k, written[k], got, {0, 0}};
                }
                record.verified = 1;
            }
            // The totals and chunk fields are updated before the callback, which is handed this
            // record.
            record.done += n;
            record.remaining -= n;
            record.chunkFirstAddress = at;
            record.chunkLastAddress = at + n - 1;
            record.chunkBytes = n;
            const uint32_t shown = std::min<uint32_t>(n, 60);
            if (write) {
                std::memcpy(record.data, request + d->writeDataOffset, std::min<uint32_t>(shown, 62u - d->writeDataOffset));
            } else {
                const uint32_t avail = std::min<uint32_t>(n, 62u - d->readDataOffset);
                // The offset from the start address places each chunk. It stays inside the buffer
                // because total was clipped to bufferSize for reads.
                std::memcpy(buffer + (at - address), answer + d->readDataOffset, avail);
                std::memcpy(record.data, answer + d->readDataOffset, std::min(shown, avail));
            }
            at += n;
            // Called with the transfer lock held, so a slow callback holds up other transfers. A
            // non-zero return ends the transfer with status 1, with the chunk just moved already
            // counted.
            if (ioCallback_ && ioCallback_(callbackContext_, record.done, &record) != 0) {
                result = 1;
                break;
            }
        }
        transferUnlock();
    }
    // The final record covers the whole transfer instead of the last chunk: 3 bytes from 0x300
    // give 0x300 to 0x302. The caller must set status->size beforehand, since it limits the copy.
    if (status) {
        record.chunkFirstAddress = address;
        record.chunkLastAddress = address + record.done - 1;
        std::memcpy(status, &record, std::min<uint32_t>(status->size, sizeof record));
    }
    return result;
}

// This and the following wrappers fix the memory type, 0 for EEPROM and 1 for registers, and pass
// options 0, so none of them verifies.
QxAudioHidStatus QxAudioHidDevice::EepromRead(uint32_t a, uint32_t l, uint8_t* b, uint32_t s, IOCallbackStatus* st)
{
    return MemoryOperation(0, 0, 0, a, l, b, s, st);
}
QxAudioHidStatus QxAudioHidDevice::EepromWrite(uint32_t a, uint32_t l, uint8_t* b, uint32_t s, IOCallbackStatus* st)
{
    return MemoryOperation(1, 0, 0, a, l, b, s, st);
}
QxAudioHidStatus QxAudioHidDevice::RegistersRead(uint32_t a, uint32_t l, uint8_t* b, uint32_t s, IOCallbackStatus* st)
{
    return MemoryOperation(0, 1, 0, a, l, b, s, st);
}
QxAudioHidStatus QxAudioHidDevice::RegistersWrite(uint32_t a, uint32_t l, uint8_t* b, uint32_t s, IOCallbackStatus* st)
{
    return MemoryOperation(1, 1, 0, a, l, b, s, st);
}
QxAudioHidStatus QxAudioHidDevice::RegisterReadByte(uint32_t a, uint8_t* out)
{
    return MemoryOperation(0, 1, 0, a, 1, out, 1, nullptr);
}
QxAudioHidStatus QxAudioHidDevice::RegisterWriteByte(uint32_t a, uint8_t v)
{
    // The address of the parameter suffices, because the transfer is over before this returns.
    return MemoryOperation(1, 1, 0, a, 1, &v, 1, nullptr);
}
QxAudioHidStatus QxAudioHidDevice::RegisterReadWord(uint32_t a, uint16_t* out)
{
    if (!out)
        return 17;
    uint8_t b[2] = {};
    QxAudioHidStatus status = MemoryOperation(0, 1, 0, a, 2, b, 2, nullptr);
    // The low byte sits at the lower address: bytes 34 12 give 0x1234. On failure *out keeps its
    // value.
    if (status == 0)
        *out = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return status;
}
QxAudioHidStatus QxAudioHidDevice::RegisterWriteWord(uint32_t a, uint16_t v)
{
    uint8_t b[2] = {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
    return MemoryOperation(1, 1, 0, a, 2, b, 2, nullptr);
}
QxAudioHidStatus QxAudioHidDevice::MemoryRead(uint32_t t, uint32_t o, uint32_t a, uint32_t l, uint8_t* b, uint32_t s, IOCallbackStatus* st)
{
    return MemoryOperation(0, t, o, a, l, b, s, st);
}
QxAudioHidStatus QxAudioHidDevice::MemoryWrite(uint32_t t, uint32_t o, uint32_t a, uint32_t l, uint8_t* b, uint32_t s, IOCallbackStatus* st)
{
    return MemoryOperation(1, t, o, a, l, b, s, st);
}
QxAudioHidStatus QxAudioHidDevice::MemoryFill(uint32_t t, uint32_t a, uint32_t l, uint8_t v)
{
    // A buffer size of 1 makes the cyclic source deliver v for each byte of the range.
    return MemoryWrite(t, 0, a, l, &v, 1, nullptr);
}

// Reads or changes the bits firstBit to lastBit, both inclusive, of a register 1, 2 or 4 bytes
// wide. A write first reads the register, so that the bits outside the field go back as they were.
QxAudioHidStatus QxAudioHidDevice::RegisterBitFieldOperation(int32_t operation, uint32_t address, uint32_t width,
                                                             uint32_t firstBit, uint32_t lastBit, uint32_t* value)
{
    if (operation != 0 && operation != 1)
        return 11;
    if (width != 1 && width != 2 && width != 4)
        return 20;
    if (firstBit >= width * 8 || lastBit >= width * 8 || lastBit < firstBit)
        return 20;
    if (!value)
        return 17;
    const uint32_t bits = lastBit - firstBit + 1;
    // A value too large for the field is refused, not cut: 4 in a 2-bit field leaves 4 >> 2 = 1
    // and gives 21. The test for 32 avoids a shift by the full width, which is undefined.
    if (operation == 1 && bits < 32 && (*value >> bits) != 0)
        return 21;
    uint8_t bytes[4] = {};
    if (QxAudioHidStatus status = RegistersRead(address, width, bytes, width, nullptr))
        return status;
    // Bytes beyond width are still zero. The cast keeps the top byte from being shifted into the
    // sign bit of an int.
    uint32_t word = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t(bytes[3]) << 24);
    // Bits 1 to 2 give a count of 2 and a mask of 3 << 1 = 6. A 32-bit field needs its own case,
    // since 1u << 32 is undefined.
    const uint32_t mask = (bits >= 32 ? ~0u : ((1u << bits) - 1)) << firstBit;
    if (operation == 0) {
        *value = (word & mask) >> firstBit;
        return 0;
    }
    // With 0xF1, mask 6 and value 2, this yields 0xF1 | 4 = 0xF5.
    word = (word & ~mask) | ((*value << firstBit) & mask);
    for (uint32_t k = 0; k < 4; ++k)
        bytes[k] = static_cast<uint8_t>(word >> (8 * k));
    return RegistersWrite(address, width, bytes, width, nullptr);
}

QxAudioHidStatus QxAudioHidDevice::RegisterReadBitFieldInByte(uint32_t a, uint32_t f, uint32_t l, uint8_t* out)
{
    if (!out)
        return 17;
    // A local receives the field, so *out changes only on success.
    uint32_t v = 0;
    QxAudioHidStatus status = RegisterBitFieldOperation(0, a, 1, f, l, &v);
    if (status == 0)
        *out = static_cast<uint8_t>(v);
    return status;
}
QxAudioHidStatus QxAudioHidDevice::RegisterWriteBitFieldInByte(uint32_t a, uint32_t f, uint32_t l, uint8_t value)
{
    uint32_t v = value;
    return RegisterBitFieldOperation(1, a, 1, f, l, &v);
}
QxAudioHidStatus QxAudioHidDevice::RegisterReadBit(uint32_t a, uint32_t b, uint8_t* out) { return RegisterReadBitFieldInByte(a, b, b, out); }
// The field is one bit wide, so a v above 1 is refused with 21.
QxAudioHidStatus QxAudioHidDevice::RegisterWriteBit(uint32_t a, uint32_t b, uint8_t v) { return RegisterWriteBitFieldInByte(a, b, b, v); }
QxAudioHidStatus QxAudioHidDevice::RegisterSetBit(uint32_t a, uint32_t b) { return RegisterWriteBitFieldInByte(a, b, b, 1); }
QxAudioHidStatus QxAudioHidDevice::RegisterClearBit(uint32_t a, uint32_t b) { return RegisterWriteBitFieldInByte(a, b, b, 0); }

QxAudioHidStatus QxAudioHidDevice::readEepromBytes(uint32_t address, uint8_t* out, uint32_t length)
{
    return EepromRead(address, length, out, length, nullptr);
}

QxAudioHidStatus QxAudioHidDevice::writeEepromBytes(uint32_t address, const uint8_t* data, uint32_t length, uint32_t options)
{
    // The const_cast is sound because a write only reads from the buffer.
    return MemoryOperation(1, 0, options, address, length, const_cast<uint8_t*>(data), length, nullptr);
}

// Writes with option 0x10 and turns recorded mismatches into status 35; a failed transfer returns
// its own status. The range is written to its end even if early bytes differ, and a bufferSize
// below length repeats the data.
QxAudioHidStatus QxAudioHidDevice::writeEepromVerified(uint32_t address, const uint8_t* data, uint32_t length,
                                                      uint32_t bufferSize)
{
    IOCallbackStatus progress{};
    // Without this size MemoryOperation would copy nothing back, and the mismatch count would stay
    // 0.
    progress.size = sizeof progress;
    if (QxAudioHidStatus status =
            MemoryOperation(1, 0, 0x10, address, length, const_cast<uint8_t*>(data), bufferSize, &progress))
        return status;
    if (progress.mismatches == 0)
        return 0;
    LogNumber(LogFlag::kEepromContents | LogFlag::kError, "EEPROM verification failed (differing bytes)",
              static_cast<int32_t>(progress.mismatches));
    return 35;
}

} // namespace qxaudio
