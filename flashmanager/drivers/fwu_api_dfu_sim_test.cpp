// FwuApiDFU against the simulated DECT base on the simulated bus: a .fwu
// update from the enable request to the closing status, every byte the base
// asked for checked against the file's image, and the ways the base ends a
// run.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "flashmanager/drivers/fwu/fwu_test_files.h"
#include "flashmanager/drivers/fwu_api_dfu.h"
#include "flashmanager/drivers/driver_test_kit.h"
#include "flashmanager/drivers/sim_driver_rig.h"
#include "sim/dect/dect_base.h"

namespace {

using krvtest::drivers::SimDriverRig;
using sim::dect::DectBase;
using sim::dect::DectSwitches;
using Bytes = std::vector<uint8_t>;
namespace testfiles = flashmanager::drivers::fwu::testfiles;

constexpr uint16_t kPid = 0x0AC1;
constexpr uint32_t kImageSize = 0x300;

Bytes image()
{
    Bytes bytes(kImageSize);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + 3);
    return bytes;
}

// One lo image for device 0x1234 over 0..0x300 in three blocks, newer than the module's.
Bytes fwuFile()
{
    const Bytes data = image();
    testfiles::ImageSpec lo;
    lo.start = 0;
    lo.size = kImageSize;
    lo.deviceId = 0x1234;
    const uint8_t date[5] = {0x25, 0x01, 0x01, 0x00, 0x00};
    std::copy(date, date + 5, lo.linkDate);
    lo.blocks = {{0x000, Bytes(data.begin(), data.begin() + 0x100)},
                 {0x100, Bytes(data.begin() + 0x100, data.begin() + 0x280)},
                 {0x280, Bytes(data.begin() + 0x280, data.end())}};
    testfiles::ImageSpec hi = lo;
    hi.deviceId = 0x9999;
    return testfiles::buildFwu(lo, hi);
}

struct DectRun {
    explicit DectRun(DectSwitches switches = {}) : rig(SimDriverRig::shared({kPid}))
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
    ~DectRun()
    {
        rig.unplugAll();
        EXPECT_TRUE(rig.waitDeviceGone(kPid));
        krvtest::drivers::printLogOnFailure();
    }
    bool run() { return rig.run("FwuApiDFU", kPid, fwuFile()); }
    bool run(const Bytes& file, const std::string& name) { return rig.run("FwuApiDFU", kPid, file, {}, name); }
    // Final reports: the success report and every error.
    int finals()
    {
        int count = int(rig.errors().size());
        for (const auto& report : rig.reports())
            count += report.second == "Firmware update succeeded." ? 1 : 0;
        return count;
    }
    // A progress or status message in the run's log.
    bool reported(const std::string& text)
    {
        for (const auto& line : krvtest::update::takeLog())
            if (line.message == "message: " + text)
                return true;
        return false;
    }

    SimDriverRig& rig;
    std::shared_ptr<DectBase> base;
};

TEST(FwuApiDFUSim, AFwuFileUpdatesTheBaseByteForByte)
{
    DectRun run;
    ASSERT_TRUE(run.run());
    EXPECT_EQ(run.base->served(), image());
    // One CRC request per range (3), more when the library's virtual-time
    // timers re-enabled the update while the base was answering in real time.
    EXPECT_GE(run.base->crcChecks(), 3);
    EXPECT_EQ(run.base->crcFailures(), 0);
    EXPECT_TRUE(run.base->completed());
    // The first mails the base took: enable on, FWS init.
    const auto mails = run.base->mailsReceived();
    ASSERT_GE(mails.size(), 2u);
    EXPECT_EQ(mails[0], (Bytes{0x00, 0x4F, 0x01, 0x07}));
    EXPECT_EQ(mails[1], (Bytes{0x80, 0x4F, 0x01}));
    const auto reports = run.rig.reports();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front(), std::make_pair(1, std::string("Starting device firmware update.")));
    EXPECT_EQ(reports.back(), std::make_pair(3, std::string("Firmware update succeeded.")));
    EXPECT_TRUE(run.rig.errors().empty());
}

TEST(FwuApiDFUSim, ClosingStatusesThatFailTheRun)
{
    struct Row {
        const char* name;
        uint8_t rss;
    };
    // RSS 30 (no capability: nothing written) and 12 (no response).
    const Row rows[] = {{"no capability", 30}, {"no response", 12}};
    for (const Row& row : rows) {
        DectSwitches switches;
        switches.finalRss = row.rss;
        DectRun run(switches);
        EXPECT_FALSE(run.run()) << row.name;
        EXPECT_EQ(run.rig.errors(), std::vector<std::string>{"Device firmware upgrade failed"}) << row.name;
    }
}

// A base that takes every report and answers none: the library retries on its
// timers until the five-minute watchdog ends the run, in virtual time that
// the driver's own waits move.
TEST(FwuApiDFUSim, ASilentBaseEndsByTheWatchdog)
{
    DectSwitches switches;
    switches.silent = true;
    DectRun run(switches);
    const auto before = run.rig.time().elapsed();
    run.rig.followHost();
    EXPECT_FALSE(run.run());
    EXPECT_GE(run.rig.time().elapsed() - before, flashmanager::FwuApiDFU::kWatchdogTimeout);
    EXPECT_EQ(run.rig.errors(), std::vector<std::string>{"Device firmware upgrade failed"});
    EXPECT_FALSE(run.base->mailsReceived().empty());
}

// A base that confirms every enable but never notifies a device: its confirms
// keep coming (the library times out in state 2, disables and enables again),
// yet only progress re-arms the watchdog, so the run ends in one failure that
// names where it stood. The driver's thread is held for a while once the base
// has confirmed, as a loaded machine may hold it: the clock stands still
// meanwhile, so the library's time-out still comes before the watchdog's.
// Should the run outlast six watchdog periods of virtual time, the base
// leaves the bus, so a run that would never end fails the bound instead of
// hanging the test.
TEST(FwuApiDFUSim, ABaseThatEnablesButNeverNotifiesEndsWithinTheWatchdog)
{
    using flashmanager::FwuApiDFU;
    DectSwitches switches;
    switches.neverNotifies = true;
    DectRun run(switches);
    krvtest::update::takeLog();
    const auto before = run.rig.time().elapsed();
    run.rig.followHost();
    bool held = false; // on the driver's thread only
    run.rig.holdSleeps([&] {
        if (held || run.base->mailsReceived().size() < 2) // the enable and the FWS init
            return;
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    });
    std::atomic<bool> ended{false};
    std::thread bound([&] {
        std::mutex mutex;
        std::condition_variable never;
        std::unique_lock<std::mutex> lock(mutex);
        if (!run.rig.time().waitFor(never, lock, 6 * FwuApiDFU::kWatchdogTimeout, [&] { return ended.load(); }))
            for (auto& device : run.rig.bus()->devices())
                run.rig.bus()->unplug(device);
    });
    EXPECT_FALSE(run.run());
    ended = true;
    bound.join();
    EXPECT_TRUE(held);
    const auto took = run.rig.time().elapsed() - before;
    EXPECT_GE(took, FwuApiDFU::kWatchdogTimeout);
    EXPECT_LT(took, 3 * FwuApiDFU::kWatchdogTimeout);
    EXPECT_EQ(run.finals(), 1);
    EXPECT_EQ(run.rig.errors(), std::vector<std::string>{"Device firmware upgrade failed"});
    // The base was asked to enable again and again, and confirmed each time.
    int enables = 0;
    for (const auto& mail : run.base->mailsReceived())
        enables += mail == Bytes{0x00, 0x4F, 0x01, 0x07} ? 1 : 0;
    EXPECT_GE(enables, 2);
    int phaseLines = 0;
    for (const auto& line : krvtest::update::takeLog())
        phaseLines += line.message.rfind("No update progress from the DECT module for 300 s while ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(phaseLines, 1);
}

// The base's other ways through an update, from the module's side: each ends
// in exactly one final report.
TEST(FwuApiDFUSim, TheBasesWaysEndInOneFinalReport)
{
    using sim::dect::DectStep;
    testfiles::FwsSpec fwsSpec;
    for (int i = 0; i < 16; ++i)
        fwsSpec.identifier[i] = uint8_t(0xA0 + i);
    fwsSpec.bodyBytes = 700; // several 128-byte chunks
    const Bytes fws = testfiles::buildFws(fwsSpec);

    struct Row {
        const char* name;
        std::function<void(DectSwitches&)> set;
        bool succeeds;
        const char* error;          // the one error when it fails
        const char* report;         // a status report the run must show
        bool fwsFile = false;
        const char* cause = nullptr; // the error line of a failure
    };
    const Row rows[] = {
        {"reset indication at enable", [](DectSwitches& s) { s.resetAt = DectStep::Enable; }, true, nullptr, nullptr},
        {"reset indication at a block", [](DectSwitches& s) { s.resetAt = DectStep::Block; }, true, nullptr, nullptr},
        {"reset indication at a CRC", [](DectSwitches& s) { s.resetAt = DectStep::Crc; }, true, nullptr, nullptr},
        {"reset indication at completion", [](DectSwitches& s) { s.resetAt = DectStep::Complete; }, true, nullptr, nullptr},
        {"unplug and return at the update", [](DectSwitches& s) { s.unplugAt = DectStep::Update; }, true, nullptr, nullptr},
        {"unplug and return at a block", [](DectSwitches& s) { s.unplugAt = DectStep::Block; }, true, nullptr, nullptr},
        {"unplug and return at completion", [](DectSwitches& s) { s.unplugAt = DectStep::Complete; }, true, nullptr, nullptr},
        {"KRV indications", [](DectSwitches& s) { s.krv = true; }, true, nullptr, "Flashing auxiliary device."},
        {"check and erase progress", [](DectSwitches& s) { s.progress = true; }, true, nullptr, "Erasing existing firmware."},
        {"CRC mismatch", [](DectSwitches& s) { s.crcMismatch = true; }, false, "Device firmware upgrade failed", nullptr},
        {"no response", [](DectSwitches& s) { s.finalRss = 12; }, false, "Device firmware upgrade failed", nullptr},
        {"DFUData of 256 bytes", [](DectSwitches& s) { s.dataReportBytes = 255; }, false, "Update preparations failed.",
         nullptr, false, "DFUData length 256 does not fit the update library"},
        {"a .fws streams whole",
         [&](DectSwitches& s) {
             s.fws = true;
             s.linkDate[0] = 0x23; // a year older than the file's image
             std::copy(fwsSpec.identifier, fwsSpec.identifier + 16, s.fwsId);
             s.expected = fws;
         },
         true, nullptr, nullptr, true},
        {"a .fws base refusing the FWU enable",
         [&](DectSwitches& s) {
             s.fws = true;
             s.refuseEnable = true;
             s.linkDate[0] = 0x23; // a year older than the file's image
             std::copy(fwsSpec.identifier, fwsSpec.identifier + 16, s.fwsId);
             s.expected = fws;
         },
         true, nullptr, nullptr, true},
        {"a .fws with a reset indication at a chunk",
         [&](DectSwitches& s) {
             s.fws = true;
             s.linkDate[0] = 0x23; // a year older than the file's image
             std::copy(fwsSpec.identifier, fwsSpec.identifier + 16, s.fwsId);
             s.expected = fws;
             s.resetAt = DectStep::Block;
         },
         true, nullptr, nullptr, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DectSwitches switches;
        row.set(switches);
        DectRun run(switches);
        const bool ok = row.fwsFile ? run.run(fws, "firmware.fws") : run.run();
        EXPECT_EQ(ok, row.succeeds);
        EXPECT_EQ(run.finals(), 1);
        if (!row.succeeds) {
            EXPECT_EQ(run.rig.errors(), std::vector<std::string>{row.error});
            if (row.cause) {
                const auto log = krvtest::update::takeLog();
                EXPECT_EQ(1, std::count_if(log.begin(), log.end(), [&](const auto& line) {
                              return line.level == 2 && line.message == row.cause;
                          }));
            }
            continue;
        }
        const auto log = krvtest::update::takeLog();
        const auto logged = [&log](const std::string& text) {
            return std::any_of(log.begin(), log.end(), [&](const auto& line) { return line.message.find(text) != std::string::npos; });
        };
        if (row.report)
            EXPECT_TRUE(logged("message: " + std::string(row.report)));
        // No device status on the way said the run had failed.
        EXPECT_FALSE(logged("Status: DCS_NO_RESPONSE"));
        if (row.fwsFile) {
            EXPECT_EQ(run.base->fwsReceived(), fws);
        } else {
            EXPECT_EQ(run.base->served(), image());
            EXPECT_EQ(run.base->crcFailures(), 0);
        }
        EXPECT_TRUE(run.base->completed());
        if (switches.resetAt || switches.unplugAt)
            EXPECT_GE(run.base->resets(), 1);
    }
}

// Only the module's own word on the image it runs, after the restart that
// follows the image it took, shows an update done: a module that missed that
// restart (and came back replugged on its old image), or that left before it
// named one, has not. One that names no image keeps the run's outcome.
TEST(FwuApiDFUSim, AnUpdateIsDoneOnlyWhenTheModuleNamesTheNewImage)
{
    using sim::dect::AfterImage;
    testfiles::FwsSpec fwsSpec; // dated 2024-01-02 03:04
    for (int i = 0; i < 16; ++i)
        fwsSpec.identifier[i] = uint8_t(0xB0 + i);
    const Bytes fws = testfiles::buildFws(fwsSpec);
    struct Row {
        const char* name;
        AfterImage after;
        bool fwsFile;
        std::vector<std::string> lines; // what the driver logged of the module's word
        bool succeeds;
    };
    const Row rows[] = {
        {"restarts into it", AfterImage::Restart, false, {"Device version after the restart: 25.01.01.00.00"}, true},
        {"misses the restart", AfterImage::MissRestart, false, {"Device version after the restart: 24.01.02.03.04"},
         false},
        // A module that names no image keeps the run's own outcome (its
        // status said it is up to date), its version not confirmed.
        {"names no image", AfterImage::NameNothing, false,
         {"The device did not name its version.",
          "The version after the restart could not be confirmed: the device names no version."},
         true},
        {"leaves for good", AfterImage::Leave, false, {"The device left before its version was read."}, false},
        // The watchdog ends the run after the module verified its image (99 %
        // overall): a success by the module's own rule, not confirmed.
        {"falls silent after verifying", AfterImage::SilentAfterVerify, false,
         {"The device did not name its version.",
          "The version after the restart could not be confirmed: the module went silent after it verified the image."},
         true},
        {".fws restarts into it", AfterImage::Restart, true, {"Device version after the restart: 24.01.02.03.04"}, true},
        {".fws misses the restart", AfterImage::MissRestart, true, {"Device version after the restart: 23.01.02.03.04"},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DectSwitches switches;
        switches.afterImage = row.after;
        if (row.fwsFile) {
            switches.fws = true;
            switches.linkDate[0] = 0x23; // a year older than the file's image
            std::copy(fwsSpec.identifier, fwsSpec.identifier + 16, switches.fwsId);
            switches.expected = fws;
        }
        DectRun run(switches);
        if (row.after == AfterImage::Leave || row.after == AfterImage::SilentAfterVerify)
            run.rig.followHost(); // the watchdog's five minutes, in virtual time
        krvtest::update::takeLog();
        const bool ok = row.fwsFile ? run.run(fws, "firmware.fws") : run.run();
        EXPECT_EQ(ok, row.succeeds);
        EXPECT_EQ(run.finals(), 1);
        EXPECT_EQ(krvtest::update::infoLines(krvtest::update::takeLog(), "FwuApiDFU::check_device_version"), row.lines);
        if (row.succeeds)
            EXPECT_EQ(run.rig.reports().back(), std::make_pair(3, std::string("Firmware update succeeded.")));
        else
            EXPECT_EQ(run.rig.errors(),
                      std::vector<std::string>{"The device does not run the new firmware after the update."});
        EXPECT_TRUE(row.fwsFile ? run.base->fwsReceived() == fws : run.base->served() == image());
    }
}

} // namespace

// The lines the driver writes on the manager's worker thread, whole and in
// order, for an update and for a base that is not there: a missing, extra or
// reordered line fails. The mails and timers of the update's waiting loop
// come as the base and the library's timers move, so their lines are left
// out of the sequence; their traces are looked for on every thread.
TEST(FwuApiDFUSim, EveryStepIsTracedUnderTheDriverLogger)
{
    const std::string constructed = "FwuApiDFU::FwuApiDFU\nFwuApiDFU::Start\n  FwuApiDFU::attach_to_device\n"
                                    "    FwuApiDFU::select_device_pid\n";
    const std::string destroyed = "FwuApiDFU::~FwuApiDFU\n  FwuApiDFU::detach_from_device\n";
    struct Row {
        const char* name;
        bool plugged;
        std::string tree;
    };
    const Row rows[] = {
        {"update", true, constructed + R"(
  FwuApiDFU::prepare_for_update
    5 DFUAck report ID: 0x3
    5 DFUData report ID: 0x4
    5 DFUData length: 64
  FwuApiDFU::do_update
    FwuApiDFU::set_fwuapi_log_path
  FwuApiDFU::check_device_version
    5 Device version after the restart: 25.01.01.00.00
)" + destroyed},
        {"no base", false, constructed + destroyed},
    };
    const std::vector<std::string> loop = {
        "FwuApiDFU::check_fwu_timer", "FwuApiDFU::StartTimer", "FwuApiDFU::StopTimer",
        "FwuApiDFU::TxReport",        "FwuApiDFU::TxMessage",  "FwuApiDFU::write_raw_output",
        "FwuApiDFU::Status",          "FwuApiDFU::Progress",   "FwuApiDFU::notify_dfu_is_done",
        "FwuApiDFU::onReportData",     "FwuApiDFU::VersionNamed", "FwuApiDFU::ImageTaken",
    };
    for (const Row& row : rows) {
        DectRun run;
        if (!row.plugged)
            run.rig.unplugAll();
        krvtest::update::takeLog();
        run.run();
        const auto log = krvtest::update::takeLog();
        const auto lines = krvtest::drivers::driverLines(krvtest::drivers::onThisThread(log), {"FwuApiDFU::"}, loop);
        EXPECT_EQ(krvtest::drivers::treeDifference(lines, row.tree), "") << row.name;
        if (!row.plugged)
            continue;
        std::vector<std::string> traced = loop;
        traced.erase(std::find(traced.begin(), traced.end(), "FwuApiDFU::TxMessage")); // no text mail here
        EXPECT_EQ(krvtest::update::untraced(log, traced), std::vector<std::string>{}) << row.name;
    }
}
