#pragma once

// The running processes by id, each under its program's file name cut at the
// first '.', and the file version of a process's program.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace Korvane::ProcessUtilities {

using ProcessList = std::map<uint32_t, std::wstring>;

// Empty, with an error line, when the processes cannot be listed.
ProcessList GetRunningProcesses();
// "a.b.c.d" of the process's program file; "" when it has none or cannot be read.
std::wstring GetProcessVersion(uint32_t pid);

namespace testhooks {
// Replaces the system's process list with raw program names (before the cut),
// or nothing with an error number for a listing that failed; an empty
// function restores /proc.
void setProcessLister(std::function<std::optional<ProcessList>(int& error)> lister);
} // namespace testhooks

} // namespace Korvane::ProcessUtilities
