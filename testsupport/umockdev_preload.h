#pragma once

// umockdev makes up sysfs and device nodes by preloading its library, which
// must be in the process from its start. A program that links
// umockdev_preload.cpp runs itself again with the library preloaded (before
// main) when it was not started that way; the umockdev package must be
// installed for that, else the program runs on without it.

namespace krvtest {

inline constexpr const char* kUmockdevPreload = "libumockdev-preload.so.0";

// The preloaded library is really in the process (the loader ignores a
// preload it cannot find).
bool underUmockdevPreload();

} // namespace krvtest
