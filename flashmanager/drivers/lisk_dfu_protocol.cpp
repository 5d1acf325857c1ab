/*
 * Builds the raw output reports of the download commands and judges their answers; sending and
 * waiting are left to the caller. Each builder looks up its minimum length in the command table,
 * gets a zeroed report from blank() and fills fields at fixed offsets. An empty vector means the
 * length was too short, so callers test for it before sending.
 */
#include "flashmanager/drivers/lisk_dfu_protocol.h"

#include "flashmanager/drivers/driver_log.h"

#include <algorithm>
#include <iterator>

namespace flashmanager::drivers::lisk {

namespace {

constexpr Command kCommands[] = {
    {kEnterDownload, "enter download mode", 2, false},
    {kInitFlash, "init flash", 10, true},
    {kWriteFlash, "write flash", 8, true},
    {kFinishFlash, "finish flash", 24, true},
};

constexpr size_t kStatusAt = 2;

std::vector<uint8_t> blank(size_t length, CommandCode code, size_t needed)
{
    if (length < needed)
        return {};
    std::vector<uint8_t> report(length, 0);
    report[0] = kReportId;
    report[1] = code;
    return report;
}

} // namespace

const Command& command(CommandCode code)
{
    // Every code passed in needs its row in kCommands, since the search result is dereferenced
    // directly.
    return *std::find_if(std::begin(kCommands), std::end(kCommands), [code](const Command& c) { return c.code == code; });
}

void putU32(std::vector<uint8_t>& report, size_t offset, uint32_t value)
{
    DriverTrace trace("LiskDFU::fill_buffer");
    // Lowest byte first: 0x08010000 becomes 00 00 01 08. The caller ensures that offset + 4 fits
    // the report.
    for (size_t i = 0; i < 4; ++i)
        report[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> enterDownloadReport(size_t length)
{
    return blank(length, kEnterDownload, command(kEnterDownload).minLength);
}

std::vector<uint8_t> initReport(size_t length, uint32_t start, uint32_t end)
{
    auto report = blank(length, kInitFlash, command(kInitFlash).minLength);
    if (!report.empty()) {
        putU32(report, 2, start);
        putU32(report, 6, end);
    }
    return report;
}

std::vector<uint8_t> writeReport(size_t length, uint8_t sequence, const FlashRecord& record)
{
    // The data comes on top of the 8 fixed bytes: a 44-byte record needs 52, so a 40-byte report
    // yields nothing.
    auto report = blank(length, kWriteFlash, command(kWriteFlash).minLength + record.length);
    if (!report.empty()) {
        report[2] = sequence;
        report[3] = record.length;
        putU32(report, 4, record.address);
        std::copy_n(record.data.begin(), record.length, report.begin() + 8);
    }
    return report;
}

std::vector<uint8_t> finishReport(size_t length, uint8_t count, const FirmwareHeader& header)
{
    auto report = blank(length, kFinishFlash, command(kFinishFlash).minLength);
    if (!report.empty()) {
        report[2] = count;
        report[3] = kHeaderLength;
        putU32(report, 4, header.magic);
        putU32(report, 8, header.checksum);
        putU32(report, 12, header.start);
        putU32(report, 16, header.length);
        putU32(report, 20, header.byteSum);
    }
    return report;
}

// The size is tested first, so an empty or two-byte answer is refused without reading past its
// end.
bool accepted(const std::vector<uint8_t>& answer) { return answer.size() > kStatusAt && answer[kStatusAt] == 0; }

} // namespace flashmanager::drivers::lisk
