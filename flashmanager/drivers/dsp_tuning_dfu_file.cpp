/*
 * Checks a tuning file, cuts its data into blocks and builds the packets that carry them.
 * checkTuningFile fills the header whose lengths blockCount and tuningBlock then work with, and
 * tuningRequest puts ids, values and block bytes into one little-endian request. Nothing here
 * keeps state between calls; the packet table is constant.
 */
#include "flashmanager/drivers/dsp_tuning_dfu_file.h"

#include <algorithm>
#include <iterator>

namespace flashmanager::drivers::dsp_tuning {

namespace {

// Answer bytes each packet's reads need: the echo, and the fields behind it.
const TuningPacket kPackets[] = {
    {1, "init_tuning_interface", 2, false},
    {10, "get_tuning_file_base_token", 4, false},
    {11, "get_tuning_file_count", 4, false},
    {12, "get_entry_token", 14, false},
    {13, "add_directory_entry", 2, false},
    {15, "clear_tuning_file_directory", 2, false},
    {17, "write_tuning_file_header", 2, false},
    {19, "write_tuning_file_block", 2, false},
    {27, "verify_tuning_file_checksum", 4, true},
};

// Static like the table, so tuningPacket can return a reference for an id without a row.
const TuningPacket kUnknown{0, "unknown", 2, false};

void putU16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

} // namespace

uint16_t readU16(std::span<const uint8_t> bytes, size_t at)
{
    // A field that is cut off reads as 0, the same as a real 0, so a caller that takes 0 as
    // success has to check the length first.
    if (bytes.size() < at + 2)
        return 0;
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

TuningFileCheck checkTuningFile(std::span<const uint8_t> file, TuningFileHeader& header)
{
    if (file.size() > kMaxFileBytes)
        return TuningFileCheck::TooLarge;
    if (file.size() < kHeaderBytes)
        return TuningFileCheck::TooShort;
    // The header is filled even when the file turns out Inconsistent; after TooLarge or TooShort
    // it is left as it was.
    for (size_t i = 0; i < header.w.size(); ++i)
        header.w[i] = readU16(file, 2 * i);
    if (header.blockWords() == 0 || header.dataWords() < header.blockWords() ||
        file.size() != kHeaderBytes + 2 * size_t(header.dataWords()))
        return TuningFileCheck::Inconsistent;
    return TuningFileCheck::Valid;
}

uint16_t blockCount(const TuningFileHeader& header)
{
    if (header.blockWords() == 0)
        return 0;
    // The sum is 32 bits wide, so large word counts do not wrap: 100 words in blocks of 32 give
    // 131 / 32 = 4.
    return static_cast<uint16_t>((uint32_t(header.dataWords()) + header.blockWords() - 1) / header.blockWords());
}

TuningBlock tuningBlock(std::span<const uint8_t> file, size_t position, uint16_t blockWords)
{
    TuningBlock block;
    const size_t remaining = position < file.size() ? file.size() - position : 0;
    // With 7 bytes left and blocks of 32 words this gives 4 words, 7 bytes taken and one zero of
    // padding.
    block.words = static_cast<uint16_t>(std::min<size_t>(blockWords, (remaining + 1) / 2));
    block.taken = std::min<size_t>(remaining, 2 * size_t(block.words));
    block.bytes.assign(2 * size_t(block.words), 0);
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(std::min(position, file.size())), block.taken,
                block.bytes.begin());
    return block;
}

const TuningPacket& tuningPacket(uint16_t id)
{
    for (const TuningPacket& packet : kPackets)
        if (packet.id == id)
            return packet;
    return kUnknown;
}

std::vector<uint8_t> tuningRequest(uint16_t id, std::initializer_list<uint16_t> values, std::span<const uint8_t> data)
{
    std::vector<uint8_t> request;
    request.reserve(2 + 2 * values.size() + data.size());
    putU16(request, id);
    for (uint16_t value : values)
        putU16(request, value);
    request.insert(request.end(), data.begin(), data.end());
    return request;
}

} // namespace flashmanager::drivers::dsp_tuning
