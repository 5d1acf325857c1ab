#pragma once

// A scratch folder that exists for the life of the object, and small file helpers.

#include <filesystem>
#include <string>

namespace krvtest {

class TempDir {
public:
    TempDir();
    // A scratch folder made in `base` (which must exist).
    explicit TempDir(const std::string& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

// A scratch folder of this test process, made at the first call and removed
// when the process ends: for what outlives one test (a library's log path).
const std::filesystem::path& processScratch();

// Where a test run as root keeps the files that a privileged program takes
// only inside the product's own folders (its event file, its registry):
// /var/log/korvane of the test's own (the first call gives the calling thread
// and its later children a mount namespace whose /var/log and /var/lib are
// fresh tmpfs mounts; the machine's are never written). Any other user: the
// usual temporary folder.
std::string productScratchBase();

// Creates the missing parent folders and writes the text.
void writeFile(const std::filesystem::path& file, const std::string& text);
// The whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);

} // namespace krvtest
