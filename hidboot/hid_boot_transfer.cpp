// The two transfers of the engine: the download of a DFU file and the backup
// of the device's image into one.

#include "hidboot/crc32.h"
#include "hidboot/dfu_reports.h"
#include "hidboot/hid_boot_engine.h"
#include "hidboot/win32/hi_res_clock.h"
#include "platform/hid/hid_backend.h"

#include <algorithm>
#include <memory>

namespace hidboot {

namespace {

struct FileCloser {
    // unique_ptr skips the deleter for a null pointer, so a failed fopen is never closed. The file
    // is closed on every return and also when a stop unwinds the worker as an exception.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The pause between two reads of a status report that failed.
constexpr uint32_t kStatusRetryPauseMs = 1;

std::string quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

} // namespace

// Besides its two outputs this refreshes m_pollTimeout, which WaitForIdle reads for its sleeps and
// its retry window. When the read fails, the outputs and the timeout keep their earlier values.
int CHidBootEngine::GetStatus(uint8_t& bStatus, uint8_t& bState)
{
    // The first byte selects the report to fetch; the remaining bytes start as zero and are filled
    // by the read.
    std::array<uint8_t, wire::kStatusReportSize> report{wire::kStatusReportId};
    if (m_device->getFeature(report) != 0)
        return m_errors.SetError(HidBootError::kDriverFailed, "Failed to get feature information (GetStatus)");
    const auto status = wire::parseStatus(report);
    bStatus = status.bStatus;
    bState = status.bState;
    m_pollTimeout = status.bwPollTimeout;
    return HidBootError::kSuccess;
}

// This only sends the command and does not look at its effect, so the caller has to wait for idle
// again afterwards.
int CHidBootEngine::ClearStatus()
{
    const auto report = wire::controlReport(wire::kCommandClearStatus);
    if (m_device->setFeature(report) != 0)
        return m_errors.SetError(HidBootError::kClearStatusFailed);
    return HidBootError::kSuccess;
}

// Returns success once the device is ready for the next step. A normal wait allows two looks, with
// a sleep in between if the first finds the device busy. The final wait sleeps for the full poll
// timeout first and then looks once, without repeating a failed read.
int CHidBootEngine::WaitForIdle(bool final)
{
    // Every look at the device is a point where a stop ends the transfer.
    CheckStop();
    StopWatch watch;
    const int attempts = final ? 1 : 2;
    if (final)
        Sleep(m_pollTimeout);
    int result = HidBootError::kBusy;
    for (int attempt = 0; attempt < attempts && result == HidBootError::kBusy; ++attempt) {
        uint8_t bStatus = 0;
        uint8_t bState = 0;
        result = GetStatus(bStatus, bState);
        // A failed read is repeated until the poll timeout from the last good answer has passed,
        // counted from the start of this wait. With a timeout of 0, as at the start of an upgrade,
        // the first failure stands.
        while (result == HidBootError::kDriverFailed && !final && watch.ElapsedMs() < m_pollTimeout) {
            Sleep(kStatusRetryPauseMs);
            result = GetStatus(bStatus, bState);
        }
        if (result != HidBootError::kSuccess)
            break;
        const auto verdict = wire::judgeStatus({.bStatus = bStatus, .bState = bState});
        if (verdict == wire::StatusVerdict::kBusy && attempt + 1 < attempts) {
            // Only the rest of the timeout is slept, because the watch has run since the wait
            // began: with a timeout of 20 ms and 5 ms elapsed, the sleep is 15 ms. GetStatus has
            // already replaced m_pollTimeout with the value from this busy answer.
            const uint32_t elapsed = watch.ElapsedMs();
            if (elapsed < m_pollTimeout)
                Sleep(m_pollTimeout - elapsed);
            // kBusy is the one result that lets the loop go round for the second look.
            result = m_errors.SetError(HidBootError::kBusy);
        } else if (verdict == wire::StatusVerdict::kFirmwareCorrupt) {
            result = m_errors.SetError(HidBootError::kFirmwareCorrupt);
        } else if (verdict == wire::StatusVerdict::kReady) {
            result = HidBootError::kSuccess;
        } else {
            // A busy answer on the last permitted look also ends here, so a device that stays busy
            // through both looks fails the upgrade.
            result = m_errors.SetError(HidBootError::kUpgradeFailed,
                                       "Upgrade failed (DFU status code = " + std::to_string(bStatus) + ")");
        }
    }
    return result;
}

int CHidBootEngine::WriteDownloadBlock(size_t capacity, std::vector<uint8_t>& buffer, uint64_t& remaining,
                                       uint16_t& block)
{
    // With a capacity of 100 and 250 bytes remaining, the calls send 100, 100 and 50. The cast
    // loses nothing, since the capacity is derived from a 16-bit report length.
    const auto length = static_cast<uint16_t>(std::min<uint64_t>(capacity, remaining));
    wire::putDownloadHeader(buffer, block, length);
    // The whole buffer goes out whatever the length, so every report has the full size. The
    // counters below move only after a successful write.
    if (m_device->setFeature(buffer) != 0)
        return m_errors.SetError(HidBootError::kDriverFailed, "Failed to write to device");
    remaining -= length;
    ++block;
    return HidBootError::kSuccess;
}

int CHidBootEngine::CompleteUpgrade(std::vector<uint8_t>& buffer, uint16_t block)
{
    // The buffer still holds the last image block; it is cleared so that the closing report
    // carries no firmware. The zero length in the header marks the end of the download, under the
    // block number that follows the last data block.
    std::fill(buffer.begin(), buffer.end(), uint8_t(0));
    wire::putDownloadHeader(buffer, block, 0);
    if (m_device->setFeature(buffer) != 0)
        return m_errors.SetError(HidBootError::kDriverFailed, "Write to device failed attempting to complete upgrade");
    return WaitForIdle(true);
}

int CheckDfuFileSuffix(std::FILE* file, CErrorTable& errors)
{
    int result = HidBootError::kSuccess;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::array<uint8_t, wire::Suffix::kSize> bytes{};
    // This also catches a failed ftell, whose result of -1 is below the suffix size.
    if (size < static_cast<long>(wire::Suffix::kSize)) {
        result = errors.SetError(HidBootError::kFileFormat, "File too short");
    } else if (std::fseek(file, size - static_cast<long>(bytes.size()), SEEK_SET) != 0 ||
               std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        result = errors.SetError(HidBootError::kReadFile, "Failed to read file suffix");
    } else {
        const auto suffix = wire::Suffix::parse(bytes);
        // The upper bound on bLength matters beyond this check: ReadDfuImageLength subtracts
        // bLength from the file size and relies on the result not being negative.
        if (suffix.bLength < wire::Suffix::kSize || suffix.bLength > size || !suffix.signatureValid() ||
            suffix.bcdDFU != wire::Suffix::kBcdDfu) {
            result = errors.SetError(HidBootError::kFileFormat, "File suffix is invalid");
        } else {
            std::vector<uint8_t> content(static_cast<size_t>(size));
            std::rewind(file);
            // The CRC occupies the last four bytes and covers everything before them, the other
            // suffix fields included: in a file of 516 bytes, 512 are covered.
            const size_t covered = content.size() - 4;
            if (std::fread(content.data(), 1, covered, file) != covered)
                result = errors.SetError(HidBootError::kReadFile, "Failed to read file suffix");
            else if (Crc32().Update(content.data(), covered) != suffix.dwCRC)
                result = errors.SetError(HidBootError::kFileCrc);
        }
    }
    std::rewind(file);
    return result;
}

// The image length stands at offset 10 of the image. It is read from the
// file itself, whatever the block size, and must lie within the bytes before
// the suffix: a length of 0 would close the download at once and one past the
// image would send the suffix and whatever follows as firmware.
int ReadDfuImageLength(std::FILE* file, CErrorTable& errors, uint32_t& total)
{
    // Expects a file that CheckDfuFileSuffix has accepted, as UpgradeWorker ensures; the suffix is
    // parsed here only for its length.
    std::array<uint8_t, wire::Suffix::kSize> suffix{};
    std::array<uint8_t, 4> length{};
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    const bool read = std::fseek(file, size - static_cast<long>(suffix.size()), SEEK_SET) == 0 &&
                      std::fread(suffix.data(), 1, suffix.size(), file) == suffix.size() &&
                      std::fseek(file, static_cast<long>(wire::kImageLengthOffset), SEEK_SET) == 0 &&
                      std::fread(length.data(), 1, length.size(), file) == length.size();
    std::rewind(file);
    if (!read)
        return errors.SetError(HidBootError::kFileFormat);
    total = wire::readLe32(length.data());
    // The suffix's own bLength is used rather than the fixed size, so a longer suffix is kept out
    // of the image as well. A file of 516 bytes with a bLength of 16 leaves 500, and an image
    // length of 501 is refused.
    const long imageBytes = size - wire::Suffix::parse(suffix).bLength;
    if (total == 0 || total > static_cast<unsigned long>(imageBytes))
        return errors.SetError(HidBootError::kFileFormat);
    return HidBootError::kSuccess;
}

// Checks the file completely before it touches the device, then alternates between waiting for
// idle and sending a block. An empty block closes the download. Any failure ends the sequence and
// becomes the thread's result.
int CHidBootEngine::UpgradeWorker()
{
    File file(std::fopen(m_path.c_str(), "rb"));
    if (!file)
        return m_errors.SetError(HidBootError::kOpenFile, "Failed to open file " + quoted(m_path));
    int result = CheckDfuFileSuffix(file.get(), m_errors);
    if (result != HidBootError::kSuccess)
        return result;
    // Without room for at least one payload byte the capacity below would be zero or wrap around,
    // and the transfer could not advance.
    if (m_featureReportLength <= wire::kDataHeaderSize)
        return m_errors.SetError(HidBootError::kFileFormat, "File format is invalid, no payload found");
    const size_t capacity = m_featureReportLength - wire::kDataHeaderSize;
    uint32_t total = 0;
    if ((result = ReadDfuImageLength(file.get(), m_errors, total)) != HidBootError::kSuccess)
        return result;
    uint64_t remaining = total;

    // Each block's payload area takes the file's next bytes, up to a block's
    // capacity; the header's length says how many of them are the image.
    std::vector<uint8_t> buffer(m_featureReportLength);
    // A short read at the end of the file is no error, only ferror is. Clearing the buffer first
    // keeps bytes of the previous block out of the unused tail.
    auto readChunk = [&] {
        std::fill(buffer.begin(), buffer.end(), uint8_t(0));
        std::fread(buffer.data() + wire::kDataHeaderSize, 1, capacity, file.get());
        if (std::ferror(file.get()))
            return m_errors.SetError(HidBootError::kReadFile);
        return HidBootError::kSuccess;
    };
    // The first chunk is read before the first status request, so an unreadable file fails while
    // the device is still untouched.
    if ((result = readChunk()) != HidBootError::kSuccess)
        return result;

    result = WaitForIdle(false);
    // Corrupt firmware reported before the first block is cleared once, so that a device left
    // without a working image can still be upgraded. If it is reported again, here or later in the
    // transfer, the upgrade ends.
    if (result == HidBootError::kFirmwareCorrupt) {
        result = ClearStatus();
        if (result == HidBootError::kSuccess)
            result = WaitForIdle(false);
    }
    uint16_t block = 0;
    if (result == HidBootError::kSuccess)
        result = WriteDownloadBlock(capacity, buffer, remaining, block);
    // For an image of 400 bytes and a capacity of 100, block 0 has already gone out. The loop then
    // sends blocks 1 to 3 and sets the progress to 25, 50 and 75 before each of them.
    while (result == HidBootError::kSuccess && remaining > 0) {
        if ((result = WaitForIdle(false)) != HidBootError::kSuccess)
            break;
        SetProgress(remaining, total);
        if ((result = readChunk()) != HidBootError::kSuccess)
            break;
        result = WriteDownloadBlock(capacity, buffer, remaining, block);
    }
    // The device must have accepted the last data block before the closing one is sent.
    if (result == HidBootError::kSuccess)
        result = WaitForIdle(false);
    if (result == HidBootError::kSuccess)
        result = CompleteUpgrade(buffer, block);
    return result;
}

// Fetches one block and copies its payload to the front of the caller's buffer. That buffer must
// hold a whole block, since the copy does not check it; BackupWorker sizes it to the full report.
// Bytes beyond the returned length are left over from earlier blocks.
int CHidBootEngine::ReadUploadBlock(std::vector<uint8_t>& payload, size_t reportLength, size_t& length)
{
    length = 0;
    // An empty report would have no first byte to carry the report id.
    if (reportLength == 0)
        return HidBootError::kSuccess;
    std::vector<uint8_t> report(reportLength);
    report[0] = wire::kDataReportId;
    if (m_device->getFeature(report) != 0)
        return m_errors.SetError(HidBootError::kDriverFailed, "Failed to get feature information (HidReportIdBackup)");
    const auto block = wire::readUploadBlock(report);
    if (block.fault == wire::UploadBlock::Fault::kShort)
        return m_errors.SetError(HidBootError::kDriverFailed, "Upload block of " + std::to_string(reportLength) +
                                                                 " bytes is shorter than its header");
    if (block.fault == wire::UploadBlock::Fault::kTooLong)
        return m_errors.SetError(HidBootError::kDriverFailed, "Upload block announces " +
                                                                 std::to_string(block.announced) +
                                                                 " bytes, more than the " +
                                                                 std::to_string(block.capacity) + " a block holds");
    std::copy(block.payload.begin(), block.payload.end(), payload.begin());
    length = block.payload.size();
    return HidBootError::kSuccess;
}

// Reads blocks until the length announced in the image is reached, writes each one as it arrives,
// and appends a suffix with the CRC. Unlike the download it does not poll the device's status
// between blocks.
int CHidBootEngine::BackupWorker()
{
    std::vector<uint8_t> payload(m_featureReportLength);
    File file(std::fopen(m_path.c_str(), "wb"));
    if (!file)
        return m_errors.SetError(HidBootError::kOpenFile,
                                 "Failed to open file " + quoted(m_path) + ". File must be writable.");
    // Unbuffered, so that a short write shows at the write that fell short.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    auto write = [&](const uint8_t* data, size_t length) {
        if (std::fwrite(data, 1, length, file.get()) != length)
            return m_errors.SetError(HidBootError::kWriteFile);
        return HidBootError::kSuccess;
    };

    size_t length = 0;
    int result = ReadUploadBlock(payload, m_featureReportLength, length);
    if (result != HidBootError::kSuccess)
        return result;
    // The length field takes four bytes at its offset, so the first block must reach past it: at
    // offset 10 that is 14 bytes. A shorter block counts as a length of zero and is refused.
    const uint64_t total = length >= wire::kImageLengthOffset + 4 ? wire::readLe32(&payload[wire::kImageLengthOffset]) : 0;
    if (total == 0)
        return m_errors.SetError(HidBootError::kUnknown, "Device reports DFU length of zero");
    Crc32 crc;
    crc.Update(payload.data(), length);
    if ((result = write(payload.data(), length)) != HidBootError::kSuccess)
        return result;
    // A block shorter than a block holds ends the upload (USB DFU 1.1); the
    // device starts over with the next request, so asking on would save its
    // image again and again.
    const size_t capacity = m_featureReportLength - wire::kDataHeaderSize;
    // With a capacity of 100 and an image of 250 bytes, the third block brings 50 and sets this
    // flag, but 250 bytes have then arrived and the loop ends normally. The flag is an error only
    // if bytes are still missing.
    bool ended = length < capacity;
    uint64_t received = length;
    while (received < total) {
        if (ended)
            return m_errors.SetError(HidBootError::kDriverFailed, "Upload ended after " + std::to_string(received) +
                                                                     " of " + std::to_string(total) + " bytes");
        CheckStop();
        SetProgress(total - received, total);
        if ((result = ReadUploadBlock(payload, m_featureReportLength, length)) != HidBootError::kSuccess)
            return result;
        crc.Update(payload.data(), length);
        if ((result = write(payload.data(), length)) != HidBootError::kSuccess)
            return result;
        received += length;
        ended = length < capacity;
    }
    auto suffix = wire::Suffix::forBackup();
    auto bytes = suffix.encode();
    // The suffix is encoded twice because its CRC also covers its own leading fields. The first
    // encoding supplies those bytes to the running CRC, and the second carries the finished value.
    // CheckDfuFileSuffix covers the same range.
    suffix.dwCRC = crc.Update(bytes.data(), wire::Suffix::kSize - 4);
    bytes = suffix.encode();
    return write(bytes.data(), bytes.size());
}

} // namespace hidboot
