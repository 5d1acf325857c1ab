#include "platform/sysinfo/host_paths.h"

#include "platform/env/environment.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace platform::sysinfo {

std::optional<std::string> programFile()
{
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty())
        return std::nullopt;
    return path.string();
}

std::optional<std::string> temporaryFolder()
{
    std::string folder;
    if (auto tmp = env::path("TMPDIR", env::PathKind::TemporaryFolder); tmp && tmp->front() == '/')
        folder = *tmp;
    else
        folder = P_tmpdir;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty())
        return std::nullopt;
    return folder;
}

unsigned currentUserId() { return static_cast<unsigned>(::geteuid()); }

} // namespace platform::sysinfo
