/*
 * Answers from /proc, the environment and the effective user id on each call, keeping no state; a
 * path that cannot be determined comes back as nullopt.
 */
#include "platform/sysinfo/host_paths.h"

#include "platform/env/environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace platform::sysinfo {

std::optional<std::string> programFile()
{
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty())
        return std::nullopt;
    return pathNowAt(path.string());
}

std::string pathNowAt(const std::string& kernelName)
{
    static constexpr std::string_view kGone = " (deleted)";
    struct stat info {};
    // The suffix alone proves nothing, since a file may really bear it: only when lstat fails does
    // "/opt/a (deleted)" become "/opt/a".
    if (!kernelName.ends_with(kGone) || ::lstat(kernelName.c_str(), &info) == 0)
        return kernelName;
    return kernelName.substr(0, kernelName.size() - kGone.size());
}

std::optional<std::string> temporaryFolder()
{
    std::string folder;
    if (auto tmp = env::path("TMPDIR", env::PathKind::TemporaryFolder); tmp && tmp->front() == '/')
        folder = *tmp;
    else
        folder = P_tmpdir;
    // Stopping at one character keeps the root "/" whole, while "/tmp//" becomes "/tmp".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty())
        return std::nullopt;
    return folder;
}

unsigned currentUserId() { return static_cast<unsigned>(::geteuid()); }

} // namespace platform::sysinfo
