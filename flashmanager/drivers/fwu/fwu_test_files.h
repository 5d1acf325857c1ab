#pragma once

// Builds .fwu and .fws firmware files for tests and the simulated base.

#include <cstdint>
#include <string>
#include <vector>

namespace flashmanager::drivers::fwu::testfiles {

using Bytes = std::vector<uint8_t>;

struct ImageSpec {
    uint32_t start = 0;
    uint32_t size = 0;
    uint32_t deviceId = 0;
    uint8_t linkDate[5] = {};
    std::vector<std::pair<uint32_t, Bytes>> blocks; // {address, data}
};

// Header (CRC-16 over bytes 0..59 unless `badCrc`), lo blocks, hi blocks;
// each block {u32 address, u32 length, data, 4 + length % 4 filler bytes}.
Bytes buildFwu(const ImageSpec& lo, const ImageSpec& hi, bool badCrc = false);

struct FwsSpec {
    uint8_t identifier[16] = {};
    uint32_t number = 0;
    std::string name = "image";
    uint16_t year = 2024;
    uint8_t month = 1, day = 2, hour = 3, minute = 4;
    size_t bodyBytes = 512; // a type 5 record of filler, so the 108-byte scan reads reach the end record
};
Bytes buildFws(const FwsSpec& spec);

void writeFile(const std::string& path, const Bytes& bytes);

} // namespace flashmanager::drivers::fwu::testfiles
