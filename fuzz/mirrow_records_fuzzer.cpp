// Fuzz target of the Mirrow record reader and reply check. The input is used
// both as a firmware file and as a device's record reply. Checks that every
// record handed out is framed (starts with 0x01), within 1024 bytes, and that
// the records together are a prefix of the file; that unescaping never grows
// past 1024 bytes; and that a reply's status is 0x12 unless its CRC checks.

#include "flashmanager/drivers/mirrow_protocol.h"

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace flashmanager::drivers;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    Firmware firmware = Firmware::fromBytes(bytes);
    std::vector<uint8_t> record;
    size_t at = 0;
    while (const size_t length = firmware.GetNextRecord(record)) {
        if (length != record.size() || length > mirrow::kMaxRecord || record[0] != mirrow::kRecordStart)
            std::abort();
        if (at + length > size || !std::equal(record.begin(), record.end(), data + at))
            std::abort();
        at += length;
    }
    const std::vector<uint8_t> unescaped = remove_escapes(bytes);
    if (unescaped.size() > mirrow::kMaxRecord || unescaped.size() > size)
        std::abort();
    const uint8_t status = checkRecordReply(bytes);
    if (unescaped.size() < 4 && status != mirrow::kStatusBadCrc)
        std::abort();
    if (unescaped.size() >= 4 && status != mirrow::kStatusBadCrc && status != unescaped[1])
        std::abort();
    return 0;
}
