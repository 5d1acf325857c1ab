// The HID DFU library's reading of the reports a device answers with; the
// first byte picks the report, the rest is its bytes.
//  0: the status report (7 bytes; a shorter answer reads as zeros after its
//     end, as the engine's zeroed buffer does): its fields are its bytes, and
//     the download goes on only on an OK status in an idle state, waits on OK
//     while the device is busy, and treats a firmware error apart.
//  1: an upload block: a report too short for its header is refused, and one
//     that announces more than its length holds is refused; otherwise the
//     payload it hands on (which the backup copies) is the announced bytes
//     right after the header, inside the report.

#include "hidboot/dfu_reports.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace hidboot::wire;
using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "HID DFU reply: %s\n", what);
    std::abort();
}

void statusReport(const Bytes& answer)
{
    std::array<uint8_t, kStatusReportSize> report{};
    std::copy_n(answer.begin(), std::min(answer.size(), report.size()), report.begin());
    const Status status = parseStatus(report);
    if (status.bStatus != report[1] || status.bState != report[5] ||
        status.bwPollTimeout != (report[2] | report[3] << 8 | uint32_t(report[4]) << 16))
        fail("the status report's fields are not its bytes");

    // USB DFU 1.1: status 0 is OK, 10 (errFIRMWARE) a corrupt image; states 0
    // appIDLE, 2 dfuIDLE, 4 dfuDNBUSY, 5 dfuDNLOAD-IDLE.
    StatusVerdict expected = StatusVerdict::kFailed;
    if (report[1] == 10)
        expected = StatusVerdict::kFirmwareCorrupt;
    else if (report[1] == 0 && report[5] == 4)
        expected = StatusVerdict::kBusy;
    else if (report[1] == 0 && (report[5] == 0 || report[5] == 2 || report[5] == 5))
        expected = StatusVerdict::kReady;
    if (judgeStatus(status) != expected)
        fail("the status report is judged against its status and state");
}

void uploadBlock(const Bytes& report)
{
    const UploadBlock block = readUploadBlock(report);
    if (report.size() < kDataHeaderSize) {
        if (block.fault != UploadBlock::Fault::kShort)
            fail("an upload block shorter than its header is taken");
        return;
    }
    const size_t announced = report[1] | report[2] << 8;
    const size_t capacity = report.size() - kDataHeaderSize;
    if (block.announced != announced || block.capacity != capacity)
        fail("the upload block's length is not its bytes 1-2");
    if ((block.fault == UploadBlock::Fault::kTooLong) != (announced > capacity) ||
        block.fault == UploadBlock::Fault::kShort)
        fail("an upload block announcing more than it holds is taken, or one that fits refused");
    if (block.fault != UploadBlock::Fault::kNone) {
        if (!block.payload.empty())
            fail("a refused upload block still hands on a payload");
        return;
    }
    // The backup copies what the block hands on into a buffer of the report's length.
    if (block.payload.data() != report.data() + kDataHeaderSize || block.payload.size() != announced)
        fail("the payload handed on is not the announced bytes after the header");
    Bytes payload(report.size());
    std::copy(block.payload.begin(), block.payload.end(), payload.begin());
}

constexpr void (*kReaders[])(const Bytes&) = {statusReport, uploadBlock};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const Bytes report(data + 1, data + size);
    kReaders[data[0] % std::size(kReaders)](report);
    return 0;
}
