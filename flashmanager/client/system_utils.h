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
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/safefs/safe_files.h"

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
// A new folder of this user (mode 0700) directly in the temporary folder,
// named GetTempFolderPrefix(), the process id, "-" and a random 36-character
// name; its path without a trailing "/". False, out untouched, when the
// temporary folder is missing or not safe (see UpdateFolder::make) or the
// folder could not be made new: there is no second attempt. The folder stays
// locked (UpdateFolder) for the rest of the process.
bool MakeTempFolder(std::string& path);
// "KorvaneNexo-<uid>-": how this user's update folders begin.
std::string GetTempFolderPrefix();
// Tests: the random parts of the next folder names come from `names` (empty:
// from the random source again).
void setFolderNamesForTests(std::function<std::string()> names);

// An update's own folder, made as MakeTempFolder makes it and held open:
// everything done to it afterwards goes through the descriptors of the
// temporary folder and of the folder itself. The temporary folder is used
// only when it and every folder above it are owned by root or this user and
// writable by no one else, the shared root-owned sticky folder (/tmp) aside;
// under it no other user can replace or rename this user's entries, so the
// folder's path stays this folder's. Before a new folder is made, the
// folders of this user's earlier runs that were ended without removing
// theirs (their lock free, whatever process the id in their name names now)
// are removed, by descriptor and without following a link. The folder is
// locked (flock) on its own descriptor while this object holds it, from
// before it has its name.
class UpdateFolder {
public:
    // Null with the reason in `why` when no folder can be made.
    static std::unique_ptr<UpdateFolder> make(std::string* why = nullptr);
    ~UpdateFolder() = default;
    UpdateFolder(const UpdateFolder&) = delete;
    UpdateFolder& operator=(const UpdateFolder&) = delete;

    // The path the folder was made by: for messages only.
    const std::string& path() const { return path_; }
    int fd() const { return folder_.get(); }
    // A name that reaches the folder through its descriptor
    // ("/proc/self/fd/N"), for readers that take only a name: whatever
    // happens to the path meanwhile, it leads to this folder while the folder
    // is held and not removed. Empty once removed.
    std::string reachedBy() const;
    // Removes the folder and everything in it; nothing outside it, whatever
    // was planted inside. True when it is gone.
    bool remove();

private:
    UpdateFolder(platform::safefs::Fd parent, platform::safefs::Fd folder, std::string name, std::string path);
    platform::safefs::Fd parent_;
    platform::safefs::Fd folder_;
    std::string name_;
    std::string path_;
};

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
