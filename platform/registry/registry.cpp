#include "platform/registry/registry.h"

#include "platform/safefs/safe_files.h"

#include <nlohmann/json.hpp>

#include <pwd.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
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

// The key path as folder parts; nothing for an empty, "." or ".." part.
std::optional<fs::path> relativeFolder(const std::string& path)
{
    fs::path result;
    std::string part;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = path.find_first_of("\\/", start);
        part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..")
            return std::nullopt;
        result /= part;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return result;
}

nlohmann::json readValues(const std::string& folder)
{
    std::ifstream in(fs::path(folder) / kValuesFile, std::ios::binary);
    if (!in)
        return nlohmann::json::object();
    auto values = nlohmann::json::parse(in, nullptr, false);
    return values.is_object() ? values : nlohmann::json::object();
}

bool writeValues(const std::string& folder, const nlohmann::json& values)
{
    const fs::path target = fs::path(folder) / kValuesFile;
    const fs::path temporary = fs::path(folder) / (std::string(kValuesFile) + ".tmp");
    const std::string text = values.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

template <typename Change>
bool changeValues(const std::string& folder, Change change)
{
    std::lock_guard<std::mutex> lock(storeMutex());
    auto values = readValues(folder);
    if (!change(values))
        return false;
    return writeValues(folder, values);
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

} // namespace

std::string hiveFolder(Hive hive)
{
    if (!hookFolder(hive).empty())
        return hookFolder(hive);
    const char* name = hive == Hive::Machine ? "machine" : "user";
    if (const char* root = std::getenv("KRV_REGISTRY_ROOT"); root && *root == '/')
        return (fs::path(root) / name).string();
    if (hive == Hive::Machine)
        return "/var/lib/korvane/registry";
    // Only absolute folders count; without one, the home folder of the
    // password database, and never a shared folder.
    fs::path base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        base = config;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        base = fs::path(home) / ".config";
    else if (const auto own = passwordHome())
        base = fs::path(*own) / ".config";
    else
        return {};
    return (base / "korvane" / "registry").string();
}

std::optional<Key> Key::open(Hive hive, const std::string& path, bool create)
{
    const auto relative = relativeFolder(path);
    if (!relative)
        return std::nullopt;
    const std::string root = hiveFolder(hive);
    if (root.empty())
        return std::nullopt;
    const fs::path folder = fs::path(root) / *relative;
    std::error_code error;
    if (create)
        fs::create_directories(folder, error);
    if (!fs::is_directory(folder, error))
        return std::nullopt;
    // Root (a service, or a program it runs) reads no user hive that anyone
    // else could have written.
    if (hive == Hive::User && ::geteuid() == 0 && !safefs::folderTrusted(folder.string()))
        return std::nullopt;
    return Key(folder.string());
}

std::optional<std::string> Key::getString(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(storeMutex());
    const auto values = readValues(folder_);
    const auto found = values.find(name);
    if (found == values.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::optional<uint32_t> Key::getDword(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(storeMutex());
    const auto values = readValues(folder_);
    const auto found = values.find(name);
    if (found == values.end() || !found->is_number_unsigned() || found->get<uint64_t>() > 0xFFFFFFFFu)
        return std::nullopt;
    return found->get<uint32_t>();
}

bool Key::setString(const std::string& name, const std::string& value)
{
    return changeValues(folder_, [&](nlohmann::json& values) { values[name] = value; return true; });
}

bool Key::setDword(const std::string& name, uint32_t value)
{
    return changeValues(folder_, [&](nlohmann::json& values) { values[name] = value; return true; });
}

bool Key::deleteValue(const std::string& name)
{
    return changeValues(folder_, [&](nlohmann::json& values) { return values.erase(name) > 0; });
}

bool deleteKey(Hive hive, const std::string& path)
{
    const auto relative = relativeFolder(path);
    if (!relative)
        return false;
    std::lock_guard<std::mutex> lock(storeMutex());
    std::error_code error;
    return fs::remove_all(fs::path(hiveFolder(hive)) / *relative, error) > 0;
}

namespace testhooks {
void setHiveFolder(Hive hive, const std::string& folder)
{
    hookFolder(hive) = folder;
}
} // namespace testhooks

} // namespace platform::registry
