/*
 * Computes the update protocol's two checksums one byte at a time with tables of 256 entries. Each
 * table is built once, on first use, and shared by the calls after that. The register is returned
 * as it stands after the last byte.
 */
#include "flashmanager/drivers/fwu/fwu_checksums.h"

#include <array>

namespace flashmanager::drivers::fwu {
namespace {

std::array<uint16_t, 256> makeCrc16Table()
{
    std::array<uint16_t, 256> table{};
    for (unsigned n = 0; n < 256; ++n) {
        uint16_t r = static_cast<uint16_t>(n << 8);
        for (int bit = 0; bit < 8; ++bit)
            r = static_cast<uint16_t>((r & 0x8000) ? (r << 1) ^ 0x1021 : (r << 1));
        table[n] = r;
    }
    return table;
}

std::array<uint32_t, 256> makeCrc32Table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t r = n;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : (r >> 1);
        table[n] = r;
    }
    return table;
}

const std::array<uint16_t, 256>& crc16Table()
{
    static const auto table = makeCrc16Table();
    return table;
}

const std::array<uint32_t, 256>& crc32Table()
{
    static const auto table = makeCrc32Table();
    return table;
}

} // namespace

uint16_t fwuCrc16TableEntry(uint8_t n) { return crc16Table()[n]; }

uint16_t fwu_crc16(const uint8_t* bytes, size_t count)
{
    const auto& table = crc16Table();
    uint16_t crc = 0xFFFF;
    // The register's low byte XOR the data byte picks the entry. Empty input skips the loop and
    // gives 0xFFFF; a single byte 0xFF picks entry 0, which is 0, and gives 0xFFFF >> 8 = 0x00FF.
    for (size_t i = 0; i < count; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ bytes[i]) & 0xFF]);
    return crc;
}

uint32_t fwu_crc32(const uint8_t* bytes, size_t count)
{
    const auto& table = crc32Table();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i)
        crc = (crc >> 8) ^ table[(crc ^ bytes[i]) & 0xFF];
    return crc;
}

} // namespace flashmanager::drivers::fwu
