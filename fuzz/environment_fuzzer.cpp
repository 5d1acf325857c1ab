// The product's one reader of the environment, fed a made-up environment
// block through its test seam (the process's own environment is left as it
// is), and checked against a model of what it promises:
// - a value is the one of the first entry of exactly that name ("NAME=..."),
//   a name is set when an entry has it; an entry without '=' names nothing;
// - an unprivileged process withholds nothing: its environment is unchanged;
// - a privileged one takes out every entry whose name is on the withheld
//   list (exactly, or beginning with a "*" entry's text), and every "TZ"
//   when one of them names a file (holds '/'); all other entries stay, in
//   their order; PULSE_CLIENTCONFIG then names the system's client
//   configuration, once; the product's own reads still see each value they
//   saw before, and `withheld` is true for exactly the names taken out;
// - a path-valued variable that is empty is no place and no line; for a
//   privileged process a value that is not absolute, or (product files)
//   that lies outside the product's folders, is refused: no place, and one
//   line "ignoring NAME=<value>" (once per value, the value and reason
//   escaped, so the line holds no control; names are the product's own)
//   or the reason alone when the caller takes it; an unprivileged process
//   gets the place as named;
// - a path lies inside a folder when its components (empty ones and "."
//   left out, nothing else) begin with the folder's.
//
// Input: byte 0 bit 0 a privileged process; the rest entries cut at each
// NUL. An entry whose first byte is 1 to the number of known names below
// begins with that name and '=' instead.

#include "platform/env/environment.h"
#include "fuzz/utf8_model.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using platform::env::PathKind;

[[noreturn]] void fail(const char* what, const std::string& name)
{
    std::fprintf(stderr, "environment: %s (%s)\n", what, utf8model::escape(name).c_str());
    std::abort();
}

// Names the product or its libraries read, withheld or not.
constexpr const char* kKnownNames[] = {
    "TZ", "PULSE_SERVER", "PULSE_CLIENTCONFIG", "PULSE_", "PULSE", "LD_PRELOAD", "LD_", "LD", "OPENSSL_CONF",
    "XDG_CONFIG_HOME", "XDG_DATA_HOME", "DISPLAY", "TMP", "TMPDIR", "TEMP", "TEMPDIR", "HOME", "LOG4CPLUS_X",
    "KRV_SIM_SCENARIO", "KRV_REGISTRY_ROOT", "SSL_CERT_FILE", "RANDFILE", "LANG", "GCONV_PATH",
};
constexpr size_t kKnownCount = std::size(kKnownNames);

// The withheld list as the module documents it, written out again.
constexpr const char* kWithheldExact[] = {
    "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_RUNTIME_DIR", "DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
    "DBUS_SYSTEM_BUS_ADDRESS", "SSL_CERT_FILE", "SSL_CERT_DIR", "RANDFILE", "CTLOG_FILE", "SSLKEYLOGFILE",
    "GCONV_PATH", "GETCONF_DIR", "HOSTALIASES", "LOCALDOMAIN", "LOCPATH", "MALLOC_TRACE", "NIS_PATH", "NLSPATH",
    "RESOLV_HOST_CONF", "RES_OPTIONS", "TZDIR", "TMP", "TEMP", "TEMPDIR",
};
constexpr const char* kWithheldPrefixes[] = {"PULSE_", "OPENSSL_", "LD_", "LOG4CPLUS_"};

bool listed(const std::string& name)
{
    return std::any_of(std::begin(kWithheldExact), std::end(kWithheldExact),
                       [&](const char* exact) { return name == exact; }) ||
           std::any_of(std::begin(kWithheldPrefixes), std::end(kWithheldPrefixes),
                       [&](const char* prefix) { return name.starts_with(prefix); });
}

struct Entry {
    std::string text;
    std::optional<std::string> name;  // nothing: no '=' in the entry
    std::string value;
};

Entry entryOf(const std::string& text)
{
    const size_t equals = text.find('=');
    if (equals == std::string::npos)
        return {text, std::nullopt, {}};
    return {text, text.substr(0, equals), text.substr(equals + 1)};
}

std::optional<std::string> firstValue(const std::vector<Entry>& block, const std::string& name)
{
    for (const auto& entry : block)
        if (entry.name == name)
            return entry.value;
    return std::nullopt;
}

std::vector<std::string> componentsOf(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (size_t at = 0; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') {
            part += path[at];
            continue;
        }
        if (!part.empty() && part != ".")
            parts.push_back(part);
        part.clear();
    }
    return parts;
}

bool insideModel(const std::string& path, const std::string& folder)
{
    const auto have = componentsOf(path);
    const auto want = componentsOf(folder);
    return have.size() >= want.size() && std::equal(want.begin(), want.end(), have.begin());
}

bool insideProductModel(const std::string& path)
{
    for (const char* folder : {"/var/lib/korvane", "/var/log/korvane", "/run/korvane"})
        if (insideModel(path, folder))
            return true;
    return false;
}

void checkReads(const std::vector<Entry>& block, const std::set<std::string>& names, const char* when)
{
    for (const auto& name : names) {
        const auto expected = firstValue(block, name);
        if (platform::env::text(name.c_str()) != expected)
            fail(when, name);
        if (platform::env::isSet(name.c_str()) != expected.has_value())
            fail("a name is taken for set or unset against its entries", name);
    }
}

void checkWithholding(const std::vector<Entry>& before, const std::set<std::string>& names, bool privileged)
{
    std::set<std::string> out;
    if (privileged)
        for (const auto& entry : before)
            if (entry.name && !entry.name->empty() &&
                (listed(*entry.name) || (*entry.name == "TZ" && entry.value.find('/') != std::string::npos)))
                out.insert(*entry.name);
    std::vector<std::string> expected;
    for (const auto& entry : before)
        if (!privileged || !entry.name || (!out.count(*entry.name) && *entry.name != "PULSE_CLIENTCONFIG"))
            expected.push_back(entry.text);
    if (privileged)
        expected.push_back(std::string("PULSE_CLIENTCONFIG=") + platform::env::kPulseClientConfig);
    if (platform::env::testhooks::environment() != expected)
        fail("the environment left for the libraries is not the one withholding leaves", "");
    for (const auto& name : names) {
        if (platform::env::withheld(name.c_str()) != (out.count(name) != 0))
            fail("a name is taken for withheld against the list", name);
        std::optional<std::string> value = firstValue(before, name);
        if (!value && privileged && name == "PULSE_CLIENTCONFIG")
            value = platform::env::kPulseClientConfig;
        if (platform::env::text(name.c_str()) != value)
            fail("the product's own read changes when the name is withheld", name);
        if (platform::env::isSet(name.c_str()) != value.has_value())
            fail("a withheld name is no longer set for the product", name);
    }
}

void checkPaths(const std::vector<Entry>& block, const std::set<std::string>& names, bool privileged)
{
    std::vector<std::string> lines;
    platform::env::setNoticeSinkForTests([&lines](const std::string& line) { lines.push_back(line); });
    std::set<std::string> told;
    size_t tried = 0;
    for (const auto& name : names) {
        // The product names its variables itself, in plain letters: a name
        // is never outside text (the value and the reason are).
        if (utf8model::escape(name) != name)
            continue;
        if (++tried > 8)
            break;
        const auto value = platform::env::text(name.c_str());
        if (!value)
            continue;
        for (const bool productOnly : {false, true}) {
            if (!privileged && productOnly)
                continue;
            const bool absolute = !value->empty() && value->front() == '/';
            const bool outside = productOnly && !insideProductModel(*value);
            // The rest would walk the machine's own folders.
            if (privileged && !value->empty() && absolute && !outside)
                continue;
            lines.clear();
            const auto place = platform::env::open(name.c_str(), PathKind::Folder, nullptr, productOnly);
            if (value->empty()) {
                if (place || !lines.empty())
                    fail("an empty path-valued variable names a place or a line", name);
                continue;
            }
            if (!privileged) {
                if (!place || place->text != *value || place->origin != name)
                    fail("an unprivileged process does not get the place its user named", name);
                continue;
            }
            if (place)
                fail("a privileged process takes a path that is relative or outside the product's folders", name);
            // Told once for each name and value, whatever the reason.
            const std::string start = "ignoring " + name + "=" + utf8model::escape(*value) + " (";
            const bool first = told.insert(name).second;
            if (lines.size() != (first ? 1u : 0u) ||
                (first && (!lines[0].starts_with(start) || (utf8model::escape(lines[0]) != lines[0]))))
                fail("a refused path is not told once in one escaped line", name);
            lines.clear();
            if (platform::env::open(name.c_str(), PathKind::Folder, nullptr, productOnly) || !lines.empty())
                fail("a refused path is told twice", name);
            std::string why;
            if (platform::env::open(name.c_str(), PathKind::Folder, &why, productOnly) || why.empty() ||
                !lines.empty())
                fail("a caller that takes the reason does not get it alone", name);
        }
    }
    platform::env::setNoticeSinkForTests({});
}

void checkInside(const std::vector<Entry>& block)
{
    for (const auto& entry : block) {
        if (platform::env::insideProductFolders(entry.text) != insideProductModel(entry.text))
            fail("a path is taken inside or outside the product's folders against its components", entry.text);
        if (entry.name && platform::env::insideFolder(entry.value, *entry.name) != insideModel(entry.value, *entry.name))
            fail("a path is taken inside or outside a folder against its components", entry.text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    const bool privileged = (data[0] & 1) != 0;
    std::vector<std::string> texts;
    std::string current;
    for (size_t at = 1; at <= size; ++at) {
        if (at < size && data[at] != 0) {
            if (current.empty() && data[at] >= 1 && data[at] <= kKnownCount)
                current = std::string(kKnownNames[data[at] - 1]) + "=";
            else
                current += static_cast<char>(data[at]);
            continue;
        }
        if (!current.empty())
            texts.push_back(current);
        current.clear();
    }
    std::vector<Entry> block;
    std::set<std::string> names(std::begin(kKnownNames), std::end(kKnownNames));
    for (const auto& text : texts) {
        block.push_back(entryOf(text));
        if (block.back().name && !block.back().name->empty())
            names.insert(*block.back().name);
    }

    platform::env::testhooks::useEnvironment(texts, privileged);
    checkReads(block, names, "a value is not the first entry's of its name");
    checkInside(block);
    platform::env::withholdFromLibraries();
    checkWithholding(block, names, privileged);
    checkPaths(block, names, privileged);
    platform::env::testhooks::useProcessEnvironment();
    return 0;
}
