#pragma once

// Before anything runs on a package (dpkg, FlashTool, dfu-util), the package
// must be a regular file (not a symbolic link), and it, its folder and every
// folder above it must belong to root or to the service's own user and must
// not be writable by group or others. A folder that is world-writable but
// sticky and owned by root (such as /tmp) passes: no one else can replace
// what lies in it.

#include <string>

namespace updateservice {

bool packageVerified(const std::string& path);

} // namespace updateservice
