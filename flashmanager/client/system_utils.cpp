#include "flashmanager/client/system_utils.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <system_error>

#include "flashmanager/client/device_utility.h"
#include "flashmanager/client/pe_version.h"
#include "platform/text/text_convert.h"
#include "platform/sysinfo/host_paths.h"
#include "platform/sysinfo/sysinfo.h"

namespace Korvane::SystemUtils {
namespace {

namespace fs = std::filesystem;

constexpr const char* kConfigFileName = "dfu.config";
constexpr std::string_view kTempAlphabet = "qwertyuioplkjhgfdsazxcvbnm1234567890";

bool pathExists(const fs::path& path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// The configuration folder below the common application data.
fs::path configFolder(const std::string& commonAppData)
{
    fs::path folder(commonAppData);
    if (IsSdkEnvironment())
        return folder / "Korvane" / "Calder SDK" / "Config";
    return folder / "Korvane" / "Calder" / "Config";
}

} // namespace

std::string GetFileVersion(const std::string& path)
{
    const auto version = readPeFileVersion(path);
    if (!version)
        return {};
    const auto [ms, ls] = *version;
    return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
           std::to_string(ls & 0xFFFF);
}

std::wstring MakeDevicePath(const std::wstring& name) { return L"/dev/" + name; }

bool IsSdkEnvironment()
{
    return platform::sysinfo::hasEnvironmentVariable("KRVNEXO_SDK");
}

std::string FindConfigFile()
{
    std::string common;
    if (auto folder = platform::sysinfo::commonAppDataFolder()) {
        const auto candidate = configFolder(*folder) / kConfigFileName;
        if (pathExists(candidate))
            return candidate.string();
        common = candidate.string();
    }
    // The file of the module holding this code: libFlashManager.so, or the
    // program itself when the code is linked into it. Returned even when the
    // file is missing there, so that its load fails instead of reading a
    // dfu.config of the current folder.
    if (auto module = platform::sysinfo::moduleFileOf(reinterpret_cast<const void*>(&FindConfigFile)))
        return (fs::path(*module).parent_path() / kConfigFileName).string();
    return common;
}

int GetLocalAppDataPath(std::string& path)
{
    auto folder = platform::sysinfo::localAppDataFolder();
    if (!folder)
        return 1;
    path = *folder;
    return 0;
}

int GetProgramFolder(std::wstring& folder)
{
    auto program = platform::sysinfo::programFile();
    if (!program)
        return 1;
    const auto cut = program->find_last_of('/');
    folder = platform::text::utf8ToWideKeepingBytes(cut == std::string::npos ? *program : program->substr(0, cut));
    return 0;
}

bool GetTempFolder(std::string& folder)
{
    auto temp = platform::sysinfo::temporaryFolder();
    if (!temp)
        return false;
    folder = *temp == "/" ? *temp : *temp + "/";
    return true;
}

std::string GetTempFolderPrefix()
{
    return "KorvaneNexo-" + std::to_string(platform::sysinfo::currentUserId()) + "-";
}

namespace {

// Set by tests only: the next random parts of folder names.
std::function<std::string()>& testFolderNames()
{
    static std::function<std::string()> names;
    return names;
}

// The random part of an update folder's name: the alphabet shuffled.
std::string randomFolderName()
{
    if (testFolderNames())
        return testFolderNames()();
    std::random_device source;
    std::mt19937 generator(source());
    std::string name(kTempAlphabet);
    std::shuffle(name.begin(), name.end(), generator);
    return name;
}

// The process that made an update folder of this user, from its name
// (prefix, process id, "-", random part); 0 when the name is not such.
pid_t makerOf(const std::string& name)
{
    const std::string prefix = GetTempFolderPrefix();
    if (name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    const size_t dash = name.find('-', prefix.size());
    if (dash == std::string::npos || dash == prefix.size() || name.size() - dash - 1 != kTempAlphabet.size())
        return 0;
    pid_t pid = 0;
    for (size_t i = prefix.size(); i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9' || pid > 4194304)
            return 0;
        pid = pid * 10 + (name[i] - '0');
    }
    return pid;
}

// Taken on an update folder's own descriptor for as long as it is held: the
// lock goes with the process, however it ends.
bool takeFolderLock(int folderFd) { return ::flock(folderFd, LOCK_EX | LOCK_NB) == 0; }

// Removes the update folders of this user that nobody holds (runs that were
// killed): real folders of this user only, by descriptor, links never
// followed. The lock alone tells a folder in use: a process id in a name
// says nothing (a run in another PID namespace sharing this temporary folder
// has ids of its own, and the id of an ended run may name anyone's process
// now), and every folder is locked before it has a name taken here (see
// UpdateFolder::make). The temporary folder is shared: an entry under any
// other name is not even looked at.
void removeLeftovers(int temporaryFd)
{
    std::vector<platform::safefs::Entry> entries;
    if (!platform::safefs::listFolder(temporaryFd, entries, [](const std::string& name) { return makerOf(name) > 0; }))
        return;
    for (const auto& entry : entries) {
        if (entry.kind != platform::safefs::EntryKind::Folder || entry.owner != ::geteuid())
            continue;
        const platform::safefs::Fd leftover = platform::safefs::openFolderAt(temporaryFd, entry.name);
        if (!leftover || !takeFolderLock(leftover.get()))
            continue;
        platform::safefs::removeAt(temporaryFd, entry.name);
    }
}

} // namespace

void setFolderNamesForTests(std::function<std::string()> names)
{
    testFolderNames() = std::move(names);
}

UpdateFolder::UpdateFolder(platform::safefs::Fd parent, platform::safefs::Fd folder, std::string name,
                           std::string path)
    : parent_(std::move(parent)), folder_(std::move(folder)), name_(std::move(name)), path_(std::move(path))
{
}

std::unique_ptr<UpdateFolder> UpdateFolder::make(std::string* why)
{
    std::string temp;
    if (!GetTempFolder(temp)) {
        if (why)
            *why = "no temporary folder";
        return nullptr;
    }
    std::string reason;
    platform::safefs::Fd parent = platform::safefs::openTemporaryFolder(temp, &reason);
    if (!parent) {
        if (why)
            *why = "the temporary folder " + temp.substr(0, temp.size() > 1 ? temp.size() - 1 : 1) +
                   " is not safe: " + reason;
        return nullptr;
    }
    removeLeftovers(parent.get());
    // One attempt: a name that is taken already (by anyone) fails the call.
    // The folder is made and locked under a name the clean-up never takes
    // (a leading "."), then renamed into place: under its own name it is
    // never seen unlocked, by any process of any PID namespace.
    const std::string name = GetTempFolderPrefix() + std::to_string(::getpid()) + "-" + randomFolderName();
    const std::string unready = "." + name;
    platform::safefs::Fd folder = platform::safefs::makeFolderAt(parent.get(), unready, 0700);
    if (!folder) {
        if (why)
            *why = "cannot make a folder in " + temp + ": " + std::strerror(errno);
        return nullptr;
    }
    std::string failed;
    if (!takeFolderLock(folder.get()))
        failed = "cannot lock the folder " + temp + unready + ": ";
    else if (::renameat2(parent.get(), unready.c_str(), parent.get(), name.c_str(), RENAME_NOREPLACE) != 0)
        failed = "cannot make a folder in " + temp + ": ";
    if (!failed.empty()) {
        const int error = errno;
        folder.reset();
        platform::safefs::removeAt(parent.get(), unready);
        if (why)
            *why = failed + std::strerror(error);
        return nullptr;
    }
    return std::unique_ptr<UpdateFolder>(new UpdateFolder(std::move(parent), std::move(folder), name, temp + name));
}

std::string UpdateFolder::reachedBy() const
{
    return folder_ ? "/proc/self/fd/" + std::to_string(folder_.get()) : std::string();
}

bool UpdateFolder::remove()
{
    if (!parent_)
        return true;
    // Removed under its lock: no other run's clean-up takes it meanwhile.
    const bool removed = platform::safefs::removeAt(parent_.get(), name_);
    folder_.reset();
    parent_.reset();
    return removed;
}

bool MakeTempFolder(std::string& path)
{
    // The caller uses the folder by its path for as long as it likes: its
    // lock is held for the rest of the process, so no clean-up takes it.
    static std::mutex heldMutex;
    static std::vector<std::unique_ptr<UpdateFolder>> held;
    auto folder = UpdateFolder::make();
    if (!folder)
        return false;
    path = folder->path();
    std::lock_guard<std::mutex> lock(heldMutex);
    held.push_back(std::move(folder));
    return true;
}

std::wstring GetHidBootLibraryPath()
{
    std::wstring folder;
    if (GetProgramFolder(folder) != 0)
        return {};
    return folder + L"/Components/FlashManager/libhidBoot.so";
}

std::filesystem::path GetMakerFolderName() { return "Korvane"; }

std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters)
{
    std::vector<std::string> pieces;
    size_t start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        const size_t end = text.find_first_of(delimiters, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = text.find_first_not_of(delimiters, end);
    }
    return pieces;
}

} // namespace Korvane::SystemUtils
