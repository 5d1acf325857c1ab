#pragma once

// One running update of one device of the DECT module: the firmware file it
// is served from, the .fwu header and block lists, and its progress.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace flashmanager::drivers::fwu {

// One image half of a .fwu header.
struct FwuImageDescriptor {
    uint32_t start = 0;
    uint32_t size = 0;
    uint32_t deviceId = 0;
    uint8_t linkDate[5] = {};
    uint32_t blocks = 0;
};

// The 64-byte .fwu header, little-endian:
//   0 "FWU" | 8 lo start | 12 lo size | 16 lo device id | 20 lo LinkDate[5] |
//   28 lo blocks | 36 hi start | 40 hi size | 44 hi device id | 48 hi LinkDate[5] |
//   56 hi blocks | 60 u16 CRC-16 over bytes 0..59
struct FwuHeader {
    FwuImageDescriptor lo;
    FwuImageDescriptor hi;
    uint16_t crc = 0;
};
inline constexpr size_t kFwuHeaderSize = 64;

struct FwuBlock {
    uint32_t address = 0;
    uint32_t length = 0;
    uint64_t dataOffset = 0;
};
using FwuBlockList = std::vector<FwuBlock>;

// The aux block of a long device notification: {u16 aux id, u8 name length,
// 13 name characters}, then a u16.
struct FwuAuxBlock {
    uint8_t bytes[16] = {};
    uint16_t tail = 0;
    uint8_t nameLength() const { return bytes[2] > 13 ? 13 : bytes[2]; }
    std::string name() const { return std::string(reinterpret_cast<const char*>(bytes + 3), nameLength()); }
};

class FwuContext {
public:
    FwuContext() = default;
    virtual ~FwuContext();
    FwuContext(const FwuContext&) = delete;
    FwuContext& operator=(const FwuContext&) = delete;

    bool Open(const std::string& path);
    bool Read(uint64_t offset, void* buffer, size_t length);
    void Close();
    std::optional<FwuHeader> ReadHeader();
    void LoadBlocks();
    // Serves up to `length` bytes at `address` from `list`; both are updated
    // to what was served; returns the served start's offset within the image.
    uint32_t ReadRange(const FwuBlockList& list, uint32_t& address, uint8_t* buffer, uint32_t& length);

    uint32_t id = 0;
    uint8_t deviceNr = 0;
    uint8_t linkDate[5] = {};
    uint32_t deviceId = 0;
    uint8_t fwsId[16] = {};
    uint32_t fwsNumber = 0;
    uint32_t offset = 0;
    uint32_t rangeStart = 0;
    uint32_t rangeSize = 0; // after a match, the transfer's byte position
    FwuAuxBlock aux;

    std::string path;
    uint64_t fileSize = 0;
    bool headerLoaded = false;
    FwuHeader header;
    FwuBlockList loBlocks;
    FwuBlockList hiBlocks;
    const FwuBlockList* blocks = nullptr; // the list in use after a match
    std::optional<FwuImageDescriptor> image; // the matched image
    uint32_t progressState = 0;
    uint32_t total = 0;
    uint8_t lastPercent = 200;

    uint32_t& position() { return rangeSize; }
    bool isOpen() const { return file_ != nullptr; }

private:
    FILE* file_ = nullptr;
    uint8_t headerBytes_[kFwuHeaderSize] = {};
};

FwuHeader parseFwuHeader(const uint8_t* bytes);

} // namespace flashmanager::drivers::fwu
