#include "services/updateservice/package_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace updateservice {
namespace {

bool trustedOwner(const struct stat& info)
{
    return info.st_uid == 0 || info.st_uid == ::geteuid();
}

bool safeFolder(const std::filesystem::path& folder)
{
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !trustedOwner(info))
        return false;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return true;
    return (info.st_mode & S_ISVTX) != 0 && info.st_uid == 0;
}

} // namespace

bool packageVerified(const std::string& path)
{
    const std::filesystem::path file(path);
    if (!file.is_absolute())
        return false;
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !trustedOwner(info) ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    for (auto folder = file.lexically_normal().parent_path();; folder = folder.parent_path()) {
        if (!safeFolder(folder))
            return false;
        if (folder == folder.root_path())
            return true;
    }
}

} // namespace updateservice
