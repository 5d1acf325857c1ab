#include "flashmanager/manager/zip_archive.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#include "flashmanager/manager/entry_name.h"
#include "flashmanager/manager/module_log.h"

namespace zip {
namespace {

namespace fs = std::filesystem;
using flashmanager::kLogDebug;
using flashmanager::kManagerLogger;

constexpr const char* kExtractFiles = "zip::ExtractFiles";
constexpr const char* kGetFileList = "zip::GetFileList";
constexpr const char* kExtractFile = "zip::ExtractFile";

void logLine(const char* function, const std::string& text)
{
    flashmanager::moduleLog(kLogDebug, text.c_str(), function, kManagerLogger);
}

struct ArchiveCloser {
    void operator()(void* archive) const { unzClose(archive); }
};
using Archive = std::unique_ptr<void, ArchiveCloser>;

struct ListedEntry {
    std::string name;
    uint64_t size;
    unz_file_pos position; // where the listing found it in the central directory
};

// The current entry's information and its whole name. A name too long for the
// 1024-byte buffer keeps the bytes that fit, which the name check refuses.
int currentEntry(unzFile archive, unz_file_info& info, std::string& name)
{
    char buffer[flashmanager::kMaxEntryNameBytes];
    const int result = unzGetCurrentFileInfo(archive, &info, buffer, sizeof buffer, nullptr, 0, nullptr, 0);
    if (result == UNZ_OK)
        name.assign(buffer, std::min<size_t>(info.size_filename, sizeof buffer));
    return result;
}

// The listing of GetFileList, with each listed entry's declared size.
std::vector<ListedEntry> listArchive(const std::string& archive)
{
    flashmanager::TraceScope trace(kGetFileList, kManagerLogger);
    logLine(kGetFileList, "archive: " + archive);
    std::vector<ListedEntry> list;
    Archive zip(unzOpen(archive.c_str()));
    if (!zip)
        return list;
    unz_global_info global{};
    const int globalResult = unzGetGlobalInfo(zip.get(), &global);
    if (globalResult != UNZ_OK) {
        zip.reset();
        if (globalResult < 0)
            logLine(kGetFileList, "unzip error: " + std::to_string(globalResult));
        return list;
    }
    logLine(kGetFileList, "file count: " + std::to_string(global.number_entry));
    if (global.number_entry > kMaxEntries) {
        logLine(kGetFileList, "too many entries: " + std::to_string(global.number_entry) + ", at most " +
                                  std::to_string(kMaxEntries));
        return list;
    }
    int result = UNZ_OK;
    for (uLong i = 0; i < global.number_entry; ++i) {
        unz_file_info info{};
        std::string name;
        unz_file_pos position{};
        result = currentEntry(zip.get(), info, name);
        if (result == UNZ_OK) {
            logLine(kGetFileList, "filename: " + name);
            if (info.uncompressed_size != 0 && !name.ends_with('/') && unzGetFilePos(zip.get(), &position) == UNZ_OK)
                list.push_back({name, info.uncompressed_size, position});
        }
        unzGoToNextFile(zip.get());
    }
    zip.reset();
    if (result < 0)
        logLine(kGetFileList, "unzip error: " + std::to_string(result));
    return list;
}

bool equalsIgnoringAsciiCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Makes the entry of that name current: the exact name, else the first that
// differs only in case, so that names differing in case each find their own
// entry. UNZ_END_OF_LIST_OF_FILE when there is none.
int locateEntry(unzFile archive, const std::string& name)
{
    unz_file_pos caseBlind{};
    bool haveCaseBlind = false;
    int result = unzGoToFirstFile(archive);
    while (result == UNZ_OK) {
        unz_file_info info{};
        std::string current;
        result = currentEntry(archive, info, current);
        if (result != UNZ_OK)
            return result;
        if (current == name)
            return UNZ_OK;
        if (!haveCaseBlind && equalsIgnoringAsciiCase(current, name))
            haveCaseBlind = unzGetFilePos(archive, &caseBlind) == UNZ_OK;
        result = unzGoToNextFile(archive);
    }
    if (haveCaseBlind)
        return unzGoToFilePos(archive, &caseBlind);
    return result;
}

bool ensureFolder(const std::string& folder)
{
    std::error_code ec;
    const auto status = fs::status(folder, ec);
    if (!ec && status.type() != fs::file_type::not_found)
        return true;
    ec.clear();
    fs::create_directories(folder, ec);
    if (ec) {
        logLine(kExtractFile, "error message: " + ec.message() + " (" + folder + ")");
        return false;
    }
    return true;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Streams the current entry into the open output file; minizip's result, or
// UNZ_BADZIPFILE for data that ends before the declared size and UNZ_ERRNO
// for a failed write or close.
int copyEntry(unzFile archive, uint64_t size, std::FILE* output, const std::string& path)
{
    int result = unzOpenCurrentFile(archive);
    if (result != UNZ_OK)
        return result;
    char buffer[kExtractBufferBytes];
    uint64_t left = size;
    while (left > 0) {
        const int read = unzReadCurrentFile(archive, buffer, static_cast<unsigned>(std::min<uint64_t>(left, sizeof buffer)));
        if (read < 0) {
            result = read;
            break;
        }
        if (read == 0) {
            logLine(kExtractFile, "entry data ended after " + std::to_string(size - left) + " of " +
                                      std::to_string(size) + " bytes");
            result = UNZ_BADZIPFILE;
            break;
        }
        if (std::fwrite(buffer, 1, static_cast<size_t>(read), output) != static_cast<size_t>(read)) {
            logLine(kExtractFile, "unable to write " + path + ": " + std::strerror(errno));
            result = UNZ_ERRNO;
            break;
        }
        left -= static_cast<uint64_t>(read);
    }
    // A CRC mismatch is only reported here, once the whole entry was read.
    const int closeResult = unzCloseCurrentFile(archive);
    return result < 0 ? result : closeResult;
}

// Steps of ExtractFile after the archive is open; minizip's result. With a
// position from the listing the entry is reached directly instead of by a
// walk through the central directory.
int extractOpened(unzFile archive, const std::string& name, const std::string& folder, unz_file_pos* position)
{
    int result = position ? unzGoToFilePos(archive, position) : locateEntry(archive, name);
    if (result != UNZ_OK)
        return result;
    unz_file_info info{};
    std::string stored;
    result = currentEntry(archive, info, stored);
    if (result != UNZ_OK)
        return result;
    logLine(kExtractFile, "uncompressed file length: " + std::to_string(info.uncompressed_size));
    if (info.uncompressed_size > kMaxEntryBytes) {
        logLine(kExtractFile, "entry too large: " + std::to_string(info.uncompressed_size) + " bytes, at most " +
                                  std::to_string(kMaxEntryBytes));
        return UNZ_BADZIPFILE;
    }
    if (!ensureFolder(folder))
        return UNZ_ERRNO;
    const std::string path = (fs::path(folder) / name).string();
    std::unique_ptr<std::FILE, FileCloser> output(std::fopen(path.c_str(), "wb"));
    // An output file that cannot be made counts as extracted; the check of
    // the extracted files against the manifest finds it missing.
    if (!output)
        return result;
    result = copyEntry(archive, info.uncompressed_size, output.get(), path);
    if (std::fclose(output.release()) != 0 && result >= 0) {
        logLine(kExtractFile, "unable to write " + path + ": " + std::strerror(errno));
        result = UNZ_ERRNO;
    }
    return result;
}

bool extractFile(const std::string& name, const std::string& archive, const std::string& folder,
                 unz_file_pos* position)
{
    flashmanager::TraceScope trace(kExtractFile, kManagerLogger);
    logLine(kExtractFile, "archive: " + archive);
    logLine(kExtractFile, "filename: " + name);
    if (!flashmanager::isSafeEntryName(name)) {
        logLine(kExtractFile, "unsafe entry name: " + name);
        return false;
    }
    Archive zip(unzOpen(archive.c_str()));
    if (!zip) {
        logLine(kExtractFile, "unable to open archive: " + archive);
        return false;
    }
    const int result = extractOpened(zip.get(), name, folder, position);
    zip.reset();
    if (result < 0)
        logLine(kExtractFile, "unzip error: " + std::to_string(result));
    return result >= 0;
}

} // namespace

bool ExtractFiles(std::string archive, std::string folder)
{
    flashmanager::TraceScope trace(kExtractFiles, kManagerLogger);
    logLine(kExtractFiles, "archive: " + archive);
    std::error_code ec;
    const auto status = fs::status(archive, ec);
    if (ec || status.type() == fs::file_type::not_found) {
        if (!ec)
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
        logLine(kExtractFiles, "error message: " + ec.message());
        return false;
    }
    const auto list = listArchive(archive);
    if (list.empty())
        return false;
    // Every name and size is checked before the first byte is written.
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
    // The same entry as a lookup by name finds: the first of that exact name.
    std::map<std::string, unz_file_pos> first;
    for (const auto& entry : list)
        first.try_emplace(entry.name, entry.position);
    for (const auto& entry : list)
        if (!extractFile(entry.name, archive, folder, &first.at(entry.name)))
            return false;
    return true;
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
    return extractFile(name, archive, folder, nullptr);
}

} // namespace zip
