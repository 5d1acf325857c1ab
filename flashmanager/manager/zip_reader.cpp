#include "flashmanager/manager/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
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

// The records that end an archive, as the zip format lays them out.
constexpr uint32_t kEndSignature = 0x06054b50;       // end of central directory, 22 bytes
constexpr uint32_t kLocatorSignature = 0x07064b50;   // zip64 end locator, 20 bytes
constexpr uint32_t kEnd64Signature = 0x06064b50;     // zip64 end of central directory, 56 bytes
constexpr uint32_t kDirectorySignature = 0x02014b50; // central directory record, 46 bytes and more
constexpr size_t kEndBytes = 22;
constexpr size_t kLocatorBytes = 20;
constexpr size_t kEnd64Bytes = 56;

// Where the archive lies in its file. Its end record is the last one in the
// file's last 22 + 65535 bytes (a record and the longest comment), as
// Info-ZIP's unzip, Python's zipfile and minizip take it, whatever stands
// before it: a stub in front may be an archive itself. Its zip64 record, where
// a locator precedes the end record, is the one just before the locator (as
// zipfile reads it). The central directory ends where those records start;
// whatever lies between where the records say the directory starts and where
// it does is in front of the archive (a self-extracting program's stub), and
// every offset the archive gives counts from its own start.
struct Layout {
    uint64_t inFront = 0;
    uint64_t endAt = 0;        // the end record's place in the file
    uint64_t end64At = 0;      // the zip64 record's, where there is one
    bool zip64 = false;
    uint64_t count = 0;        // entries
    uint64_t directoryAt = 0;  // in the file
    uint64_t directoryEnd = 0; // in the file
    std::array<unsigned char, kEndBytes> end {};
    std::array<unsigned char, kLocatorBytes> locator {};
};

// The layout of the archive in the file of `fd`; nothing with `code` set
// (a libzip error) when the file holds none.
std::optional<Layout> locate(int fd, int& code)
{
    code = ZIP_ER_NOZIP;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        code = ZIP_ER_READ;
        return std::nullopt;
    }
    const auto fileSize = static_cast<uint64_t>(st.st_size);
    std::vector<unsigned char> tail(std::min<uint64_t>(fileSize, kEndBytes + 0xFFFF));
    const uint64_t tailAt = fileSize - tail.size();
    if (tail.size() < kEndBytes)
        return std::nullopt;
    if (!readAt(fd, tail.data(), tail.size(), tailAt)) {
        code = ZIP_ER_READ;
        return std::nullopt;
    }
    std::optional<uint64_t> found;
    for (uint64_t at = tail.size() - 4 + 1; at-- > 0 && !found;)
        if (little(tail.data() + at, 4) == kEndSignature)
            found = at;
    // A record cut short is still the last one: no archive.
    if (!found || *found + kEndBytes > tail.size())
        return std::nullopt;
    Layout layout;
    layout.endAt = tailAt + *found;
    std::copy_n(tail.data() + *found, kEndBytes, layout.end.begin());
    layout.count = little(layout.end.data() + 10, 2);
    uint64_t size = little(layout.end.data() + 12, 4);
    uint64_t offset = little(layout.end.data() + 16, 4);
    layout.directoryEnd = layout.endAt;
    std::array<unsigned char, kEnd64Bytes> end64 {};
    if (layout.endAt >= kLocatorBytes + kEnd64Bytes &&
        readAt(fd, layout.locator.data(), kLocatorBytes, layout.endAt - kLocatorBytes) &&
        little(layout.locator.data(), 4) == kLocatorSignature &&
        readAt(fd, end64.data(), end64.size(), layout.endAt - kLocatorBytes - kEnd64Bytes) &&
        little(end64.data(), 4) == kEnd64Signature) {
        layout.zip64 = true;
        layout.end64At = layout.endAt - kLocatorBytes - kEnd64Bytes;
        layout.directoryEnd = layout.end64At;
        layout.count = little(end64.data() + 32, 8);
        size = little(end64.data() + 40, 8);
        offset = little(end64.data() + 48, 8);
    }
    if (size > layout.directoryEnd || offset > layout.directoryEnd - size)
        return std::nullopt;
    layout.inFront = layout.directoryEnd - size - offset;
    layout.directoryAt = layout.inFront + offset;
    return layout;
}

// The archive as libzip is given it: the file's bytes from the archive's
// start up to its end record, a gap of zeros, then the end record with its
// comment cut (after the zip64 locator, made to point at the zip64 record
// the layout found). libzip looks for end records in the last 64 KiB it is
// shown and may prefer another than the last; behind the gap it finds only
// this one.
class ArchiveView {
public:
    ArchiveView(int fd, const Layout& layout) : fd_(fd), layout_(layout)
    {
        const uint64_t front = layout.endAt - layout.inFront;
        if (layout.zip64) {
            std::array<unsigned char, kLocatorBytes> locator = layout.locator;
            for (int i = 0; i < 8; ++i)
                locator[8 + i] = static_cast<unsigned char>((layout.end64At - layout.inFront) >> (8 * i));
            trailer_.insert(trailer_.end(), locator.begin(), locator.end());
        }
        trailer_.insert(trailer_.end(), layout.end.begin(), layout.end.end());
        trailer_[trailer_.size() - 2] = trailer_[trailer_.size() - 1] = 0; // no comment
        trailerAt_ = front + kGap;
        size_ = trailerAt_ + trailer_.size();
    }

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<ArchiveView*>(state)->serve(data, length, command);
    }

private:
    // Longer than the 65535 + 22 + 20 bytes libzip looks through.
    static constexpr uint64_t kGap = 0x10000 + 64;

    zip_int64_t serve(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_OPEN: position_ = 0; return 0;
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_READ: return read(static_cast<unsigned char*>(data), length);
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t to = zip_source_seek_compute_offset(position_, size_, data, length, &error_);
            if (to < 0)
                return -1;
            position_ = static_cast<uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(position_);
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
            if (!st)
                return -1;
            zip_stat_init(st);
            st->size = size_;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, length);
        case ZIP_SOURCE_FREE: delete this; return 0;
        case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_SEEKABLE;
        default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }

    zip_int64_t read(unsigned char* out, uint64_t length)
    {
        length = std::min(length, size_ - std::min(position_, size_));
        const uint64_t front = layout_.endAt - layout_.inFront;
        for (uint64_t done = 0; done < length;) {
            const uint64_t at = position_ + done;
            uint64_t bytes = 0;
            if (at < front) {
                bytes = std::min(length - done, front - at);
                if (!readAt(fd_, out + done, bytes, layout_.inFront + at)) {
                    zip_error_set(&error_, ZIP_ER_READ, errno);
                    return -1;
                }
            } else if (at < trailerAt_) {
                bytes = std::min(length - done, trailerAt_ - at);
                std::fill_n(out + done, bytes, 0);
            } else {
                bytes = length - done;
                std::copy_n(trailer_.data() + (at - trailerAt_), bytes, out + done);
            }
            done += bytes;
        }
        position_ += length;
        return static_cast<zip_int64_t>(length);
    }

    int fd_;
    Layout layout_;
    std::vector<unsigned char> trailer_;
    uint64_t trailerAt_ = 0;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
    zip_error_t error_ = [] {
        zip_error_t error;
        zip_error_init(&error);
        return error;
    }();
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

bool ascii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The names of the archive's central directory as its records hold them: a
// record (signature 0x02014b50) has its flags at 8, its name's length at 28,
// its extra field's at 30, its comment's at 32, the name at 46 and the extra
// field after it. An entry is named by its bytes where flag bit 11 marks
// them as UTF-8, else by a valid Unicode Path field where it has one (as
// unzip names it; libzip gives that field's name either way), else by its
// bytes. Nothing when the directory does not read whole.
std::optional<std::vector<EntryInfo>> directoryNames(int fd, const Layout& layout)
{
    std::vector<EntryInfo> names;
    uint64_t offset = layout.directoryAt;
    for (uint64_t i = 0; i < layout.count; ++i) {
        std::array<unsigned char, 46> record {};
        if (offset + record.size() > layout.directoryEnd || !readAt(fd, record.data(), record.size(), offset) ||
            little(record.data(), 4) != kDirectorySignature)
            return std::nullopt;
        const bool markedUtf8 = little(record.data() + 8, 2) & (1u << 11);
        const uint64_t nameBytes = little(record.data() + 28, 2);
        const uint64_t extraBytes = little(record.data() + 30, 2);
        EntryInfo info;
        info.name.resize(nameBytes);
        std::string extra(extraBytes, '\0');
        if (!readAt(fd, info.name.data(), info.name.size(), offset + record.size()) ||
            !readAt(fd, extra.data(), extra.size(), offset + record.size() + nameBytes))
            return std::nullopt;
        const auto unicode = markedUtf8 ? std::nullopt : unicodePath(extra, info.name);
        if (unicode)
            info.name = *unicode;
        info.utf8Name = markedUtf8 || unicode || ascii(info.name);
        info.nameWhole = info.name.find('\0') == std::string::npos;
        names.push_back(std::move(info));
        offset += record.size() + nameBytes + extraBytes + little(record.data() + 32, 2);
    }
    return names;
}

} // namespace

struct Archive::Impl {
    zip_t* archive = nullptr;
    // The file, read by libzip through its view and here for the names.
    int file = -1;
    Layout layout;
    std::once_flag namesRead;
    std::optional<std::vector<EntryInfo>> names;
    ~Impl()
    {
        if (archive)
            zip_discard(archive);
        if (file >= 0)
            ::close(file);
    }

    const EntryInfo* held(uint64_t index)
    {
        std::call_once(namesRead, [&] { names = directoryNames(file, layout); });
        return names && index < names->size() ? &(*names)[index] : nullptr;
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
    auto impl = std::make_unique<Impl>();
    impl->file = fd;
    int code = ZIP_ER_OK;
    zip_error_t detail;
    zip_error_init(&detail);
    if (const auto layout = locate(fd, code)) {
        impl->layout = *layout;
        auto* view = new ArchiveView(fd, *layout);
        zip_source_t* source = zip_source_function_create(&ArchiveView::callback, view, &detail);
        if (!source)
            delete view;
        else if (!(impl->archive = zip_open_from_source(source, ZIP_RDONLY, &detail)))
            zip_source_free(source);
        // libzip read the directory the end record names, or it refused.
        else if (static_cast<uint64_t>(zip_get_num_entries(impl->archive, 0)) != layout->count)
            zip_error_set(&detail, ZIP_ER_INCONS, 0);
        code = zip_error_code_zip(&detail);
    }
    if (code != ZIP_ER_OK) {
        zip_error_fini(&detail);
        zip_error_init_with_code(&detail, code);
        error = zip_error_strerror(&detail);
        zip_error_fini(&detail);
        return nullptr;
    }
    zip_error_fini(&detail);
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
    if (zip_stat_index(impl_->archive, index, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        result = resultOf(zip_error_code_zip(zip_get_error(impl_->archive)));
        return std::nullopt;
    }
    // The name as the directory holds it: libzip gives a NUL byte as a blank
    // and a Unicode Path field's name over a bit-11 one.
    const EntryInfo* held = impl_->held(index);
    if (!held) {
        result = kBadArchive;
        return std::nullopt;
    }
    result = kOk;
    EntryInfo info = *held;
    info.size = st.size;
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
