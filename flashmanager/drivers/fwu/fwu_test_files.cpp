/*
 * Builds firmware archives in memory and writes byte vectors to disk. Integers are stored by
 * shifting, low byte first, so the bytes do not depend on the host. A .fwu archive starts as a
 * zeroed 64-byte header that is filled in place before the blocks are appended, while a .fws
 * archive is a plain run of records that ends with type 6.
 */
#include "flashmanager/drivers/fwu/fwu_test_files.h"

#include <cstring>
#include <fstream>

#include "flashmanager/drivers/fwu/fwu_checksums.h"

namespace flashmanager::drivers::fwu::testfiles {
namespace {

void put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}
void push16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void push32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// Fills 24 bytes from `at` in a buffer that must already reach that far; bytes 17 to 19 of the
// entry are left as they were.
void putImage(Bytes& b, size_t at, const ImageSpec& image)
{
    put32(b, at + 0, image.start);
    put32(b, at + 4, image.size);
    put32(b, at + 8, image.deviceId);
    std::memcpy(&b[at + 12], image.linkDate, 5);
    put32(b, at + 20, uint32_t(image.blocks.size()));
}

void appendBlocks(Bytes& b, const ImageSpec& image)
{
    for (const auto& [address, data] : image.blocks) {
        push32(b, address);
        push32(b, uint32_t(data.size()));
        b.insert(b.end(), data.begin(), data.end());
        // Six data bytes, for example, are followed by 4 + 6 % 4 = 6 filler bytes.
        b.insert(b.end(), 4 + data.size() % 4, 0xEE);
    }
}

// The length field counts its own four header bytes, so a 4-byte payload is stored as 8. It has 16
// bits, so a payload must not exceed 65531 bytes.
void pushRecord(Bytes& b, uint16_t type, const Bytes& payload)
{
    push16(b, uint16_t(payload.size() + 4));
    push16(b, type);
    b.insert(b.end(), payload.begin(), payload.end());
}

} // namespace

Bytes buildFwu(const ImageSpec& lo, const ImageSpec& hi, bool badCrc)
{
    Bytes b(64, 0);
    std::memcpy(b.data(), "FWU", 3);
    putImage(b, 8, lo);
    putImage(b, 36, hi);
    // Both image entries must be in place by now: the second one ends at byte 59, the last byte
    // the CRC covers.
    uint16_t crc = fwu_crc16(b.data(), 60);
    if (badCrc)
        crc ^= 0x5A5A;
    b[60] = uint8_t(crc);
    b[61] = uint8_t(crc >> 8);
    appendBlocks(b, lo);
    appendBlocks(b, hi);
    return b;
}

Bytes buildFws(const FwsSpec& spec)
{
    Bytes b;
    pushRecord(b, 1, {'F', 'W', 'S', 2});
    pushRecord(b, 2, Bytes(spec.identifier, spec.identifier + 16));
    Bytes name(spec.name.begin(), spec.name.end());
    name.push_back(0);
    pushRecord(b, 3, name);
    pushRecord(b, 4, {uint8_t(spec.year), uint8_t(spec.year >> 8), spec.month, spec.day, spec.hour, spec.minute});
    pushRecord(b, 14, {uint8_t(spec.number), uint8_t(spec.number >> 8), uint8_t(spec.number >> 16), uint8_t(spec.number >> 24)});
    Bytes body(spec.bodyBytes);
    // The filler runs 1, 8, 15 and so on, and repeats after 256 bytes.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = uint8_t(i * 7 + 1);
    pushRecord(b, 5, body);
    pushRecord(b, 6, Bytes(4, 0));
    return b;
}

void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace flashmanager::drivers::fwu::testfiles
