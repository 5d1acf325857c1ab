#pragma once

// A DSP tuning file and its packets, apart from the driver so that the file
// check can be fuzzed alone.
//
// Tuning file (little-endian): a 16-byte header of eight u16 words w0 to w7
// (w4: data length in 16-bit words, w5: block length in words), then the
// data. Valid when w5 is not 0, w4 is at least w5 and the file is exactly
// 16 + 2 * w4 bytes long. Positions and lengths on the device side are
// 16-bit, so a file over 65535 bytes is refused before it is looked at.
//
// Tuning packets (request bytes; byte 1 is 0; values u16 little-endian):
//   1   init_tuning_interface        1, 0
//   10  get_tuning_file_base_token   10, 0                  answer u16 @2: base token
//   11  get_tuning_file_count        11, 0                  answer u16 @2: entries (0xFFFF: none)
//   12  get_entry_token              12, 0, index, 1        answer u16 @10 + u16 @12 + 1: next free token
//   13  add_directory_entry          13, 0, w1, w2, w3, block count, start token
//   15  clear_tuning_file_directory  15, 0
//   17  write_tuning_file_header     17, 0, token, w0 .. w7
//   19  write_tuning_file_block      19, 0, token, n (words), 2n data bytes
//   27  verify_tuning_file_checksum  27, 0, start token     answer u16 @2: 0 when the checksum holds
// Every answer echoes the request's first two bytes; FF 00 is the device's
// error answer with its code in bytes 4-5.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace flashmanager::drivers::dsp_tuning {

inline constexpr size_t kHeaderBytes = 16;
inline constexpr size_t kMaxFileBytes = 65535;

struct TuningFileHeader {
    std::array<uint16_t, 8> w{};
    uint16_t dataWords() const { return w[4]; }
    uint16_t blockWords() const { return w[5]; }
};

enum class TuningFileCheck {
    Valid,
    TooLarge,     // over 65535 bytes
    TooShort,     // under the 16-byte header
    Inconsistent, // w5 = 0, w4 < w5, or a length other than 16 + 2 * w4
};

// Reads the header (when the file holds one) and checks the file.
TuningFileCheck checkTuningFile(std::span<const uint8_t> file, TuningFileHeader& header);

// w4 / w5 rounded up; 0 when w5 is 0.
uint16_t blockCount(const TuningFileHeader& header);

// One data block from `position` on: n = min(w5, remaining bytes / 2 rounded
// up) words, its 2n bytes padded with zeros past the end of the file.
struct TuningBlock {
    uint16_t words = 0;
    std::vector<uint8_t> bytes;
    size_t taken = 0; // bytes taken from the file
};
TuningBlock tuningBlock(std::span<const uint8_t> file, size_t position, uint16_t blockWords);

// The packets the driver sends, one row each: the id, its operation name
// (as logged), the answer bytes its field reads need, and whether success
// also needs a u16 of 0 at answer byte 2.
struct TuningPacket {
    uint16_t id;
    const char* name;
    size_t answerBytes;
    bool zeroAtTwo;
};
const TuningPacket& tuningPacket(uint16_t id);

// A request: the id, then the values, each u16 little-endian, then `data`.
std::vector<uint8_t> tuningRequest(uint16_t id, std::initializer_list<uint16_t> values,
                                   std::span<const uint8_t> data = {});

uint16_t readU16(std::span<const uint8_t> bytes, size_t at);

} // namespace flashmanager::drivers::dsp_tuning
