#pragma once

// Raw Unix stream sockets for tests and benchmarks that play a daemon's
// client or stand in for a daemon.

#include <string>

namespace krvtest {

// A socket connected to `path`; -1 when the connect fails.
int connectUnix(const std::string& path);
// A socket bound to `path` (not yet listening); -1 when the bind fails.
int bindUnix(const std::string& path);

} // namespace krvtest
