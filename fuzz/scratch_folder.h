#pragma once

// A fuzz target's own folder for the files it lays out: made at the first
// use under the temporary folder with a unique name, removed when the
// process ends.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace krvfuzz {

class ScratchFolder {
public:
    // `prefix` names the target: /tmp/<prefix>-XXXXXX.
    explicit ScratchFolder(const char* prefix)
    {
        std::string name = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (!::mkdtemp(name.data())) {
            std::fprintf(stderr, "%s: cannot make the target's folder\n", prefix);
            std::abort();
        }
        path = name;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::filesystem::path path;
};

// Writes the whole text as the file (made or emptied); false when it cannot.
inline bool writeFile(const std::filesystem::path& file, std::string_view text)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && whole;
}

} // namespace krvfuzz
