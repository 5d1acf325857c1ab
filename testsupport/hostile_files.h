#pragma once

// Files that a JSON reader from outside must refuse quickly and without
// crashing: each case makes its file at a given path and names a fragment of
// the error text expected.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace krvtest {

struct HostileFile {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    std::string expected;  // a fragment of the error text
};

std::vector<HostileFile> hostileJsonFiles();

// Runs `load` (which must return by itself) with a guard: when it has not
// returned after a few seconds, the test fails and a writer is attached to a
// FIFO at `path` so that a blocked reader sees its end.
void runGuarded(const std::filesystem::path& path, const std::function<void()>& load);

} // namespace krvtest
