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

// Where a test run as root keeps the files that a privileged program takes
// only inside the product's own folders (its event file, its registry):
// /var/log/korvane, made when missing. Any other user: the usual temporary folder.
std::string productScratchBase();

// Creates the missing parent folders and writes the text.
void writeFile(const std::filesystem::path& file, const std::string& text);
// The whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);

} // namespace krvtest
