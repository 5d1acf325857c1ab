#include "flashmanager/manager/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "flashmanager/manager/entry_name.h"
#include "flashmanager/manager/module_log.h"
#include "flashmanager/manager/zip_reader.h"

namespace zip {
namespace {

using flashmanager::kLogDebug;
using flashmanager::kManagerLogger;

constexpr const char* kExtractFiles = "zip::ExtractFiles";
constexpr const char* kGetFileList = "zip::GetFileList";
constexpr const char* kExtractFile = "zip::ExtractFile";

using flashmanager::zipreader::kBadArchive;
using flashmanager::zipreader::kCrcError;
using flashmanager::zipreader::kEntryNotFound;
using flashmanager::zipreader::kIoError;
using flashmanager::zipreader::kOk;
using Archive = std::unique_ptr<flashmanager::zipreader::Archive>;

void logLine(const char* function, const std::string& text)
{
    flashmanager::moduleLog(kLogDebug, text.c_str(), function, kManagerLogger);
}

class OwnedFd {
public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    ~OwnedFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

struct ListedEntry {
    std::string name;
    uint64_t size;
    uint64_t index;
};

// Opens the archive without blocking on a FIFO or a device and only when it
// is a regular file; logs why it cannot be opened when asked to.
Archive openArchive(const std::string& path, const char* function, bool logFailure)
{
    OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        if (logFailure)
            logLine(function, "unable to open archive: " + path + ": " + std::strerror(errno));
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        if (logFailure)
            logLine(function, "unable to open archive: " + path + ": not a regular file");
        return nullptr;
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    std::string error;
    Archive archive = flashmanager::zipreader::Archive::open(fd.release(), error);
    if (!archive && logFailure)
        logLine(function, "unable to open archive: " + path + ": " + error);
    return archive;
}

// The listing of GetFileList, with each listed entry's declared size, from
// an open archive. False when the archive holds too many entries.
bool listOpened(flashmanager::zipreader::Archive& archive, std::vector<ListedEntry>& list)
{
    const uint64_t count = archive.entryCount();
    logLine(kGetFileList, "file count: " + std::to_string(count));
    if (count > kMaxEntries) {
        logLine(kGetFileList, "too many entries: " + std::to_string(count) + ", at most " +
                                  std::to_string(kMaxEntries));
        return false;
    }
    int result = kOk;
    for (uint64_t i = 0; i < count; ++i) {
        const auto entry = archive.entry(i, result);
        if (!entry)
            continue;
        logLine(kGetFileList, "filename: " + entry->name);
        if (entry->size != 0 && !entry->name.ends_with('/'))
            list.push_back({entry->name, entry->size, i});
    }
    if (result < 0)
        logLine(kGetFileList, "unzip error: " + std::to_string(result));
    return true;
}

std::vector<ListedEntry> listArchive(const std::string& path, Archive* keepOpen = nullptr)
{
    flashmanager::TraceScope trace(kGetFileList, kManagerLogger);
    logLine(kGetFileList, "archive: " + path);
    std::vector<ListedEntry> list;
    Archive archive = openArchive(path, kGetFileList, false);
    if (!archive || !listOpened(*archive, list))
        return {};
    if (keepOpen)
        *keepOpen = std::move(archive);
    return list;
}

// The entry of that name: the exact name, else the first that differs only in
// case, so that names differing in case each find their own entry.
std::optional<ListedEntry> locateEntry(flashmanager::zipreader::Archive& archive, const std::string& name,
                                       int& result)
{
    std::optional<ListedEntry> caseBlind;
    for (uint64_t i = 0; i < archive.entryCount(); ++i) {
        int ignored = kOk;
        const auto entry = archive.entry(i, ignored);
        if (!entry)
            continue;
        if (entry->name == name)
            return ListedEntry{entry->name, entry->size, i};
        if (!caseBlind && flashmanager::sameEntryName(entry->name, name))
            caseBlind = ListedEntry{entry->name, entry->size, i};
    }
    if (!caseBlind)
        result = kEntryNotFound;
    return caseBlind;
}

// Opens the folder named by the caller, making it and its missing parents
// first (each made folder opened without following a link).
int openOrMakeFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    OwnedFd current(::open(folder.starts_with('/') ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    size_t start = 0;
    while (current.get() >= 0 && start < folder.size()) {
        size_t end = folder.find('/', start);
        if (end == std::string::npos)
            end = folder.size();
        const std::string part = folder.substr(start, end - start);
        start = end + 1;
        if (part.empty())
            continue;
        int next = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(current.get(), part.c_str(), 0700) != 0 && errno != EEXIST)
                return -1;
            next = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        }
        current.reset(next);
    }
    return current.release();
}

// A new output file for the entry in the folder: every folder on the way is
// an existing folder, opened without following a link; the file itself is
// made with O_CREAT|O_EXCL|O_NOFOLLOW, so neither an existing file nor a link
// is written through. -1 with errno set on failure.
int createOutput(int folderFd, const std::string& name)
{
    OwnedFd current(::dup(folderFd));
    size_t start = 0;
    for (;;) {
        const size_t slash = name.find('/', start);
        if (slash == std::string::npos)
            break;
        const std::string part = name.substr(start, slash - start);
        start = slash + 1;
        if (part.empty())
            continue;
        OwnedFd next(::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0)
            return -1;
        current.reset(next.release());
    }
    return ::openat(current.get(), name.substr(start).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Streams the entry into the open output file; the result, kBadArchive for
// data that ends before or goes on past the declared size and kIoError for a
// failed write. The library checks the CRC when the data's end is read.
int copyEntry(flashmanager::zipreader::Archive& archive, const ListedEntry& entry, int output,
              const std::string& path)
{
    int result = kOk;
    std::string error;
    const auto data = archive.openEntry(entry.index, result, error);
    if (!data) {
        logLine(kExtractFile, "zip library: " + error);
        return result;
    }
    char buffer[kExtractBufferBytes];
    uint64_t left = entry.size;
    // One read past the declared size reaches the end of the data, where the
    // CRC is checked, or shows data longer than declared.
    for (;;) {
        const int64_t read = data->read(buffer, std::min<uint64_t>(left ? left : 1, sizeof buffer), result, error);
        if (read < 0) {
            logLine(kExtractFile, "zip library: " + error);
            return result;
        }
        if (left == 0) {
            if (read == 0)
                return kOk;
            logLine(kExtractFile, "entry data longer than its declared " + std::to_string(entry.size) + " bytes");
            return kCrcError;
        }
        if (read == 0) {
            logLine(kExtractFile, "entry data ended after " + std::to_string(entry.size - left) + " of " +
                                      std::to_string(entry.size) + " bytes");
            return kBadArchive;
        }
        if (!writeAll(output, buffer, static_cast<size_t>(read))) {
            logLine(kExtractFile, "unable to write " + path + ": " + std::strerror(errno));
            return kIoError;
        }
        left -= static_cast<uint64_t>(read);
    }
}

// Logs the entry's size; false when it is over the cap.
bool entryFits(const ListedEntry& entry)
{
    logLine(kExtractFile, "uncompressed file length: " + std::to_string(entry.size));
    if (entry.size <= kMaxEntryBytes)
        return true;
    logLine(kExtractFile, "entry too large: " + std::to_string(entry.size) + " bytes, at most " +
                              std::to_string(kMaxEntryBytes));
    return false;
}

// Writes one located entry of a size within the cap under `name` into the
// folder; the result.
int extractEntry(flashmanager::zipreader::Archive& archive, const ListedEntry& entry, const std::string& name, int folderFd,
                 const std::string& folder)
{
    const std::string path = folder + "/" + name;
    OwnedFd output(createOutput(folderFd, name));
    if (output.get() < 0) {
        const int error = errno;
        logLine(kExtractFile, "unable to create " + path + ": " + std::strerror(error));
        // A missing sub-folder counts as extracted: the check of the extracted
        // files against the manifest finds the file missing. Anything already
        // in the file's place (a file, a link) is an error.
        return error == ENOENT ? kOk : kIoError;
    }
    int result = copyEntry(archive, entry, output.get(), path);
    if (::close(output.release()) != 0 && result >= 0) {
        logLine(kExtractFile, "unable to write " + path + ": " + std::strerror(errno));
        result = kIoError;
    }
    return result;
}

void logEntryStart(const std::string& archive, const std::string& name)
{
    logLine(kExtractFile, "archive: " + archive);
    logLine(kExtractFile, "filename: " + name);
}

bool logResult(int result)
{
    if (result < 0)
        logLine(kExtractFile, "unzip error: " + std::to_string(result));
    return result >= 0;
}

// The checks made before the first byte is written: names and declared sizes.
bool checkListing(const std::vector<ListedEntry>& list)
{
    uint64_t total = 0;
    for (const auto& entry : list) {
        if (!flashmanager::isSafeEntryName(entry.name)) {
            logLine(kExtractFiles, "unsafe entry name: " + entry.name);
            return false;
        }
        if (entry.size > kMaxEntryBytes) {
            logLine(kExtractFiles, "entry too large: " + entry.name + ", " + std::to_string(entry.size) +
                                       " bytes, at most " + std::to_string(kMaxEntryBytes));
            return false;
        }
        total += entry.size;
    }
    if (total > kMaxArchiveBytes) {
        logLine(kExtractFiles, "archive too large: " + std::to_string(total) + " bytes, at most " +
                                   std::to_string(kMaxArchiveBytes));
        return false;
    }
    return true;
}

// ExtractFiles after the archive is known to exist; `openFolder` gives the
// folder's descriptor once every check has passed.
template <class OpenFolder>
bool extractAll(const std::string& path, const std::string& folder, OpenFolder openFolder,
                std::vector<std::string>* extracted)
{
    Archive archive;
    const auto list = listArchive(path, &archive);
    if (list.empty() || !checkListing(list))
        return false;
    OwnedFd folderFd(openFolder());
    if (folderFd.get() < 0) {
        logLine(kExtractFiles, "error message: " + std::string(std::strerror(errno)) + " (" + folder + ")");
        return false;
    }
    // Each name once, from the first entry of that exact name, as a lookup by
    // name finds it.
    std::map<std::string, const ListedEntry*> first;
    for (const auto& entry : list)
        first.try_emplace(entry.name, &entry);
    for (const auto& entry : list) {
        if (first.at(entry.name) != &entry)
            continue;
        flashmanager::TraceScope trace(kExtractFile, kManagerLogger);
        logEntryStart(path, entry.name);
        if (!entryFits(entry) || !logResult(extractEntry(*archive, entry, entry.name, folderFd.get(), folder)))
            return false;
        if (extracted)
            extracted->push_back(entry.name);
    }
    return true;
}

bool archiveExists(const std::string& archive)
{
    logLine(kExtractFiles, "archive: " + archive);
    struct stat st {};
    if (::stat(archive.c_str(), &st) == 0)
        return true;
    logLine(kExtractFiles, "error message: " + std::string(std::strerror(errno)));
    return false;
}

} // namespace

bool ExtractFiles(std::string archive, std::string folder)
{
    flashmanager::TraceScope trace(kExtractFiles, kManagerLogger);
    if (!archiveExists(archive))
        return false;
    return extractAll(archive, folder, [&folder] { return openOrMakeFolder(folder); }, nullptr);
}

bool ExtractFilesInto(const std::string& archive, int folderFd, const std::string& folder,
                      std::vector<std::string>& extracted)
{
    flashmanager::TraceScope trace(kExtractFiles, kManagerLogger);
    if (!archiveExists(archive))
        return false;
    extracted.clear();
    return extractAll(archive, folder, [folderFd] { return ::dup(folderFd); }, &extracted);
}

std::vector<std::string> GetFileList(std::string archive)
{
    std::vector<std::string> names;
    for (auto& entry : listArchive(archive))
        names.push_back(std::move(entry.name));
    return names;
}

bool ExtractFile(std::string name, std::string archive, std::string folder)
{
    flashmanager::TraceScope trace(kExtractFile, kManagerLogger);
    logEntryStart(archive, name);
    if (!flashmanager::isSafeEntryName(name)) {
        logLine(kExtractFile, "unsafe entry name: " + name);
        return false;
    }
    Archive zip = openArchive(archive, kExtractFile, true);
    if (!zip)
        return false;
    int result = kOk;
    const auto entry = locateEntry(*zip, name, result);
    if (!entry)
        return logResult(result);
    if (!entryFits(*entry))
        return logResult(kBadArchive);
    OwnedFd folderFd(openOrMakeFolder(folder));
    if (folderFd.get() < 0) {
        logLine(kExtractFile, "error message: " + std::string(std::strerror(errno)) + " (" + folder + ")");
        return logResult(kIoError);
    }
    return logResult(extractEntry(*zip, *entry, name, folderFd.get(), folder));
}

} // namespace zip
