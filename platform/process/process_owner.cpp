#include "platform/process/process_owner.h"

#include "platform/process/process_list.h"
#include "platform/text/control_escape.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

std::string describeProcess(uint32_t pid, std::optional<uid_t> uid)
{
    const std::string folder = "/proc/" + std::to_string(pid);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string program;
    if (dir >= 0) {
        struct stat info {};
        if (!uid && ::fstat(dir, &info) == 0)
            uid = info.st_uid;
        const int cmdline = ::openat(dir, "cmdline", O_RDONLY | O_CLOEXEC);
        if (cmdline >= 0) {
            if (const auto text = readOpenedText(cmdline))
                program = programOfCommandLine(*text);
            ::close(cmdline);
        }
        ::close(dir);
    }
    std::string who = "process " + std::to_string(pid);
    if (uid)
        who += ", user " + userName(*uid);
    return program.empty() ? who : program + " (" + who + ")";
}

} // namespace platform::process
