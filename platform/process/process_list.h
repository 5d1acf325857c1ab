#pragma once

// The processes of the machine, from /proc.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::process {

// Process id -> the file name of its program (the last part of the "exe"
// link; "comm" when that cannot be read, as for another user's process).
// Nothing, with the system's error number in `error`, when /proc cannot be
// listed.
std::optional<std::map<uint32_t, std::wstring>> runningProcesses(int& error);
// The same walk over a folder laid out as /proc is (tests).
std::optional<std::map<uint32_t, std::wstring>> runningProcessesIn(const std::string& procFolder, int& error);

// Full path of the process's program; nothing when it cannot be read.
std::optional<std::string> programFileOf(uint32_t pid);

// The process id a name of /proc stands for: a whole decimal number up to
// 4294967295, nothing else (no sign, no blank); nothing for any other name.
std::optional<uint32_t> pidOfEntry(std::string_view name);

// The whole text of an open file of /proc/<pid>; nothing when a read fails,
// as it does (ESRCH) once that process has ended since the file was opened.
std::optional<std::string> readOpenedText(int fd);

// The program name a "comm" file holds: its text up to the first line end.
std::string programNameOfComm(std::string_view text);

} // namespace platform::process
