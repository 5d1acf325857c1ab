#pragma once

// The Gantry base station's command packets and replies, declared once.
//
// Command packet, 41 bytes, handed to the host command with data kind 3:
//   0       0x03 (the output report id)
//   1       command
//   2       sequence number
//   3..6    address, most significant byte first
//   7       data length, 0 to 32
//   8       0x00
//   9..40   data, then zeros
// Reply, one input report (report id in byte 0):
//   short command: status in byte 3
//   long command:  data length in byte 7, status in byte 8, data from byte 9
// Status 1 is success. A reply too short for the bytes read counts as
// status 9 ("failed"): nothing is read past its end.

#include <cstdint>
#include <string>
#include <vector>

namespace flashmanager::drivers::gantry {

inline constexpr uint8_t kPacketReportId = 0x03;
inline constexpr size_t kPacketSize = 41;
inline constexpr size_t kDataOffset = 9;
inline constexpr size_t kMaxData = 32;
inline constexpr size_t kShortStatusOffset = 3;
inline constexpr size_t kLongLengthOffset = 7;
inline constexpr size_t kLongStatusOffset = 8;
inline constexpr int kSetDataKind = 3;

enum Command : uint8_t {
    kNoOp = 0x90,
    kEnterDfu = 0x91,
    kExitDfu = 0x92,
    kAbortDfu = 0x93,
    kInitDfu = 0x94,
    kResetDfu = 0x97,
    kWrite = 0x98,
    kGetInfo = 0x9D,
    kCheckMd5 = 0x9F,
    kSelectBaseDcx = 0xA0,
    kSelectBaseTm4c = 0xA1,
    kSelectBaseFlash = 0xA2,
    kSelectBaseEeprom = 0xA6,
};

enum Status : uint8_t {
    kStatusCompleted = 1,
    kStatusFailed = 9,
    kStatusTimedOut = 15,
};

struct Reply {
    uint8_t length = 0;
    uint8_t status = kStatusFailed;
    std::vector<uint8_t> data; // at most 32 bytes
};

std::vector<uint8_t> to_vector(uint8_t command, uint8_t sequence, uint32_t address, uint8_t length,
                               const std::vector<uint8_t>& data);
// A long command's reply.
Reply to_structure(const std::vector<uint8_t>& reply);
// A short command's reply status.
uint8_t short_status(const std::vector<uint8_t>& reply);
std::string to_command_name(uint32_t command);
std::string to_status_text(uint32_t status);

} // namespace flashmanager::drivers::gantry
