// MemoryPatch: check, write and verify runs of an S37 file on one memory,
// and the check exports built on it.

#include "QxAudioHid.h"
#include "qxaudiohid/device.h"
#include "qxaudiohid/logging.h"
#include "qxaudiohid/s37_patch.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace qxaudio {

namespace {
// Write takes precedence over verify when both are set, and verify then applies to each written
// piece. With neither, the run is a check that touches no device memory.
constexpr uint32_t kWrite = 0x01, kVerify = 0x02, kNewCheck = 0x08, kCollectIgnores = 0x10, kSkipIgnored = 0x20;
constexpr uint32_t kFail = LogFlag::kS37 | LogFlag::kError;

// Sums the counters and merges verified by OR, so one verified piece marks the whole; size,
// memoryType and operation stay as the caller set them.
void addCounts(IOCallbackStatus& into, const IOCallbackStatus& piece)
{
    into.length += piece.length;
    into.done += piece.done;
    into.remaining += piece.remaining;
    into.mismatches += piece.mismatches;
    into.mismatches2 += piece.mismatches2;
    into.ignored += piece.ignored;
    into.verified |= piece.verified;
}

bool inOtpFreeRange(uint32_t a) { return (a >= 17 && a <= 22) || (a >= 32 && a <= 40) || (a >= 366 && a <= 395); }

// The device-specific bytes a later bit-5 write must leave alone.
void collectIgnoreRanges(PatchState& state, const S37File& info)
{
    // Layout version 0 adds no ranges, so a later write with kSkipIgnored has nothing to leave out
    // on its account.
    if (info.layoutVersion == 0)
        return;
    logf(LogFlag::kS37, "ApplyPatch(Ignore Application status)");
    state.addIgnoreRange(43, 43);
    logf(LogFlag::kS37, "ApplyPatch(Ignore serial number string pointer)");
    state.addIgnoreRange(56, 57);
    // Both ends of a range are included: address 96 with length 10 gives 96 to 105. The length
    // test keeps the - 1 from producing an end below the start.
    if (info.serialNumberAddress != 0 && info.serialNumberLength != 0) {
        logf(LogFlag::kS37, "ApplyPatch(Ignore serial number string)");
        state.addIgnoreRange(info.serialNumberAddress, info.serialNumberAddress + info.serialNumberLength - 1u);
    }
    logf(LogFlag::kS37, "ApplyPatch(Ignore boot bytes)");
    state.addIgnoreRange(0, 2);
}
} // namespace

// Reads the target bytes one at a time before a write. A byte that reads 0 may be programmed; any
// other value refuses the piece with 47 unless the free-range rule accepts it. Lengths outside 1
// to 4 return 0 without a read.
QxAudioHidStatus QxAudioHidDevice::otpCheck(uint32_t address, const uint8_t* data, uint32_t length)
{
    if (length < 1 || length > 4)
        return 0;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t current = 0;
        const QxAudioHidStatus status = MemoryOperation(0, 5, 0, address + i, 1, &current, 1, nullptr);
        if (status != 0)
            return status;
        if (current == 0)
            continue;
        // A file byte of 0xFF in a free range ends the check with 0, even though the device
        // already holds something there.
        if (data[i] == 0xFF && inOtpFreeRange(address + i))
            return 0;
        logf(kFail, "ApplyPatch(OTP already programmed): 0x%X holds 0x%02X", address + i, current);
        return 47;
    }
    return 0;
}

QxAudioHidStatus QxAudioHidDevice::patchWritePiece(uint32_t memoryType, uint32_t flags, uint32_t address,
                                                   const uint8_t* data, uint32_t length, IOCallbackStatus& recordStatus)
{
    // Must come before the write, because a programmed OTP byte is a reason to refuse the piece.
    if (deviceType_ == kQx2198x && memoryType == 5) {
        const QxAudioHidStatus otp = otpCheck(address, data, length);
        if (otp != 0)
            return otp;
    }
    IOCallbackStatus piece{};
    piece.size = sizeof piece;
    // Length must not exceed 255, the size of this buffer.
    uint8_t copy[255];
    std::memcpy(copy, data, length);
    const QxAudioHidStatus status =
        MemoryWrite(memoryType, (flags & kVerify) ? 0x10 : 0, address, length, copy, length, &piece);
    // Counts are added before the status is looked at, so a failed write still reports how far it
    // got.
    addCounts(recordStatus, piece);
    if (status != 0)
        return status;
    return (flags & kVerify) && piece.mismatches ? 35 : 0;
}

// Writes the record whole unless it touches an ignored range, then byte by byte. With 43 ignored,
// a record at 40 of length 8 writes 40 to 42 and 44 to 47. The length must not be 0, since the end
// address is taken as address + length - 1; MemoryPatch passes on no empty records.
QxAudioHidStatus QxAudioHidDevice::patchWriteRecord(uint32_t memoryType, uint32_t flags, const S37Record& record,
                                                    IOCallbackStatus& recordStatus)
{
    const PatchState& state = patchState();
    if (!(flags & kSkipIgnored) || !state.overlaps(record.address, record.address + record.length - 1))
        return patchWritePiece(memoryType, flags, record.address, record.data, record.length, recordStatus);
    logf(LogFlag::kS37, "ApplyPatch(should split): 0x%08X", record.address);
    for (uint32_t i = 0; i < record.length; ++i) {
        const uint32_t at = record.address + i;
        if (state.ignored(at)) {
            logf(LogFlag::kS37, "ApplyPatch(ignoring): 0x%08X", at);
            // A skipped byte counts as done too, so the progress still adds up to the record's
            // length.
            ++recordStatus.ignored;
            ++recordStatus.done;
            continue;
        }
        const QxAudioHidStatus status = patchWritePiece(memoryType, flags, at, record.data + i, 1, recordStatus);
        if (status != 0)
            return status;
    }
    return 0;
}

// Reads the record's range back and compares it byte by byte. Differences go into the counters and
// the list in total but do not fail the call; a nonzero status comes from the read itself.
QxAudioHidStatus QxAudioHidDevice::patchVerifyRecord(uint32_t memoryType, uint32_t flags, const S37Record& record,
                                                     IOCallbackStatus& recordStatus, IOCallbackStatus& total)
{
    const PatchState& state = patchState();
    uint8_t device[255] = {};
    IOCallbackStatus piece{};
    piece.size = sizeof piece;
    const QxAudioHidStatus status = MemoryRead(memoryType, 0, record.address, record.length, device, 255, &piece);
    addCounts(recordStatus, piece);
    recordStatus.verified = 1;
    if (status != 0)
        return status;
    if (piece.done < record.length)
        logf(kFail, "ApplyPatch(verification failed - number of bytes): %u of %u", piece.done, record.length);
    // After a short read, only the bytes that arrived are compared, not the zeros left in the
    // buffer.
    const uint32_t compared = std::min(piece.done, record.length);
    for (uint32_t i = 0; i < compared; ++i) {
        const uint32_t at = record.address + i;
        const uint8_t file = record.data[i], got = device[i];
        if (file == got) {
            // A file may cover an address twice, and the later value is the one the device should
            // hold. If it gives 0xAA and then 0xBB for an address holding 0xBB, the first record
            // lists a mismatch and the second removes it. mismatches drops back to 0, while
            // mismatches2 keeps the 1.
            auto* list = total.mismatchList;
            const uint32_t entries = std::min<uint32_t>(total.mismatches, 60);
            for (uint32_t k = 0; k < entries; ++k) {
                if (list[k].address == at && list[k].deviceByte == got) {
                    logf(LogFlag::kS37, "ApplyPatch(corrected - byte): 0x%08X", at);
                    std::memmove(&list[k], &list[k + 1], (entries - k - 1) * sizeof list[0]);
                    --total.mismatches;
                    break;
                }
            }
        } else if ((flags & kSkipIgnored) && state.ignored(at)) {
            logf(LogFlag::kS37, "ApplyPatch(verification failed - byte - ignored): 0x%08X file 0x%02X device 0x%02X", at,
                 file, got);
            ++recordStatus.ignored;
            ++total.ignored;
        } else {
            logf(LogFlag::kS37, "ApplyPatch(verification failed - byte): 0x%08X file 0x%02X device 0x%02X",
                 at, file, got);
            // The list holds 60 entries; further mismatches are still counted.
            if (total.mismatches < 60)
                total.mismatchList[total.mismatches] = {at, file, got, {0, 0}};
            ++total.mismatches;
            ++total.mismatches2;
            ++recordStatus.mismatches;
        }
    }
    return 0;
}

// Reads the source line by line, keeps an image of the data, and writes or verifies each record as
// it comes, so a failure midway leaves earlier records written. The result is an S37File for a
// check and an IOCallbackStatus otherwise. Its first 32 bits must hold the caller's size on entry.
QxAudioHidStatus QxAudioHidDevice::MemoryPatch(uint32_t memoryType, uint32_t flags, const wchar_t* path,
                                               const char** records, uint32_t recordCount, void* result)
{
    const bool write = flags & kWrite, verify = flags & kVerify;
    const bool check = !write && !verify;
    if (check)
        flags |= kCollectIgnores;
    S37Source source("ApplyPatch", path, records, recordCount);
    // A call without a source is refused before the run starts: no lines.
    const bool logged = !source.missing();
    if (logged)
        logf(LogFlag::kS37, "ApplyPatch(start): memory %u, options 0x%X", memoryType, flags);

    PatchState& state = patchState();
    // Held for the whole run, callbacks included, because the image and ignore ranges are shared
    // between runs. Being recursive, it can be taken again on the same thread.
    std::lock_guard<std::recursive_mutex> run(state.mutex);
    QxAudioHidStatus status = source.open();
    // A source that cannot be opened ends the call here, as a missing one does:
    // no run, no result record, no end line.
    if (status != 0)
        return status;
    S37File info{};
    info.size = sizeof info;
    IOCallbackStatus total{};
    total.size = sizeof total;
    total.memoryType = memoryType;
    total.operation = write ? 1 : 0;
    // A write or verify without these bits keeps the state of an earlier check. That is how
    // kSkipIgnored finds its ranges: check first, then write.
    if (flags & (kNewCheck | kCollectIgnores))
        state.clear();

    std::string_view line;
    std::string last, beforeLast;
    S37Record record;
    while (status == 0 && source.next(line, status)) {
        status = parseS37Record(line.data(), "ApplyPatch", record);
        // Counted before the status is tested, so an S3 record that fails to parse is included.
        if (record.type == 3)
            ++info.s3Records;
        if (status == 0 && record.type == 7) {
            ++info.s7Records;
            continue;
        }
        if (status == 0) {
            info.dataBytes += record.length;
            for (uint32_t i = 0; i < record.length; ++i) {
                const uint32_t at = record.address + i;
                // Bytes at or above kPatchImageSize are left out of the image but still written or
                // verified.
                if (at < kPatchImageSize)
                    state.image[at] = record.data[i];
                // Matches addresses 1, 33, 65 and so on, and also 32. It logs a warning and does
                // not stop the run.
                if ((memoryType == 0 || memoryType == 5) && record.data[i] == 0x4C && ((at & 0x1F) == 1 || at == 32))
                    logf(LogFlag::kS37 | LogFlag::kWarning, "ApplyPatch(Magic byte [0x4C]) at 0x%08X", at);
            }
            // An empty record is skipped because address + 0 - 1 would give a wrong end; address
            // 0x20 with length 16 gives 0x2F.
            if (record.length)
                info.highestAddress = std::max(info.highestAddress, record.address + record.length - 1);
            // Keeps the data of the last two records for classifyS37File: after A, B and C,
            // beforeLast is B and last is C.
            beforeLast.swap(last);
            last.assign(reinterpret_cast<const char*>(record.data), record.length);
        }
        if (status == 0 && !check && record.length) {
            IOCallbackStatus recordStatus{};
            recordStatus.size = sizeof recordStatus;
            recordStatus.memoryType = memoryType;
            status = write ? patchWriteRecord(memoryType, flags, record, recordStatus)
                           : patchVerifyRecord(memoryType, flags, record, recordStatus, total);
            total.done += write ? recordStatus.done : record.length;
            // patchVerifyRecord has already added its ignored bytes and mismatches to total, so
            // adding them here for a verify would count them twice.
            if (write) {
                total.ignored += recordStatus.ignored;
                total.mismatches += recordStatus.mismatches;
            }
            // The host is called after each successful record, and a nonzero answer ends the run
            // with status 1. That stop is not logged as a failed record.
            if (status == 0 && patchCallback_ && patchCallback_(callbackContext_, total.done, &recordStatus) != 0)
                status = 1;
        }
        if (status != 0 && status != 1 && status != 27) {
            logFailedRecord(line, status);
        }
    }
    // The source is closed on failure too, but an earlier error takes precedence over the one from
    // closing.
    const QxAudioHidStatus closed = source.close();
    if (status == 0)
        status = closed;

    if (check) {
        // The file is classified even after an error, but ignore ranges are collected only from a
        // run that succeeded.
        classifyS37File(state, last, beforeLast, info);
        if (status == 0 && (flags & kCollectIgnores))
            collectIgnoreRanges(state, info);
        // Copies no more than the caller's stated size, so a caller with a shorter structure gets
        // its leading part.
        if (result)
            std::memcpy(result, &info, std::min<uint32_t>(*static_cast<uint32_t*>(result), sizeof info));
    } else if (result) {
        total.length = info.dataBytes;
        // The min keeps the unsigned subtraction from wrapping: 100 bytes with 60 done leaves 40,
        // and 100 with 130 done leaves 0.
        total.remaining = total.length - std::min(total.length, total.done);
        total.verified = verify ? 1 : 0;
        std::memcpy(result, &total, std::min<uint32_t>(*static_cast<uint32_t*>(result), sizeof total));
    }
    if (logged)
        logf(LogFlag::kS37, "ApplyPatch(end)");
    // A verify that found mismatches can still return 0, so its outcome must be read from the
    // result; a write with verify stops with 35 instead.
    return status;
}

// Passing no flags selects the check, and memory type 0 turns on the 0x4C warnings.
QxAudioHidStatus QxAudioHidDevice::MemoryPatchCheckFile(const wchar_t* path, S37File* info)
{
    if (!info)
        return 7;
    return MemoryPatch(0, 0, path, nullptr, 0, info);
}

} // namespace qxaudio

using namespace qxaudio;

// Works on a device object of its own, given up through Release once the check is done; failing to
// allocate it returns 26.
QX_API QxAudioHidStatus QxMemoryPatchCheckFile(const wchar_t* path, S37File* info)
{
    auto* device = new (std::nothrow) QxAudioHidDevice();
    if (!device)
        return 26;
    const QxAudioHidStatus status = device->MemoryPatchCheckFile(path, info);
    device->Release();
    return status;
}
