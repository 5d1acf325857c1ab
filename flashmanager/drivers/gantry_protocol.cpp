/*
 * Packs Gantry commands into fixed-size packets, decodes the replies and turns command and status
 * numbers into text. A packet comes from to_vector; its reply goes to short_status or
 * to_structure, depending on the command's form, and the status found there can be passed to
 * to_status_text. The functions share only constant tables, so they need no order of calls, and
 * the sequence number is the caller's to keep.
 */
#include "flashmanager/drivers/gantry_protocol.h"

#include <algorithm>

namespace flashmanager::drivers::gantry {

namespace {

struct CommandName {
    uint8_t command;
    const char* name;
};

const CommandName kCommandNames[] = {
    {0x90, "no op"},
    {0x91, "enter DFU"},
    {0x92, "exit DFU"},
    {0x93, "abort DFU"},
    {0x94, "init DFU"},
    {0x97, "reset DFU"},
    {0x98, "write"},
    {0x9D, "get info"},
    {0x9F, "check MD5"},
    {0xA0, "select base DCX"},
    {0xA1, "select base TM4C"},
    {0xA2, "select base flash"},
    {0xA3, "select headset DCX"},
    {0xA4, "select headset TM4C"},
    {0xA5, "select headset flash"},
    {0xA6, "select base EEPROM"},
    {0xA7, "select headset EEPROM"},
};

// Indexed by the status value.
const char* const kStatusTexts[] = {
    "accepted (this is actually an error)",
    "completed successfully",
    "aborted by host",
    "invalid command",
    "invalid address",
    "invalid length",
    "out of sequence",
    "not in dfu mode",
    "previous version invalid",
    "failed",
    "unknown flass address base",
    "uneven byte count",
    "verify failed",
    "write address does not match",
    "completed with bad sequence",
    "timed out",
};

} // namespace

// The length byte goes out as given, not taken from the data, so the caller must keep the two in
// step. Data past 32 bytes is dropped.
std::vector<uint8_t> to_vector(uint8_t command, uint8_t sequence, uint32_t address, uint8_t length,
                               const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> packet(kPacketSize, 0);
    packet[0] = kPacketReportId;
    packet[1] = command;
    packet[2] = sequence;
    // Shifting fixes the byte order whatever the host's own: 0x00012345 goes out as 00 01 23 45.
    packet[3] = static_cast<uint8_t>(address >> 24);
    packet[4] = static_cast<uint8_t>(address >> 16);
    packet[5] = static_cast<uint8_t>(address >> 8);
    packet[6] = static_cast<uint8_t>(address);
    packet[7] = length;
    std::copy_n(data.begin(), std::min(data.size(), kMaxData), packet.begin() + kDataOffset);
    return packet;
}

Reply to_structure(const std::vector<uint8_t>& reply)
{
    Reply result;
    if (reply.size() < kDataOffset)
        return result;
    // The cap applies to the copied data alone: a length byte of 40 needs a reply of 41 bytes and
    // gives 32 data bytes, while result.length stays 40.
    const size_t announced = std::min<size_t>(reply[kLongLengthOffset], kMaxData);
    if (reply.size() < kDataOffset + announced)
        return result; // the data it announces is not there
    result.length = reply[kLongLengthOffset];
    result.status = reply[kLongStatusOffset];
    result.data.assign(reply.begin() + kDataOffset, reply.begin() + kDataOffset + announced);
    return result;
}

uint8_t short_status(const std::vector<uint8_t>& reply)
{
    return reply.size() > kShortStatusOffset ? reply[kShortStatusOffset] : uint8_t(kStatusFailed);
}

std::string to_command_name(uint32_t command)
{
    // Compared at full width, so 0x190 is unknown rather than taken for 0x90.
    for (const CommandName& entry : kCommandNames)
        if (entry.command == command)
            return entry.name;
    return "unknown command";
}

std::string to_status_text(uint32_t status)
{
    return status < std::size(kStatusTexts) ? kStatusTexts[status] : "unknown command status";
}

} // namespace flashmanager::drivers::gantry
