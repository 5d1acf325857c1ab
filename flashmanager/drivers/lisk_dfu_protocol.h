#pragma once

// The Lisk download commands, declared once. Every command is one raw output
// report as long as the device's output report length L, zero-filled, with
// byte 0 = 0x61 (the report id) and byte 1 = the command; u32 fields are
// little-endian:
//   0x30 enter download mode  nothing more (no answer)
//   0x31 init flash           2-5 start address, 6-9 end address (start + length - 1)
//   0x32 write flash          2 sequence (record index mod 256), 3 data length n,
//                             4-7 record address, 8.. the n data bytes
//   0x33 finish flash         2 records written (mod 256), 3 0x14 (the header
//                             length), 4-23 magic, checksum, start, length, byte sum
// Each of 0x31-0x33 is answered by one input report; byte 2 = 0 is success.
// A report too short for its command is not built, and an answer under three
// bytes counts as a refusal.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flashmanager/drivers/lisk_hex.h"

namespace flashmanager::drivers::lisk {

inline constexpr uint8_t kReportId = 0x61;
inline constexpr uint8_t kHeaderLength = 20;

struct Command {
    uint8_t code;
    const char* name;
    size_t minLength; // report bytes the command needs (write: plus its data)
    bool answered;
};

enum CommandCode : uint8_t { kEnterDownload = 0x30, kInitFlash = 0x31, kWriteFlash = 0x32, kFinishFlash = 0x33 };

// The row of the command.
const Command& command(CommandCode code);

// Each gives the L-byte report, or nothing when L is too short for it.
std::vector<uint8_t> enterDownloadReport(size_t length);
std::vector<uint8_t> initReport(size_t length, uint32_t start, uint32_t end);
std::vector<uint8_t> writeReport(size_t length, uint8_t sequence, const FlashRecord& record);
std::vector<uint8_t> finishReport(size_t length, uint8_t count, const FirmwareHeader& header);

// The success rule of an answered command.
bool accepted(const std::vector<uint8_t>& answer);

void putU32(std::vector<uint8_t>& report, size_t offset, uint32_t value);

} // namespace flashmanager::drivers::lisk
