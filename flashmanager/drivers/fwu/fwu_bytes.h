#pragma once

// Little-endian numbers in the FWU files and mails.

#include <cstdint>

namespace flashmanager::drivers::fwu {

inline uint16_t u16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t u32At(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace flashmanager::drivers::fwu
