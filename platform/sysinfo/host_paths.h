#pragma once

// The running program's file, the user's temporary folder and private
// folders inside it.

#include <optional>
#include <string>

namespace platform::sysinfo {

// Full path of the running program's executable.
std::optional<std::string> programFile();

// $TMPDIR when it is an absolute path, else the system's temporary folder
// (P_tmpdir, "/tmp"); without a trailing separator.
std::optional<std::string> temporaryFolder();

// The numeric id of the user the process runs as.
unsigned currentUserId();

// Makes `path` a folder of this user that no one else may enter: creates it
// with mode 0700 when missing; an existing entry must be a real folder (not a
// link) owned by this user with mode 0700. False otherwise.
bool ensurePrivateFolder(const std::string& path);

// Creates the folder with mode 0700; true only when this call created it.
bool createNewFolder(const std::string& path);

} // namespace platform::sysinfo
