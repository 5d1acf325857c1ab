/*
 * Converts messages between a struct and their wire bytes, and builds and reads the big-endian
 * payload inside them. Encoding and decoding treat the payload as opaque bytes; the writer appends
 * elements to a buffer, and the reader walks a span with a cursor. Each checked read tests the
 * remaining bytes before it moves the cursor, so a caller may try another read after a failure.
 * The reader only views its bytes, which must outlive it.
 */
#include "sim/wirepath/sim_message.h"

namespace sim::wirepath {

namespace {
constexpr size_t kHeaderBytes = 2;
constexpr size_t kRouteBytes = 4;
constexpr size_t kMaxLength = 0x0FFF;
} // namespace

Bytes SimMessage::encode() const
{
    const size_t length = kRouteBytes + payload.size();
    Bytes out;
    out.reserve(kHeaderBytes + length);
    // The length counts route and payload but not these two bytes: packet type 1 with a 3-byte
    // payload gives length 7, so 0x10 0x07.
    out.push_back(static_cast<uint8_t>((packetType << 4) | ((length >> 8) & 0x0F)));
    out.push_back(static_cast<uint8_t>(length & 0xFF));
    out.insert(out.end(), route.begin(), route.end());
    // Must run before the payload is appended, while the last byte is still the route's fourth.
    out.back() = static_cast<uint8_t>((out.back() & 0xF0) | (messageType & 0x0F));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::optional<SimMessage> SimMessage::decode(std::span<const uint8_t> bytes)
{
    if (bytes.size() < kHeaderBytes + kRouteBytes)
        return std::nullopt;
    SimMessage m;
    m.packetType = bytes[0] >> 4;
    if (m.packetType != 1 && m.packetType != 3)
        return std::nullopt;
    const size_t length = (static_cast<size_t>(bytes[0] & 0x0F) << 8) | bytes[1];
    // A length below four would put the payload's end before its start.
    if (length < kRouteBytes || length > kMaxLength || kHeaderBytes + length > bytes.size())
        return std::nullopt;
    for (size_t i = 0; i < kRouteBytes; ++i)
        m.route[i] = bytes[kHeaderBytes + i];
    m.messageType = m.route[3] & 0x0F;
    // With the type moved out, the route compares equal whatever the message type.
    m.route[3] &= 0xF0;
    m.payload.assign(bytes.begin() + kHeaderBytes + kRouteBytes, bytes.begin() + kHeaderBytes + length);
    return m;
}

PayloadWriter& PayloadWriter::u8(uint8_t v)
{
    data_.push_back(v);
    return *this;
}

PayloadWriter& PayloadWriter::u16(uint16_t v)
{
    data_.push_back(static_cast<uint8_t>(v >> 8));
    data_.push_back(static_cast<uint8_t>(v & 0xFF));
    return *this;
}

PayloadWriter& PayloadWriter::u32(uint32_t v)
{
    u16(static_cast<uint16_t>(v >> 16));
    return u16(static_cast<uint16_t>(v & 0xFFFF));
}

PayloadWriter& PayloadWriter::bytes(const Bytes& v)
{
    u16(static_cast<uint16_t>(v.size()));
    return raw(v);
}

PayloadWriter& PayloadWriter::u16List(const std::vector<uint16_t>& v)
{
    u16(static_cast<uint16_t>(v.size()));
    for (uint16_t x : v)
        u16(x);
    return *this;
}

PayloadWriter& PayloadWriter::raw(const Bytes& v)
{
    data_.insert(data_.end(), v.begin(), v.end());
    return *this;
}

std::optional<uint16_t> PayloadReader::u16()
{
    if (remaining() < 2)
        return std::nullopt;
    const uint16_t v = static_cast<uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
    pos_ += 2;
    return v;
}

std::optional<uint8_t> PayloadReader::u8()
{
    if (remaining() < 1)
        return std::nullopt;
    return data_[pos_++];
}

std::optional<uint32_t> PayloadReader::u32()
{
    if (remaining() < 4)
        return std::nullopt;
    // Read in its own statement because the operands of | have no fixed evaluation order, and the
    // high half must come first.
    const uint32_t high = *u16();
    return (high << 16) | *u16();
}

std::optional<Bytes> PayloadReader::bytes()
{
    if (remaining() < 2)
        return std::nullopt;
    // Peeks at the count without moving the cursor, so a list cut short leaves it unread.
    const size_t count = static_cast<size_t>((data_[pos_] << 8) | data_[pos_ + 1]);
    if (remaining() < 2 + count)
        return std::nullopt;
    Bytes out(data_.begin() + pos_ + 2, data_.begin() + pos_ + 2 + count);
    pos_ += 2 + count;
    return out;
}

std::optional<std::string> PayloadReader::text()
{
    if (remaining() < 2)
        return std::nullopt;
    const size_t count = static_cast<size_t>((data_[pos_] << 8) | data_[pos_ + 1]);
    if (remaining() < 2 + 2 * count)
        return std::nullopt;
    std::string out;
    // Keeps the second byte of each unit: 0x00 0x41 gives 'A'.
    for (size_t i = 0; i < count; ++i)
        out.push_back(static_cast<char>(data_[pos_ + 2 + 2 * i + 1]));
    pos_ += 2 + 2 * count;
    return out;
}

Bytes PayloadReader::rest()
{
    Bytes out(data_.begin() + pos_, data_.end());
    pos_ = data_.size();
    return out;
}

} // namespace sim::wirepath
