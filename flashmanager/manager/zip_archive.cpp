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
#include "flashmanager/manager/flash_manager_interfaces.h"
#include "flashmanager/manager/module_log.h"
#include "flashmanager/manager/zip_reader.h"
#include "platform/safefs/safe_files.h"
#include "platform/text/control_escape.h"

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

// Where the extraction running on this thread keeps why it refused the
// archive, for ExtractFilesInto's caller; the first refusal counts.
thread_local std::string* tl_refusal = nullptr;
// The errno of the first write into the update folder that failed during
// that extraction (0: none): no fault of the archive.
thread_local int tl_writeError = 0;

void noteWriteError(int error)
{
    if (tl_writeError == 0)
        tl_writeError = error;
}

void refuse(const std::string& cause)
{
    if (tl_refusal && tl_refusal->empty())
        *tl_refusal = cause;
}

class RefusalScope {
public:
    explicit RefusalScope(std::string* refusal) : previous_(tl_refusal), previousWriteError_(tl_writeError)
    {
        if (refusal)
            refusal->clear();
        tl_refusal = refusal;
        tl_writeError = 0;
    }
    ~RefusalScope()
    {
        tl_refusal = previous_;
        tl_writeError = previousWriteError_;
    }
    RefusalScope(const RefusalScope&) = delete;
    RefusalScope& operator=(const RefusalScope&) = delete;

private:
    std::string* previous_;
    int previousWriteError_;
};

std::string capText(uint64_t value, uint64_t cap, const char* unit)
{
    return std::to_string(value) + " " + unit + ", at most " + std::to_string(cap);
}

// A file that libzip cannot open: one that starts like a zip file is taken
// for a damaged or truncated one.
void refuseUnopened(int fd)
{
    char start[2] = {};
    const bool zipLike = ::pread(fd, start, sizeof start, 0) == 2 && start[0] == 'P' && start[1] == 'K';
    refuse(zipLike ? "a damaged or truncated zip file" : "not a zip file");
}

// A write into the update folder that failed says where and why in the
// user's words: a full disk is no damaged archive.
std::string writeFailure(int error, const std::string& folder)
{
    switch (error) {
    case ENOSPC: return "no space left on device in the folder " + folder;
    case EDQUOT: return "the disk quota is exceeded in the folder " + folder;
    default: return "cannot write into the folder " + folder + ": " + std::strerror(error);
    }
}

// The entry's name as a refusal ends with it: escaped, and last, so that
// nothing of ours follows text from the archive.
std::string namedEntry(const std::string& name)
{
    return ": " + platform::text::escapeControls(name);
}

// The entry's name is none the update may write: the refusal names the entry
// and the rule it breaks.
void refuseName(const char* function, const std::string& name, std::string_view reason)
{
    logLine(function, "unsafe entry name: " + platform::text::escapeControls(name));
    refuse("an unsafe entry name (" + std::string(reason) + ")" + namedEntry(name));
}

void refuseTooLarge(const std::string& name, uint64_t size)
{
    refuse("an entry is too large (" + capText(size, kMaxEntryBytes, "bytes") + ")" + namedEntry(name));
}

void refuseEntry(int result, const std::string& folder, const std::string& name)
{
    if (result == kIoError && tl_writeError != 0) {
        refuse(writeFailure(tl_writeError, folder));
        return;
    }
    switch (result) {
    case kIoError: refuse("an entry cannot be unpacked (an input or output error)" + namedEntry(name)); break;
    case kCrcError: refuse("a damaged zip file (an entry's data does not match its CRC)" + namedEntry(name)); break;
    case kBadArchive:
    case kEntryNotFound: refuse("a damaged or truncated zip file (an entry cannot be read)" + namedEntry(name)); break;
    default:
        refuse("an entry cannot be unpacked (zip error " + std::to_string(result) + ")" + namedEntry(name));
        break;
    }
}

struct ListedEntry {
    std::string name;
    uint64_t size;
    uint64_t index;
    bool utf8Name; // the archive marks the name as UTF-8
};

// Opens the archive without blocking on a FIFO or a device and only when it
// is a regular file within the size cap; logs why it cannot be opened. With
// `keep`, a duplicate of the descriptor that was checked stays with the caller.
Archive openArchive(const std::string& path, const char* function, platform::safefs::Fd* keep = nullptr)
{
    std::string why;
    errno = 0;
    platform::safefs::Fd fd = platform::safefs::openRegularFile(path, &why);
    if (!fd) {
        const int error = errno;
        logLine(function, "unable to open archive: " + why);
        refuse(error ? std::string("it cannot be opened: ") + std::strerror(error) : "not a regular file");
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kMaxArchiveFileBytes) {
        logLine(function, "unable to open archive: " + path + ": archive file too large: " +
                              std::to_string(st.st_size) + " bytes, at most " + std::to_string(kMaxArchiveFileBytes));
        refuse("too large: " + capText(static_cast<uint64_t>(st.st_size), kMaxArchiveFileBytes, "bytes"));
        return nullptr;
    }
    if (keep)
        keep->reset(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    platform::safefs::Fd probe(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    std::string error;
    Archive archive = flashmanager::zipreader::Archive::open(fd.release(), error);
    if (!archive) {
        logLine(function, "unable to open archive: " + path + ": " + error);
        refuseUnopened(probe.get());
    }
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
        refuse("too many entries: " + capText(count, kMaxEntries, "entries"));
        return false;
    }
    int result = kOk;
    for (uint64_t i = 0; i < count; ++i) {
        const auto entry = archive.entry(i, result);
        if (!entry)
            continue;
        if (!entry->nameWhole) {
            // No name holds a NUL byte: the archive is not what it reads as.
            refuseName(kGetFileList, entry->name, "holding a NUL byte");
            return false;
        }
        logLine(kGetFileList, "filename: " + entry->name);
        if (entry->size != 0 && !entry->name.ends_with('/'))
            list.push_back({entry->name, entry->size, i, entry->utf8Name});
    }
    if (result < 0)
        logLine(kGetFileList, "unzip error: " + std::to_string(result));
    return true;
}

std::vector<ListedEntry> listArchive(const std::string& path, Archive* keepOpen = nullptr,
                                    platform::safefs::Fd* keepFile = nullptr)
{
    flashmanager::TraceScope trace(kGetFileList, kManagerLogger);
    logLine(kGetFileList, "archive: " + path);
    std::vector<ListedEntry> list;
    Archive archive = openArchive(path, kGetFileList, keepFile);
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
        if (!entry || !entry->nameWhole)
            continue;
        if (entry->name == name)
            return ListedEntry{entry->name, entry->size, i, entry->utf8Name};
        if (!caseBlind && flashmanager::sameEntryName(entry->name, name))
            caseBlind = ListedEntry{entry->name, entry->size, i, entry->utf8Name};
    }
    if (!caseBlind)
        result = kEntryNotFound;
    return caseBlind;
}

// Opens the folder named by the caller, making it and its missing parents
// first; each folder made is opened without following a link.
platform::safefs::Fd openOrMakeFolder(const std::string& folder)
{
    platform::safefs::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd || errno != ENOENT)
        return fd;
    platform::safefs::Fd current(::open(folder.starts_with('/') ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    size_t start = 0;
    while (current && start < folder.size()) {
        size_t end = folder.find('/', start);
        if (end == std::string::npos)
            end = folder.size();
        const std::string part = folder.substr(start, end - start);
        start = end + 1;
        if (part.empty())
            continue;
        platform::safefs::Fd next(::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!next && errno == ENOENT) {
            next = platform::safefs::makeFolderAt(current.get(), part, 0700);
            if (!next && errno == EEXIST)
                next = platform::safefs::openFolderAt(current.get(), part);
        }
        current = std::move(next);
    }
    return current;
}

// A new output file for the entry in the folder: every folder on the way is
// an existing folder, opened without following a link; the file itself is
// made exclusively without following a link, so neither an existing file nor
// a link is written through. Empty with errno set on failure.
platform::safefs::Fd createOutput(int folderFd, const std::string& name)
{
    platform::safefs::Fd current(::dup(folderFd));
    size_t start = 0;
    for (size_t slash = name.find('/'); current && slash != std::string::npos; slash = name.find('/', start)) {
        const std::string part = name.substr(start, slash - start);
        start = slash + 1;
        if (!part.empty())
            current = platform::safefs::openFolderAt(current.get(), part);
    }
    if (!current)
        return {};
    return platform::safefs::createFileAt(current.get(), name.substr(start), 0600);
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
        if (!platform::safefs::writeAll(output, buffer, static_cast<size_t>(read))) {
            noteWriteError(errno);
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
int extractEntry(flashmanager::zipreader::Archive& archive, const ListedEntry& entry, const std::string& name,
                 int folderFd, const std::string& folder)
{
    const std::string path = folder + "/" + name;
    platform::safefs::Fd output = createOutput(folderFd, name);
    if (!output) {
        const int error = errno;
        logLine(kExtractFile, "unable to create " + path + ": " + std::strerror(error));
        // A missing sub-folder counts as extracted: the check of the extracted
        // files against the manifest finds the file missing. Anything already
        // in the file's place (a file, a link) is an error; so is a full disk.
        if (error == ENOSPC || error == EDQUOT)
            noteWriteError(error);
        return error == ENOENT ? kOk : kIoError;
    }
    int result = copyEntry(archive, entry, output.get(), path);
    if (::close(output.release()) != 0 && result >= 0) {
        noteWriteError(errno);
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
        if (const auto reason = flashmanager::unsafeEntryNameReason(entry.name, entry.utf8Name); !reason.empty()) {
            refuseName(kExtractFiles, entry.name, reason);
            return false;
        }
        if (entry.size > kMaxEntryBytes) {
            logLine(kExtractFiles, "entry too large: " + entry.name + ", " + std::to_string(entry.size) +
                                       " bytes, at most " + std::to_string(kMaxEntryBytes));
            refuseTooLarge(entry.name, entry.size);
            return false;
        }
        total += entry.size;
    }
    if (total > kMaxArchiveBytes) {
        logLine(kExtractFiles, "archive too large: " + std::to_string(total) + " bytes, at most " +
                                   std::to_string(kMaxArchiveBytes));
        refuse("too large when unpacked: " + capText(total, kMaxArchiveBytes, "bytes"));
        return false;
    }
    return true;
}

// ExtractFiles after the archive is known to exist; `openFolder` gives the
// folder's descriptor once every check has passed.
template <class OpenFolder>
bool extractAll(const std::string& path, const std::string& folder, OpenFolder openFolder,
                std::vector<std::string>* extracted, platform::safefs::Fd* keepFile = nullptr)
{
    Archive archive;
    const auto list = listArchive(path, &archive, keepFile);
    if (list.empty())
        refuse("it holds no file");
    if (list.empty() || !checkListing(list))
        return false;
    platform::safefs::Fd folderFd = openFolder();
    if (!folderFd) {
        const int error = errno;
        logLine(kExtractFiles, "error message: " + std::string(std::strerror(error)) + " (" + folder + ")");
        refuse(std::string("the update folder cannot be used: ") + std::strerror(error));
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
        if (!entryFits(entry)) {
            refuseTooLarge(entry.name, entry.size);
            return false;
        }
        const int result = extractEntry(*archive, entry, entry.name, folderFd.get(), folder);
        if (!logResult(result)) {
            refuseEntry(result, folder, entry.name);
            return false;
        }
        if (extracted)
            extracted->push_back(entry.name);
    }
    return true;
}

bool archiveExists(const std::string& archive)
{
    logLine(kExtractFiles, "archive: " + archive);
    // Looked at as a path only, resolved beneath mounts that passed: a FUSE
    // mount on the way or on the name is asked nothing.
    std::string why;
    const platform::safefs::Fd handle = platform::safefs::openPath(archive, &why);
    struct stat st {};
    if (!handle || ::fstat(handle.get(), &st) != 0) {
        const int error = errno;
        const bool refusedMount = !handle && error == EPERM;
        logLine(kExtractFiles, "error message: " + (refusedMount ? why : std::string(std::strerror(error))));
        refuse(error == ENOENT ? std::string("not found")
               : refusedMount  ? why
                               : std::string("it cannot be read: ") + std::strerror(error));
        return false;
    }
    // A FIFO or a device would never give a whole archive (and may block).
    if (!S_ISREG(st.st_mode)) {
        logLine(kExtractFiles, "error message: " + archive + " is not a regular file");
        refuse(S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file");
        return false;
    }
    return true;
}

} // namespace

bool ExtractFiles(std::string archive, std::string folder)
{
    flashmanager::TraceScope trace(kExtractFiles, kManagerLogger);
    if (!archiveExists(archive))
        return false;
    return extractAll(archive, folder, [&folder] { return openOrMakeFolder(folder); }, nullptr);
}

namespace {

bool extractInto(const std::string& archive, int folderFd, const std::string& folder,
                 std::vector<std::string>& extracted, CheckedArchive* checked)
{
    if (!archiveExists(archive))
        return false;
    extracted.clear();
    platform::safefs::Fd file;
    if (!extractAll(archive, folder, [folderFd] { return platform::safefs::Fd(::dup(folderFd)); }, &extracted,
                    checked ? &file : nullptr))
        return false;
    if (checked) {
        struct stat info {};
        if (!file || ::fstat(file.get(), &info) != 0)
            return false;
        checked->fd = std::move(file);
        checked->size = static_cast<uint64_t>(info.st_size);
        checked->modifiedSeconds = info.st_mtim.tv_sec;
        checked->modifiedNanoseconds = info.st_mtim.tv_nsec;
    }
    return true;
}

} // namespace

bool ExtractFilesInto(const std::string& archive, int folderFd, const std::string& folder,
                      std::vector<std::string>& extracted, CheckedArchive* checked, std::string* refusal)
{
    flashmanager::TraceScope trace(kExtractFiles, kManagerLogger);
    const RefusalScope refusalScope(refusal);
    const bool extractedAll = extractInto(archive, folderFd, folder, extracted, checked);
    if (!extractedAll && refusal && !refusal->empty())
        logLine(flashmanager::kArchiveRefusedLogFunction,
                (tl_writeError != 0 ? flashmanager::kArchiveUnpackLogPrefix : flashmanager::kArchiveRefusedLogPrefix) +
                    *refusal);
    return extractedAll;
}

namespace {

// What failed, the system's text for errno and its number, as the recovery
// log line gives a system error: "what: text (N)".
std::string systemError(const std::string& what)
{
    const int error = errno;
    return what + ": " + std::strerror(error) + " (" + std::to_string(error) + ")";
}

bool unchangedSince(const CheckedArchive& archive, std::string& why)
{
    struct stat info {};
    if (::fstat(archive.fd.get(), &info) != 0) {
        why = systemError("cannot read the archive");
        return false;
    }
    if (static_cast<uint64_t>(info.st_size) != archive.size || info.st_mtim.tv_sec != archive.modifiedSeconds ||
        info.st_mtim.tv_nsec != archive.modifiedNanoseconds) {
        why = "the archive has changed since it was read";
        return false;
    }
    return true;
}

// The whole checked archive into the open file, read at offsets of its own
// (the descriptor's position is libzip's).
bool copyBytes(const CheckedArchive& archive, int output, std::string& why)
{
    char buffer[64 * 1024];
    uint64_t offset = 0;
    while (offset < archive.size) {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, archive.size - offset));
        const ssize_t got = ::pread(archive.fd.get(), buffer, wanted, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            why = got == 0 ? "the archive has changed since it was read"
                           : systemError("cannot read the archive");
            return false;
        }
        if (!platform::safefs::writeAll(output, buffer, static_cast<size_t>(got))) {
            why = systemError("cannot write the copy");
            return false;
        }
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

} // namespace

bool CopyCheckedArchive(const CheckedArchive& archive, int folderFd, const std::string& name, std::string& why)
{
    if (!archive.fd) {
        why = "no archive was read";
        return false;
    }
    if (archive.size > kMaxArchiveBytes) {
        why = "the archive is larger than " + std::to_string(kMaxArchiveBytes) + " bytes";
        return false;
    }
    if (!unchangedSince(archive, why))
        return false;
    std::string temporary;
    platform::safefs::Fd output = platform::safefs::createUniqueFileAt(folderFd, "." + name, ".part", 0600, &temporary);
    if (!output) {
        why = systemError("cannot make a file beside " + name);
        return false;
    }
    bool copied = copyBytes(archive, output.get(), why) && unchangedSince(archive, why);
    if (copied && ::close(output.release()) != 0) {
        why = systemError("cannot write the copy");
        copied = false;
    }
    // renameat replaces whatever holds the name, a link included, without
    // following it.
    if (copied && ::renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) != 0) {
        why = systemError("cannot name the copy " + name);
        copied = false;
    }
    if (!copied)
        ::unlinkat(folderFd, temporary.c_str(), 0);
    return copied;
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
    Archive zip = openArchive(archive, kExtractFile);
    if (!zip)
        return false;
    int result = kOk;
    const auto entry = locateEntry(*zip, name, result);
    if (!entry)
        return logResult(result);
    if (!flashmanager::isSafeEntryName(entry->name, entry->utf8Name)) {
        logLine(kExtractFile, "unsafe entry name: " + entry->name);
        return false;
    }
    if (!entryFits(*entry))
        return logResult(kBadArchive);
    platform::safefs::Fd folderFd = openOrMakeFolder(folder);
    if (!folderFd) {
        logLine(kExtractFile, "error message: " + std::string(std::strerror(errno)) + " (" + folder + ")");
        return logResult(kIoError);
    }
    return logResult(extractEntry(*zip, *entry, name, folderFd.get(), folder));
}

} // namespace zip
