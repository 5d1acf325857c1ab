// FwuApiDFU run by FlashManager as an application starts it: an archive with
// a .fwu or .fws component for the DECT base on the simulated bus, the
// manager's one attempt (retries 0) and its final callback, whatever the base
// does at whichever step.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "flashmanager/drivers/fwu/fwu_test_files.h"
#include "flashmanager/drivers/fwu_api_dfu.h"
#include "flashmanager/drivers/sim_driver_rig.h"
#include "sim/dect/dect_base.h"

namespace {

using krvtest::drivers::SimDriverRig;
using sim::dect::DectBase;
using sim::dect::DectStep;
using sim::dect::DectSwitches;
using Bytes = std::vector<uint8_t>;
namespace testfiles = flashmanager::drivers::fwu::testfiles;

constexpr uint16_t kPid = 0x0AC1;
constexpr uint32_t kImageSize = 0x300;

Bytes image()
{
    Bytes bytes(kImageSize);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 5 + 11);
    return bytes;
}

// A lo image for the base's device 0x1234 over 0..0x300 in three blocks, newer than the base's.
Bytes fwuFile()
{
    const Bytes data = image();
    testfiles::ImageSpec lo;
    lo.size = kImageSize;
    lo.deviceId = 0x1234;
    const uint8_t date[5] = {0x25, 0x01, 0x01, 0x00, 0x00};
    std::copy(date, date + 5, lo.linkDate);
    lo.blocks = {{0x000, Bytes(data.begin(), data.begin() + 0x80)},
                 {0x080, Bytes(data.begin() + 0x80, data.begin() + 0x200)},
                 {0x200, Bytes(data.begin() + 0x200, data.end())}};
    testfiles::ImageSpec hi = lo;
    hi.deviceId = 0x7777;
    return testfiles::buildFwu(lo, hi);
}

testfiles::FwsSpec fwsSpec()
{
    testfiles::FwsSpec spec;
    for (int i = 0; i < 16; ++i)
        spec.identifier[i] = uint8_t(0x30 + i);
    spec.bodyBytes = 900; // several ext-data chunks
    return spec;
}

void asFwsBase(DectSwitches& s, const Bytes& fws)
{
    s.fws = true;
    s.linkDate[0] = 0x23; // older than the file's image
    const auto spec = fwsSpec();
    std::copy(spec.identifier, spec.identifier + 16, s.fwsId);
    s.expected = fws;
}

struct BaseRun {
    explicit BaseRun(DectSwitches switches = {}) : rig(SimDriverRig::shared({kPid}))
    {
        std::filesystem::create_directories(rig.root() / "appdata"); // the rig's local application data
        switches.productId = kPid;
        switches.rangeStart = 0;
        switches.rangeSize = kImageSize;
        if (switches.expected.empty())
            switches.expected = image();
        base = std::make_shared<DectBase>(rig.bus(), switches);
        base->plug();
        EXPECT_TRUE(rig.waitDevice(kPid));
    }
    ~BaseRun()
    {
        rig.unplugAll();
        EXPECT_TRUE(rig.waitDeviceGone(kPid));
        krvtest::drivers::printLogOnFailure();
    }
    // `byTheWatchdog`: the clock follows the driver's own waits (see
    // SimDriverRig::followHost), so that the driver's five-minute watchdog
    // comes within real fractions of a second.
    SimDriverRig::UpdateRun update(const Bytes& file, const std::string& name, bool byTheWatchdog = false)
    {
        if (byTheWatchdog)
            rig.followHost();
        return rig.update("FwuApiDFU", kPid, "base", file, 0, {}, name);
    }

    SimDriverRig& rig;
    std::shared_ptr<DectBase> base;
};

TEST(FwuApiDFURun, AFwuArchiveUpdatesTheBaseByteForByte)
{
    BaseRun run;
    const auto update = run.update(fwuFile(), "base.fwu");
    ASSERT_EQ(update.started, 9);
    ASSERT_TRUE(update.ended);
    EXPECT_EQ(run.base->served(), image());
    EXPECT_GE(run.base->crcChecks(), 3); // one per range at least
    EXPECT_EQ(run.base->crcFailures(), 0);
    EXPECT_TRUE(run.base->completed());
    ASSERT_FALSE(update.calls.empty());
    EXPECT_EQ(update.calls.front(), "Started 1");
    EXPECT_EQ(update.calls.back(), "Completed");
    EXPECT_EQ(update.count("Completed"), 1);
    EXPECT_EQ(update.count("Failed"), 0);
}

TEST(FwuApiDFURun, AFwsArchiveStreamsWhole)
{
    const Bytes fws = testfiles::buildFws(fwsSpec());
    DectSwitches switches;
    asFwsBase(switches, fws);
    BaseRun run(switches);
    const auto update = run.update(fws, "base.fws");
    ASSERT_EQ(update.started, 9);
    ASSERT_TRUE(update.ended);
    EXPECT_EQ(run.base->fwsReceived(), fws);
    EXPECT_TRUE(run.base->completed());
    ASSERT_FALSE(update.calls.empty());
    EXPECT_EQ(update.calls.back(), "Completed");
    EXPECT_EQ(update.count("Failed"), 0);
}

// Each way the base ends or interrupts a run, at each step: exactly one final
// callback, the right one, and no hang (a run that never ended would show
// `ended` false after the rig's minute).
TEST(FwuApiDFURun, EachWayAtEachStepEndsInOneFinalCallback)
{
    const Bytes fws = testfiles::buildFws(fwsSpec());
    struct Row {
        const char* name;
        std::function<void(DectSwitches&)> set;
        bool completes;
        bool fwsFile = false;
    };
    const Row rows[] = {
        {"enable refused", [](DectSwitches& s) { s.refuseEnable = true; }, false},
        {"CRC mismatch", [](DectSwitches& s) { s.crcMismatch = true; }, false},
        {"no response", [](DectSwitches& s) { s.finalRss = 12; }, false},
        {"no capability", [](DectSwitches& s) { s.finalRss = 30; }, false},
        {"DFUData of 256 bytes", [](DectSwitches& s) { s.dataReportBytes = 255; }, false},
        {"DFUData of 4 bytes", [](DectSwitches& s) { s.dataReportBytes = 3; }, false},
        {"reset indication at enable", [](DectSwitches& s) { s.resetAt = DectStep::Enable; }, true},
        {"reset indication at the first CRC", [](DectSwitches& s) { s.resetAt = DectStep::Crc; }, true},
        {"unplug and return at enable", [](DectSwitches& s) { s.unplugAt = DectStep::Enable; }, true},
        {"unplug and return at the update", [](DectSwitches& s) { s.unplugAt = DectStep::Update; }, true},
        {"unplug and return at a block", [](DectSwitches& s) { s.unplugAt = DectStep::Block; }, true},
        {"unplug and return at the first CRC", [](DectSwitches& s) { s.unplugAt = DectStep::Crc; }, true},
        {"unplug and return at completion", [](DectSwitches& s) { s.unplugAt = DectStep::Complete; }, true},
        {"unplug and return at a block, then a CRC mismatch",
         [](DectSwitches& s) {
             s.unplugAt = DectStep::Block;
             s.crcMismatch = true;
         },
         false},
        {"unplug and return at the update, then no capability",
         [](DectSwitches& s) {
             s.unplugAt = DectStep::Update;
             s.finalRss = 30;
         },
         false},
        {".fws, unplug and return at a chunk",
         [&](DectSwitches& s) {
             asFwsBase(s, fws);
             s.unplugAt = DectStep::Block;
         },
         true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DectSwitches switches;
        row.set(switches);
        BaseRun run(switches);
        const auto update = row.fwsFile ? run.update(fws, "base.fws") : run.update(fwuFile(), "base.fwu");
        ASSERT_EQ(update.started, 9);
        ASSERT_TRUE(update.ended);
        ASSERT_FALSE(update.calls.empty());
        EXPECT_EQ(update.count("Completed") + update.count("Failed"), 1);
        EXPECT_EQ(update.calls.back(), row.completes ? "Completed" : "Failed");
        if (row.completes && !row.fwsFile) {
            EXPECT_EQ(run.base->served(), image());
        }
        if (row.completes && row.fwsFile) {
            EXPECT_EQ(run.base->fwsReceived(), fws);
        }
        if (switches.unplugAt && row.completes) {
            EXPECT_GE(run.base->resets(), 1);
        }
    }
}

// A base that takes every report and answers nothing: the driver's watchdog
// ends the run in virtual time, with one DFU_Failed.
TEST(FwuApiDFURun, ASilentBaseEndsInOneFailedByTheWatchdog)
{
    DectSwitches switches;
    switches.silent = true;
    BaseRun run(switches);
    const auto update = run.update(fwuFile(), "base.fwu", true);
    ASSERT_EQ(update.started, 9);
    ASSERT_TRUE(update.ended);
    EXPECT_EQ(update.count("Failed"), 1);
    EXPECT_EQ(update.count("Completed"), 0);
    EXPECT_EQ(update.calls.back(), "Failed");
}

} // namespace
