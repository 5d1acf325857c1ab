// Fuzz target of the Lisk HEX reader and its command reports, judged by a
// reading of the file written here from the format:
// - lines end at '\n', a '\r' before it dropped; a line holds at most 254
//   characters, an empty one is skipped;
// - byte count = characters 1-2, address = 3-6, record type = 7-8, data byte
//   i = characters 9 + 2i and 10 + 2i, all hexadecimal digits (the start code
//   and the line's checksum are not looked at);
// - types above 5 and counts above 64 are refused; 00 data is a record at
//   base + address; 04 sets the base to characters 9-12 shifted left by 16;
//   the base starts at 0x08040000;
// - the header: magic 0xCAFEBABE, start = the first record's address that is
//   not 0, length = the data bytes' count, byte sum = their sum (u32), and
//   checksum = the sums of the four bytes of magic, start, length and byte sum;
// - a file with no data record is refused.
// A write report of 72 bytes is 0x61 0x32, the sequence, the length, the
// address (little-endian), the data, zeros; the finish report of 24 bytes is
// 0x61 0x33, the count, 0x14, then magic, checksum, start, length, byte sum.

#include "flashmanager/drivers/lisk_dfu_protocol.h"
#include "flashmanager/drivers/lisk_hex.h"
#include "fuzz/digit_model.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

using namespace flashmanager::drivers::lisk;

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "lisk hex: %s\n", what);
    std::abort();
}

struct ModelRecord {
    uint32_t address;
    std::vector<uint8_t> data;
};

struct ModelImage {
    std::vector<ModelRecord> records;
    uint32_t start = 0, length = 0, sum = 0;
};

// `digits` hexadecimal characters at `at`, nothing when missing or not hex.
std::optional<uint32_t> hexAt(std::string_view line, size_t at, size_t digits)
{
    uint32_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
        if (at + i >= line.size() || digitmodel::hexDigit(line[at + i]) < 0)
            return std::nullopt;
        value = value * 16 + static_cast<uint32_t>(digitmodel::hexDigit(line[at + i]));
    }
    return value;
}

// One line into the image; false when the file is to be refused.
bool modelLine(std::string_view line, uint32_t& base, ModelImage& image)
{
    if (line.empty())
        return true;
    const auto count = hexAt(line, 1, 2), address = hexAt(line, 3, 4), type = hexAt(line, 7, 2);
    if (!count || !address || !type || *type > 5 || *count > 64)
        return false;
    if (*type == 4) {
        const auto upper = hexAt(line, 9, 4);
        if (!upper)
            return false;
        base = *upper << 16;
    }
    if (*type != 0)
        return true;
    ModelRecord record{base + *address, {}};
    for (uint32_t i = 0; i < *count; ++i) {
        const auto byte = hexAt(line, 9 + 2 * i, 2);
        if (!byte)
            return false;
        record.data.push_back(static_cast<uint8_t>(*byte));
        image.sum += *byte;
    }
    if (image.start == 0)
        image.start = record.address;
    image.length += *count;
    image.records.push_back(record);
    return true;
}

std::optional<ModelImage> modelRead(std::string_view text)
{
    ModelImage image;
    uint32_t base = 0x08040000;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > 254 || !modelLine(line, base, image))
            return std::nullopt;
    }
    if (image.records.empty())
        return std::nullopt;
    return image;
}

uint32_t bytesAdded(uint32_t value) { return (value & 0xFF) + (value >> 8 & 0xFF) + (value >> 16 & 0xFF) + (value >> 24); }

void putLe(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void checkImage(const ModelImage& model, const HexImage& image)
{
    if (image.records.size() != model.records.size())
        fail("another number of records");
    for (size_t r = 0; r < model.records.size(); ++r) {
        const ModelRecord& want = model.records[r];
        const FlashRecord& got = image.records[r];
        std::array<uint8_t, 64> data{};
        std::copy(want.data.begin(), want.data.end(), data.begin());
        if (got.address != want.address || got.length != want.data.size() || got.data != data)
            fail("a record differs from the file's");
        std::vector<uint8_t> report(72, 0);
        report[0] = 0x61, report[1] = 0x32, report[2] = static_cast<uint8_t>(r);
        report[3] = static_cast<uint8_t>(want.data.size());
        putLe(report, 4, want.address);
        std::copy(want.data.begin(), want.data.end(), report.begin() + 8);
        if (writeReport(72, static_cast<uint8_t>(r), got) != report)
            fail("a write report is not laid out as the command's");
    }
    const uint32_t magic = 0xCAFEBABE;
    const uint32_t checksum = bytesAdded(magic) + bytesAdded(model.start) + bytesAdded(model.length) + bytesAdded(model.sum);
    const FirmwareHeader& header = image.header;
    if (header.magic != magic || header.start != model.start || header.length != model.length ||
        header.byteSum != model.sum || header.checksum != checksum)
        fail("the header differs from the file's");
    std::vector<uint8_t> finish(24, 0);
    finish[0] = 0x61, finish[1] = 0x33, finish[2] = static_cast<uint8_t>(model.records.size()), finish[3] = 0x14;
    const uint32_t fields[] = {magic, checksum, model.start, model.length, model.sum};
    for (size_t i = 0; i < 5; ++i)
        putLe(finish, 4 + 4 * i, fields[i]);
    if (finishReport(24, static_cast<uint8_t>(model.records.size()), header) != finish)
        fail("the finish report is not laid out as the command's");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    HexImage image;
    // The count may go back (an end-of-file record sets it to the size, and
    // lines after one count on from there): only the total is fixed.
    const HexResult result = readHex(text, image, [&](uint64_t, uint64_t total) {
        if (total != size)
            fail("the progress counts against another total");
    });
    const std::optional<ModelImage> model = modelRead(text);
    if (result.ok != model.has_value())
        fail(result.ok ? "a file the format refuses is taken" : "a file the format takes is refused");
    if (!result.ok) {
        if (result.reason.empty())
            fail("a refusal without its reason");
        return 0;
    }
    checkImage(*model, image);
    return 0;
}
