// What the update drivers read from a device or a given file, one table
// entry a reader; the first byte picks the entry, the rest is its input
// (after what the entry says it takes first). Each entry checks its reader
// against the layout: nothing is read past the input's end, and an input too
// short for what it must hold is refused.

#include "flashmanager/drivers/ti_image_header.h"
#include "flashmanager/drivers/tuning_reply.h"
#include "flashmanager/drivers/wirepath_ft_answer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <span>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "driver input: %s\n", what);
    std::abort();
}

// Tuning: an input report is a read-datum answer when it has the pipe's id
// and code 1A; the answer (without the id) confirms a datum when it repeats
// 1A, the address (big-endian), 01 and the value. Input: the pipe's report
// id, the address (hi, lo), the value, then the report.
void tuningAnswer(const Bytes& input)
{
    namespace t = flashmanager::drivers::tuning_reply;
    if (input.size() < 4)
        return;
    const uint8_t id = input[0];
    const uint16_t address = static_cast<uint16_t>(input[1] << 8 | input[2]);
    const uint8_t value = input[3];
    const std::span<const uint8_t> report = std::span(input).subspan(4);
    const bool answer = report.size() >= 2 && report[0] == id && report[1] == 0x1A;
    if (t::is_datum_answer(report, id) != answer)
        fail("Tuning: a report of another id or code taken for an answer, or an answer dropped");
    if (!answer)
        return;
    const std::span<const uint8_t> body = report.subspan(1);
    const bool confirms = body.size() >= 5 && body[1] == input[1] && body[2] == input[2] && body[3] == 0x01 &&
                          body[4] == value;
    if (t::confirms_datum(body, address, value) != confirms)
        fail("Tuning: an answer is not judged by its address, 01 and value");
}

// Wirepath: a file-transfer answer comes on the Wirepath report id as one
// segment (bytes 1 and 2 are 1); its code's bit 15 tells an acknowledgement
// from a refusal, and only a write refusal names a resume offset. Input: the
// report id, then the report.
void wirepathAnswer(const Bytes& input)
{
    namespace w = flashmanager::drivers::wirepath_ft;
    if (input.empty())
        return;
    const uint8_t id = input[0];
    const std::span<const uint8_t> report = std::span(input).subspan(1);
    const auto answer = w::read_ft_answer(report, id);
    if (report.size() < 4 || report[0] != id || report[1] != 1 || report[2] != 1) {
        if (answer)
            fail("Wirepath: a report that is no single-segment answer on the id is read");
        return;
    }
    if (!answer)
        return;
    if (answer->refusal != ((answer->code & 0x8000) == 0))
        fail("Wirepath: a refusal is not told by bit 15 of its code");
    if (answer->nak != (answer->code == w::kNakWriteError || answer->code == w::kNakWriteErrorNoAck))
        fail("Wirepath: a resume offset taken from an answer other than a write refusal");
    if (!answer->nak && answer->nakOffset != 0)
        fail("Wirepath: an offset without a write refusal");
}

// TI: the image header is the file's first 72 bytes, with the versions as
// big-endian u32 at 12 and 16; a shorter file has none. A u32 read past the
// file's end reads as 0. Input: an offset byte, then the file.
void tiImageHeader(const Bytes& input)
{
    namespace t = flashmanager::drivers::ti;
    if (input.empty())
        return;
    const size_t offset = input[0];
    const std::span<const uint8_t> file = std::span(input).subspan(1);
    auto be32 = [&](size_t at) {
        return uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 | file[at + 3];
    };
    const auto header = t::read_image_header(file);
    if (file.size() < 72) {
        if (header)
            fail("TI: a file shorter than its header has one");
    } else if (!header || header->majorVersion != be32(12) || header->minorVersion != be32(16)) {
        fail("TI: the header's versions are not the file's bytes 12 and 16");
    }
    if (t::be32_at(file, offset) != (offset + 4 <= file.size() ? be32(offset) : 0))
        fail("TI: a u32 of the file is not its bytes, or one past its end is not 0");
}

constexpr void (*kReaders[])(const Bytes&) = {tuningAnswer, wirepathAnswer, tiImageHeader};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const Bytes input(data + 1, data + size);
    kReaders[data[0] % std::size(kReaders)](input);
    return 0;
}
