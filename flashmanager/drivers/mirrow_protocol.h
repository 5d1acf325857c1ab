#pragma once

// The Mirrow bootloader's wire pieces that need no device: the record file
// reader, reply unescaping, the reply checksum and the status texts.
//
// Record, as it stands in the file and goes to the device:
//   0x01 (start) | body | 0x04 (end)      at most 1024 bytes, framing included
//   inside the body 0x10 escapes the byte after it (taken as data).
// Record reply, after remove_escapes: code, status, CRC-16 low, CRC-16 high
// (CRC-16/XMODEM of code and status).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace flashmanager::drivers::mirrow {

inline constexpr uint8_t kRecordStart = 0x01;
inline constexpr uint8_t kRecordEnd = 0x04;
inline constexpr uint8_t kEscape = 0x10;
inline constexpr size_t kMaxRecord = 1024;

inline constexpr uint8_t kStatusNoReply = 0x11;   // accepted
inline constexpr uint8_t kStatusBadCrc = 0x12;
inline constexpr uint8_t kUpdateNotFound = 5;

// Text of a record status (0x02 … 0xFF) and of an update status.
const char* recordStatusText(uint8_t status);
const char* updateStatusText(uint8_t status);

} // namespace flashmanager::drivers::mirrow

namespace flashmanager::drivers {

// Undoes a reply's framing: 0x01 dropped, 0x04 ends, 0x10 escapes the next
// byte. At most 1024 bytes come out.
std::vector<uint8_t> remove_escapes(const std::vector<uint8_t>& bytes);

// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final XOR),
// four bits at a time; `count` is clipped to the bytes there are.
uint16_t calculate_crc(const uint8_t* bytes, size_t count);

// The status a record reply carries: its status byte when its CRC checks,
// else 0x12 (also for a reply too short to carry a CRC).
uint8_t checkRecordReply(const std::vector<uint8_t>& payload);

// The firmware file, read once and whole, handed out one record at a time.
// A file that could not be read, or that holds a record over 1024 bytes or
// ends inside an escape, is not open: nothing of it is ever sent.
class Firmware {
public:
    explicit Firmware(std::string path);
    // Construct from bytes already in memory (the reader's own checks apply).
    static Firmware fromBytes(std::vector<uint8_t> data);

    bool IsOpen() const;
    uint64_t GetFileSize();
    // The next record, framing and escapes included, into `record`; its
    // length, 0 when the records have ended.
    size_t GetNextRecord(std::vector<uint8_t>& record);

private:
    Firmware() = default;
    bool read_firmware_file();
    // Every record the reader would hand out is within its bounds.
    bool records_are_sound() const;

    std::string path_;
    uint64_t size_ = UINT64_MAX;
    std::vector<uint8_t> data_;
    size_t cursor_ = 0;
    bool open_ = false;
};

} // namespace flashmanager::drivers
