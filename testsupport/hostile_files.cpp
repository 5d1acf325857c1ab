/*
 * Builds a table of bad inputs for a JSON loader, each pairing a maker with the error fragment to
 * look for, and runs a loader on its own thread so that a read blocked on a FIFO is reported and
 * released.
 */
#include "testsupport/hostile_files.h"

#include "testsupport/temp_dir.h"
#include "testsupport/eventually.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

namespace krvtest {

std::vector<HostileFile> hostileJsonFiles()
{
    namespace fs = std::filesystem;
    // "oops" is expected at :3:5: because it follows four spaces on the third line.
    return {
        {"nested 200000 levels deep",
         [](const fs::path& p) { writeFile(p, std::string(200000, '[') + std::string(200000, ']')); },
         "nested deeper than"},
        {"100 MB",
         [](const fs::path& p) {
             { std::ofstream(p) << "{\"devices\":[]}"; }
             // The inner block has closed the stream, so its text is written before the file
             // grows.
             fs::resize_file(p, 100u << 20); // sparse: costs no disk
         },
         "more than the"},
        {"/dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }, "is a folder"},
        {"not JSON", [](const fs::path& p) { writeFile(p, "{\n  \"devices\": [\n    oops\n"); }, ":3:5: not valid JSON"},
        {"a number out of range", [](const fs::path& p) { writeFile(p, "{\"devices\":[{\"version\":1e400}]}"); },
         "number overflow"},
    };
}

void runGuarded(const std::filesystem::path& path, const std::function<void()>& load)
{
    auto done = std::async(std::launch::async, load);
    // The bound only ends a read that blocked (nothing writes to the FIFO).
    if (done.wait_for(kHangBound) == std::future_status::timeout) {
        ADD_FAILURE() << "reading " << path << " did not return";
        // Opening and closing a writer gives the blocked reader end of file; with O_NONBLOCK the
        // open fails instead of blocking when no reader is left.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    // Waits without a bound and rethrows what `load` threw.
    done.get();
}

} // namespace krvtest
