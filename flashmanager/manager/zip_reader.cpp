#include "flashmanager/manager/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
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

// The names of a central directory of `count` records from `offset`, as
// the zip format lays a record out: signature 0x02014b50, the name's length
// at 28, the extra field's at 30, the comment's at 32, the name at 46.
std::optional<std::vector<std::string>> directoryNames(int fd, uint64_t offset, uint64_t count, uint64_t fileSize)
{
    std::vector<std::string> names;
    for (uint64_t i = 0; i < count; ++i) {
        std::array<unsigned char, 46> record {};
        if (offset + record.size() > fileSize || !readAt(fd, record.data(), record.size(), offset) ||
            little(record.data(), 4) != 0x02014b50)
            return std::nullopt;
        const uint64_t nameBytes = little(record.data() + 28, 2);
        std::string name(nameBytes, '\0');
        if (!readAt(fd, name.data(), name.size(), offset + record.size()))
            return std::nullopt;
        names.push_back(std::move(name));
        offset += record.size() + nameBytes + little(record.data() + 30, 2) + little(record.data() + 32, 2);
    }
    return names;
}

// The entries' names as the file holds them, for each end record in its
// last 64 KiB (from its end, the first 16 that give `count` records) whose
// central directory reads whole with `count` records (a zip64 end record
// where its locator precedes the end record): more than one list when the
// file holds more than one such directory.
std::vector<std::vector<std::string>> heldNames(int fd, uint64_t count)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 22)
        return {};
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    const uint64_t tailBytes = std::min<uint64_t>(fileSize, 22 + 0xFFFF);
    const uint64_t tailStart = fileSize - tailBytes;
    std::vector<unsigned char> tail(tailBytes);
    if (!readAt(fd, tail.data(), tail.size(), tailStart))
        return {};
    std::vector<std::vector<std::string>> found;
    int tried = 0;
    for (uint64_t at = tailBytes - 22 + 1; at-- > 0 && tried < 16;) {
        const unsigned char* end = tail.data() + at;
        if (little(end, 4) != 0x06054b50)
            continue;
        uint64_t records = little(end + 10, 2);
        uint64_t offset = little(end + 16, 4);
        const uint64_t endAt = tailStart + at;
        std::array<unsigned char, 20> locator {};
        std::array<unsigned char, 56> end64 {};
        if (endAt >= locator.size() && readAt(fd, locator.data(), locator.size(), endAt - locator.size()) &&
            little(locator.data(), 4) == 0x07064b50 &&
            readAt(fd, end64.data(), end64.size(), little(locator.data() + 8, 8)) &&
            little(end64.data(), 4) == 0x06064b50) {
            records = little(end64.data() + 32, 8);
            offset = little(end64.data() + 48, 8);
        }
        if (records != count)
            continue;
        ++tried;
        if (auto names = directoryNames(fd, offset, count, fileSize))
            found.push_back(std::move(*names));
    }
    return found;
}

} // namespace

struct Archive::Impl {
    zip_t* archive = nullptr;
    // The file, for the names' bytes: libzip gives a name as C text, each
    // NUL byte of it turned into a blank.
    int file = -1;
    std::once_flag namesRead;
    std::vector<std::vector<std::string>> names;
    ~Impl()
    {
        if (archive)
            zip_discard(archive);
        if (file >= 0)
            ::close(file);
    }

    // The bytes the archive holds for entry `index`, of which libzip gave
    // `given`; nothing when no directory read tells (or two tell apart).
    std::optional<std::string> heldName(uint64_t index, const std::string& given, uint64_t count)
    {
        std::call_once(namesRead, [&] { names = heldNames(file, count); });
        std::optional<std::string> held;
        for (const auto& list : names) {
            std::string blanked = list[index];
            std::replace(blanked.begin(), blanked.end(), '\0', ' ');
            if (blanked != given)
                continue;
            if (held && *held != list[index])
                return std::nullopt;
            held = list[index];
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

std::unique_ptr<Archive> Archive::open(int fd, std::string& error)
{
    int code = ZIP_ER_OK;
    const int file = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (!archive) {
        ::close(fd); // libzip keeps the descriptor only on success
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
