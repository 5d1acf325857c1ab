#include "flashtool/archive_copy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

} // namespace

ArchiveCopy::ArchiveCopy(const std::string& archive, uint64_t largest)
{
    const platform::safefs::Fd source = platform::safefs::openRegularFile(archive, &why_);
    if (!source)
        return;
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
