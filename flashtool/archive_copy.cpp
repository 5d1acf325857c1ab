#include "flashtool/archive_copy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace flashtool {

namespace {

// Reads `source` to its end into `target`; false with `why` set on an error
// or when it holds more than `largest` bytes.
bool copyAll(int source, int target, uint64_t largest, std::string& why)
{
    char buffer[64 * 1024];
    uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            why = std::string("cannot read it: ") + std::strerror(errno);
            return false;
        }
        if (got == 0)
            return true;
        total += static_cast<uint64_t>(got);
        if (total > largest) {
            why = "it is larger than " + std::to_string(largest) + " bytes";
            return false;
        }
        if (!platform::safefs::writeAll(target, buffer, static_cast<size_t>(got))) {
            why = std::string("cannot copy it: ") + std::strerror(errno);
            return false;
        }
    }
}

// A zip file ends with its end-of-central-directory record: its signature
// stands in the last 22 bytes, or before a comment of at most 65535 bytes.
// Looked for before anything is copied, so that a large file that is no zip
// is refused at once.
bool endsLikeAZip(int source, uint64_t size)
{
    constexpr uint64_t kRecordBytes = 22;
    constexpr uint64_t kTail = kRecordBytes + 0xFFFF;
    if (size < kRecordBytes)
        return false;
    const uint64_t length = std::min(size, kTail);
    std::string tail(static_cast<size_t>(length), '\0');
    size_t got = 0;
    while (got < tail.size()) {
        const ssize_t n = ::pread(source, tail.data() + got, tail.size() - got,
                                  static_cast<off_t>(size - length + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    // The record may start no later than 22 bytes before the end.
    const std::string_view searched(tail.data(), tail.size() - kRecordBytes + 4);
    return searched.rfind(std::string_view("PK\x05\x06", 4)) != std::string_view::npos;
}

} // namespace

ArchiveCopy::ArchiveCopy(const std::string& archive, uint64_t largest)
{
    const platform::safefs::Fd source = platform::safefs::openRegularFile(archive, &why_);
    if (!source)
        return;
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) {
        why_ = std::string("cannot read it: ") + std::strerror(errno);
        return;
    }
    const auto size = static_cast<uint64_t>(info.st_size);
    if (size > largest) {
        why_ = "it is larger than " + std::to_string(largest) + " bytes";
        return;
    }
    if (!endsLikeAZip(source.get(), size)) {
        why_ = "it is no zip file (no end of central directory record)";
        return;
    }
    platform::safefs::Fd copy(::memfd_create("firmware-archive", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!copy) {
        why_ = std::string("cannot make a copy: ") + std::strerror(errno);
        return;
    }
    if (!copyAll(source.get(), copy.get(), largest, why_))
        return;
    // Nothing changes it from here on, not even through this process.
    if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        why_ = std::string("cannot seal the copy: ") + std::strerror(errno);
        return;
    }
    copy_ = std::move(copy);
}

std::string ArchiveCopy::path() const
{
    return copy_ ? "/proc/self/fd/" + std::to_string(copy_.get()) : std::string();
}

} // namespace flashtool
