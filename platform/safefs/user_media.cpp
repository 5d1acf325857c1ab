#include "platform/safefs/user_media.h"

#include "platform/safefs/safe_files.h"
#include "platform/safefs/whole_file.h"

#include <sys/stat.h>

#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

namespace platform::safefs {
namespace {

std::mutex filesMutex;
std::string utabFile = "/run/mount/utab";
std::string fstabFile = "/etc/fstab";

// A loop image's file may lie on another loop image: judged this deep at most.
constexpr int kMaxLoopDepth = 4;

std::string fileOf(const std::string& which)
{
    std::lock_guard<std::mutex> lock(filesMutex);
    return which == "utab" ? utabFile : fstabFile;
}

bool beneath(const std::string& path, std::string_view folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The comma-separated options of `options` that the media rule reads.
std::optional<std::string> userOption(std::string_view options)
{
    for (size_t start = 0; start <= options.size();) {
        const size_t end = std::min(options.find(',', start), options.size());
        const std::string_view option = options.substr(start, end - start);
        if (option == "uhelper=udisks2")
            return "mounted by udisks2";
        if (option.substr(0, 5) == "user=")
            return "mounted by user " + std::string(option.substr(5));
        start = end + 1;
    }
    return std::nullopt;
}

// A field of fstab or utab with its \ooo escapes (mount(8)'s) decoded.
std::string unmangle(std::string_view text)
{
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto octal = [&](size_t at, char highest) { return text[at] >= '0' && text[at] <= highest; };
        if (text[i] == '\\' && text.size() - i >= 4 && octal(i + 1, '3') && octal(i + 2, '7') && octal(i + 3, '7')) {
            const int value = (text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
            plain.push_back(static_cast<char>(value));
            i += 3;
        } else {
            plain.push_back(text[i]);
        }
    }
    return plain;
}

std::vector<std::string> fieldsOf(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; in >> field;)
        fields.push_back(field);
    return fields;
}

// libmount's record of the mount: its line by id (ID=) or mount point
// (TARGET=), and the options it keeps there (OPTS=).
std::optional<std::string> utabSays(const MountEntry& entry)
{
    std::string text;
    if (!readWholeFile(fileOf("utab"), text))
        return std::nullopt;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::string id, target, options;
        for (const auto& field : fieldsOf(line)) {
            if (field.rfind("ID=", 0) == 0)
                id = field.substr(3);
            else if (field.rfind("TARGET=", 0) == 0)
                target = unmangle(field.substr(7));
            else if (field.rfind("OPTS=", 0) == 0)
                options = unmangle(field.substr(5));
        }
        const bool same = !id.empty() ? id == std::to_string(entry.id) : target == entry.mountPoint;
        if (same)
            if (auto reason = userOption(options))
                return *reason + ", as " + fileOf("utab") + " says";
    }
    return std::nullopt;
}

std::optional<std::string> fstabSays(const MountEntry& entry)
{
    std::string text;
    if (!readWholeFile(fileOf("fstab"), text))
        return std::nullopt;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto fields = fieldsOf(line);
        if (fields.size() < 4 || fields[0].front() == '#' || unmangle(fields[1]) != entry.mountPoint)
            continue;
        std::string_view options = fields[3];
        for (size_t start = 0; start <= options.size();) {
            const size_t end = std::min(options.find(',', start), options.size());
            const std::string_view option = options.substr(start, end - start);
            if (option == "user" || option == "users" || option == "owner" || option == "group" ||
                option.substr(0, 5) == "user=")
                return "\"" + std::string(option) + "\" in " + fileOf("fstab") + " lets users mount it";
            start = end + 1;
        }
    }
    return std::nullopt;
}

std::optional<std::string> userMediaAt(const MountEntry& entry, int depth);

// A loop device's backing file, as the kernel records it, judged: its
// owner, and the mount it lies on.
std::optional<std::string> loopSays(const MountEntry& entry, int depth)
{
    static constexpr std::string_view kLoop = "/dev/loop";
    const std::string& source = entry.source;
    if (source.compare(0, kLoop.size(), kLoop) != 0 || source.size() == kLoop.size() ||
        source.find_first_not_of("0123456789", kLoop.size()) != std::string::npos)
        return std::nullopt;
    std::string backing;
    if (!readWholeFile("/sys/block/" + source.substr(5) + "/loop/backing_file", backing) || backing.empty())
        return std::nullopt;
    if (backing.back() == '\n')
        backing.pop_back();
    const std::string over = "a loop device over " + backing;
    static constexpr std::string_view kDeleted = " (deleted)";
    if (std::string_view(backing).ends_with(kDeleted))
        return over + ", a file that is gone: whose it was cannot be told";
    std::string why;
    const Fd file = openPath(backing, &why);
    if (!file)
        return errno == ENOENT ? std::nullopt : std::optional<std::string>(over + ": " + why);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return over + ", which cannot be looked at";
    if (info.st_uid != 0)
        return over + ", a file of user " + std::to_string(info.st_uid);
    const auto id = mountIdOf(file.get());
    const auto mount = id ? findMount(*id) : std::nullopt;
    if (!mount)
        return over + ", on a mount that is not in the mount table";
    if (depth >= kMaxLoopDepth)
        return over + ", on loop devices too deep to judge";
    if (auto inner = userMediaAt(*mount, depth + 1))
        return over + ", on media a user mounted: " + *inner;
    return std::nullopt;
}

std::optional<std::string> userMediaAt(const MountEntry& entry, int depth)
{
    for (const std::string_view folder : {std::string_view("/media"), std::string_view("/run/media")})
        if (entry.mountPoint == folder || beneath(entry.mountPoint, folder))
            return "mounted beneath " + std::string(folder);
    if (auto reason = userOption(entry.options))
        return reason;
    if (auto reason = userOption(entry.superOptions))
        return reason;
    if (auto reason = utabSays(entry))
        return reason;
    if (auto reason = fstabSays(entry))
        return reason;
    return loopSays(entry, depth);
}

} // namespace

std::optional<std::string> userMedia(const MountEntry& entry) { return userMediaAt(entry, 0); }

void setMediaFilesForTests(const std::string& utab, const std::string& fstab)
{
    std::lock_guard<std::mutex> lock(filesMutex);
    utabFile = utab.empty() ? "/run/mount/utab" : utab;
    fstabFile = fstab.empty() ? "/etc/fstab" : fstab;
}

} // namespace platform::safefs
