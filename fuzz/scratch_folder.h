#pragma once

// A fuzz target's own folder for the files it lays out: made at the first
// use under the temporary folder with a unique name, removed when the
// process ends.
//
// And the end of a run whose set-up the environment refuses (a folder,
// socket, hive key or scenario the product will not use there, as under a
// user namespace where "/" shows as another user's): no input is at fault,
// so the run ends with a plain failure that names the refusal, not with the
// abort of a failed property, and the folders made so far are removed.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace krvfuzz {

namespace detail {

// The folders the process has made and not yet removed.
struct MadeFolders {
    std::mutex mutex;
    std::set<std::filesystem::path> paths;
};

inline MadeFolders& madeFolders()
{
    // Never destroyed: a refusal may come while statics are torn down.
    static MadeFolders* const made = new MadeFolders;
    return *made;
}

} // namespace detail

// Says why the target's set-up is refused, removes the folders the process
// made and ends it with status 1 (no abort: no input is at fault).
[[noreturn]] inline void setUpRefused(const char* target, const std::string& why)
{
    std::fprintf(stderr, "%s: the set-up is refused here, no input is run: %s\n", target, why.c_str());
    std::fflush(stderr);
    auto& made = detail::madeFolders();
    {
        std::lock_guard<std::mutex> lock(made.mutex);
        for (const auto& path : made.paths) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        made.paths.clear();
    }
    // Without the static destructors: threads of the set-up may still run.
    std::_Exit(1);
}

class ScratchFolder {
public:
    // `prefix` names the target: /tmp/<prefix>-XXXXXX.
    explicit ScratchFolder(const char* prefix)
    {
        std::string name = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (!::mkdtemp(name.data()))
            setUpRefused(prefix, "cannot make the target's folder " + name);
        path = name;
        auto& made = detail::madeFolders();
        std::lock_guard<std::mutex> lock(made.mutex);
        made.paths.insert(path);
    }
    ~ScratchFolder()
    {
        auto& made = detail::madeFolders();
        std::lock_guard<std::mutex> lock(made.mutex);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        made.paths.erase(path);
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
