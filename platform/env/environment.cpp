#include "platform/env/environment.h"

#include "platform/safefs/safe_files.h"
#include "platform/text/control_escape.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

extern char** environ;

namespace platform::env {
namespace {

std::mutex noticeMutex;
std::function<void(const std::string&)> noticeSink;
std::set<std::string> told;  // name, kind and value of each refusal told

// The environment is read only here; the lookup is getenv's, by exact name.
const char* lookup(const char* name) { return std::getenv(name); }

void tell(const std::string& name, PathKind kind, const std::string& value, const std::string& why)
{
    const std::string line = "ignoring " + name + "=" + text::escapeControls(value) +
                             " (a process running as root takes no path another user could change): " +
                             text::escapeControls(why);
    std::lock_guard<std::mutex> lock(noticeMutex);
    if (!told.insert(name + '\0' + std::to_string(static_cast<int>(kind)) + '\0' + value).second)
        return;
    if (noticeSink) {
        noticeSink(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

// A file's path as the folder holding it and its last name: "." for a bare
// name's folder, "/" for a name directly under the root.
std::pair<std::string, std::string> splitLast(const std::string& value)
{
    const size_t slash = value.rfind('/');
    if (slash == std::string::npos)
        return {".", value};
    return {slash == 0 ? "/" : value.substr(0, slash), value.substr(slash + 1)};
}

// The walk for `kind`, which hands on the folder it ended at. A path whose
// walk stops at a missing component has not passed: another user could make
// that folder after the check.
safefs::Fd walk(const std::string& value, PathKind kind, std::string* name, std::string& why)
{
    switch (kind) {
    case PathKind::Folder: return safefs::openTrustedFolder(value, &why);
    case PathKind::TemporaryFolder: return safefs::openTemporaryFolder(value, &why);
    case PathKind::File: return safefs::openTrustedParent(value, name, &why);
    case PathKind::TemporaryFile: {
        const auto [folderPath, last] = splitLast(value);
        if (value.find('/') == std::string::npos || last.empty() || last == "." || last == "..") {
            why = "\"" + value + "\" is not an absolute path to a file";
            return {};
        }
        safefs::Fd folder = safefs::openTemporaryFolder(folderPath, &why);
        if (folder)
            *name = last;
        return folder;
    }
    }
    return {};
}

} // namespace

bool insideProductFolders(const std::string& value)
{
    const auto parts = [](const std::string& path) {
        std::vector<std::string> found;
        for (size_t start = 0; start <= path.size();) {
            const size_t end = std::min(path.find('/', start), path.size());
            if (const std::string part = path.substr(start, end - start); !part.empty() && part != ".")
                found.push_back(part);
            start = end + 1;
        }
        return found;
    };
    const auto have = parts(value);
    for (const char* product : kProductFolders) {
        const auto want = parts(product);
        if (have.size() >= want.size() && std::equal(want.begin(), want.end(), have.begin()))
            return true;
    }
    return false;
}

void tellIgnored(const char* name, const std::string& value, const std::string& why)
{
    tell(name, PathKind::Folder, value, why);
}

namespace {

// An unprivileged process's place: as its user named it, links and all.
Place ownPlace(const std::string& origin, const std::string& value, PathKind kind)
{
    Place place{origin, value, nullptr, "."};
    std::string folderPath = value;
    if (kind == PathKind::File || kind == PathKind::TemporaryFile)
        std::tie(folderPath, place.name) = splitLast(value);
    safefs::Fd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder && !place.name.empty() && place.name != "..")
        place.folder = std::make_shared<const safefs::Fd>(std::move(folder));
    return place;
}

} // namespace

std::optional<std::string> text(const char* name)
{
    if (const char* value = lookup(name))
        return std::string(value);
    return std::nullopt;
}

bool isSet(const char* name)
{
    const size_t length = std::strlen(name);
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=')
            return true;
    }
    return false;
}

bool privileged() { return ::geteuid() == 0 || ::geteuid() != ::getuid(); }

int Place::at() const { return open() ? folder->get() : AT_FDCWD; }

std::string Place::viaDescriptor() const
{
    return open() ? "/proc/self/fd/" + std::to_string(folder->get()) + "/" + name : text;
}

std::optional<Place> openValue(const std::string& origin, const std::string& value, PathKind kind, std::string* why,
                               bool productOnly)
{
    if (value.empty())
        return std::nullopt;
    if (!privileged())
        return ownPlace(origin, value, kind);
    std::string reason;
    std::string name = ".";
    safefs::Fd found;
    if (productOnly && !insideProductFolders(value))
        reason = "\"" + value + "\" is not inside the product's own folders";
    else
        found = walk(value, kind, &name, reason);
    if (!found) {
        if (why)
            *why = reason;
        else
            tell(origin, kind, value, reason);
        return std::nullopt;
    }
    return Place{origin, value, std::make_shared<const safefs::Fd>(std::move(found)), name, true};
}

std::optional<Place> open(const char* name, PathKind kind, std::string* why, bool productOnly)
{
    const char* value = lookup(name);
    if (!value || !*value)
        return std::nullopt;
    return openValue(name, value, kind, why, productOnly);
}

std::optional<std::string> path(const char* name, PathKind kind)
{
    if (auto place = open(name, kind))
        return place->text;
    return std::nullopt;
}

void setNoticeSinkForTests(std::function<void(const std::string& line)> sink)
{
    std::lock_guard<std::mutex> lock(noticeMutex);
    noticeSink = std::move(sink);
    told.clear();
}

} // namespace platform::env
