#pragma once

// Who another process is, for a line that names the holder of something
// (a device's lock): its program, the verb it was given, its id and its user.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::process {

// The program a /proc/<pid>/cmdline text names: the last part of its first
// argument, followed by the second argument when that is a verb (lower-case
// letters and '-', as "collect-log"); control characters escaped. Empty for
// an empty text.
std::string programOfCommandLine(std::string_view cmdline);

// "<program> (process <pid>, user <name>)": the program from the process's
// command line (just "process <pid>, user <name>" when it cannot be read),
// the user from `uid` when given, else from the owner of /proc/<pid>; the
// user's name from the password database, else its number.
std::string describeProcess(uint32_t pid, std::optional<uid_t> uid = std::nullopt);

} // namespace platform::process
