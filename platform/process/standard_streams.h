#pragma once

// A program's first step: descriptors 0, 1 and 2 are open before anything
// else opens a file. A program started with one of them closed would
// otherwise hand that number to its first file, pipe or socket, and a read
// of standard input or a write to standard output would then reach it.

namespace platform::process {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed (read
// for 0, write for 1 and 2); an open one is left as it is. Safe to call
// before any other code of the program runs; ends the process with status
// 127 when /dev/null cannot be opened, as nothing else could then be trusted.
void openStandardDescriptors();

// A program's last step: its status once everything it wrote to standard
// output (std::cout and stdout) has been flushed. When some of it could not
// be written (a full disk, /dev/full, a closed pipe), one line on standard
// error says so ("<program>: standard output could not be written", with
// ": <cause>" when the failing write is still known)
// and a status of 0 becomes 1: the work's report was lost, so it is not
// reported as done. Any other status stays, and so does every status when
// the output is a pipe or socket whose reader has gone ("| head -1"): that
// reader took what it wanted.
int statusAfterOutput(int status, const char* program);

} // namespace platform::process
