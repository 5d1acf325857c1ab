#pragma once

// The line set-up a serial-port user makes on an open port: raw binary bytes
// (no translation, no echo, no signals), the baud rate, byte size, parity,
// stop bits and flow control left as found, and a read that waits for its
// first byte then returns what came within 100 ms of silence.

#include <string>

namespace platform::serial {

// Sets up the open port `handle`. Throws boost::system::system_error (the
// errno, system category) after logging through `log` "Unable to <call>: <errno>".
void makeRawBinary(int handle, void (*log)(const std::string& line));

namespace testhooks {
// Makes the step of that name ("GetCommState", "SetCommState" or
// "SetCommTimeouts") of every later set-up fail with `error`, as the call
// itself would; an empty name: none fails.
void setFailingStep(const std::string& step, int error);
} // namespace testhooks

} // namespace platform::serial
