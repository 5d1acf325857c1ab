#pragma once

// Test helpers of the archive code: zip files written with minizip's own zip
// writer (with their header fields patched for the broken cases) or byte by
// byte, the names minizip's reader lists, the module log captured, and
// programs run with an argument vector.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace archivetest {

struct Entry {
    std::string name;
    std::string data;
    bool deflate = true;
    bool utf8Name = false; // general purpose flag bit 11: the name is UTF-8
    std::string extra = {}; // the extra field of both headers (stored entries only)
};

void writeZip(const std::filesystem::path& file, const std::vector<Entry>& entries);
// The bytes of an archive of stored entries, each header written byte by
// byte as the zip format lays it out: names of any bytes (a NUL included)
// that no writer of a library would put there. Its offsets count from `base`
// (0: its own start); with `zip64End` a zip64 end record and its locator
// stand before the end record, whose own fields then say 0xFFFF and
// 0xFFFFFFFF.
std::string storedZip(const std::vector<Entry>& entries, uint32_t base = 0, bool zip64End = false);
void writeStoredZip(const std::filesystem::path& file, const std::vector<Entry>& entries);

// The names minizip's reader lists for the archive, in its order, each as
// the C text it gives; nothing when it cannot open the archive or walk its
// directory.
std::vector<std::string> minizipNames(const std::filesystem::path& file);

std::string readBytes(const std::filesystem::path& file);
void writeBytes(const std::filesystem::path& file, const std::string& bytes);

// Offsets of one entry's headers in an archive's bytes.
struct EntryHeaders {
    size_t local = 0;    // local file header
    size_t central = 0;  // central directory record
    size_t data = 0;     // first byte of the (compressed) data
    uint32_t compressedSize = 0;
};
EntryHeaders findEntry(const std::string& archive, const std::string& name);

// Writes the value into both headers of the entry: its CRC-32 or its
// uncompressed size.
void patchCrc(std::string& archive, const EntryHeaders& entry, uint32_t crc);
void patchUncompressedSize(std::string& archive, const EntryHeaders& entry, uint32_t size);

// Bytes of a repeatable mixture: runs of one byte, text and noise.
std::string mixedData(size_t size, uint32_t seed);

// Every line written through the module log callback since the last clear.
struct LogLine {
    int level;
    std::string message;
    std::string function;
    std::string logger;
};
void captureModuleLog();
std::vector<LogLine> logLines();
bool logged(const std::string& function, const std::string& message);
void clearLog();

// Runs the program (looked up on PATH) with the arguments; its standard
// output, and its exit status in `status` (-1 when it could not run).
std::string runProgram(const std::vector<std::string>& argv, int& status);

// Every regular file below the folder, as paths relative to it, sorted.
std::vector<std::string> filesBelow(const std::filesystem::path& folder);

} // namespace archivetest
