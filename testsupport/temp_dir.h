#pragma once

// A scratch folder that exists for the life of the object, and small file helpers.

#include <filesystem>
#include <string>

namespace krvtest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

// Creates the missing parent folders and writes the text.
void writeFile(const std::filesystem::path& file, const std::string& text);
// The whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);

} // namespace krvtest
