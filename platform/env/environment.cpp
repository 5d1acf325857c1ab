#include "platform/env/environment.h"

#include "platform/safefs/safe_files.h"
#include "platform/text/control_escape.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

extern char** environ;

namespace platform::env {
namespace {

std::mutex noticeMutex;
std::function<void(const std::string&)> noticeSink;
std::set<std::string> told;  // name, kind and value of each refusal told

// What withholdFromLibraries took out, for the product's own reads. Filled
// once at a program's start, before any other thread runs, and never
// changed after.
std::map<std::string, std::string>& withheldValues()
{
    static std::map<std::string, std::string> values;
    return values;
}

// A test's environment block in place of the process's (testhooks), with
// the privilege it stands for. Set before any other thread reads.
struct Block {
    std::vector<std::string> entries;
    bool privileged = false;
};
std::optional<Block>& testBlock()
{
    static std::optional<Block> block;
    return block;
}

// The entries of the environment, in order, "NAME=value" or whatever else
// an entry holds.
std::vector<std::string_view> entries()
{
    std::vector<std::string_view> found;
    if (const auto& block = testBlock()) {
        found.assign(block->entries.begin(), block->entries.end());
        return found;
    }
    for (char** entry = environ; entry && *entry; ++entry)
        found.emplace_back(*entry);
    return found;
}

// The value of the first entry of exactly this name, as getenv finds it.
const char* firstValue(const char* name)
{
    if (!testBlock())
        return std::getenv(name);
    if (!*name)
        return nullptr;
    const size_t length = std::strlen(name);
    for (const std::string& entry : testBlock()->entries)
        if (entry.size() > length && entry.compare(0, length, name) == 0 && entry[length] == '=')
            return entry.c_str() + length + 1;
    return nullptr;
}

void removeAll(const std::string& name)
{
    if (!testBlock()) {
        ::unsetenv(name.c_str());
        return;
    }
    std::erase_if(testBlock()->entries, [&name](const std::string& entry) {
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
    });
}

void setValue(const std::string& name, const std::string& value)
{
    if (!testBlock()) {
        ::setenv(name.c_str(), value.c_str(), 1);
        return;
    }
    removeAll(name);
    testBlock()->entries.push_back(name + "=" + value);
}

// The environment is read only here; the lookup is getenv's, by exact name.
const char* lookup(const char* name)
{
    const auto& values = withheldValues();
    if (const auto found = values.find(name); found != values.end())
        return found->second.c_str();
    return firstValue(name);
}

bool withholds(const std::string& name, const std::string& value)
{
    if (name == "TZ")
        return value.find('/') != std::string::npos;
    for (const char* const* entry = kWithheldVariables; *entry; ++entry) {
        const std::string listed = *entry;
        if (listed.back() == '*' ? name.compare(0, listed.size() - 1, listed, 0, listed.size() - 1) == 0
                                 : name == listed)
            return true;
    }
    return false;
}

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

bool insideFolder(const std::string& value, const std::string& folder)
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
    const auto want = parts(folder);
    return have.size() >= want.size() && std::equal(want.begin(), want.end(), have.begin());
}

bool insideProductFolders(const std::string& value)
{
    return std::any_of(std::begin(kProductFolders), std::end(kProductFolders),
                       [&](const char* product) { return insideFolder(value, product); });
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
    if (withheld(name))
        return true;
    const size_t length = std::strlen(name);
    for (const std::string_view entry : entries()) {
        if (entry.size() > length && entry.compare(0, length, name) == 0 && entry[length] == '=')
            return true;
    }
    return false;
}

bool privileged()
{
    if (const auto& block = testBlock())
        return block->privileged;
    return ::geteuid() == 0 || ::geteuid() != ::getuid();
}

const char* const kWithheldVariables[] = {
    // libpulse: the server, the cookie, its configuration and runtime
    // folders, properties; through libX11 and libdbus, the display (whose
    // root window may name a server and a cookie) and the buses.
    "PULSE_*", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_RUNTIME_DIR", "DISPLAY", "XAUTHORITY",
    "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS",
    // OpenSSL (libcrypto, which libzip links): a configuration that loads
    // modules, certificate stores, a random seed file it writes.
    "OPENSSL_*", "SSL_CERT_FILE", "SSL_CERT_DIR", "RANDFILE", "CTLOG_FILE", "SSLKEYLOGFILE",
    // The C library and the loader: converters, locales, message catalogues,
    // resolver files, time zones, a malloc trace file, anything the loader
    // would hand a child.
    "GCONV_PATH", "GETCONF_DIR", "HOSTALIASES", "LOCALDOMAIN", "LOCPATH", "MALLOC_TRACE", "NIS_PATH", "NLSPATH",
    "RESOLV_HOST_CONF", "RES_OPTIONS", "TZDIR", "LD_*",
    // Other temporary folders than TMPDIR (which the product checks itself).
    "TMP", "TEMP", "TEMPDIR",
    // log4cplus's own switches: LOG4CPLUS_LOGLOG_DEBUGENABLED puts its
    // internal lines on standard output, which the update service parses
    // of FlashTool.
    "LOG4CPLUS_*",
    nullptr,
};

bool withheld(const char* name) { return withheldValues().count(name) != 0; }

void withholdFromLibraries()
{
    if (!privileged())
        return;
    // A name may stand in the environment more than once: the product reads
    // the first value (getenv's), and the name goes whole when any of its
    // entries would be withheld.
    std::map<std::string, std::string> first;
    std::set<std::string> names;
    for (const std::string_view entry : entries()) {
        const std::string item(entry);
        const size_t equals = item.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        const std::string name = item.substr(0, equals);
        first.emplace(name, item.substr(equals + 1));
        if (withholds(name, item.substr(equals + 1)))
            names.insert(name);
    }
    auto& values = withheldValues();
    for (const auto& name : names) {
        values.emplace(name, first[name]);
        removeAll(name);
    }
    setValue("PULSE_CLIENTCONFIG", kPulseClientConfig);
}

int Place::at() const { return open() ? folder->get() : AT_FDCWD; }

std::string Place::viaDescriptor() const
{
    return open() ? "/proc/self/fd/" + std::to_string(folder->get()) + "/" + name : text;
}

safefs::Fd Place::lookAt(std::string* why) const
{
    return open() ? safefs::openEntryAt(folder->get(), name, text, why) : safefs::openPath(text, why, false);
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

namespace testhooks {

void useEnvironment(std::vector<std::string> block, bool privileged)
{
    testBlock() = Block{std::move(block), privileged};
    withheldValues().clear();
}

void useProcessEnvironment()
{
    testBlock().reset();
    withheldValues().clear();
}

std::vector<std::string> environment()
{
    const auto found = entries();
    return {found.begin(), found.end()};
}

} // namespace testhooks

void setNoticeSinkForTests(std::function<void(const std::string& line)> sink)
{
    std::lock_guard<std::mutex> lock(noticeMutex);
    noticeSink = std::move(sink);
    told.clear();
}

} // namespace platform::env
