/*
 * Folds bytes into a running CRC through a 256-entry table worked out at compile time, one lookup
 * per byte instead of eight shifts.
 */
#include "hidboot/crc32.h"

#include <array>

namespace hidboot {

namespace {
constexpr std::array<uint32_t, 256> makeTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr auto kTable = makeTable();
} // namespace

uint32_t Crc32::Update(const void* data, size_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t value = m_value;
    for (size_t i = 0; i < length; ++i)
        value = kTable[(value ^ bytes[i]) & 0xFF] ^ (value >> 8);
    // Kept for the next call, so data may come in pieces; a length of 0 changes nothing.
    m_value = value;
    return m_value;
}

} // namespace hidboot
