#include "flashtool/archive_copy.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// An empty end of central directory record with a comment of `comment` bytes.
std::string endRecord(size_t comment)
{
    std::string record("PK\x05\x06", 4);
    record += std::string(16, '\0');
    record.push_back(static_cast<char>(comment & 0xFF));
    record.push_back(static_cast<char>(comment >> 8));
    return record + std::string(comment, 'c');
}

// Only a file that ends as a zip file does, within the cap, is copied; any
// other is refused before a byte of it is read into memory, so a large file
// that is no zip costs no copy (here 256 MiB, sparse, which a copy would
// have taken whole).
TEST(ArchiveCopy, CopiesOnlyAZipWithinTheCap)
{
    krvtest::TempDir folder;
    constexpr uint64_t kCap = uint64_t{2} << 30;
    const struct {
        const char* name;
        uint64_t bytesBefore; // zeros (a hole) before the tail
        std::string tail;
        uint64_t largest;
        bool copied;
        const char* why;
    } rows[] = {
        {"an empty zip", 0, endRecord(0), kCap, true, ""},
        {"the record before the longest comment", 1000, endRecord(0xFFFF), kCap, true, ""},
        {"a zip at the cap", 1024 - 22, endRecord(0), 1024, true, ""},
        {"one byte over the cap", 1024 - 21, endRecord(0), 1024, false, "it is larger than 1024 bytes"},
        {"no record", 1000, "these are no zip bytes", kCap, false, "it is no zip file"},
        {"a large file that is no zip", uint64_t{256} << 20, "", kCap, false, "it is no zip file"},
        {"the record cut short", 0, endRecord(0).substr(0, 21), kCap, false, "it is no zip file"},
        {"the record before a comment too long", 0, endRecord(0xFFFF) + "c", kCap, false, "it is no zip file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = folder / "archive.zip";
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
        }
        fs::resize_file(file, row.bytesBefore);
        std::ofstream(file, std::ios::binary | std::ios::app) << row.tail;
        const flashtool::ArchiveCopy copy(file.string(), row.largest);
        EXPECT_EQ(copy.made(), row.copied) << copy.why();
        EXPECT_TRUE(copy.why().starts_with(row.why)) << copy.why();
        if (copy.made()) {
            EXPECT_EQ(fs::file_size(copy.path()), row.bytesBefore + row.tail.size());
        }
    }
}

} // namespace
