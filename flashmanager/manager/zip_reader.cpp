#include "flashmanager/manager/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <array>
#include <mutex>
#include <vector>

namespace flashmanager::zipreader {
namespace {

int resultOf(int libzipError)
{
    switch (libzipError) {
    case ZIP_ER_OK: return kOk;
    case ZIP_ER_NOENT: return kEntryNotFound;
    case ZIP_ER_CRC: return kCrcError;
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_OPEN:
    case ZIP_ER_WRITE: return kIoError;
    case ZIP_ER_MEMORY:
    case ZIP_ER_INTERNAL: return kInternalError;
    default: return kBadArchive;
    }
}

// libzip's strict reading gives a name the archive marks as UTF-8 as it is
// and converts any other from CP437, which turns each byte above 0x7F into
// two or three: the two readings agree only for a marked (or ASCII) name.
bool nameMarkedUtf8(zip_t* archive, uint64_t index, const std::string& raw)
{
    if (std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return true;
    const char* strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    return strict && raw == strict;
}

uint64_t little(const unsigned char* at, size_t bytes)
{
    uint64_t value = 0;
    for (size_t i = bytes; i-- > 0;)
        value = value << 8 | at[i];
    return value;
}

bool readAt(int fd, void* buffer, size_t size, uint64_t offset)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// An entry's name as the central directory holds it: its bytes, and the
// name its Unicode Path field gives, where it has a valid one.
struct HeldName {
    std::string raw;
    std::optional<std::string> unicode;
};

// The name the zip format's Unicode Path extra field (0x7075) gives an entry
// whose name is `raw`: the field's version byte 1, then the CRC-32 of the raw
// name, then the name in UTF-8. A field whose CRC does not match names an
// older name of the entry and is passed over, as its format says.
std::optional<std::string> unicodePath(const std::string& extra, const std::string& raw)
{
    for (size_t at = 0; at + 4 <= extra.size();) {
        const auto* field = reinterpret_cast<const unsigned char*>(extra.data() + at);
        const size_t bytes = little(field + 2, 2);
        if (at + 4 + bytes > extra.size())
            break;
        if (little(field, 2) == 0x7075 && bytes >= 5 && field[4] == 1 &&
            little(field + 5, 4) == ::crc32(0, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size())))
            return extra.substr(at + 9, bytes - 5);
        at += 4 + bytes;
    }
    return std::nullopt;
}

// The names of a central directory of `count` records from `offset`, as
// the zip format lays a record out: signature 0x02014b50, the name's length
// at 28, the extra field's at 30, the comment's at 32, the name at 46 and
// the extra field after it.
std::optional<std::vector<HeldName>> directoryNames(int fd, uint64_t offset, uint64_t count, uint64_t fileSize)
{
    std::vector<HeldName> names;
    for (uint64_t i = 0; i < count; ++i) {
        std::array<unsigned char, 46> record {};
        if (offset + record.size() > fileSize || !readAt(fd, record.data(), record.size(), offset) ||
            little(record.data(), 4) != 0x02014b50)
            return std::nullopt;
        const uint64_t nameBytes = little(record.data() + 28, 2);
        const uint64_t extraBytes = little(record.data() + 30, 2);
        std::string name(nameBytes, '\0');
        std::string extra(extraBytes, '\0');
        if (!readAt(fd, name.data(), name.size(), offset + record.size()) ||
            !readAt(fd, extra.data(), extra.size(), offset + record.size() + nameBytes))
            return std::nullopt;
        auto unicode = unicodePath(extra, name);
        names.push_back({std::move(name), std::move(unicode)});
        offset += record.size() + nameBytes + extraBytes + little(record.data() + 32, 2);
    }
    return names;
}

// The file's last 22 + 65535 bytes, where its end records lie (an end
// record is 22 bytes and its comment at most 65535), and where they start.
struct Tail {
    uint64_t fileSize = 0;
    uint64_t start = 0;
    std::vector<unsigned char> bytes;
};

std::optional<Tail> readTail(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 22)
        return std::nullopt;
    Tail tail;
    tail.fileSize = static_cast<uint64_t>(st.st_size);
    tail.bytes.resize(std::min<uint64_t>(tail.fileSize, 22 + 0xFFFF));
    tail.start = tail.fileSize - tail.bytes.size();
    if (!readAt(fd, tail.bytes.data(), tail.bytes.size(), tail.start))
        return std::nullopt;
    return tail;
}

// The bytes in front of the archive, as a self-extracting program carries
// them: the central directory ends where the file's last end record
// (signature 0x06054b50, nearest the end; the directory's size at 12, its
// offset at 16) starts, so whatever lies between where the record says the
// directory starts and where it does is in front. 0 when nothing is, or the
// record cannot be read or places its directory past itself.
uint64_t bytesInFront(int fd)
{
    const auto tail = readTail(fd);
    if (!tail)
        return 0;
    for (uint64_t at = tail->bytes.size() - 22 + 1; at-- > 0;) {
        const unsigned char* end = tail->bytes.data() + at;
        if (little(end, 4) != 0x06054b50)
            continue;
        const uint64_t directoryEnd = little(end + 16, 4) + little(end + 12, 4);
        const uint64_t endAt = tail->start + at;
        return directoryEnd <= endAt ? endAt - directoryEnd : 0;
    }
    return 0;
}

// The entries' names as the file holds them, for each end record in its
// last 64 KiB (from its end, the first 16 that give `count` records) whose
// central directory reads whole with `count` records (a zip64 end record
// where its locator precedes the end record): more than one list when the
// file holds more than one such directory. Every offset the records give
// counts from the archive's start, `inFront` bytes into the file.
std::vector<std::vector<HeldName>> heldNames(int fd, uint64_t count, uint64_t inFront)
{
    const auto tail = readTail(fd);
    if (!tail)
        return {};
    std::vector<std::vector<HeldName>> found;
    int tried = 0;
    for (uint64_t at = tail->bytes.size() - 22 + 1; at-- > 0 && tried < 16;) {
        const unsigned char* end = tail->bytes.data() + at;
        if (little(end, 4) != 0x06054b50)
            continue;
        uint64_t records = little(end + 10, 2);
        uint64_t offset = little(end + 16, 4);
        const uint64_t endAt = tail->start + at;
        std::array<unsigned char, 20> locator {};
        std::array<unsigned char, 56> end64 {};
        if (endAt >= locator.size() && readAt(fd, locator.data(), locator.size(), endAt - locator.size()) &&
            little(locator.data(), 4) == 0x07064b50 &&
            readAt(fd, end64.data(), end64.size(), inFront + little(locator.data() + 8, 8)) &&
            little(end64.data(), 4) == 0x06064b50) {
            records = little(end64.data() + 32, 8);
            offset = little(end64.data() + 48, 8);
        }
        if (records != count)
            continue;
        ++tried;
        if (auto names = directoryNames(fd, inFront + offset, count, tail->fileSize))
            found.push_back(std::move(*names));
    }
    return found;
}

} // namespace

struct Archive::Impl {
    zip_t* archive = nullptr;
    // The file, for the names' bytes: libzip gives a name as C text, each
    // NUL byte of a raw name turned into a blank.
    int file = -1;
    // Bytes in front of the archive (a self-extractor's program).
    uint64_t inFront = 0;
    std::once_flag namesRead;
    std::vector<std::vector<HeldName>> names;
    ~Impl()
    {
        if (archive)
            zip_discard(archive);
        if (file >= 0)
            ::close(file);
    }

    // The name the archive holds for entry `index`, of which libzip gave
    // `given`: the valid Unicode Path field's name where libzip gave that
    // (as the field asks), else the raw bytes; nothing when no directory read
    // tells (or two tell apart).
    std::optional<std::string> heldName(uint64_t index, const std::string& given, uint64_t count)
    {
        std::call_once(namesRead, [&] { names = heldNames(file, count, inFront); });
        std::optional<std::string> held;
        for (const auto& list : names) {
            const HeldName& entry = list[index];
            std::string blanked = entry.raw;
            std::replace(blanked.begin(), blanked.end(), '\0', ' ');
            const std::string* name = entry.unicode && *entry.unicode == given ? &*entry.unicode
                                      : blanked == given                        ? &entry.raw
                                                                                : nullptr;
            if (!name)
                continue;
            if (held && *held != *name)
                return std::nullopt;
            held = *name;
        }
        return held;
    }
};

struct EntryStream::Impl {
    zip_file_t* file = nullptr;
    ~Impl()
    {
        if (file)
            zip_fclose(file);
    }
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::~Archive() = default;

namespace {

// The archive that starts `inFront` bytes into the file of `fd` (taken, and
// closed with the archive, or at once when it cannot be read).
zip_t* openAfter(int fd, uint64_t inFront)
{
    FILE* stream = ::fdopen(fd, "rb");
    if (!stream) {
        ::close(fd);
        return nullptr;
    }
    zip_source_t* source = zip_source_filep_create(stream, inFront, -1, nullptr);
    if (!source) {
        std::fclose(stream);
        return nullptr;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, nullptr);
    if (!archive)
        zip_source_free(source);
    return archive;
}

} // namespace

std::unique_ptr<Archive> Archive::open(int fd, std::string& error)
{
    int code = ZIP_ER_OK;
    const int file = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    uint64_t inFront = 0;
    zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (!archive) {
        // As minizip does, an archive that is not where its end record
        // places it is looked for behind the bytes in front of it.
        inFront = file >= 0 ? bytesInFront(file) : 0;
        if (inFront > 0)
            archive = openAfter(fd, inFront);
        else
            ::close(fd); // libzip keeps the descriptor only on success
    }
    if (!archive) {
        if (file >= 0)
            ::close(file);
        zip_error_t detail;
        zip_error_init_with_code(&detail, code);
        error = zip_error_strerror(&detail);
        zip_error_fini(&detail);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->archive = archive;
    impl->file = file;
    impl->inFront = inFront;
    return std::unique_ptr<Archive>(new Archive(std::move(impl)));
}

uint64_t Archive::entryCount() const
{
    const zip_int64_t count = zip_get_num_entries(impl_->archive, 0);
    return count < 0 ? 0 : static_cast<uint64_t>(count);
}

std::optional<EntryInfo> Archive::entry(uint64_t index, int& result) const
{
    zip_stat_t st;
    zip_stat_init(&st);
    // The raw name: no guessing at its encoding, no conversion.
    if (zip_stat_index(impl_->archive, index, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE)) {
        result = resultOf(zip_error_code_zip(zip_get_error(impl_->archive)));
        return std::nullopt;
    }
    result = kOk;
    EntryInfo info{st.name, true, st.size, nameMarkedUtf8(impl_->archive, index, st.name)};
    // A blank may stand for a NUL byte of the name: the bytes the archive
    // holds tell.
    if (info.name.find(' ') != std::string::npos) {
        const auto held = impl_->heldName(index, info.name, entryCount());
        info.nameWhole = held && held->find('\0') == std::string::npos;
        if (held)
            info.name = *held;
    }
    return info;
}

std::unique_ptr<EntryStream> Archive::openEntry(uint64_t index, int& result, std::string& error)
{
    zip_file_t* file = zip_fopen_index(impl_->archive, index, 0);
    if (!file) {
        zip_error_t* detail = zip_get_error(impl_->archive);
        result = resultOf(zip_error_code_zip(detail));
        error = zip_error_strerror(detail);
        return nullptr;
    }
    auto impl = std::make_unique<EntryStream::Impl>();
    impl->file = file;
    result = kOk;
    return std::unique_ptr<EntryStream>(new EntryStream(std::move(impl)));
}

EntryStream::EntryStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EntryStream::~EntryStream() = default;

int64_t EntryStream::read(void* buffer, size_t size, int& result, std::string& error)
{
    const zip_int64_t n = zip_fread(impl_->file, buffer, size);
    if (n < 0) {
        zip_error_t* detail = zip_file_get_error(impl_->file);
        result = resultOf(zip_error_code_zip(detail));
        error = zip_error_strerror(detail);
        return -1;
    }
    result = kOk;
    return n;
}

} // namespace flashmanager::zipreader
