// Progress and the last-error text read from another thread while the
// worker writes them.

#include "hidboot/test_rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace hidboot::test {
namespace {

TEST(HidBootRace, ProgressAndLastErrorWhileTheWorkerRuns)
{
    sim::dfu::DfuSwitches sw;
    // Busy answers make the worker record kBusy between looks, so the error text is written even
    // though the upgrade succeeds.
    sw.busyLooks = 1;
    sw.pollTimeoutMs = 1;
    Rig rig(sw);
    writeBytes(rig.dir / "fw.dfu", dfuFile(image(3000)));
    ASSERT_EQ(rig.engine->Connect(kVid, kPid, 0, 0), 0);
    ASSERT_EQ(rig.engine->Upgrade((rig.dir / "fw.dfu").c_str()), 0);
    std::atomic<bool> done{false};
    std::vector<int> seen;
    // The reader starts after the upgrade, since an idle engine reports 100 and would spoil the
    // rising order.
    std::thread reader([&] {
        while (!done) {
            seen.push_back(rig.engine->GetProgress());
            const char* text = rig.engine->GetLastError();
            EXPECT_NE(text, nullptr);
            (void)std::string(text);
        }
    });
    EXPECT_EQ(rig.finish(), 0) << rig.lastError();
    done = true;
    // The vector has no lock; it may be read here only because the reader has ended.
    reader.join();
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "progress only rises";
    EXPECT_EQ(rig.engine->GetProgress(), 100);
}

} // namespace
} // namespace hidboot::test
