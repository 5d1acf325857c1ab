#pragma once

// The TI boot loader's reply to a pipe command, judged against the command
// sent (both as whole reports, report id in byte 0):
//   reply  report id, command, sequence number, response code, ...
// Response codes 0 (Accepted), 1 (Completed) and 14 (BadSequence) count as
// success. A reply that ends before its response code is a fault of its own;
// a byte past the end of the command sent reads as zero, as in the driver's
// zero-filled output report.

#include <cstddef>
#include <cstdint>
#include <span>

namespace flashmanager::drivers::ti {

inline constexpr size_t kReportIdOffset = 0;
inline constexpr size_t kCommandOffset = 1;
inline constexpr size_t kSequenceOffset = 2;
inline constexpr size_t kResponseOffset = 3;

// The bytes a reply must hold: every field up to the response code.
inline constexpr size_t kReplyLength = kResponseOffset + 1;

// The first check a reply fails, with the bytes it compared.
enum class ReplyFault : uint8_t { kNone, kShort, kReportId, kCommand, kSequence, kResponse };
struct ReplyCheck {
    ReplyFault fault = ReplyFault::kNone;
    uint8_t sent = 0;     // the command's byte (for kResponse: the command; kShort: kReplyLength)
    uint8_t received = 0; // the reply's byte (for kResponse: the response code; kShort: its length)
};

bool succeeded(uint8_t response);
// `reply`: the bytes the device sent, without the zero fill of a report buffer.
ReplyCheck check_reply(std::span<const uint8_t> sent, std::span<const uint8_t> reply, bool check_sequence);

// The boot loader's commands and response codes, as logged ("Unknown" else).
const char* command_name(uint8_t command);
const char* response_name(uint8_t code);

} // namespace flashmanager::drivers::ti
