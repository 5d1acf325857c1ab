#pragma once

// The DFU file CRC: the reflected CRC-32 (generator 0xEDB88320) without the
// final inversion, i.e. the complement of zlib's CRC-32 of the same bytes.

#include <cstddef>
#include <cstdint>

namespace hidboot {

class Crc32 {
public:
    explicit Crc32(uint32_t initial = 0xFFFFFFFF) : m_value(initial) {}
    uint32_t Update(const void* data, size_t length);
    uint32_t Value() const { return m_value; }

private:
    uint32_t m_value;
};

} // namespace hidboot
