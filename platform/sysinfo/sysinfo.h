#pragma once

// Who and where the process runs: user and host names, the two
// application-data folders, the file of a loaded module, the environment.

#include <optional>
#include <string>

namespace platform::sysinfo {

// Account name of the user the process runs as (as the system spells it).
std::optional<std::string> userName();

// The host name, cut to the 15 characters of a NetBIOS name.
std::optional<std::string> computerName();

// Per-user application data: $XDG_DATA_HOME, else ~/.local/share; created when missing.
std::optional<std::string> localAppDataFolder();

// Machine-wide application data, writable by root only: /var/lib.
std::optional<std::string> commonAppDataFolder();

// Full path of the shared object (or program) that contains the address.
std::optional<std::string> moduleFileOf(const void* address);

// True when the environment has a variable of exactly this name (any value).
bool hasEnvironmentVariable(const char* name);

// Test hook: replaces the two folders (an empty optional restores the real one).
void overrideFoldersForTests(std::optional<std::string> localAppData, std::optional<std::string> commonAppData);

} // namespace platform::sysinfo
