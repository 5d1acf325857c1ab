#pragma once

// Run-time loading of a shared library by absolute path (never through the
// loader's search path) and lookup of its exports.

#include <cstdint>
#include <string>

namespace platform::library {

// The library's handle, or null; `error` gets 0 on success and a Windows
// error code otherwise: 87 for a relative path (refused unloaded), 126 when
// the file does not exist, 193 when it exists but cannot be loaded.
void* load(const std::string& absolutePath, uint32_t* error);
void unload(void* handle);
void* symbol(void* handle, const char* name);

} // namespace platform::library
