#include "platform/process/process_owner.h"

#include "platform/process/process_list.h"
#include "platform/text/control_escape.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <system_error>
#include <vector>

namespace platform::process {

namespace {

bool isVerb(std::string_view word)
{
    return !word.empty() && word.size() <= 32 && word.front() != '-' &&
           std::all_of(word.begin(), word.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

std::string userName(uid_t uid)
{
    passwd entry {};
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
        *found->pw_name)
        return text::escapeControls(found->pw_name);
    return std::to_string(uid);
}

// The whole text of a file beneath an open folder of /proc.
std::optional<std::string> readAt(int folder, const std::string& name)
{
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    auto text = readOpenedText(fd);
    ::close(fd);
    return text;
}

} // namespace

std::string programOfCommandLine(std::string_view cmdline)
{
    const size_t firstEnd = cmdline.find('\0');
    std::string_view program = cmdline.substr(0, firstEnd);
    if (const size_t slash = program.rfind('/'); slash != std::string_view::npos)
        program.remove_prefix(slash + 1);
    std::string shown = text::escapeControls(program);
    if (firstEnd != std::string_view::npos && !shown.empty()) {
        std::string_view rest = cmdline.substr(firstEnd + 1);
        const std::string_view verb = rest.substr(0, rest.find('\0'));
        if (isVerb(verb))
            shown += " " + std::string(verb);
    }
    return shown;
}

std::optional<ProcessUsers> usersOfStatus(std::string_view status)
{
    while (!status.empty()) {
        const size_t end = status.find('\n');
        std::string_view line = status.substr(0, end);
        status.remove_prefix(end == std::string_view::npos ? status.size() : end + 1);
        if (!line.starts_with("Uid:"))
            continue;
        line.remove_prefix(4);
        uint32_t ids[4] = {};
        size_t count = 0;
        while (count < 4 && !line.empty() && line.front() == '\t') {
            line.remove_prefix(1);
            const char* const begin = line.data();
            const auto [next, error] = std::from_chars(begin, begin + line.size(), ids[count]);
            if (error != std::errc() || next == begin)
                break;
            line.remove_prefix(static_cast<size_t>(next - begin));
            ++count;
        }
        if (count == 4 && line.empty())
            return ProcessUsers{static_cast<uid_t>(ids[0]), static_cast<uid_t>(ids[1])};
        return std::nullopt;
    }
    return std::nullopt;
}

std::string describeProcess(uint32_t pid)
{
    const std::string folder = "/proc/" + std::to_string(pid);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string program;
    std::optional<ProcessUsers> users;
    if (dir >= 0) {
        // The status file, not the folder's owner: a set-uid program's
        // folder belongs to root whoever runs it.
        if (const auto status = readAt(dir, "status"))
            users = usersOfStatus(*status);
        if (const auto cmdline = readAt(dir, "cmdline"))
            program = programOfCommandLine(*cmdline);
        ::close(dir);
    }
    std::string who = "process " + std::to_string(pid);
    if (users) {
        who += ", user " + userName(users->real);
        if (users->effective != users->real)
            who += ", effective " + userName(users->effective);
    }
    return program.empty() ? who : program + " (" + who + ")";
}

std::optional<std::string> descriptorInfo(int pidFolder, const std::string& fd)
{
    return readAt(pidFolder, "fdinfo/" + fd);
}

std::optional<std::string> descriptorLink(int pidFolder, const std::string& fd)
{
    const std::string name = "fd/" + fd;
    std::string target(4096, '\0');
    const ssize_t length = ::readlinkat(pidFolder, name.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) >= target.size())
        return std::nullopt;
    target.resize(static_cast<size_t>(length));
    return target;
}

namespace {

// Whether the process in `folder` has a descriptor that `holds`.
bool holdsAny(int folder, const std::function<bool(int pidFolder, const std::string& fd)>& holds)
{
    const int fds = ::openat(folder, "fd", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* const list = fds >= 0 ? ::fdopendir(fds) : nullptr;
    if (fds >= 0 && !list)
        ::close(fds);
    if (!list)
        return false;
    bool found = false;
    while (const dirent* fd = ::readdir(list))
        if (pidOfEntry(fd->d_name) && holds(folder, fd->d_name)) {
            found = true;
            break;
        }
    ::closedir(list);
    return found;
}

} // namespace

std::vector<uint32_t> currentHolders(const std::string& procRoot, uint32_t likely,
                                     const std::function<bool(int pidFolder, const std::string& fd)>& holds)
{
    const std::string folderName = procRoot + "/" + std::to_string(likely);
    const int folder = likely == 0 ? -1 : ::open(folderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
        const bool holding = holdsAny(folder, holds);
        ::close(folder);
        if (holding)
            return {likely};
    }
    return processesWithDescriptor(procRoot, holds);
}

std::vector<uint32_t> processesWithDescriptor(const std::string& procRoot,
                                              const std::function<bool(int pidFolder, const std::string& fd)>& holds)
{
    std::vector<uint32_t> found;
    const int root = ::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return found;
    DIR* const entries = ::fdopendir(root);
    if (!entries) {
        ::close(root);
        return found;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const auto pid = pidOfEntry(entry->d_name);
        if (!pid)
            continue;
        const int folder = ::openat(root, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            continue;
        if (holdsAny(folder, holds))
            found.push_back(*pid);
        ::close(folder);
    }
    ::closedir(entries);
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

} // namespace platform::process
