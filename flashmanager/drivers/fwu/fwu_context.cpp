/*
 * Reads a .fwu file: checks its header, lists the data blocks of its two images and copies out
 * pieces of them by address. LoadBlocks takes the block counts from ReadHeader, and ReadRange then
 * works on a list of such blocks. Read opens the file on demand from the stored path, and it is
 * closed again once the header or the lists are loaded. The header bytes are kept, but their check
 * runs at each call.
 */
#include "flashmanager/drivers/fwu/fwu_context.h"
#include "flashmanager/drivers/fwu/fwu_bytes.h"

#include <algorithm>
#include <cstring>

#include "flashmanager/drivers/fwu/fwu_checksums.h"
#include "flashmanager/drivers/fwu/fwu_log.h"

namespace flashmanager::drivers::fwu {
namespace {


FwuImageDescriptor parseImage(const uint8_t* p)
{
    FwuImageDescriptor d;
    d.start = u32At(p + 0);
    d.size = u32At(p + 4);
    d.deviceId = u32At(p + 8);
    std::memcpy(d.linkDate, p + 12, 5);
    d.blocks = u32At(p + 20);
    return d;
}

} // namespace

FwuHeader parseFwuHeader(const uint8_t* bytes)
{
    FwuHeader h;
    h.lo = parseImage(bytes + 8);
    h.hi = parseImage(bytes + 36);
    h.crc = uint16_t(bytes[60] | bytes[61] << 8);
    return h;
}

FwuContext::~FwuContext() { Close(); }

bool FwuContext::Open(const std::string& filePath)
{
    path = filePath;
    if (file_)
        return true;
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_)
        return false;
    if (::fseeko(file_, 0, SEEK_END) == 0) {
        const off_t end = ::ftello(file_);
        fileSize = end < 0 ? 0 : uint64_t(end);
    }
    return true;
}

void FwuContext::Close()
{
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
}

bool FwuContext::Read(uint64_t at, void* buffer, size_t length)
{
    if (!file_ && (path.empty() || !Open(path)))
        return false;
    // A range past the file's end fails like a read error.
    if (at > fileSize || length > fileSize - at)
        return false;
    if (::fseeko(file_, off_t(at), SEEK_SET) != 0)
        return false;
    return std::fread(buffer, 1, length, file_) == length;
}

std::optional<FwuHeader> FwuContext::ReadHeader()
{
    // Only a complete read marks the header as loaded, so a failed one is tried again at the next
    // call.
    if (!headerLoaded) {
        loBlocks.clear();
        hiBlocks.clear();
        if (Read(0, headerBytes_, sizeof headerBytes_)) {
            Close();
            headerLoaded = true;
        }
    }
    if (!headerLoaded) {
        fwuapi_log(3, 13, "error NO fwu header found\n");
        return std::nullopt;
    }
    if (std::memcmp(headerBytes_, "FWU", 3) != 0)
        return std::nullopt;
    const uint16_t calculated = fwu_crc16(headerBytes_, 60);
    header = parseFwuHeader(headerBytes_);
    if (calculated != header.crc) {
        fwuapi_log(3, 13, "error fwu header CRC found=0x%x  calculated=0x%x\n", header.crc, calculated);
        return std::nullopt;
    }
    return header;
}

void FwuContext::LoadBlocks()
{
    loBlocks.clear();
    hiBlocks.clear();
    const auto h = ReadHeader();
    if (!h)
        return;
    uint64_t at = kFwuHeaderSize;
    auto loadList = [&](FwuBlockList& list, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t entry[8];
            if (!Read(at, entry, sizeof entry))
                return false;
            // Address and length take 8 bytes and the data follows directly. A block of 32 bytes
            // puts the next entry 12 + 32 = 44 bytes further on.
            const FwuBlock block{u32At(entry), u32At(entry + 4), at + 8};
            // A block whose data runs past the file's end fails the load.
            if (block.dataOffset + block.length > fileSize)
                return false;
            list.push_back(block);
            at += 12 + uint64_t(block.length) + block.length % 4;
        }
        return true;
    };
    // One bad block empties both lists, so no half-loaded image is left behind.
    if (!loadList(loBlocks, h->lo.blocks) || !loadList(hiBlocks, h->hi.blocks)) {
        loBlocks.clear();
        hiBlocks.clear();
    }
    Close();
}

// Serves a piece of one block at most and writes the address and length really served back to the
// caller; the result counts the data bytes before that point. With 32-byte blocks at 0x00 and
// 0x20, a request for 32 bytes at 0x30 is cut to 16 and returns 32 + 16 = 48.
uint32_t FwuContext::ReadRange(const FwuBlockList& list, uint32_t& address, uint8_t* buffer, uint32_t& length)
{
    // A device may ask for a piece of no bytes: its buffer may then be null.
    const auto fill = [&](uint64_t at) {
        if (length == 0)
            return;
        std::memset(buffer, 0, length);
        Read(at, buffer, length);
    };
    uint32_t passed = 0;
    for (const auto& block : list) {
        // An address in a gap moves forward to the start of this block, which relies on the list
        // being in ascending order.
        if (block.address >= address) {
            address = block.address;
            length = std::min(length, block.length);
            fill(block.dataOffset);
            return passed;
        }
        const uint64_t end = uint64_t(block.address) + block.length;
        if (address < end) {
            const uint32_t into = address - block.address;
            length = std::min<uint32_t>(length, block.length - into);
            fill(block.dataOffset + into);
            return passed + into;
        }
        passed += block.length;
    }
    // The address lies past the last block: length 0 says so, and the result is the size of all
    // blocks.
    address = 0;
    length = 0;
    return passed;
}

} // namespace flashmanager::drivers::fwu
