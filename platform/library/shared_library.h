#pragma once

// Run-time loading of a shared library by absolute path (never through the
// loader's search path) and lookup of its exports.
//
// A process running as root or set-uid loads only a library that passes the
// same check as a program root may run (platform/safefs: a regular file, not
// a link, of a trusted owner, writable by no one else, in a folder chain no
// one else can change): its code would run with the process's rights.

#include <cstdint>
#include <string>

namespace platform::library {

// The library's handle, or null; `error` gets 0 on success and a Windows
// error code otherwise: 87 for a relative path (refused unloaded), 126 when
// the file does not exist, 5 when a privileged process refuses it unloaded,
// 193 when it exists but cannot be loaded. `why`, when given, receives the
// reason of a failure in one line.
void* load(const std::string& absolutePath, uint32_t* error, std::string* why = nullptr);
void unload(void* handle);
void* symbol(void* handle, const char* name);

// A folder a program loads its libraries from, checked before a privileged
// process runs that program: the folder chain is trusted and every entry of
// the folder passes the program check. A missing folder passes (there is
// nothing to load, and only who may change its parent could make it).
bool libraryFolderSafe(const std::string& folder, std::string* why = nullptr);

} // namespace platform::library
