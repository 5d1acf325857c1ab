#include "platform/registry/registry.h"

#include "platform/env/environment.h"
#include "platform/safefs/safe_files.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/control_escape.h"

#include <nlohmann/json.hpp>

#include <pwd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

namespace platform::registry {
namespace {

namespace fs = std::filesystem;

constexpr const char* kValuesFile = "values.json";

std::mutex& storeMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& hookFolder(Hive hive)
{
    static std::string machine, user;
    return hive == Hive::Machine ? machine : user;
}

struct Notes {
    std::mutex mutex;
    std::set<std::string> said;
    std::vector<std::string> malformed;
};

Notes& notes()
{
    static Notes instance;
    return instance;
}

// One line on standard error, once per process for each text.
void sayOnce(const std::string& line)
{
    auto& n = notes();
    std::lock_guard<std::mutex> lock(n.mutex);
    if (n.said.insert(line).second)
        std::fprintf(stderr, "registry: %s\n", text::escapeControls(line).c_str());
}

std::optional<std::string> environment(const char* name)
{
    auto value = env::text(name);
    return value && !value->empty() ? value : std::nullopt;
}

// The key path as folder parts; nothing for an empty, "." or ".." part.
std::optional<std::vector<std::string>> keyParts(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = path.find_first_of("\\/", start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..")
            return std::nullopt;
        parts.push_back(std::move(part));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

std::optional<std::string> passwordHome()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/')
        return std::nullopt;
    return std::string(found->pw_dir);
}

// KRV_REGISTRY_ROOT for a privileged process: only a folder inside the
// product's own folders that no one else can change; otherwise one line and
// nothing.
bool rootTakenFromEnvironment(const std::string& folder)
{
    if (!sysinfo::runsPrivileged())
        return true;
    std::string why;
    if (env::openValue("KRV_REGISTRY_ROOT", folder, env::PathKind::Folder, &why, true))
        return true;
    sayOnce("KRV_REGISTRY_ROOT=" + folder + " not used: " + why + "; the default folder is used");
    return false;
}

// Another user's key folder is not read by a privileged process.
bool subFolderPasses(int fd, const std::string& shown)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        sayOnce(shown + " not used: it is owned by user " + std::to_string(info.st_uid));
        return false;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        sayOnce(shown + " not used: it is writable by group or others");
        return false;
    }
    return true;
}

// The hive's own folder. A privileged process walks it from "/" and takes
// it only when no one else can change a folder on the way; any other process
// opens it as its user named it.
safefs::Fd openHiveRoot(const std::string& root, bool create)
{
    std::string why;
    safefs::Fd folder = create ? safefs::makeTrustedFolder(root, &why) : safefs::openTrustedFolder(root, &why);
    if (folder || (!create && errno == ENOENT))
        return folder;
    if (sysinfo::runsPrivileged()) {
        sayOnce("hive folder " + root + " not used: " + why);
        return {};
    }
    std::error_code error;
    if (create)
        fs::create_directories(root, error);
    return safefs::openFolder(root);
}

// The values of a key folder: an empty object when it has none; nothing
// (with `why`) when its file cannot be read or does not parse.
std::optional<nlohmann::json> readValues(int dirFd, std::string* why)
{
    safefs::Fd file = safefs::openRegularFileAt(dirFd, kValuesFile, why);
    if (!file)
        return errno == ENOENT ? std::optional<nlohmann::json>(nlohmann::json::object()) : std::nullopt;
    std::string text;
    char buffer[8192];
    for (ssize_t n; (n = ::read(file.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *why = std::strerror(errno);
            return std::nullopt;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    try {
        auto values = nlohmann::json::parse(text);
        if (values.is_object())
            return values;
        *why = "it holds no JSON object";
    } catch (const nlohmann::json::exception& e) {
        *why = e.what();
    }
    return std::nullopt;
}

// Replaces the key's file whole: a new file under a name of its own in the
// key's folder, then renamed over the old one, all by the folder's descriptor.
bool writeValues(int dirFd, const nlohmann::json& values)
{
    const std::string text = values.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::string temporary;
    safefs::Fd file = safefs::createUniqueFileAt(dirFd, kValuesFile, ".tmp", 0644, &temporary);
    if (!file)
        return false;
    bool ok = safefs::writeAll(file.get(), text) && ::fchmod(file.get(), 0644) == 0 && ::fsync(file.get()) == 0;
    ok = ::close(file.release()) == 0 && ok;
    if (!ok || ::renameat(dirFd, temporary.c_str(), dirFd, kValuesFile) != 0) {
        ::unlinkat(dirFd, temporary.c_str(), 0);
        return false;
    }
    return true;
}

} // namespace

struct Key::Folder {
    safefs::Fd fd;
    std::string shown;
};

std::string hiveFolder(Hive hive)
{
    if (!hookFolder(hive).empty())
        return hookFolder(hive);
    const char* name = hive == Hive::Machine ? "machine" : "user";
    if (const auto root = environment("KRV_REGISTRY_ROOT");
        root && root->front() == '/' && rootTakenFromEnvironment(*root))
        return (fs::path(*root) / name).string();
    if (hive == Hive::Machine)
        return "/var/lib/korvane/registry";
    // Only absolute folders count; without one, the home folder of the
    // password database, and never a shared folder. A privileged process
    // takes its own: the environment may be another user's.
    fs::path base;
    const bool privileged = sysinfo::runsPrivileged();
    if (const auto config = environment("XDG_CONFIG_HOME"); !privileged && config && config->front() == '/')
        base = *config;
    else if (const auto home = environment("HOME"); !privileged && home && home->front() == '/')
        base = fs::path(*home) / ".config";
    else if (const auto own = passwordHome())
        base = fs::path(*own) / ".config";
    else
        return {};
    return (base / "korvane" / "registry").string();
}

std::optional<Key> Key::open(Hive hive, const std::string& path, bool create)
{
    const auto parts = keyParts(path);
    if (!parts)
        return std::nullopt;
    const std::string root = hiveFolder(hive);
    if (root.empty())
        return std::nullopt;
    auto folder = std::make_shared<Folder>();
    folder->fd = openHiveRoot(root, create);
    folder->shown = root;
    if (!folder->fd)
        return std::nullopt;
    const bool privileged = sysinfo::runsPrivileged();
    for (const auto& part : *parts) {
        folder->shown += "/" + part;
        safefs::Fd next = safefs::openFolderAt(folder->fd.get(), part);
        if (!next && errno == ENOENT && create &&
            (::mkdirat(folder->fd.get(), part.c_str(), 0755) == 0 || errno == EEXIST))
            next = safefs::openFolderAt(folder->fd.get(), part);
        if (!next || (privileged && !subFolderPasses(next.get(), folder->shown)))
            return std::nullopt;
        folder->fd = std::move(next);
    }
    Key key(folder->shown);
    key.dir_ = std::move(folder);
    // A file that does not parse is named once; its values are not used and
    // it is not written over.
    std::string why;
    if (!readValues(key.dir_->fd.get(), &why)) {
        key.unusable_ = key.folder_ + "/" + kValuesFile + " cannot be read (" + why + ")";
        sayOnce(key.unusable_ + ": its values are not used");
        auto& n = notes();
        std::lock_guard<std::mutex> lock(n.mutex);
        if (std::find(n.malformed.begin(), n.malformed.end(), key.unusable_) == n.malformed.end())
            n.malformed.push_back(key.unusable_);
    }
    return key;
}

nlohmann::json Key::values() const
{
    std::string why;
    auto values = unusable_.empty() ? readValues(dir_->fd.get(), &why) : std::nullopt;
    return values ? *values : nlohmann::json::object();
}

std::optional<std::string> Key::getString(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(storeMutex());
    const auto values = this->values();
    const auto found = values.find(name);
    if (found == values.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::string> Key::valueText(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(storeMutex());
    const auto values = this->values();
    const auto found = values.find(name);
    if (found == values.end())
        return std::nullopt;
    return found->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<uint32_t> Key::getDword(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(storeMutex());
    const auto values = this->values();
    const auto found = values.find(name);
    if (found == values.end() || !found->is_number_unsigned() || found->get<uint64_t>() > 0xFFFFFFFFu)
        return std::nullopt;
    return found->get<uint32_t>();
}

template <typename Change>
bool Key::change(Change change)
{
    std::lock_guard<std::mutex> lock(storeMutex());
    std::string why;
    auto values = unusable_.empty() ? readValues(dir_->fd.get(), &why) : std::nullopt;
    if (!values || !change(*values))
        return false;
    return writeValues(dir_->fd.get(), *values);
}

bool Key::setString(const std::string& name, const std::string& value)
{
    return change([&](nlohmann::json& values) { values[name] = value; return true; });
}

bool Key::setDword(const std::string& name, uint32_t value)
{
    return change([&](nlohmann::json& values) { values[name] = value; return true; });
}

bool Key::deleteValue(const std::string& name)
{
    return change([&](nlohmann::json& values) { return values.erase(name) > 0; });
}

bool deleteKey(Hive hive, const std::string& path)
{
    const auto parts = keyParts(path);
    const std::string root = parts ? hiveFolder(hive) : std::string();
    if (root.empty())
        return false;
    safefs::Fd folder = openHiveRoot(root, false);
    for (size_t k = 0; folder && k + 1 < parts->size(); ++k)
        folder = safefs::openFolderAt(folder.get(), (*parts)[k]);
    if (!folder)
        return false;
    std::lock_guard<std::mutex> lock(storeMutex());
    struct stat info {};
    return ::fstatat(folder.get(), parts->back().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           safefs::removeAt(folder.get(), parts->back());
}

std::vector<std::string> unusableFiles()
{
    auto& n = notes();
    std::lock_guard<std::mutex> lock(n.mutex);
    return n.malformed;
}

namespace testhooks {
void setHiveFolder(Hive hive, const std::string& folder)
{
    // What was noted of the files of the test's folder it leaves no longer
    // speaks for the hive's settings.
    if (const std::string left = hookFolder(hive) + "/"; left.size() > 1) {
        auto& n = notes();
        std::lock_guard<std::mutex> lock(n.mutex);
        std::erase_if(n.malformed, [&](const std::string& note) { return note.rfind(left, 0) == 0; });
    }
    hookFolder(hive) = folder;
}
} // namespace testhooks

} // namespace platform::registry
