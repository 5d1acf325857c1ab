#pragma once

// Facts about the host that the update manager and its drivers need: folders,
// the update configuration file, the SDK variant of the product folders, the
// Bluetooth-chip library, file versions. The functions keep no state between
// calls and write nothing to the log.
//
// On Linux: narrow paths are UTF-8 and joined with "/"; the temporary folder
// is $TMPDIR when absolute, else the system's (P_tmpdir); the update
// manager's file is found by address (dladdr), not by name.

#include <filesystem>
#include <string>
#include <vector>

namespace Korvane::SystemUtils {

// "a.b.c.d" from the fixed version information of a PE file's version
// resource; "" for a file without one (ELF programs among them).
std::string GetFileVersion(const std::string& path);

// The device-namespace prefix ("/dev/") followed by the name.
std::wstring MakeDevicePath(const std::wstring& name);

// True when the environment holds KRVNEXO_SDK (any value, exact case).
bool IsSdkEnvironment();

// "dfu.config" in the configuration folder under the common application
// data when it exists there, else the path beside libFlashManager.so (or the
// program when that library is not loaded) whether or not it exists. Always
// an absolute path: never a file of the current folder.
std::string FindConfigFile();

// 0 and the folder (created when missing, no trailing "/"); 1, out untouched, on failure.
int GetLocalAppDataPath(std::string& path);
// 0 and the running program's folder; 1 when its path cannot be read.
int GetProgramFolder(std::wstring& folder);
// The user's temporary folder ending with "/"; false when there is none.
bool GetTempFolder(std::string& folder);
// A new folder with a random 36-character name under "KorvaneNexo-<uid>" in
// the temporary folder (no trailing "/"). False, out untouched, when the
// temporary folder is missing, "KorvaneNexo-<uid>" is not this user's private
// folder (a real folder, owned by the user, mode 0700), or the folder was not
// newly created.
bool MakeTempFolder(std::string& path);
// The name of the per-update folders' parent below the temporary folder.
std::string GetTempRootFolderName();
// "<program folder>/Components/FlashManager/libhidBoot.so", always.
std::wstring GetHidBootLibraryPath();
// The relative path "Korvane".
std::filesystem::path GetMakerFolderName();

// The pieces between delimiter characters, empty pieces dropped.
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters);

} // namespace Korvane::SystemUtils

namespace korvane::utility::System {

// Searches the serial ports for one named "<wanted> (<tty>)" (a regular
// expression search; the wanted name keeps its regular-expression meaning)
// whose captured tty is the port's own; the port becomes "/dev/<tty>".
// Leaves `port` as it was when none matches; true when `port` is not empty.
bool FindSerialPort(std::wstring& port, const std::wstring& wantedName);

} // namespace korvane::utility::System
