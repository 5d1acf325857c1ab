#pragma once

// Before anything runs on a package (dpkg, FlashTool, dfu-util), and before
// any program is started, the file must be a regular file (not a symbolic
// link), and it, its folder and every folder above it must belong to root or
// to the service's own user and must not be writable by group or others. A
// root-owned sticky folder (such as /tmp) may lie above, but a file directly
// in one is refused: anyone may place a file there.

#include <string>

namespace updateservice {

// `why`, when given, receives the reason of a refusal.
bool packageVerified(const std::string& path, std::string* why = nullptr);

} // namespace updateservice
