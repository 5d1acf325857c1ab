#pragma once

// The one way the product reads its environment. A program run as root (or
// set-uid) may have inherited the environment of another user (su without
// "-", sudo -E), so a variable that names a path is taken by such a process
// only when the path passes the trust walk of platform::safefs for it;
// otherwise the variable is ignored, one line on standard error says which
// and why, and the caller uses its built-in default. Plain values are read
// as they are.

#include <functional>
#include <optional>
#include <string>

namespace platform::env {

// A plain value (an id, a time): the text, or nothing when unset.
std::optional<std::string> text(const char* name);

// True when the environment has a variable of exactly this name (any value).
bool isSet(const char* name);

// What a path-valued variable names, and so how a privileged process checks it.
enum class PathKind {
    Folder,           // safefs::openTrustedFolder
    TemporaryFolder,  // safefs::openTemporaryFolder: the shared sticky one too
    File,             // safefs::openTrustedParent: the folder holding it
};

// A path-valued variable: nothing when unset or empty. An unprivileged
// process gets the text as it is. A privileged one gets it only when it is
// an absolute path that passes the walk for `kind` (or whose walk passes up
// to a folder that does not exist yet); it is then to be reached
// only through that walk again (or a descriptor from it), never by the raw
// text where the kernel resolves it alone.
std::optional<std::string> path(const char* name, PathKind kind);
inline std::optional<std::string> folder(const char* name) { return path(name, PathKind::Folder); }
inline std::optional<std::string> file(const char* name) { return path(name, PathKind::File); }

// Test hook: where the lines about ignored variables go (standard error when
// empty). Each refusal of a variable's value is told once per process.
void setNoticeSinkForTests(std::function<void(const std::string& line)> sink);

} // namespace platform::env
