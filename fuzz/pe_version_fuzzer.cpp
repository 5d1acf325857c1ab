// The PE file-version reader over any file: the process watcher reads the
// program file of every running process, whoever wrote it. A version is
// found only in a file that begins "MZ" and holds the fixed file
// information's signature 0xFEEF04BD followed, eight bytes on, by the two
// version words it gives; reading the same bytes from a file gives the same.

#include "flashmanager/client/pe_version.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "PE version: %s\n", what);
    std::abort();
}

uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Whether the input holds the signature with these words behind it.
bool holds(const uint8_t* data, size_t size, uint32_t ms, uint32_t ls)
{
    for (size_t at = 0; at + 16 <= size; ++at)
        if (le32(data + at) == 0xFEEF04BDu && le32(data + at + 8) == ms && le32(data + at + 12) == ls)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto version = Korvane::SystemUtils::readPeFileVersion(std::span<const uint8_t>(data, size));
    if (version) {
        if (size < 2 || data[0] != 'M' || data[1] != 'Z')
            fail("a version from a file that does not begin MZ");
        if (!holds(data, size, version->first, version->second))
            fail("a version that is not behind a signature in the file");
    }
    // The program file as the watcher reads it, by path.
    char path[] = "/tmp/krv-pe-fuzz-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        fail("cannot make a scratch file");
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0)
            fail("cannot write the scratch file");
        written += static_cast<size_t>(n);
    }
    ::close(fd);
    const auto fromFile = Korvane::SystemUtils::readPeFileVersion(std::string(path));
    ::unlink(path);
    if (fromFile != version)
        fail("the file gives another answer than its bytes");
    return 0;
}
