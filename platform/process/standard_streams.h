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

} // namespace platform::process
