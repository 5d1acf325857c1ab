#pragma once

// The Lisk firmware file: Intel HEX text read into flash records of at most
// 64 bytes and the 20-byte firmware header the device checks at the end.
//
// A line is read as bytes, one byte per character; its '\n' ends it and one
// '\r' before that is dropped (the file may come from Windows). Fields, by
// character position from the start code (which is not examined):
//   1-2 byte count   3-6 address   7-8 record type   9.. data, two characters a byte
// The line's own checksum is not examined. Record types: 00 data, 01 end of
// file, 04 extended linear address (characters 9-12, shifted left by 16,
// become the base address); 02, 03 and 05 are accepted and change nothing.
// Before any 04 record the base address is 0x08040000.
//
// Refused: a record type above 05, a byte count above 64, a field that is not
// all hexadecimal digits or that the line is too short to hold, a line of 255
// characters or more, an empty file, and a file without any data record.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace flashmanager::drivers::lisk {

inline constexpr uint32_t kMagic = 0xCAFEBABE;
inline constexpr uint32_t kDefaultBase = 0x08040000;
inline constexpr size_t kMaxRecordBytes = 64;
inline constexpr size_t kMaxLineLength = 254; // characters before the '\n' (a CR dropped)

struct FlashRecord {
    uint32_t address = 0; // absolute
    uint8_t length = 0;   // at most 64
    std::array<uint8_t, kMaxRecordBytes> data{}; // zeros past the length
};

// Magic, header checksum, start address, length, byte sum (u32 each, in this
// order on the wire).
struct FirmwareHeader {
    uint32_t magic = kMagic;
    uint32_t checksum = 0;
    uint32_t start = 0;
    uint32_t length = 0;
    uint32_t byteSum = 0;
};

// The four bytes of the value added.
uint32_t byteSumOf(uint32_t value);
// Sets the header's checksum: the byte sums of magic, start, length and byte sum.
void setHeaderChecksum(FirmwareHeader& header);

struct HexImage {
    FirmwareHeader header;
    std::vector<FlashRecord> records;
};

struct HexResult {
    bool ok = false;
    // Why the file was refused, for the log ("Invalid record type: 6",
    // "Too many bytes: 65", ...); empty on success.
    std::string reason;
};

// Called once a line with the characters read so far (each line counts its
// characters and one for its end) and the file size; a type-01 record makes
// the count the file size.
using HexProgress = std::function<void(uint64_t done, uint64_t total)>;

// Reads the whole file text into `image` (emptied first).
HexResult readHex(std::string_view text, HexImage& image, const HexProgress& progress = {});

} // namespace flashmanager::drivers::lisk
