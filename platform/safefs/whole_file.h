#pragma once

// A firmware or tuning file taken into memory whole: its size from the open
// descriptor and its bytes in as few reads as the kernel allows (one for a
// regular file), with no copy through a stream buffer. The readers then parse
// the bytes in place.

#include <cerrno>
#include <cstddef>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::safefs {

// Replaces `bytes` (a std::string or a std::vector of a byte type) with the
// file's content. False only when the file does not open; a read that fails
// part way ends the content there, as a stream read stops at its error, and
// sets `*readFailed` when given.
template <class Bytes>
void readWholeOpenedFile(int fd, Bytes& bytes, bool* readFailed = nullptr);

template <class Bytes>
bool readWholeFile(const std::string& path, Bytes& bytes, bool* readFailed = nullptr)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (readFailed)
            *readFailed = false;
        bytes.clear();
        return false;
    }
    readWholeOpenedFile(fd, bytes, readFailed);
    ::close(fd);
    return true;
}

// The same for a file already opened for reading (the descriptor stays open).
template <class Bytes>
void readWholeOpenedFile(int fd, Bytes& bytes, bool* readFailed)
{
    if (readFailed)
        *readFailed = false;
    bytes.clear();
    struct stat st {};
    size_t expected = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        expected = static_cast<size_t>(st.st_size);
    // One byte past the expected size shows the end at once; a file that grew
    // since fstat, or one of unknown size, is read on in blocks.
    size_t have = 0;
    bytes.resize(expected + 1);
    for (;;) {
        if (have == bytes.size())
            bytes.resize(bytes.size() < 65536 ? 65536 : bytes.size() * 2);
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && readFailed)
            *readFailed = true;
        if (n <= 0)
            break;
        have += static_cast<size_t>(n);
    }
    bytes.resize(have);
}

} // namespace platform::safefs
