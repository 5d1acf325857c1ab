#pragma once

// Who and where the process runs: user and host names, the two
// application-data folders, the file of a loaded module, the environment.

#include "platform/safefs/safe_files.h"

#include <optional>
#include <string>

namespace platform::sysinfo {

// Account name of the user the process runs as (as the system spells it).
std::optional<std::string> userName();

// The host name as the system reports it, whole: a name cut short would leave
// its tail in the records that are meant to hide it.
std::optional<std::string> computerName();

// True for a process that runs with rights other than its user's own: as
// root, or set-uid to another user.
bool runsPrivileged();

// Per-user application data: an absolute $XDG_DATA_HOME, else $HOME/.local/share
// for an absolute $HOME, else under the home folder of the password database;
// created when missing. A privileged process takes either variable only
// inside the product's own folders (platform::env::kProductFolders; one line
// says when it does not), else .local/share in its own home of the password
// database (root's); each made inside a trusted chain
// (safefs::makeTrustedFolder).
std::optional<std::string> localAppDataFolder();

// The folder `relative` ("Korvane/Logs") below the local application data,
// made when missing (with `create`) and opened by descriptor; no folder below
// the data folder is reached through a link. For a privileged process every
// folder from "/" passes the trust walk. `path` receives its path; empty with
// `why` set.
safefs::Fd openLocalAppDataSubfolder(const std::string& relative, std::string* path = nullptr,
                                     std::string* why = nullptr, bool create = true);

// Machine-wide application data, writable by root only: /var/lib.
std::optional<std::string> commonAppDataFolder();

// Full path of the shared object (or program) that contains the address.
std::optional<std::string> moduleFileOf(const void* address);

// True when the environment has a variable of exactly this name (any value).
bool hasEnvironmentVariable(const char* name);

// Test hook: replaces the two folders (an empty optional restores the real one).
void overrideFoldersForTests(std::optional<std::string> localAppData, std::optional<std::string> commonAppData);

// Test hook: replaces the home folder of the password database (an empty
// optional restores the real one).
void overridePasswordHomeForTests(std::optional<std::string> home);

// Test hook: replaces the account name; an empty text makes the query fail, an
// empty optional restores the real one.
void overrideUserNameForTests(std::optional<std::string> name);

} // namespace platform::sysinfo
