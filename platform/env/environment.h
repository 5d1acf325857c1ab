#pragma once

// The one way the product reads its environment. A program run as root (or
// set-uid) may have inherited the environment of another user (su without
// "-", sudo -E), so a variable that names a path is taken by such a process
// only when the path passes the trust walk of platform::safefs for it;
// otherwise the variable is ignored, one line on standard error says which
// and why, and the caller uses its built-in default. Plain values are read
// as they are.

#include "platform/safefs/safe_files.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    TemporaryFile,    // the folder holding it as TemporaryFolder checks it (a socket in /tmp)
};

// The product's own system folders: the only places where a privileged
// process lets the environment put its own files (KRV_EVENTLOG_FILE,
// KRV_REGISTRY_ROOT, its data folder): no one else makes anything there.
inline constexpr const char* kProductFolders[] = {"/var/lib/korvane", "/var/log/korvane", "/run/korvane"};

// The product's log folder, the one of kProductFolders that holds its logs
// (the event file among them).
inline constexpr const char* kProductLogFolder = "/var/log/korvane";

// True when the path's components, as written, begin with those of one of
// kProductFolders.
bool insideProductFolders(const std::string& path);
// True when the path's components, as written, begin with those of `folder`.
bool insideFolder(const std::string& path, const std::string& folder);

// Says once, in the usual line, that a variable's value is ignored and why
// (for a caller that applies a rule of its own).
void tellIgnored(const char* name, const std::string& value, const std::string& why);

// Where a path-valued variable (or option) led: the folder it names, or the
// one holding the file it names, opened once; every later step (read,
// create, bind, chmod, unlink) goes through `folder`, never the text again.
struct Place {
    std::string origin;  // the variable or option that named it, for messages
    std::string text;    // the value as written, for messages only
    // Open, except for an unprivileged process whose folder cannot be
    // opened: that one is then reached as its user named it.
    std::shared_ptr<const safefs::Fd> folder;
    std::string name;  // File: the file's name in `folder`; Folder: "."
    // Walked from "/" for a privileged process: its last name is then never
    // followed as a link either. An unprivileged process's own path may be.
    bool walked = false;

    bool open() const { return folder && *folder; }
    // What to hand an *at call: the folder and the name in it, else (not
    // open) the current folder and the text.
    int at() const;
    std::string entry() const { return open() ? name : text; }
    // A name for calls that take no folder (bind, connect): /proc/self/fd/N/name
    // while the folder is open.
    std::string viaDescriptor() const;
    // The entry itself, opened as a path only (never followed when a link)
    // and its mount checked before anything is asked of it
    // (safefs::openEntryAt; safefs::openPath when the folder is not open):
    // a file system mounted on the name, a FUSE daemon's, hears nothing. A
    // stat, or a connect by "/proc/self/fd/N" of the descriptor, goes through
    // it. Empty with errno set (ENOENT: no such entry; EPERM: its mount was
    // refused), `why` saying why.
    safefs::Fd lookAt(std::string* why = nullptr) const;
};

// A path-valued variable: nothing when unset or empty. An unprivileged
// process gets the place as its user named it (links and all). A privileged
// one gets it only when the value is an absolute path that the walk for
// `kind` passes up to the folder (a missing folder does not pass), and, with
// `productOnly`, lies inside one of kProductFolders; otherwise one line
// ("ignoring NAME=value ...") says why, or, with `why` given, the reason goes
// there instead and nothing is said.
std::optional<Place> open(const char* name, PathKind kind, std::string* why = nullptr, bool productOnly = false);
// The same rule for a value from elsewhere (an option, a file), named
// `origin` in its messages.
std::optional<Place> openValue(const std::string& origin, const std::string& value, PathKind kind,
                               std::string* why = nullptr, bool productOnly = false);

// The text of such a variable, for a caller that walks it again itself.
std::optional<std::string> path(const char* name, PathKind kind);
inline std::optional<std::string> folder(const char* name) { return path(name, PathKind::Folder); }
inline std::optional<std::string> file(const char* name) { return path(name, PathKind::File); }

// True for a process that must check what its environment names: root, or
// set-uid.
bool privileged();

// Called first thing in every program. In a privileged process it takes out
// of the process's environment every variable that a library the product
// links would read on its own for a path, a server or a secret, or that
// changes what it prints (libpulse's PULSE_*, its X11 and D-Bus addresses and
// configuration folders, OpenSSL's configuration and key files, the C
// library's lookup and locale paths, the loader's LD_*, log4cplus's
// LOG4CPLUS_*; see kWithheldVariables), so that no library and no child sees
// them. The product's own reads through this module still see
// their values and check them as before. libpulse is pointed at the
// system's client configuration (PULSE_CLIENTCONFIG=kPulseClientConfig)
// instead of a user's; the sound server and its cookie are handed to it by
// the audio backend. Does nothing in any other process.
void withholdFromLibraries();

// The variables withholdFromLibraries takes out, ending with a null: exact
// names, and for an entry ending in "*" every name that begins with the
// text before it ("PULSE_*"). TZ is taken out only when it names a file
// (holds a "/").
extern const char* const kWithheldVariables[];
inline constexpr const char* kPulseClientConfig = "/etc/pulse/client.conf";

// True when a privileged process took the variable out of its environment.
bool withheld(const char* name);

// Test hook: where the lines about ignored variables go (standard error when
// empty). Each refusal of a variable's value is told once per process.
void setNoticeSinkForTests(std::function<void(const std::string& line)> sink);

namespace testhooks {
// Makes `block` ("NAME=value" entries, in order) the environment this module
// reads and changes, in place of the process's (left as it is), for a
// process as privileged as `privileged` says; what was withheld is
// forgotten. Called while no other thread reads the environment.
void useEnvironment(std::vector<std::string> block, bool privileged);
// Back to the process's own environment and privilege.
void useProcessEnvironment();
// The entries of the environment now read (the block or the process's).
std::vector<std::string> environment();
} // namespace testhooks

} // namespace platform::env
