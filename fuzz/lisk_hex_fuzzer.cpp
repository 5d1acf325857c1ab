// Fuzz target of the Lisk HEX reader. A file that is taken has data records
// of at most 64 bytes with zeros past their length, and a header whose
// length, byte sum and checksum agree with those records; every record fits a
// write report of 72 bytes and the finish report is 24. A refused file says
// why.

#include "flashmanager/drivers/lisk_dfu_protocol.h"
#include "flashmanager/drivers/lisk_hex.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace flashmanager::drivers::lisk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HexImage image;
    // The count may go back (an end-of-file record sets it to the size, and
    // lines after one count on from there): only the total is fixed.
    const HexResult result = readHex(std::string_view(reinterpret_cast<const char*>(data), size), image,
                                     [&](uint64_t, uint64_t total) {
                                         if (total != size)
                                             std::abort();
                                     });
    if (!result.ok) {
        if (result.reason.empty())
            std::abort();
        return 0;
    }
    if (image.records.empty() || image.header.magic != kMagic)
        std::abort();
    uint32_t length = 0, sum = 0;
    for (const FlashRecord& record : image.records) {
        if (record.length > kMaxRecordBytes)
            std::abort();
        for (size_t i = 0; i < kMaxRecordBytes; ++i) {
            if (i < record.length)
                sum += record.data[i];
            else if (record.data[i] != 0)
                std::abort();
        }
        length += record.length;
        if (writeReport(72, 0, record).size() != 72)
            std::abort();
    }
    FirmwareHeader header = image.header;
    setHeaderChecksum(header);
    if (image.header.length != length || image.header.byteSum != sum || header.checksum != image.header.checksum)
        std::abort();
    if (finishReport(24, 0, image.header).size() != 24)
        std::abort();
    return 0;
}
