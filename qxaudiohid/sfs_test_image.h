#pragma once

// SFS image files for tests, made block by block.

#include <cstdint>
#include <cstring>
#include <vector>

namespace qxtest {

inline void put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v)
{
    put16(p, uint16_t(v)), put16(p + 2, uint16_t(v >> 16));
}

// An image made block by block; blocks without an item hold 0xFF.
class SfsImage {
public:
    explicit SfsImage(uint32_t blocks) : bytes_(size_t(blocks) * 4096, 0xFF) {}

    // A Rivane HEADER: version at 28, block numbers at 12..27 (UART 16, I2C 18).
    SfsImage& rivane(uint32_t block, uint32_t version, uint16_t sfsSize, uint16_t first = 0, uint16_t last = 0,
                     uint16_t uart = 0, uint16_t i2c = 0)
    {
        uint8_t* h = header(block, sfsSize, first, last);
        std::memset(h + 12, 0, 16);
        put16(h + 16, uart), put16(h + 18, i2c);
        put32(h + 28, version), put32(h + 32, 0);
        return *this;
    }
    // An Ostrel HEADER: version at 16, UART and I2C bootloader blocks at 24 and 26.
    SfsImage& ostrel(uint32_t block, uint32_t version, uint16_t sfsSize, uint16_t uart, uint16_t i2c)
    {
        uint8_t* h = header(block, sfsSize, 0, 0);
        put16(h + 10, 0x0A0B), put16(h + 12, 0x0C0D);
        put32(h + 16, version), put32(h + 20, 0);
        put16(h + 24, uart), put16(h + 26, i2c);
        return *this;
    }
    SfsImage& item(uint32_t block, char kind, uint16_t length)
    {
        uint8_t* b = at(block);
        b[0] = 'S', b[1] = 'F', b[2] = 'S', b[3] = uint8_t(kind);
        put16(b + 4, length);
        return *this;
    }
    uint8_t* at(uint32_t block) { return bytes_.data() + size_t(block) * 4096; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    uint8_t* header(uint32_t block, uint16_t sfsSize, uint16_t first, uint16_t last)
    {
        item(block, 'E', 1);
        uint8_t* h = at(block);
        put16(h + 6, sfsSize);
        put16(h + 8, 0);
        put16(h + 44, first), put16(h + 46, last);
        return h;
    }
    std::vector<uint8_t> bytes_;
};

// The 12288-byte image: Rivane header, version 0x20000, SFS size 3, END at 2.
inline SfsImage smallRivane()
{
    SfsImage image(3);
    image.rivane(0, 0x20000, 3).item(2, 'O', 1);
    return image;
}

// Two partitions of 4 blocks (area 2..9), a protected file at 10..11, END at 12.
//   2 ENCAPSULATION(3) 3 FILE(1) 4 IMAGE(1) 5 PADDING(1) | 6 ENCAPSULATION(3) 7 IMAGE(2) 9 PADDING(1)
inline SfsImage twoPartitions(uint32_t blocks = 13)
{
    SfsImage image(blocks);
    image.rivane(0, 0x30000, 13, 2, 9).rivane(1, 0x30000, 13, 2, 9);
    image.item(2, 'M', 3).item(3, 'F', 1).item(4, 'J', 1).item(5, 'K', 1);
    if (blocks >= 13)
        image.item(6, 'M', 3).item(7, 'J', 2).item(9, 'K', 1).item(10, 'F', 2).item(12, 'O', 1);
    return image;
}

} // namespace qxtest
