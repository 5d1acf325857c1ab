/*
 * Turns feature reports and the file suffix into fields and back, working on the caller's bytes
 * alone and keeping no state between calls. An upload report passes the header check of
 * uploadPayloadLength before readUploadBlock sets the announced length against the room in the
 * report. A status report is split by parseStatus, and judgeStatus then reduces its fields to one
 * verdict.
 */
#include "hidboot/dfu_reports.h"

namespace hidboot::wire {

namespace {
void putLe16(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
uint16_t readLe16(const uint8_t* at)
{
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}
} // namespace

uint32_t readLe32(const uint8_t* at)
{
    // Each byte is widened before its shift: a byte of 0x80 or more moved up 24 bits would not fit
    // a signed int.
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

void putDownloadHeader(std::span<uint8_t> report, uint16_t block, uint16_t length)
{
    // The report must hold at least the 6 header bytes; the payload behind them is the caller's to
    // fill.
    report[0] = kDataReportId;
    report[1] = 1;
    putLe16(&report[2], block);
    putLe16(&report[4], length);
}

std::optional<uint16_t> uploadPayloadLength(std::span<const uint8_t> report)
{
    if (report.size() < kDataHeaderSize)
        return std::nullopt;
    return readLe16(&report[1]);
}

UploadBlock readUploadBlock(std::span<const uint8_t> report)
{
    UploadBlock block;
    const auto announced = uploadPayloadLength(report);
    if (!announced) {
        block.fault = UploadBlock::Fault::kShort;
        return block;
    }
    block.announced = *announced;
    block.capacity = report.size() - kDataHeaderSize;
    // A 64-byte report has room for 58 bytes: 58 announced is accepted, 59 is a fault and the
    // payload stays empty. The payload points into the report, so it is readable only as long as
    // the report's buffer.
    if (block.announced > block.capacity)
        block.fault = UploadBlock::Fault::kTooLong;
    else
        block.payload = report.subspan(kDataHeaderSize, block.announced);
    return block;
}

std::array<uint8_t, kControlReportSize> controlReport(uint8_t command)
{
    return {kControlReportId, command};
}

Status parseStatus(std::span<const uint8_t, kStatusReportSize> report)
{
    Status s;
    s.bStatus = report[1];
    s.bwPollTimeout = uint32_t(report[2]) | uint32_t(report[3]) << 8 | uint32_t(report[4]) << 16;
    s.bState = report[5];
    return s;
}

StatusVerdict judgeStatus(const Status& status)
{
    // Tested before the general check below, which would otherwise report this status as a plain
    // failure.
    if (status.bStatus == kStatusErrFirmware)
        return StatusVerdict::kFirmwareCorrupt;
    if (status.bStatus != kStatusOk)
        return StatusVerdict::kFailed;
    switch (status.bState) {
    case kStateDnBusy:
        return StatusVerdict::kBusy;
    case kStateAppIdle:
    case kStateDfuIdle:
    case kStateDnloadIdle:
        return StatusVerdict::kReady;
    // An OK status in a state not listed here still counts as failed.
    default:
        return StatusVerdict::kFailed;
    }
}

Suffix Suffix::parse(std::span<const uint8_t, kSize> b)
{
    Suffix s;
    // Fields are copied unchecked; signatureValid() is a separate call.
    s.bcdDevice = readLe16(&b[0]);
    s.idProduct = readLe16(&b[2]);
    s.idVendor = readLe16(&b[4]);
    s.bcdDFU = readLe16(&b[6]);
    s.signature = {b[8], b[9], b[10]};
    s.bLength = b[11];
    s.dwCRC = readLe32(&b[12]);
    return s;
}

std::array<uint8_t, Suffix::kSize> Suffix::encode() const
{
    std::array<uint8_t, kSize> b{};
    putLe16(&b[0], bcdDevice);
    putLe16(&b[2], idProduct);
    putLe16(&b[4], idVendor);
    putLe16(&b[6], bcdDFU);
    b[8] = signature[0];
    b[9] = signature[1];
    b[10] = signature[2];
    b[11] = bLength;
    // Low byte first: 0x340BC6D9 is stored as D9 C6 0B 34.
    for (int i = 0; i < 4; ++i)
        b[12 + i] = static_cast<uint8_t>(dwCRC >> (8 * i));
    return b;
}

Suffix Suffix::forBackup()
{
    Suffix s;
    s.bcdDevice = 0x0001;
    s.idProduct = 0xFFFE;
    s.idVendor = 0x0A12;
    s.bcdDFU = kBcdDfu;
    s.signature = {'U', 'F', 'D'};
    s.bLength = kSize;
    return s;
}

} // namespace hidboot::wire
