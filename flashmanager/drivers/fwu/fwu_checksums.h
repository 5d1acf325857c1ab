#pragma once

// The two checksums of the DECT module's update protocol.

#include <cstddef>
#include <cstdint>

namespace flashmanager::drivers::fwu {

// CRC-16 over `count` bytes: start 0xFFFF, the CCITT (0x1021) table built
// most-significant-bit first, applied least-significant-bit first, no final
// XOR. The module checks the .fwu header and every CRC answer with it.
uint16_t fwu_crc16(const uint8_t* bytes, size_t count);
// Entry n of the table fwu_crc16 uses (exposed for its test).
uint16_t fwuCrc16TableEntry(uint8_t n);

// CRC-32 with the reflected generator 0xEDB88320, start 0xFFFFFFFF and no
// final inversion (CRC-32/JAMCRC).
uint32_t fwu_crc32(const uint8_t* bytes, size_t count);

} // namespace flashmanager::drivers::fwu
