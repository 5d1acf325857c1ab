#pragma once

// A small persistent key/value store in place of the system registry. Each
// hive is a folder; a key path ("SOFTWARE\Tova\Vexa", '\' or '/' between
// parts) is a folder below it, and the values of one key are one JSON file
// ("values.json") that every write replaces whole (temporary file, then
// rename), so a crash leaves either the old or the new values.
//
// Hive folders: the machine hive under /var/lib/korvane/registry, the user
// hive under $XDG_CONFIG_HOME/korvane/registry, else $HOME/.config/..., else
// the home folder of the password database (relative values are ignored; no
// home, no user hive). KRV_REGISTRY_ROOT=<folder> puts both under
// <folder>/machine and <folder>/user (for tests and for programs run by
// tests); testhooks can set each one directly.
//
// A privileged process (root or set-uid) takes its user hive from its own
// home of the password database, never from XDG_CONFIG_HOME or HOME, and
// KRV_REGISTRY_ROOT only inside the product's own folders
// (platform::env::kProductFolders) when no one else can change it; otherwise
// it says so in one line on standard error and uses the default. It reads no
// key whose folder someone else could change. Every folder and file of a key
// is reached through the descriptor of the folder above it, never through a
// link. A values file that does not parse is named once on standard error;
// its values are not used and it is never written over.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace platform::registry {

enum class Hive { Machine, User };

class Key {
public:
    // Opens a key; with `create`, missing folders are made. Nothing when the
    // key does not exist (or cannot be made) or the path has an empty, "." or
    // ".." part.
    static std::optional<Key> open(Hive hive, const std::string& path, bool create = false);

    std::optional<std::string> getString(const std::string& name) const;
    std::optional<uint32_t> getDword(const std::string& name) const;
    // The value as its file holds it (JSON text, a string quoted), whatever
    // its kind, so that a value of the wrong kind can be named; nothing when
    // there is no such value.
    std::optional<std::string> valueText(const std::string& name) const;
    // False when the key's file cannot be written or does not parse.
    bool setString(const std::string& name, const std::string& value);
    bool setDword(const std::string& name, uint32_t value);
    // True when the value existed and was removed.
    bool deleteValue(const std::string& name);

    const std::string& folder() const { return folder_; }
    // False when the key's values file exists but cannot be read or parsed.
    bool usable() const { return unusable_.empty(); }

    struct Folder;

private:
    explicit Key(std::string folder) : folder_(std::move(folder)) {}
    nlohmann::json values() const;
    template <typename Change>
    bool change(Change change);

    std::string folder_;
    std::shared_ptr<Folder> dir_;
    std::string unusable_;
};

// Removes a key with its values and subkeys; true when it existed.
bool deleteKey(Hive hive, const std::string& path);

// The folder of a hive.
std::string hiveFolder(Hive hive);

// The values files met so far that could not be read or parsed, each as
// "<file> cannot be read (<why>)": a program refuses to write while its
// settings come from one of them.
std::vector<std::string> unusableFiles();

namespace testhooks {
// Puts a hive in `folder`; empty goes back to the default. The notes of
// unusable files in the test folder it leaves are dropped with it.
void setHiveFolder(Hive hive, const std::string& folder);
} // namespace testhooks

} // namespace platform::registry
