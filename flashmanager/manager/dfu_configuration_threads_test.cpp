/*
 * Races eight threads into a configuration that has just been reset, four rounds over, and checks
 * that each round read the file once. The threads only record their verdicts; the main thread
 * joins them all before it looks at the read count and the results.
 */
#include "flashmanager/manager/dfu_configuration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/sysinfo/sysinfo.h"
#include "testsupport/temp_dir.h"

namespace flashmanager {
namespace {

// Several first callers at once: the file is read once and every caller
// sees the whole table.
TEST(DfuConfigThreadsTest, ConcurrentFirstLookupsLoadOnce)
{
    krvtest::TempDir dir;
    ::unsetenv("KRVNEXO_SDK");
    platform::sysinfo::overrideFoldersForTests(std::nullopt, dir.path().string());
    krvtest::writeFile(dir / "Korvane" / "Calder" / "Config" / "dfu.config",
                       R"({"devices": [{"PID": "0xAE00", "DFUHandlers": {"USB": "UsbHid"}},
                                       {"PID": "0xAE01", "Corrupt": {"VID": "0x047F", "PID": "0xC030"}}]})");
    for (int round = 0; round < 4; ++round) {
        testhooks::resetDfuConfiguration();
        std::vector<std::thread> threads;
        // Ints, not bools: each thread writes its own element, and the packed bits of a
        // vector<bool> would make neighbouring writes a data race.
        std::vector<int> found(8, 0);
        for (size_t i = 0; i < found.size(); ++i)
            threads.emplace_back([&found, i] {
                const bool handler = DFUConfigurationMap::find_config(0xAE00).find_handler("usb", "") == "UsbHid";
                const bool corrupt = DFUConfigurationMap::find_corrupt(0x047F, 0xC030) == std::set<uint16_t>{0xAE01};
                found[i] = handler && corrupt;
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(testhooks::dfuConfigurationReads(), 1u);
        for (int f : found)
            EXPECT_TRUE(f);
    }
    // The table and the folder override outlive this test, so both are put back for whatever runs
    // next in the process.
    testhooks::resetDfuConfiguration();
    platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
}

} // namespace
} // namespace flashmanager
