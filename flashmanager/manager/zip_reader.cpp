#include "flashmanager/manager/zip_reader.h"

#include <unistd.h>
#include <zip.h>

#include <algorithm>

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

} // namespace

struct Archive::Impl {
    zip_t* archive = nullptr;
    ~Impl()
    {
        if (archive)
            zip_discard(archive);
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
    zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (!archive) {
        ::close(fd); // libzip keeps the descriptor only on success
        zip_error_t detail;
        zip_error_init_with_code(&detail, code);
        error = zip_error_strerror(&detail);
        zip_error_fini(&detail);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->archive = archive;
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
    return EntryInfo{st.name, st.size, nameMarkedUtf8(impl_->archive, index, st.name)};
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
