#pragma once

// The feature reports of the HID DFU interface and the DFU file suffix, with
// their byte layouts; every encoder and decoder of the library works from
// these. Multi-byte fields are little-endian.
//
// Report 1, download block (set, the whole feature report length):
//   0 report id 1 | 1 0x01 | 2-3 block number | 4-5 payload length | 6.. payload
//   A block with payload length 0 ends the download.
// Report 1, upload block (get, the whole feature report length):
//   0 report id 1 | 1-2 payload length | 3-5 not read | 6.. payload
// Report 2, status (get, 7 bytes):
//   0 report id 2 | 1 bStatus | 2-4 bwPollTimeout (ms, 24 bit) | 5 bState | 6 iString
// Report 3, control (set, 2 bytes):
//   0 report id 3 | 1 command (4 clear status, 0xFF reset)
// DFU suffix (the last 16 bytes of a file, USB DFU 1.1):
//   0-1 bcdDevice | 2-3 idProduct | 4-5 idVendor | 6-7 bcdDFU | 8-10 "UFD" |
//   11 bLength | 12-15 dwCRC

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace hidboot::wire {

inline constexpr uint8_t kDataReportId = 1;
inline constexpr uint8_t kStatusReportId = 2;
inline constexpr uint8_t kControlReportId = 3;

inline constexpr size_t kDataHeaderSize = 6;
inline constexpr size_t kStatusReportSize = 7;
inline constexpr size_t kControlReportSize = 2;

inline constexpr uint8_t kCommandClearStatus = 4;
inline constexpr uint8_t kCommandReset = 0xFF;

// USB DFU 1.1 status and state codes the engine tells apart.
inline constexpr uint8_t kStatusOk = 0;
inline constexpr uint8_t kStatusErrFirmware = 10;
inline constexpr uint8_t kStateAppIdle = 0;
inline constexpr uint8_t kStateDfuIdle = 2;
inline constexpr uint8_t kStateDnBusy = 4;
inline constexpr uint8_t kStateDnloadIdle = 5;

// The offset of the image length inside the image.
inline constexpr size_t kImageLengthOffset = 10;
// The shortest data report a backup can work with: the header, and a first
// block whose payload holds the image length.
inline constexpr size_t kMinUploadReportSize = kDataHeaderSize + kImageLengthOffset + 4;

void putDownloadHeader(std::span<uint8_t> report, uint16_t block, uint16_t length);
// The payload length an upload block announces; none for a report too short
// to hold the header.
std::optional<uint16_t> uploadPayloadLength(std::span<const uint8_t> report);

// An upload block as the backup reads it: the payload bytes it announces, or
// why it cannot be used (too short for its header, or announcing more than a
// block of its length holds).
struct UploadBlock {
    enum class Fault { kNone, kShort, kTooLong };
    Fault fault = Fault::kNone;
    size_t announced = 0;
    size_t capacity = 0; // the payload bytes a block of this length holds
    std::span<const uint8_t> payload; // the announced bytes, within the report; empty on a fault
};
UploadBlock readUploadBlock(std::span<const uint8_t> report);
std::array<uint8_t, kControlReportSize> controlReport(uint8_t command);

struct Status {
    uint8_t bStatus = 0;
    uint32_t bwPollTimeout = 0;
    uint8_t bState = 0;
};
Status parseStatus(std::span<const uint8_t, kStatusReportSize> report);

// What a status report says to a download waiting for the device: ready for
// the next block, still busy with the last one, its firmware corrupt (which a
// clear status may mend), or failed.
enum class StatusVerdict { kReady, kBusy, kFirmwareCorrupt, kFailed };
StatusVerdict judgeStatus(const Status& status);

uint32_t readLe32(const uint8_t* bytes);

struct Suffix {
    static constexpr size_t kSize = 16;
    static constexpr uint16_t kBcdDfu = 0x0100;

    uint16_t bcdDevice = 0;
    uint16_t idProduct = 0;
    uint16_t idVendor = 0;
    uint16_t bcdDFU = 0;
    std::array<uint8_t, 3> signature{};
    uint8_t bLength = 0;
    uint32_t dwCRC = 0;

    static Suffix parse(std::span<const uint8_t, kSize> bytes);
    std::array<uint8_t, kSize> encode() const;
    // The suffix a backup file ends with (dwCRC still to fill in).
    static Suffix forBackup();
    bool signatureValid() const { return signature == std::array<uint8_t, 3>{'U', 'F', 'D'}; }
};

} // namespace hidboot::wire
