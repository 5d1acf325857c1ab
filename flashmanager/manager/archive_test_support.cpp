/*
 * Builds zip archives either through minizip's writer or as bytes laid out by hand, and overwrites
 * header fields in such bytes to give tests damaged archives. To patch an entry, a caller loads
 * the archive into a string, locates the entry's headers, changes the same field in both of them
 * and writes the string back. The offsets found stay valid because patching never changes a
 * length. The log capture is independent of this: one process-wide list under one mutex, filled by
 * a callback and handed out as copies.
 */
#include "flashmanager/manager/archive_test_support.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "flashmanager/manager/module_log.h"
#include "testsupport/run_program.h"

extern char** environ;

namespace archivetest {
namespace {

uint32_t read32(const std::string& b, size_t at)
{
    // Zip fields are little-endian, so the bytes 50 4b 05 06 read as 0x06054b50. Going through
    // uint8_t matters where char is signed: 0x80 would otherwise widen to 0xFFFFFF80 and swamp the
    // higher bytes. An offset past the end makes at() throw std::out_of_range.
    return static_cast<uint32_t>(static_cast<uint8_t>(b.at(at))) |
           static_cast<uint32_t>(static_cast<uint8_t>(b.at(at + 1))) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b.at(at + 2))) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b.at(at + 3))) << 24;
}

uint16_t read16(const std::string& b, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(b.at(at)) | static_cast<uint8_t>(b.at(at + 1)) << 8);
}

void write32(std::string& b, size_t at, uint32_t value)
{
    // Lowest byte first; the cast keeps only the low eight bits of each shift. The string is
    // overwritten in place and never grows.
    for (int i = 0; i < 4; ++i)
        b.at(at + static_cast<size_t>(i)) = static_cast<char>(value >> (8 * i));
}

// Guards `lines`, since the callback runs on whichever thread logs.
std::mutex logLock;
std::vector<LogLine> lines;

void capture(int level, const char* message, const char* function, const char* logger)
{
    std::lock_guard<std::mutex> lock(logLock);
    // The texts are copied into strings here, so the pointers need to last only for this call;
    // none of them may be null.
    lines.push_back({level, message, function, logger});
}

} // namespace

// Replaces an existing file. Names are passed as C strings, so one with a NUL inside would be cut
// there; storedZip keeps such names whole. The entries' extra fields are not written.
void writeZip(const std::filesystem::path& file, const std::vector<Entry>& entries)
{
    zipFile zip = zipOpen(file.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        throw std::runtime_error("cannot create " + file.string());
    for (const auto& entry : entries) {
        zip_fileinfo info{};
        const int method = entry.deflate ? Z_DEFLATED : 0;
        const int level = entry.deflate ? Z_DEFAULT_COMPRESSION : 0;
        const uLong flags = entry.utf8Name ? 1u << 11 : 0;
        // The negative window bits select raw deflate, the form zip entries hold, without zlib's
        // own header and trailer. The chain stops at the first step that fails.
        if (zipOpenNewFileInZip4(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method, level, 0,
                                 -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, flags) != ZIP_OK ||
            zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size())) != ZIP_OK ||
            zipCloseFileInZip(zip) != ZIP_OK) {
            // Frees minizip's handle, which the exception would otherwise leak.
            zipClose(zip, nullptr);
            throw std::runtime_error("cannot write entry " + entry.name);
        }
    }
    // Closing writes the central directory, so a failure here means the archive is incomplete.
    if (zipClose(zip, nullptr) != ZIP_OK)
        throw std::runtime_error("cannot close " + file.string());
}

void writeStoredZip(const std::filesystem::path& file, const std::vector<Entry>& entries)
{
    writeBytes(file, storedZip(entries));
}

// Grows the local entries and the central directory side by side in one pass, then joins them.
// Sizes and offsets are kept to 32 bits, name and extra lengths to 16.
std::string storedZip(const std::vector<Entry>& entries, uint32_t base, bool zip64End)
{
    // The value is 64 bits wide so that the shifts for the 8-byte zip64 fields stay defined.
    const auto put = [](std::string& out, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    std::string archive, directory;
    for (const auto& entry : entries) {
        const auto crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
        const auto size = static_cast<uint32_t>(entry.data.size());
        const uint32_t flags = entry.utf8Name ? 1u << 11 : 0;
        // The fields both headers share: version 2.0 needed, the flags,
        // stored, 1980-01-01 00:00, CRC, sizes, the name's and the extra field's lengths.
        const auto shared = [&](std::string& out) {
            for (const auto& [value, bytes] : std::initializer_list<std::pair<uint32_t, int>>{
                     {20, 2}, {flags, 2}, {0, 2}, {0, 2}, {0x21, 2}, {crc, 4}, {size, 4}, {size, 4},
                     {static_cast<uint32_t>(entry.name.size()), 2}, {static_cast<uint32_t>(entry.extra.size()), 2}})
                put(out, value, bytes);
        };
        // Taken before the header is appended, so it points at the signature. With base 100, a
        // first entry named "a" with 3 data bytes sits at 100 and fills 30 + 1 + 3 bytes; the
        // second is at 134.
        const auto offset = base + static_cast<uint32_t>(archive.size());
        put(archive, 0x04034b50, 4); // local file header
        shared(archive);
        archive += entry.name + entry.extra + entry.data;
        put(directory, 0x02014b50, 4); // its central directory record
        put(directory, 0x031e, 2);     // made by: Unix, 3.0
        shared(directory);
        put(directory, 0, 2); // comment
        put(directory, 0, 2); // disk
        put(directory, 0, 2); // internal attributes
        // External attributes: the upper half holds the Unix mode, here a regular file with
        // rw-r--r--.
        put(directory, 0100644u << 16, 4);
        put(directory, offset, 4);
        directory += entry.name + entry.extra;
    }
    // Must be computed before the directory is appended, or it would point past it.
    const auto directoryAt = base + static_cast<uint32_t>(archive.size());
    archive += directory;
    const auto count = static_cast<uint32_t>(entries.size());
    const auto directorySize = static_cast<uint32_t>(directory.size());
    if (zip64End) {
        const auto recordAt = base + static_cast<uint32_t>(archive.size());
        put(archive, 0x06064b50, 4); // zip64 end of central directory record
        // 44 is the record's size after its signature and this size field: 2 + 2 + 4 + 4 + 4 * 8.
        for (const auto& [value, bytes] : std::initializer_list<std::pair<uint32_t, int>>{
                 {44, 8}, {45, 2}, {45, 2}, {0, 4}, {0, 4}, {count, 8}, {count, 8}, {directorySize, 8}, {directoryAt, 8}})
            put(archive, value, bytes);
        put(archive, 0x07064b50, 4); // its locator: disk 0, its offset, 1 disk
        put(archive, 0, 4);
        put(archive, recordAt, 8);
        put(archive, 1, 4);
    }
    // The last field, a comment length of 0, makes this record exactly 22 bytes, which findEntry
    // relies on.
    put(archive, 0x06054b50, 4);
    put(archive, 0, 2);
    put(archive, 0, 2);
    put(archive, zip64End ? 0xFFFF : count, 2);
    put(archive, zip64End ? 0xFFFF : count, 2);
    put(archive, zip64End ? 0xFFFFFFFF : directorySize, 4);
    put(archive, zip64End ? 0xFFFFFFFF : directoryAt, 4);
    put(archive, 0, 2);
    return archive;
}

std::vector<std::string> minizipNames(const std::filesystem::path& file)
{
    unzFile archive = unzOpen64(file.c_str());
    if (!archive)
        return {};
    unz_global_info64 global{};
    std::vector<std::string> names;
    bool whole = unzGetGlobalInfo64(archive, &global) == UNZ_OK;
    for (uint64_t i = 0; whole && i < global.number_entry; ++i) {
        unz_file_info64 info{};
        // A name's length is a 16-bit field, so 65535 bytes at most; one more leaves room for the
        // terminating NUL.
        std::string name(0x10000, '\0');
        whole = (i == 0 ? unzGoToFirstFile(archive) : unzGoToNextFile(archive)) == UNZ_OK &&
                unzGetCurrentFileInfo64(archive, &info, name.data(), name.size(), nullptr, 0, nullptr, 0) == UNZ_OK;
        name.resize(std::strlen(name.c_str())); // as a caller of minizip reads it
        names.push_back(name);
    }
    unzClose(archive);
    // A failure part of the way drops the names already read, so a partial list is never returned.
    return whole ? names : std::vector<std::string>{};
}

std::string readBytes(const std::filesystem::path& file)
{
    // A file that cannot be opened gives an empty string, not an exception.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::filesystem::path& file, const std::string& bytes)
{
    // The temporary stream is flushed and closed at the end of this statement, so the bytes can be
    // read back at once.
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Walks the central directory and returns the first record whose name matches exactly, so a later
// duplicate is not reached. Offsets are used as positions in the string: the archive must start at
// its first byte and have no zip64 end record.
EntryHeaders findEntry(const std::string& archive, const std::string& name)
{
    // End of central directory record without a comment: the last 22 bytes.
    const size_t end = archive.size() - 22;
    if (read32(archive, end) != 0x06054b50)
        throw std::runtime_error("no end of central directory");
    const uint16_t count = read16(archive, end + 10);
    size_t at = read32(archive, end + 16);
    for (uint16_t i = 0; i < count; ++i) {
        const uint16_t nameLength = read16(archive, at + 28);
        // A record is 46 fixed bytes followed by name, extra field and comment.
        const size_t next = at + 46 + nameLength + read16(archive, at + 30) + read16(archive, at + 32);
        if (archive.compare(at + 46, nameLength, name) == 0) {
            EntryHeaders h;
            h.central = at;
            h.local = read32(archive, at + 42);
            h.compressedSize = read32(archive, at + 20);
            // The local header's own name and extra lengths count here, as they may differ from
            // the directory's. For "a.bin" at offset 0 without an extra field, the data starts at
            // 30 + 5 = 35.
            h.data = h.local + 30 + read16(archive, h.local + 26) + read16(archive, h.local + 28);
            return h;
        }
        at = next;
    }
    throw std::runtime_error("no entry " + name);
}

void patchCrc(std::string& archive, const EntryHeaders& entry, uint32_t crc)
{
    write32(archive, entry.local + 14, crc);
    write32(archive, entry.central + 16, crc);
}

void patchUncompressedSize(std::string& archive, const EntryHeaders& entry, uint32_t size)
{
    write32(archive, entry.local + 22, size);
    write32(archive, entry.central + 24, size);
}

// The state depends on the seed alone, so equal arguments give equal bytes. Each append is capped,
// so the result has exactly `size` bytes.
std::string mixedData(size_t size, uint32_t seed)
{
    std::string data;
    data.reserve(size);
    uint32_t state = seed * 2654435761u + 1;
    static const char text[] = "Korvane firmware component, block ";
    while (data.size() < size) {
        state = state * 1664525u + 1013904223u;
        // The top two bits choose the block: 0 a run of 64 to 319 equal bytes, 1 the text without
        // its NUL, 2 and 3 up to 256 bytes of noise.
        switch (state >> 30) {
        case 0:
            data.append(std::min<size_t>(size - data.size(), 64 + (state >> 20 & 0xFF)), static_cast<char>(state >> 8));
            break;
        case 1:
            data.append(text, std::min<size_t>(size - data.size(), sizeof text - 1));
            break;
        default:
            for (int i = 0; i < 256 && data.size() < size; ++i) {
                state = state * 1664525u + 1013904223u;
                data.push_back(static_cast<char>(state >> 24));
            }
        }
    }
    return data;
}

void captureModuleLog()
{
    flashmanager::setModuleLogCallback(&capture);
    // Clearing after the callback is installed also drops lines that came in between.
    clearLog();
}

std::vector<LogLine> logLines()
{
    std::lock_guard<std::mutex> lock(logLock);
    // Copied under the lock, so the caller can walk the result while other threads log.
    return lines;
}

bool logged(const std::string& function, const std::string& message)
{
    std::lock_guard<std::mutex> lock(logLock);
    // Both texts must match in full; level and logger are ignored.
    return std::any_of(lines.begin(), lines.end(),
                       [&](const LogLine& l) { return l.function == function && l.message == message; });
}

void clearLog()
{
    std::lock_guard<std::mutex> lock(logLock);
    lines.clear();
}

std::string runProgram(const std::vector<std::string>& argv, int& status)
{
    std::string output;
    status = krvtest::runProgram(argv, &output);
    return output;
}

std::vector<std::string> filesBelow(const std::filesystem::path& folder)
{
    std::vector<std::string> files;
    // Links are accepted too, even when the target is missing or is a folder; the iterator does
    // not descend through linked folders.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() || entry.is_symlink())
            files.push_back(std::filesystem::relative(entry.path(), folder).string());
    // Directory order is unspecified, so sorting makes the result comparable.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace archivetest
