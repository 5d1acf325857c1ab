#pragma once

// A FILE* that writes into memory (open_memstream), for a reader that prints
// on a stream given to it: text() is what was written so far.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

class MemoryFile {
public:
    MemoryFile() : file_(::open_memstream(&buffer_, &size_)) {}
    ~MemoryFile()
    {
        if (file_)
            std::fclose(file_);
        std::free(buffer_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    std::FILE* get() const { return file_; }
    std::string text()
    {
        std::fflush(file_);
        return std::string(buffer_ ? buffer_ : "", size_);
    }

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    std::FILE* file_;
};

} // namespace testsupport
