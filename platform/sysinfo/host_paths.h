#pragma once

// The running program's file and the user's temporary folder.

#include <optional>
#include <string>

namespace platform::sysinfo {

// Full path of the running program's executable, where its next start finds
// it (see pathNowAt).
std::optional<std::string> programFile();

// A file as the kernel names it in /proc (a program's link, a mapping), by
// the path a new start opens: one replaced or removed since it was opened
// (an upgrade) is named "<path> (deleted)", and its path is where its
// replacement, if any, now lies. A name that does lie in place stays.
std::string pathNowAt(const std::string& kernelName);

// $TMPDIR when it is an absolute path, else the system's temporary folder
// (P_tmpdir, "/tmp"); without a trailing separator. A privileged process
// takes $TMPDIR only when it passes safefs::openTemporaryFolder (see
// platform::env).
std::optional<std::string> temporaryFolder();

// The numeric id of the user the process runs as.
unsigned currentUserId();

} // namespace platform::sysinfo
