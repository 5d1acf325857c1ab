#pragma once

// The running program's file and the user's temporary folder.

#include <optional>
#include <string>

namespace platform::sysinfo {

// Full path of the running program's executable.
std::optional<std::string> programFile();

// $TMPDIR when it is an absolute path, else the system's temporary folder
// (P_tmpdir, "/tmp"); without a trailing separator. A privileged process
// takes $TMPDIR only when it passes safefs::openTemporaryFolder (see
// platform::env).
std::optional<std::string> temporaryFolder();

// The numeric id of the user the process runs as.
unsigned currentUserId();

} // namespace platform::sysinfo
