#include "flashmanager/client/system_utils.h"

#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <cstring>
#include <functional>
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

// Removes the update folders of this user whose process is gone (killed
// runs): real folders of this user only, by descriptor, links never followed.
// A process id names a process of this PID namespace only: a folder whose
// maker runs in another one (a container, a service's own namespace sharing
// this temporary folder) is told by the lock its maker holds on it, which is
// taken here before the folder goes. The temporary folder is shared: an
// entry under any other name is not even looked at.
void removeLeftovers(int temporaryFd)
{
    std::vector<platform::safefs::Entry> entries;
    if (!platform::safefs::listFolder(temporaryFd, entries, [](const std::string& name) { return makerOf(name) > 0; }))
        return;
    for (const auto& entry : entries) {
        const pid_t maker = makerOf(entry.name);
        if (maker <= 0 || maker == ::getpid() || entry.kind != platform::safefs::EntryKind::Folder ||
            entry.owner != ::geteuid())
            continue;
        if (::kill(maker, 0) == 0 || errno != ESRCH)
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
    const std::string name = GetTempFolderPrefix() + std::to_string(::getpid()) + "-" + randomFolderName();
    platform::safefs::Fd folder = platform::safefs::makeFolderAt(parent.get(), name, 0700);
    if (folder && !takeFolderLock(folder.get())) {
        const int error = errno;
        folder.reset();
        platform::safefs::removeAt(parent.get(), name);
        if (why)
            *why = "cannot lock the folder " + temp + name + ": " + std::strerror(error);
        return nullptr;
    }
    if (folder)
        return std::unique_ptr<UpdateFolder>(new UpdateFolder(std::move(parent), std::move(folder), name, temp + name));
    if (why)
        *why = "cannot make a folder in " + temp + ": " + std::strerror(errno);
    return nullptr;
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
    const auto folder = UpdateFolder::make();
    if (!folder)
        return false;
    path = folder->path();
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
