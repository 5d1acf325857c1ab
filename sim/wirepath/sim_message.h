#pragma once

// The device's own view of one Wirepath message, written from the device side
// of the protocol so that the host's codec is checked against an independent
// reading of the format.
//
// Byte layout of a message with a four-byte route address:
//   0      bits 7-4 packet type (1 route address, 3 file transfer),
//          bits 3-0 bits 11-8 of the length
//   1      bits 7-0 of the length (the bytes that follow these two)
//   2..5   route: four bytes of 4-bit port numbers, high nibble first; the low
//          nibble of byte 5 carries the message type
//   6..    payload: elements back to back, big-endian, without type tags
//
// Element encodings: bool and 8-bit values one byte; 16/32/64-bit numbers
// big-endian; byte list and 16-bit list a 16-bit count then the items; text a
// 16-bit count then two bytes per character (0xFF or 0x00, then the character).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim::wirepath {

using Bytes = std::vector<uint8_t>;
using Route = std::array<uint8_t, 4>;

// Message types as the device sees them.
enum MessageType : uint8_t {
    kRawEngineMessage = 0,
    kHostProtocolVersion = 1,
    kGetSetting = 2,
    kSettingSuccess = 3,
    kSettingException = 4,
    kPerformCommand = 5,
    kCommandSuccess = 6,
    kCommandException = 7,
    kProtocolVersion = 8,
    kMetadata = 9,
    kEvent = 10,
    kCloseSession = 11,
    kProtocolRejection = 12,
};

struct SimMessage {
    uint8_t packetType = 1;
    Route route{};
    uint8_t messageType = 0;
    Bytes payload;

    // The message's bytes. The route's last nibble must be free for the type.
    Bytes encode() const;
    // Reads one message; bytes after its length (report padding) are ignored.
    // Empty when the header is short, the packet type is not 1 or 3, or the
    // length claims more bytes than there are.
    static std::optional<SimMessage> decode(std::span<const uint8_t> bytes);
};

// Appends element encodings to a payload.
class PayloadWriter {
public:
    PayloadWriter& u8(uint8_t v);
    PayloadWriter& u16(uint16_t v);
    PayloadWriter& u32(uint32_t v);
    PayloadWriter& bytes(const Bytes& v);
    PayloadWriter& u16List(const std::vector<uint16_t>& v);
    PayloadWriter& raw(const Bytes& v);
    const Bytes& data() const { return data_; }

private:
    Bytes data_;
};

// Reads element encodings from a payload; every read fails (empty) when the
// bytes run out, and a failed read consumes nothing.
class PayloadReader {
public:
    explicit PayloadReader(std::span<const uint8_t> payload) : data_(payload) {}
    std::optional<uint8_t> u8();
    std::optional<uint16_t> u16();
    std::optional<uint32_t> u32();
    // A byte list, and a text (one character from each two-byte unit).
    std::optional<Bytes> bytes();
    std::optional<std::string> text();
    Bytes rest();
    size_t remaining() const { return data_.size() - pos_; }

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

} // namespace sim::wirepath
