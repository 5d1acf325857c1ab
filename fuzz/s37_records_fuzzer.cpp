// S37 records from outside: the check run of a patch file and the chunk
// collector read the same untrusted text. The collector is checked against a
// model of the records (Motorola S-records, types 3 and 7):
//  - an S3 record is "S3" (or "s3"), a count of two hexadecimal digits above
//    4, an address of eight, count - 5 data bytes and a checksum, two digits
//    each, whose sum with the count, the address bytes and the data bytes is
//    0xFF in its low byte; then at most one CR or LF and the end. An S7
//    record is taken whatever follows its type. Anything else is refused
//    with 30, and a refused record ends the run with nothing handed out;
//  - the records taken give chunks: a data record whose address is where
//    the one before ended continues its chunk, any other opens a new one.
//    Each chunk in the buffer is the offset of the next (0 for the last), its
//    address, its byte count, its data padded with zeros to a multiple of 4
//    and DE AD BE EF; the count of chunks, the last chunk's offset and the
//    address after the last record are handed out beside it.
// The check run of MemoryPatch reads the same records by the same rules: no
// records is no source (11); a refused record ends it with 30; otherwise it
// succeeds and its S37File counts the S3 and S7 records and the data bytes,
// says its own size (52) and leaves the reserved bytes 0; without a device
// signature (no S3 record whose data begins "QX") it classifies the bytes the
// records put at addresses 0 to 8191 (later ones over earlier ones): "(C)
// QUORVEX" and its 0 at address 2, the firmware (chip class 1, file type 1,
// layout version from address 42); else 'P' at 20, a patch (class 1, type 2);
// else 's' at 41 with a layout version other than 0 at 42, class 0 type 0
// with that version; else class 0, type 0, no layout.

#include "qxaudiohid/device.h"
#include "qxaudiohid/s37_patch.h"
#include "QxAudioHid.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "S37 records: %s\n", what);
    std::abort();
}

std::optional<uint32_t> hexAt(std::string_view text, size_t at, size_t digits)
{
    if (at + digits > text.size())
        return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const char c = text[at + i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

struct ModelRecord {
    int type = 0;
    uint32_t address = 0;
    std::vector<uint8_t> data;
};

std::optional<ModelRecord> modelRecord(std::string_view text)
{
    if (text.size() < 2 || (text[0] != 'S' && text[0] != 's') || (text[1] != '3' && text[1] != '7'))
        return std::nullopt;
    ModelRecord record;
    if (text[1] == '7') {
        record.type = 7;
        return record;
    }
    record.type = 3;
    const auto count = hexAt(text, 2, 2);
    const auto address = hexAt(text, 4, 8);
    if (!count || *count <= 4 || !address)
        return std::nullopt;
    record.address = *address;
    uint32_t sum = *count + (*address >> 24) + (*address >> 16 & 0xFF) + (*address >> 8 & 0xFF) + (*address & 0xFF);
    size_t at = 12;
    for (uint32_t i = 0; i < *count - 5; ++i, at += 2) {
        const auto byte = hexAt(text, at, 2);
        if (!byte)
            return std::nullopt;
        record.data.push_back(static_cast<uint8_t>(*byte));
        sum += *byte;
    }
    const auto checksum = hexAt(text, at, 2);
    if (!checksum || ((sum + *checksum) & 0xFF) != 0xFF)
        return std::nullopt;
    at += 2;
    if (at < text.size() && (text[at] == '\r' || text[at] == '\n'))
        ++at;
    if (at != text.size())
        return std::nullopt;
    return record;
}

struct ModelChunk {
    uint32_t address;
    std::vector<uint8_t> data;
};

uint32_t word(const uint8_t* buffer, uint32_t at)
{
    uint32_t value;
    std::memcpy(&value, buffer + at, 4);
    return value;
}

void checkChunks(const std::vector<const char*>& records, QxAudioHidStatus status,
                 const qxaudio::S37MemoryChunks& chunks)
{
    std::vector<ModelChunk> expected;
    uint32_t nextAddress = 0;
    for (const char* text : records) {
        const std::optional<ModelRecord> record = modelRecord(text);
        if (!record) {
            if (status != 30)
                fail("a record that is no S3 or S7 record is not refused with 30");
            return;
        }
        if (record->type != 3)
            continue;
        if (expected.empty() || record->address != nextAddress)
            expected.push_back({record->address, {}});
        expected.back().data.insert(expected.back().data.end(), record->data.begin(), record->data.end());
        nextAddress = record->address + static_cast<uint32_t>(record->data.size());
    }
    if (status != 0)
        fail("well-formed records are refused");
    if (chunks.chunkCount != expected.size() || (!expected.empty() && chunks.nextAddress != nextAddress))
        fail("the chunk count or the next address is not the records'");
    uint32_t at = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const ModelChunk& chunk = expected[i];
        const uint32_t padded = (static_cast<uint32_t>(chunk.data.size()) + 3) & ~3u;
        if (at + 12 + padded + 4 > chunks.writePosition || chunks.writePosition > chunks.capacity)
            fail("a chunk lies past the bytes written");
        if (word(chunks.buffer, at + 4) != chunk.address || word(chunks.buffer, at + 8) != chunk.data.size())
            fail("a chunk's address or byte count is not its records'");
        if (!std::equal(chunk.data.begin(), chunk.data.end(), chunks.buffer + at + 12))
            fail("a chunk's data is not its records' bytes");
        for (uint32_t k = static_cast<uint32_t>(chunk.data.size()); k < padded; ++k)
            if (chunks.buffer[at + 12 + k] != 0)
                fail("a chunk's padding is not zero");
        static const uint8_t kMarker[4] = {0xDE, 0xAD, 0xBE, 0xEF};
        if (std::memcmp(chunks.buffer + at + 12 + padded, kMarker, 4) != 0)
            fail("a chunk does not end with its marker");
        const uint32_t next = word(chunks.buffer, at);
        const bool last = i + 1 == expected.size();
        if (last ? (next != 0 || chunks.lastChunk != at || chunks.writePosition != at + 12 + padded + 4)
                 : next != at + 12 + padded + 4)
            fail("a chunk's link is not where the next chunk starts");
        at = next;
    }
}

void checkPatchCheck(const std::vector<const char*>& records, QxAudioHidStatus status, const S37File& info)
{
    if (records.empty()) {
        if (status != 11)
            fail("a check run of no records is not refused as no source");
        return;
    }
    uint32_t s3 = 0, s7 = 0, bytes = 0;
    bool signature = false;
    std::vector<uint8_t> image(8192, 0);
    for (const char* text : records) {
        const std::optional<ModelRecord> record = modelRecord(text);
        if (!record) {
            if (status != 30)
                fail("a check run takes a record that is no S3 or S7 record");
            return;
        }
        if (record->type == 7) {
            ++s7;
            continue;
        }
        ++s3;
        bytes += static_cast<uint32_t>(record->data.size());
        signature = signature || (record->data.size() >= 2 && record->data[0] == 'Q' && record->data[1] == 'X');
        for (size_t k = 0; k < record->data.size(); ++k) {
            const uint64_t address = uint64_t{record->address} + k;
            if (address < image.size())
                image[address] = record->data[k];
        }
    }
    if (status != 0)
        fail("a check run of sound records fails");
    const uint8_t zeros[8] = {};
    if (info.size != sizeof info || info.s3Records != s3 || info.s7Records != s7 || info.dataBytes != bytes ||
        std::memcmp(info.reserved1, zeros, sizeof info.reserved1) != 0 ||
        std::memcmp(info.reserved3, zeros, sizeof info.reserved3) != 0)
        fail("a check run describes other records than it read");
    if (signature)
        return;
    static const char firmware[] = "(C) QUORVEX";
    uint32_t chipClass = 0, fileType = 0;
    std::optional<uint8_t> layout = 0;
    if (std::memcmp(image.data() + 2, firmware, sizeof firmware) == 0) {
        chipClass = 1, fileType = 1, layout = image[42];
    } else if (image[20] == 'P') {
        chipClass = 1, fileType = 2, layout = std::nullopt;
    } else if (image[41] == 's' && image[42] != 0) {
        layout = image[42];
    }
    if (info.chipClass != chipClass || info.fileType != fileType || (layout && info.layoutVersion != *layout))
        fail("a check run classifies the file otherwise than the bytes it puts at 0 to 8191");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One record a line; the line end stays with its record, as a file line does.
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < size && lines.size() < 256; ++i) {
        line.push_back(static_cast<char>(data[i]));
        if (data[i] == '\n') {
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty())
        lines.push_back(line);
    std::vector<const char*> records;
    for (auto& l : lines)
        records.push_back(l.c_str());
    const auto count = static_cast<uint32_t>(records.size());

    S37File info{};
    info.size = sizeof info;
    auto* device = new qxaudio::QxAudioHidDevice();
    const QxAudioHidStatus checked = device->MemoryPatch(0, 0, nullptr, records.data(), count, &info);
    device->Release();
    checkPatchCheck(records, checked, info);

    qxaudio::S37MemoryChunks chunks{};
    const QxAudioHidStatus status =
        qxaudio::HandleS37Records(0x40, nullptr, records.data(), count, &chunks, sizeof chunks);
    // An empty array is no source (11).
    if (count > 0)
        checkChunks(records, status, chunks);
    else if (status != 11)
        fail("no records is not refused as no source");
    if (status == 0)
        std::free(chunks.buffer);
    return 0;
}
