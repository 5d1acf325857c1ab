/*
 * Judges a boot loader's reply against the command it answers, and names command and response
 * bytes for the log. check_reply runs its checks in a fixed order, length, echoed bytes, then
 * response code, and returns at the first that fails. The names come from two constant tables,
 * both searched by the same template.
 */
#include "flashmanager/drivers/ti_reply.h"

#include <cstddef>
#include <initializer_list>
#include <utility>

namespace flashmanager::drivers::ti {

namespace {

struct NamedCode {
    uint8_t code;
    const char* name;
};

const NamedCode kCommands[] = {
    {0x90, "Noop"},           {0x91, "EnterDfu"},     {0x92, "ExitDfu"},      {0x93, "AbortDfu"},
    {0x94, "InitDfu"},        {0x95, "RestoreVersion"}, {0x97, "ResetTI"},    {0x98, "Write"},
    {0x99, "WriteVerify"},    {0x9A, "ReadRelative"}, {0x9B, "ReadAbsolute"}, {0x9C, "SetAddress"},
    {0x9D, "GetInfo"},        {0x9E, "SetBase"},
};

const NamedCode kResponses[] = {
    {0, "Accepted"},       {1, "Completed"},      {2, "Aborted"},          {3, "InvalidCommand"},
    {4, "InvalidAddress"}, {5, "InvalidLength"},  {6, "OutOfSequence"},    {7, "NotInDFU"},
    {8, "VersionInvalid"}, {9, "CommandFailed"},  {10, "UnknownAddress"},  {11, "NotEventNumber"},
    {12, "VerifyFailed"},  {13, "AddressNotMatch"}, {14, "BadSequence"},
};

template <size_t N>
const char* nameOf(const NamedCode (&table)[N], uint8_t code)
{
    for (const NamedCode& c : table)
        if (c.code == code)
            return c.name;
    return "Unknown";
}

// Gives 0 past the end, so a one-byte command is compared as if its command and sequence bytes
// were 0.
uint8_t at(std::span<const uint8_t> report, size_t offset) { return offset < report.size() ? report[offset] : 0; }

} // namespace

bool succeeded(uint8_t response) { return response == 0 || response == 1 || response == 14; }

ReplyCheck check_reply(std::span<const uint8_t> sent, std::span<const uint8_t> reply, bool check_sequence)
{
    // Must come first: at() would read a missing response code as 0, which succeeded() accepts.
    // The size is at most 3 here, so it fits the byte.
    if (reply.size() < kReplyLength)
        return {ReplyFault::kShort, uint8_t(kReplyLength), uint8_t(reply.size())};
    for (const auto& [offset, fault] : {std::pair{kReportIdOffset, ReplyFault::kReportId},
                                        std::pair{kCommandOffset, ReplyFault::kCommand},
                                        std::pair{kSequenceOffset, ReplyFault::kSequence}}) {
        if (fault == ReplyFault::kSequence && !check_sequence)
            continue;
        if (at(reply, offset) != at(sent, offset))
            return {fault, at(sent, offset), at(reply, offset)};
    }
    // Response 2 to command 0x93 gives {kResponse, 0x93, 2}, which the two name functions turn
    // into "AbortDfu" and "Aborted".
    if (!succeeded(at(reply, kResponseOffset)))
        return {ReplyFault::kResponse, at(reply, kCommandOffset), at(reply, kResponseOffset)};
    return {};
}

const char* command_name(uint8_t command) { return nameOf(kCommands, command); }
const char* response_name(uint8_t code) { return nameOf(kResponses, code); }

} // namespace flashmanager::drivers::ti
