#pragma once

// Reading zip archives through libzip: stored, deflated and bzip2 entries,
// each checked against its CRC when its data is read to the end. The archive
// read is the one Info-ZIP's unzip, Python's zipfile and minizip read in the
// file (its last end record's, behind whatever stands in front of it), and
// its entries' names are the ones its central directory holds. Kept apart
// from the zip namespace of zip_archive.h, whose name libzip's own `struct
// zip` would clash with in one translation unit.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace flashmanager::zipreader {

// Results numbered as minizip's unzip interface numbers them, which the log
// lines of the extraction carry.
inline constexpr int kOk = 0;
inline constexpr int kIoError = -1;
inline constexpr int kEntryNotFound = -100;
inline constexpr int kBadArchive = -103;
inline constexpr int kInternalError = -104;
inline constexpr int kCrcError = -105;

struct EntryInfo {
    // The name's bytes as the archive holds them, a NUL byte included: the
    // raw name where flag bit 11 marks it as UTF-8, else a valid Unicode Path
    // field's name where there is one, else the raw name.
    std::string name;
    // False when the name holds a byte no name can hold (NUL): such a name is
    // none the archive can be trusted with.
    bool nameWhole = true;
    uint64_t size = 0; // declared uncompressed size
    // The archive marks the name as UTF-8 (general purpose flag bit 11, or a
    // Unicode path field); an unmarked name is in the archive's old code page.
    // Always true for an ASCII name, which reads the same either way.
    bool utf8Name = true;
};

class EntryStream;

class Archive {
public:
    // Takes the descriptor of an open regular file (closed with the archive,
    // or at once when it cannot be read as zip); `error` says why not.
    static std::unique_ptr<Archive> open(int fd, std::string& error);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    uint64_t entryCount() const;
    // The entry's name and size; nothing when they cannot be read, with
    // `result` set.
    std::optional<EntryInfo> entry(uint64_t index, int& result) const;
    // The entry's data from its start; null with `result` and `error` set.
    std::unique_ptr<EntryStream> openEntry(uint64_t index, int& result, std::string& error);

private:
    struct Impl;
    explicit Archive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class EntryStream {
public:
    ~EntryStream();
    EntryStream(const EntryStream&) = delete;
    EntryStream& operator=(const EntryStream&) = delete;

    // Bytes read (0 at the end of the data, where the CRC is checked), or -1
    // with `result` and `error` set.
    int64_t read(void* buffer, size_t size, int& result, std::string& error);

private:
    friend class Archive;
    struct Impl;
    explicit EntryStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace flashmanager::zipreader
