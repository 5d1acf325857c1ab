#include "flashmanager/manager/zip_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <latch>
#include <memory>
#include <string>
#include <thread>

namespace flashmanager::zipreader {
namespace {

// Two updates open their archives at once, the first archives this process
// opens: libzip converts each entry's DOS time to local time, and the first
// conversions read the time zone. No thread's first reading races another's
// (ThreadSanitizer sees none), and both archives open whole.
TEST(ZipReaderThreadsTest, TwoFirstArchivesOpenAtOnce)
{
    const std::string archive = std::string(KRV_TESTDATA_DIR) + "/firmware/vexa_headset_fw.zip";
    std::latch together(2);
    uint64_t entries[2] = {0, 0};
    std::string errors[2];
    auto open = [&](int i) {
        const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
        together.arrive_and_wait();
        if (fd < 0) {
            errors[i] = "cannot open " + archive;
            return;
        }
        const auto opened = Archive::open(fd, errors[i]);
        entries[i] = opened ? opened->entryCount() : 0;
    };
    std::thread first(open, 0);
    std::thread second(open, 1);
    first.join();
    second.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(errors[i], "") << i;
        EXPECT_GT(entries[i], 0u) << i;
    }
    EXPECT_EQ(entries[0], entries[1]);
}

} // namespace
} // namespace flashmanager::zipreader
