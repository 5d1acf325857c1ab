// Tamber's serial packets: the little-endian framing, the firmware header,
// the reply check and the reply reader. Apart from the driver so that the
// reader is fuzzed on its own.

#include "flashmanager/drivers/tamber_dfu.h"

#include <algorithm>

#include <boost/system/system_error.hpp>

namespace flashmanager::drivers::tamber {
namespace {

void putU16(std::vector<uint8_t>& out, uint16_t value)
{
    // Low byte first: 0x1234 goes out as 34 12. The cast drops the high byte, which the next push
    // sends.
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
uint16_t getU16(const std::vector<uint8_t>& bytes, size_t at)
{
    // There is no bounds check here, so the caller must make sure that at + 1 is inside the
    // vector, as to_MessageHeader does by testing the size first.
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

} // namespace

// A protocol failure: the port's kind of error, code 0, the text as its message.
[[noreturn]] void fail(const char* text)
{
    throw boost::system::system_error(boost::system::error_code(), text);
}

std::vector<uint8_t> to_packet() { return {0xDA, 0xDA, 0xDA, 0xDA}; }

std::vector<uint8_t> to_packet(const MessageHeader& header)
{
    std::vector<uint8_t> out;
    putU16(out, header.total_length);
    putU16(out, header.reserved);
    putU16(out, header.command);
    putU16(out, header.payload_length);
    return out;
}

std::vector<uint8_t> to_packet(const Hello& hello)
{
    std::vector<uint8_t> out;
    putU16(out, hello.version);
    out.push_back(hello.kind);
    putU16(out, hello.mask);
    return out;
}

MessageHeader to_MessageHeader(const std::vector<uint8_t>& bytes)
{
    MessageHeader header;
    // A short input returns the header with none of its fields read. The caller can't tell this
    // from the result, so read_reply tests the size itself before it converts.
    if (bytes.size() < kMessageHeaderSize)
        return header;
    header.total_length = getU16(bytes, 0);
    header.reserved = getU16(bytes, 2);
    header.command = getU16(bytes, 4);
    header.payload_length = getU16(bytes, 6);
    return header;
}

uint32_t read_le_u32(size_t position, const std::vector<uint8_t>& bytes)
{
    // A read that would run past the end gives 0 instead of failing, so a 0 may be a real value or
    // a lack of bytes.
    if (position + 4 > bytes.size())
        return 0;
    return static_cast<uint32_t>(bytes[position]) | static_cast<uint32_t>(bytes[position + 1]) << 8 |
           static_cast<uint32_t>(bytes[position + 2]) << 16 | static_cast<uint32_t>(bytes[position + 3]) << 24;
}

FirmwareHeader to_FirmwareHeader(const std::vector<uint8_t>& bytes)
{
    FirmwareHeader header;
    if (bytes.size() < kFirmwareHeaderSize)
        return header; // magic 0: refused like a bad magic
    header.magic = read_le_u32(0, bytes);
    std::copy(bytes.begin() + 4, bytes.begin() + 8, header.bytes);
    // The words start after the magic and the four raw bytes: word 0 is at offset 8, word 12 at 8
    // + 4 * 12 = 56, so the last byte read is 59.
    for (size_t i = 0; i < 13; ++i)
        header.words[i] = read_le_u32(8 + 4 * i, bytes);
    return header;
}

bool validate(const std::vector<uint8_t>& payload)
{
    // The size is tested first so that the three reads stay in range; bytes after the third are
    // not looked at.
    return payload.size() >= 3 && payload[0] == 0x11 && payload[1] == 0x01 && payload[2] == 0x00;
}

std::vector<uint8_t> read_reply(ReplySource& source, uint16_t expected)
{
    const std::vector<uint8_t> sync = source.Read(4);
    // The size test has to come first, because read_le_u32 would turn a short read into 0.
    if (sync.size() < 4 || read_le_u32(0, sync) != kSyncWord)
        fail("Did not receive SYNC.");
    const std::vector<uint8_t> head = source.Read(kMessageHeaderSize);
    if (head.size() < kMessageHeaderSize)
        fail("Did not receive full message header.");
    const MessageHeader header = to_MessageHeader(head);
    if (header.command != expected)
        fail("Did not receive expected reply.");
    // A reply without payload is a success with an empty vector; failures leave through fail()
    // instead.
    if (header.payload_length == 0)
        return {};
    // The payload is handed over as the source returned it, so its reader checks the size before
    // indexing, as validate does.
    return source.Read(header.payload_length);
}

} // namespace flashmanager::drivers::tamber
