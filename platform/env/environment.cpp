#include "platform/env/environment.h"

#include "platform/safefs/safe_files.h"
#include "platform/text/control_escape.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>

extern char** environ;

namespace platform::env {
namespace {

std::mutex noticeMutex;
std::function<void(const std::string&)> noticeSink;
std::set<std::string> told;  // name, kind and value of each refusal told

bool privileged() { return ::geteuid() == 0 || ::geteuid() != ::getuid(); }

// The environment is read only here; the lookup is getenv's, by exact name.
const char* lookup(const char* name) { return std::getenv(name); }

void tell(const char* name, PathKind kind, const std::string& value, const std::string& why)
{
    const std::string line = std::string("ignoring ") + name + "=" + text::escapeControls(value) +
                             " (a process running as root takes no path another user could change): " +
                             text::escapeControls(why);
    std::lock_guard<std::mutex> lock(noticeMutex);
    if (!told.insert(std::string(name) + '\0' + std::to_string(static_cast<int>(kind)) + '\0' + value).second)
        return;
    if (noticeSink) {
        noticeSink(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

// A path whose walk ends at a missing folder, every folder before it passed,
// passes too: the caller's own walk makes the rest inside that chain or finds
// nothing there.
bool passes(const std::string& value, PathKind kind, std::string& why)
{
    safefs::Fd found;
    switch (kind) {
    case PathKind::Folder: found = safefs::openTrustedFolder(value, &why); break;
    case PathKind::TemporaryFolder: found = safefs::openTemporaryFolder(value, &why); break;
    case PathKind::File: found = safefs::openTrustedParent(value, nullptr, &why); break;
    }
    return found || errno == ENOENT;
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

std::optional<std::string> path(const char* name, PathKind kind)
{
    const char* value = lookup(name);
    if (!value || !*value)
        return std::nullopt;
    if (!privileged())
        return std::string(value);
    std::string why;
    if (!passes(value, kind, why)) {
        tell(name, kind, value, why);
        return std::nullopt;
    }
    return std::string(value);
}

void setNoticeSinkForTests(std::function<void(const std::string& line)> sink)
{
    std::lock_guard<std::mutex> lock(noticeMutex);
    noticeSink = std::move(sink);
    told.clear();
}

} // namespace platform::env
