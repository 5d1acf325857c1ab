// Fuzz target of the Mirrow record reader and reply check, judged by the
// bootloader's framing written out here. The input is used both as a
// firmware file and as a device's record reply.
// - A file is records back to back: 0x01, the body, 0x04; in the body 0x10
//   takes the byte after it as data. The records end at the first byte that
//   is not 0x01 where a record would start; the last one may be cut short by
//   the file's end. A record is at most 1024 bytes; a file holding a longer
//   one, or ending inside an escape, is refused whole (no record handed out).
// - Unescaping drops 0x01, ends at 0x04, takes the byte after 0x10 as it is,
//   and gives at most 1024 bytes.
// - A reply's status is its second byte when the CRC-16/XMODEM of all but its
//   last two bytes (Boost's own CRC) equals those two, low byte first, and
//   0x12 otherwise (also for a reply under four bytes).

#include "flashmanager/drivers/mirrow_protocol.h"

#include <boost/crc.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

using namespace flashmanager::drivers;

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "mirrow records: %s\n", what);
    std::abort();
}

using Bytes = std::vector<uint8_t>;

// The file's records as they stand, or nothing for a refused file.
std::optional<std::vector<Bytes>> modelRecords(const Bytes& file)
{
    std::vector<Bytes> records;
    size_t at = 0;
    while (at < file.size() && file[at] == 0x01) {
        Bytes record{file[at++]};
        while (at < file.size()) {
            const uint8_t b = file[at++];
            record.push_back(b);
            if (b == 0x10) {
                if (at == file.size())
                    return std::nullopt;
                record.push_back(file[at++]);
            } else if (b == 0x04) {
                break;
            }
        }
        if (record.size() > 1024)
            return std::nullopt;
        records.push_back(record);
    }
    return records;
}

Bytes modelUnescape(const Bytes& bytes)
{
    Bytes out;
    bool escaped = false;
    for (uint8_t b : bytes) {
        if (out.size() == 1024)
            break;
        if (escaped)
            out.push_back(b), escaped = false;
        else if (b == 0x04)
            break;
        else if (b == 0x10)
            escaped = true;
        else if (b != 0x01)
            out.push_back(b);
    }
    return out;
}

uint8_t modelStatus(const Bytes& reply)
{
    const Bytes u = modelUnescape(reply);
    if (u.size() < 4)
        return 0x12;
    boost::crc_optimal<16, 0x1021, 0, 0, false, false> crc;
    crc.process_bytes(u.data(), u.size() - 2);
    const unsigned sent = u[u.size() - 2] | u[u.size() - 1] << 8;
    return crc.checksum() == sent ? u[1] : 0x12;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Bytes bytes(data, data + size);
    const std::optional<std::vector<Bytes>> expected = modelRecords(bytes);
    Firmware firmware = Firmware::fromBytes(bytes);
    if (firmware.IsOpen() != expected.has_value())
        fail(expected ? "a sound file is refused" : "a file with an overlong or cut record is taken");
    std::vector<Bytes> records;
    Bytes record;
    while (const size_t length = firmware.GetNextRecord(record)) {
        if (length != record.size() || records.size() > size)
            fail("a record's length is not its size, or records never end");
        records.push_back(record);
    }
    if (expected && records != *expected)
        fail("the records handed out are not the file's");
    if (!expected && !records.empty())
        fail("a refused file hands out records");
    if (remove_escapes(bytes) != modelUnescape(bytes))
        fail("unescaping differs from the framing's");
    if (checkRecordReply(bytes) != modelStatus(bytes))
        fail("a reply's status differs from its CRC's verdict");
    return 0;
}
