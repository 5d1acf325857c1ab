#pragma once

// The processes of the machine, from /proc.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace platform::process {

// Process id -> the file name of its program (the last part of the "exe"
// link; "comm" when that cannot be read, as for another user's process).
// Nothing, with the system's error number in `error`, when /proc cannot be
// listed.
std::optional<std::map<uint32_t, std::wstring>> runningProcesses(int& error);

// Full path of the process's program; nothing when it cannot be read.
std::optional<std::string> programFileOf(uint32_t pid);

} // namespace platform::process
