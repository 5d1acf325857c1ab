// Device replies as the update drivers read them, one table entry a reader;
// the first byte picks the entry, the rest is the reply (after what the entry
// says it takes first). Each entry checks its reader against the reply's
// layout: nothing is read past the reply's end, and a reply too short for what
// it announces counts as failed or is dropped.

#include "flashmanager/drivers/ad05_ack.h"
#include "flashmanager/drivers/gantry_protocol.h"
#include "flashmanager/drivers/ti_reply.h"
#include "flashmanager/drivers/vny_reports.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "driver reply: %s\n", what);
    std::abort();
}

// The layouts' numbers are written here from the protocols, not taken from
// the readers' headers: a reader with a wrong offset fails its entry.

// Gantry's status "failed", what a reply too short to carry one reads as.
constexpr uint8_t kGantryFailed = 9;

// Gantry: a long command's reply has its data length in byte 7, its status in
// byte 8 and at most 32 bytes of data from byte 9.
void gantryLong(const Bytes& reply)
{
    namespace g = flashmanager::drivers::gantry;
    const g::Reply read = g::to_structure(reply);
    const size_t announced = reply.size() > 7
                                 ? std::min<size_t>(reply[7], 32)
                                 : 0;
    if (reply.size() < 9 || reply.size() < 9 + announced) {
        if (read.status != kGantryFailed || !read.data.empty())
            fail("Gantry: a short reply is not a failure");
        return;
    }
    if (read.length != reply[7] || read.status != reply[8] ||
        read.data.size() != announced ||
        !std::equal(read.data.begin(), read.data.end(), reply.begin() + 9))
        fail("Gantry: the long reply's fields are not the reply's bytes");
}

// Gantry: a short command's reply has its status in byte 3.
void gantryShort(const Bytes& reply)
{
    namespace g = flashmanager::drivers::gantry;
    const uint8_t status = g::short_status(reply);
    if (status != (reply.size() > 3 ? reply[3] : kGantryFailed))
        fail("Gantry: the short reply's status is not byte 3");
    // The texts of any command and status a device names.
    if (g::to_status_text(status).empty() || g::to_command_name(reply.empty() ? 0 : reply[0]).empty())
        fail("Gantry: a name without text");
}

// TI: the reply's report id, command, sequence number (when checked) and
// response code against the command sent; a reply without all four is short,
// a byte past the command's end reads as zero. Input: flags (bit 0: check the sequence), the sent report's length,
// the sent report, then the reply.
void tiReply(const Bytes& input)
{
    namespace t = flashmanager::drivers::ti;
    if (input.size() < 2)
        return;
    const bool checkSequence = (input[0] & 1) != 0;
    const size_t sentLength = std::min<size_t>(input[1], input.size() - 2);
    const Bytes sent(input.begin() + 2, input.begin() + 2 + static_cast<std::ptrdiff_t>(sentLength));
    const Bytes reply(input.begin() + 2 + static_cast<std::ptrdiff_t>(sentLength), input.end());
    uint8_t out[4] = {}, in[4] = {};
    std::copy_n(sent.begin(), std::min<size_t>(sent.size(), 4), out);
    std::copy_n(reply.begin(), std::min<size_t>(reply.size(), 4), in);

    t::ReplyCheck expected;
    if (reply.size() < 4)
        expected = {t::ReplyFault::kShort, 4, static_cast<uint8_t>(reply.size())};
    else if (in[0] != out[0])
        expected = {t::ReplyFault::kReportId, out[0], in[0]};
    else if (in[1] != out[1])
        expected = {t::ReplyFault::kCommand, out[1], in[1]};
    else if (checkSequence && in[2] != out[2])
        expected = {t::ReplyFault::kSequence, out[2], in[2]};
    else if (in[3] != 0 && in[3] != 1 && in[3] != 14)
        expected = {t::ReplyFault::kResponse, in[1], in[3]};
    const t::ReplyCheck read = t::check_reply(sent, reply, checkSequence);
    if (read.fault != expected.fault || read.sent != expected.sent || read.received != expected.received)
        fail("TI: the reply is not judged by its first four bytes");
    const char* command = t::command_name(in[1]);
    const char* response = t::response_name(in[3]);
    if (command == nullptr || *command == 0 || response == nullptr || *response == 0)
        fail("TI: a name without text");
}

// AD05: an acknowledgement is the pipe's id, 0x5C, status, three bytes and
// the state; a shorter one is dropped, anything else is no acknowledgement.
// Input: the pipe's report id, then the report.
void ad05Ack(const Bytes& input)
{
    namespace a = flashmanager::drivers::ad05;
    if (input.empty())
        return;
    const uint8_t id = input[0];
    const Bytes report(input.begin() + 1, input.end());
    const a::Ack read = a::read_ack(report, id);
    if (report.size() < 2 || report[0] != id || report[1] != 0x5C) {
        if (read.kind != a::AckKind::kNotAck)
            fail("AD05: a report of another id or code taken for an acknowledgement");
    } else if (report.size() < 7) {
        if (read.kind != a::AckKind::kShort)
            fail("AD05: a short acknowledgement is not dropped");
    } else if (read.kind != a::AckKind::kAck || read.status != report[2] ||
               read.state != report[6]) {
        fail("AD05: the acknowledgement's fields are not the report's bytes");
    }
}

// Vny: a state report's state is byte 1; a status report holds the status in
// byte 1, the poll time-out (u16 LE) in bytes 2-3 and the next state in byte
// 4; a byte past the report's end reads as zero.
void vnyReports(const Bytes& report)
{
    namespace v = flashmanager::drivers::vny;
    uint8_t padded[5] = {};
    std::copy_n(report.begin(), std::min<size_t>(report.size(), 5), padded);
    const v::DfuStatus status = v::read_status(report);
    if (v::read_state(report) != padded[1] || status.status != padded[1] ||
        status.pollTimeoutMs != static_cast<uint32_t>(padded[2] | (padded[3] << 8)) || status.nextState != padded[4])
        fail("Vny: the report's fields are not its bytes");
}

constexpr void (*kReaders[])(const Bytes&) = {gantryLong, gantryShort, tiReply, ad05Ack, vnyReports};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const Bytes reply(data + 1, data + size);
    kReaders[data[0] % std::size(kReaders)](reply);
    return 0;
}
