// ArdentcHidBoot against the simulated Bluetooth-chip headset: the device
// manager of libKRVDeviceCore.so and libhidBoot.so see the one device on the
// process's simulated bus, in its normal mode and under the chip's DFU ids.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <iterator>
#include <string>
#include <thread>

#include "flashmanager/drivers/ardentc_hid_boot.h"
#include "flashmanager/drivers/driver_test_kit.h"
#include "flashmanager/drivers/sim_driver_rig.h"
#include "krvdevicecore/idevice_manager.h"
#include "sim/ardentc/ardentc_headset.h"

namespace {

using krvtest::drivers::NotifierGate;
using krvtest::drivers::SimDriverRig;
using sim::ardentc::ArdentcHeadset;
using sim::ardentc::ArdentcSwitches;
using sim::ardentc::UnplugAt;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kPid = 0xAD01;
constexpr uint16_t kCorruptVid = 0x0A12;
constexpr uint16_t kCorruptPid = 0xFFFF;

constexpr const char* kDevices = R"({ "devices": [ { "Name": "Bluetooth-chip Headset", "ProductID": "AD01",
    "usagePage": "0xFFA2", "HostCommandHandler": "BaseHostCommand2", "DeviceEventHandler": "BaseDeviceEvents2" } ] })";

// A firmware image of the chip: bytes 10-13 give its length (little-endian).
Bytes image(size_t size)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 3);
    for (int i = 0; i < 4; ++i)
        b[10 + i] = static_cast<uint8_t>(size >> (8 * i));
    return b;
}

// A DFU 1.1 file: the image, the 16-byte suffix, its CRC the complement of zlib's.
Bytes dfuFile(const Bytes& content)
{
    Bytes b = content;
    const Bytes suffix = {0x01, 0x00, 0xFF, 0xFF, 0x12, 0x0A, 0x00, 0x01, 'U', 'F', 'D', 16};
    b.insert(b.end(), suffix.begin(), suffix.end());
    const uint32_t crc = ~static_cast<uint32_t>(::crc32(0L, b.data(), static_cast<uInt>(b.size())));
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    return b;
}

flashmanager::DFUConfiguration configuration()
{
    flashmanager::DFUConfiguration c;
    c.pid = kPid;
    c.corrupt = {kCorruptVid, kCorruptPid, 0};
    return c;
}

struct ArdentcRun {
    explicit ArdentcRun(ArdentcSwitches switches = {}) : rig(SimDriverRig::sharedWithDevicesConfig(kDevices))
    {
        rig.componentVersion = "124"; // the archive's: the version of the image (imageRelease 0x0124)
        switches.productId = kPid;
        switches.corruptVid = kCorruptVid;
        switches.corruptPid = kCorruptPid;
        headset = std::make_shared<ArdentcHeadset>(rig.bus(), switches);
        headset->plug();
        if (!switches.startInDfuMode)
            EXPECT_TRUE(rig.waitDevice(kPid));
        rig.settleOnSleep(kPid);
    }
    ~ArdentcRun()
    {
        rig.settleOnSleep(std::nullopt);
        rig.unplugAll();
        EXPECT_TRUE(rig.waitDeviceGone(kPid));
        krvtest::drivers::printLogOnFailure();
    }
    bool run(const Bytes& content = image(300)) { return rig.run("ArdentcHidBoot", kPid, dfuFile(content), configuration()); }
    std::vector<std::string> logged(const std::string& prefix)
    {
        std::vector<std::string> lines;
        for (const auto& line : krvtest::update::takeLog())
            if (line.message.rfind(prefix, 0) == 0)
                lines.push_back(line.message);
        return lines;
    }
    std::vector<std::string> logged() { return logged(""); }

    SimDriverRig& rig;
    std::shared_ptr<ArdentcHeadset> headset;
};

bool contains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST(ArdentcHeadset, NormalDeviceIsSwitchedDownloadedCopiedAndReset)
{
    ArdentcRun run;
    const Bytes content = image(300);
    ASSERT_TRUE(run.run(content));
    EXPECT_EQ(run.headset->downloaded(), content);
    EXPECT_EQ(run.headset->switches(), 1);
    EXPECT_EQ(run.headset->dfuResets(), 1);
    EXPECT_EQ(run.headset->copies(), 1);
    EXPECT_EQ(run.headset->deviceResets(), 1);
    const auto reports = run.rig.reports();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front(), std::make_pair(1, std::string("Firmware update of normal device started.")));
    EXPECT_EQ(reports.back(), std::make_pair(3, std::string("Firmware update succeeded.")));
    EXPECT_TRUE(run.rig.errors().empty());
    for (const auto& r : run.rig.progress()) {
        EXPECT_EQ(r.vid, 0x047F) << r.message;
        EXPECT_EQ(r.pid, kPid) << r.message;
    }
    const auto lines = run.logged();
    EXPECT_TRUE(contains(lines, "Battery life: 600"));
    EXPECT_TRUE(contains(lines, "ArdentcDfuCopyRequired: 1"));
    EXPECT_TRUE(contains(lines, "Received indication that Ardent HID firmware update has finished"));
    EXPECT_TRUE(contains(lines, "ArdentcDfuError: 0"));
}

// The lines without the calls of `function` that logged nothing between
// their entry and exit: on the reader thread, an input report that is not the
// copy's end, whose number follows the device's timing.
std::vector<std::string> withoutEmptyCalls(const std::vector<std::string>& lines, const std::string& function)
{
    const std::string entry = "6 " + function + ": entry";
    const std::string exit = "6 " + function + ": exit ";
    std::vector<std::string> kept;
    for (const auto& line : lines) {
        if (line == exit && !kept.empty() && kept.back() == entry) {
            kept.pop_back();
            continue;
        }
        kept.push_back(line);
    }
    return kept;
}

// The driver's own lines, whole and in order, for an update with its copy,
// a copy the device reports failed and a device that stays in DFU mode: a
// missing, extra or reordered line fails. The device searches, whose count
// follows the device's timing, are left out; the reader thread's lines, whose
// place among the worker's is not fixed, are checked on their own, without
// the input reports that only timing brings there (calls that log nothing).
TEST(ArdentcHeadset, EveryStepIsTracedUnderTheDriverLogger)
{
    auto with = [](auto set) {
        ArdentcSwitches s;
        set(s);
        return s;
    };
    // Every run downloads the image and waits for the device to come back.
    const std::string downloaded = R"(
ArdentcHidBoot::ArdentcHidBoot
ArdentcHidBoot::Start
  ArdentcHidBoot::check_battery
    5 Battery life: 600
  ArdentcHidBoot::corrupt_device
  ArdentcHidBoot::wait_for_device
  ArdentcHidBoot::perform_update
  ArdentcHidBoot::wait_for_update
    5 Ardent HID API reports: 0
  ArdentcHidBoot::wait_for_updated_device
)";
    const std::string copied = downloaded + R"(
  ArdentcHidBoot::post_process
    ArdentcHidBoot::is_release_firmware
    ArdentcHidBoot::is_copy_required
      5 ArdentcDfuCopyRequired: 1
    ArdentcHidBoot::perform_copy
      5 Issue Ardent DFU copy command.
      ArdentcHidBoot::wait_for_copy
    ArdentcHidBoot::is_copy_successful
)";
    const std::string end = "ArdentcHidBoot::~ArdentcHidBoot\n";
    // The copy's end, seen on the device manager's reader thread.
    const std::string copyDone = R"(
ArdentcHidBoot::onReportData
  4 Received indication that Ardent HID firmware update has finished
)";
    struct Row {
        const char* name;
        ArdentcSwitches switches;
        std::string tree;
        std::string reader; // the lines of the other threads
    };
    const Row rows[] = {
        {"update", {}, copied + R"(
      5 ArdentcDfuError: 0
    ArdentcHidBoot::reset_device
    ArdentcHidBoot::wait_for_updated_device
  ArdentcHidBoot::check_release_number
    5 Device version after the restart: 124
)" + end, copyDone},
        {"a report before the copy's end", with([](auto& s) { s.copyNotDoneFirst = true; }), copied + R"(
      5 ArdentcDfuError: 0
    ArdentcHidBoot::reset_device
    ArdentcHidBoot::wait_for_updated_device
  ArdentcHidBoot::check_release_number
    5 Device version after the restart: 124
)" + end, copyDone},
        {"copy error", with([](auto& s) { s.copyError = 3; }), copied + R"(
      5 ArdentcDfuError: 1
    5 DFU copy operation failed.
)" + end, copyDone},
        {"stays in DFU mode", with([](auto& s) { s.stayInDfuMode = true; }),
         downloaded + "    2 We found corrupted Ardent HID device while waiting for a regular one.\n" + end, ""},
    };
    for (const Row& row : rows) {
        ArdentcRun run(row.switches);
        krvtest::update::takeLog();
        run.run();
        const auto log = krvtest::update::takeLog();
        const auto worker = krvtest::drivers::onThisThread(log);
        std::vector<krvtest::update::LogLine> reader;
        std::copy_if(log.begin(), log.end(), std::back_inserter(reader),
                     [](const auto& line) { return line.thread != std::this_thread::get_id(); });
        const auto lines = krvtest::drivers::driverLines(
            worker, {"ArdentcHidBoot::", "DeviceUtility::"},
            {"ArdentcHidBoot::find_device", "DeviceUtility::hid_get_all_paths", "DeviceUtility::get_vid_and_pid",
             "DeviceUtility::ardent_get_all_paths"});
        EXPECT_EQ(krvtest::drivers::treeDifference(lines, row.tree), "") << row.name;
        EXPECT_EQ(krvtest::drivers::treeDifference(
                      withoutEmptyCalls(krvtest::drivers::driverLines(reader, {"ArdentcHidBoot::"}),
                                        "ArdentcHidBoot::onReportData"),
                      row.reader),
                  "")
            << row.name;
    }
}

TEST(ArdentcHeadset, CorruptedDeviceIsUpdatedWithoutBatteryCheckOrSwitch)
{
    ArdentcSwitches switches;
    switches.startInDfuMode = true;
    switches.batteryLife = 10; // would refuse, were it read
    ArdentcRun run(switches);
    const Bytes content = image(200);
    ASSERT_TRUE(run.run(content));
    EXPECT_EQ(run.headset->downloaded(), content);
    EXPECT_EQ(run.headset->switches(), 0);
    const auto reports = run.rig.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), std::make_pair(1, std::string("Firmware update of corrupted device started.")));
    for (const auto& r : run.rig.progress()) {
        EXPECT_EQ(r.vid, kCorruptVid) << r.message;
        EXPECT_EQ(r.pid, kCorruptPid) << r.message;
    }
    EXPECT_TRUE(run.logged("Battery life").empty());
}

TEST(ArdentcHeadset, DeviceListedOnTheDfuClassStopsTheStart)
{
    ArdentcSwitches switches;
    switches.startInDfuMode = true;
    switches.listedOnDfuClass = true;
    ArdentcRun run(switches);
    EXPECT_FALSE(run.run());
    EXPECT_EQ(run.rig.errors(), std::vector<std::string>{"One or more Ardent devices already stuck in DFU mode."});
    const auto lines = run.logged();
    EXPECT_TRUE(contains(lines, "Device(s) stuck in Ardent DFU mode:"));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Path:", 0) == 0; }), 1);
    EXPECT_TRUE(run.headset->downloaded().empty());
}

TEST(ArdentcHeadset, BatteryLifeOnTheDevice)
{
    struct Row {
        bool readable;
        uint16_t life;
        bool passes;
        const char* line;
    };
    const Row rows[] = {
        {true, 119, false, "Battery life: 119"},
        {true, 120, true, "Battery life: 120"},
        {false, 0, true, "Unable to obtain battery life."},
    };
    for (const Row& row : rows) {
        ArdentcSwitches switches;
        switches.batteryReadable = row.readable;
        switches.batteryLife = row.life;
        switches.copyRequired = false;
        ArdentcRun run(switches);
        EXPECT_EQ(run.run(), row.passes) << row.line;
        EXPECT_TRUE(contains(run.logged(), row.line)) << row.line;
        if (!row.passes) {
            EXPECT_EQ(run.rig.errors(), std::vector<std::string>{"Device battery level is inadequate for DFU."});
            EXPECT_EQ(run.headset->switches(), 0);
        }
    }
}

// The download fills 0 to 33 %; then 40 one-second rounds ramp from its last
// value w as w + (100 - w) * i / 40. Round 0 repeats w, and the manager passes
// on only a rise, so 39 reports follow w.
TEST(ArdentcHeadset, ProgressRampsWhenNoCopyIsRequired)
{
    ArdentcSwitches switches;
    switches.copyRequired = false;
    ArdentcRun run(switches);
    ASSERT_TRUE(run.run());
    EXPECT_EQ(run.headset->copies(), 0);
    const auto p = run.rig.percentages();
    ASSERT_GE(p.size(), 39u);
    const size_t first = p.size() - 39;
    const uint32_t w = first > 0 ? p[first - 1] : 0; // a download done at the first poll reports nothing
    EXPECT_LE(w, 33u);
    for (uint32_t i = 1; i < 40; ++i)
        EXPECT_EQ(p[first + i - 1], w + (100 - w) * i / 40) << i;
}

TEST(ArdentcHeadset, FailuresAtEachPhase)
{
    struct Row {
        const char* name;
        ArdentcSwitches switches;
        const char* error;
        const char* log; // a line of the log (empty: none checked)
        bool paced = true; // false: the device does nothing more, the 5 minutes pass at once
    };
    auto with = [](auto set) {
        ArdentcSwitches s;
        set(s);
        return s;
    };
    const Row rows[] = {
        {"never switches", with([](auto& s) { s.neverSwitch = true; }), "Corrupted device did not appear.",
         "Ran out of time waiting for the device to appear.", false},
        {"unplugged at the switch", with([](auto& s) { s.unplugAt = UnplugAt::Switch; }),
         "Corrupted device did not appear.", "", false},
        {"unplugged in the download", with([](auto& s) { s.unplugAt = UnplugAt::Download; }),
         "DFU upgrade failed while writing to the device.", ""},
        {"stays in DFU mode", with([](auto& s) { s.stayInDfuMode = true; }), "Device failed to be restored after DFU.",
         "We found corrupted Ardent HID device while waiting for a regular one."},
        {"unplugged at the reset", with([](auto& s) { s.unplugAt = UnplugAt::Reset; }),
         "Device failed to be restored after DFU.", "", false},
    };
    for (const Row& row : rows) {
        ArdentcRun run(row.switches);
        run.rig.setPaced(row.paced);
        EXPECT_FALSE(run.run()) << row.name;
        EXPECT_EQ(run.rig.errors(), std::vector<std::string>{row.error}) << row.name;
        const auto lines = run.logged();
        if (*row.log)
            EXPECT_TRUE(contains(lines, row.log)) << row.name;
    }
}

TEST(ArdentcHeadset, CopyFailures)
{
    struct Row {
        const char* name;
        ArdentcSwitches switches;
        const char* log;
    };
    auto with = [](auto set) {
        ArdentcSwitches s;
        set(s);
        return s;
    };
    const Row rows[] = {
        {"no 0x95", with([](auto& s) { s.neverSignalCopy = true; }), "Internal copy timed out."},
        {"copy error", with([](auto& s) { s.copyError = 3; }), "DFU copy operation failed."},
        {"unplugged at the copy", with([](auto& s) { s.unplugAt = UnplugAt::Copy; }), ""},
        // No answer is not "no copy required": the update is not reported done.
        {"unplugged when asked whether to copy", with([](auto& s) { s.unplugAt = UnplugAt::CopyCheck; }),
         "The device left before it told whether a DFU copy is required."},
    };
    for (const Row& row : rows) {
        ArdentcRun run(row.switches);
        EXPECT_FALSE(run.run()) << row.name;
        EXPECT_EQ(run.rig.errors(), std::vector<std::string>{"Could not perform post DFU load processing."}) << row.name;
        if (*row.log)
            EXPECT_TRUE(contains(run.logged(), row.log)) << row.name;
    }
}

TEST(ArdentcHeadset, NormalDeviceWithoutCopyIsSwitchedDownloadedAndBack)
{
    ArdentcSwitches switches;
    switches.copyRequired = false;
    ArdentcRun run(switches);
    const Bytes content = image(300);
    ASSERT_TRUE(run.run(content));
    EXPECT_EQ(run.headset->downloaded(), content);
    EXPECT_EQ(run.headset->switches(), 1);
    EXPECT_EQ(run.headset->dfuResets(), 1);
    const auto reports = run.rig.reports();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front(), std::make_pair(1, std::string("Firmware update of normal device started.")));
    EXPECT_EQ(reports.back(), std::make_pair(3, std::string("Firmware update succeeded.")));
    for (const auto& r : run.rig.progress()) {
        EXPECT_EQ(r.vid, 0x047F) << r.message;
        EXPECT_EQ(r.pid, kPid) << r.message;
    }
}

// The device back in normal mode must name the archive's version (124) as
// its release number, whether the new image starts at the reset after the
// copy or, with no copy required, at the DFU reset. One that missed that
// restart and was plugged again still runs 123; one sent an image of another
// version runs that: none of these updates is reported done.
TEST(ArdentcHeadset, AnUpdateIsDoneOnlyWhenTheDeviceNamesTheNewVersion)
{
    const struct {
        const char* name;
        bool copyRequired;
        bool missesRestart;
        uint16_t imageRelease;
        const char* line;
        bool done;
    } cases[] = {
        {"copied and reset into it", true, false, 0x0124, "Device version after the restart: 124", true},
        {"no copy, restarted into it", false, false, 0x0124, "Device version after the restart: 124", true},
        {"missed the reset after the copy, replugged", true, true, 0x0124, "Device version after the restart: 123",
         false},
        {"no copy, missed the restart, replugged", false, true, 0x0124, "Device version after the restart: 123", false},
        {"restarted into an image of another version", true, false, 0x0125, "Device version after the restart: 125",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArdentcSwitches switches;
        switches.copyRequired = c.copyRequired;
        switches.missesRestart = c.missesRestart;
        switches.imageRelease = c.imageRelease;
        ArdentcRun run(switches);
        EXPECT_EQ(run.run(), c.done);
        EXPECT_TRUE(contains(run.logged(), c.line));
        EXPECT_EQ(run.rig.errors(), c.done ? std::vector<std::string>{}
                                           : std::vector<std::string>{
                                                 "The device does not run the new firmware after the update."});
        ASSERT_FALSE(run.rig.reports().empty());
        EXPECT_EQ(run.rig.reports().back().first, c.done ? 3 : 4);
    }
}

TEST(ArdentcHeadset, ALateReturnWithinFiveMinutesPasses)
{
    ArdentcSwitches switches;
    switches.reappearAfter = std::chrono::milliseconds(300);
    switches.copyRequired = false;
    ArdentcRun run(switches);
    EXPECT_TRUE(run.run());
    EXPECT_TRUE(run.rig.errors().empty());
}

// An update with the device manager's notifier thread held by the gate:
// closed while the headset is away after the download, or before the run
// (then counting the driver's sleeps from the headset's return). The
// required copy and its reset run, and the update succeeds.
void updateBehindTheGate(NotifierGate::Count count)
{
    auto rigOf = [] { return &SimDriverRig::sharedWithDevicesConfig(kDevices); };
    // The device manager attaches an arriving device on its notifier thread,
    // a moment after the bus lists it: the gate holds that thread.
    auto gate = std::make_shared<NotifierGate>(*rigOf(), std::vector<uint16_t>{kPid});
    ArdentcSwitches switches;
    switches.whileAwayAfterDownload = [weak = std::weak_ptr<NotifierGate>(gate), count] {
        if (auto g = weak.lock())
            count == NotifierGate::Count::FromHold ? g->close() : g->mark();
    };
    ArdentcRun run(switches);
    // The rig's settling would wait out the gate in the driver's sleeps.
    run.rig.settleOnSleep(std::nullopt);
    gate->open();
    if (count == NotifierGate::Count::FromMark) {
        gate->close(count);
        ASSERT_TRUE(gate->waitHolding());
    }
    const bool updated = run.run();
    gate->runEnded();
    ASSERT_TRUE(updated);
    EXPECT_TRUE(gate->held);
    EXPECT_EQ(run.headset->copies(), 1);
    EXPECT_EQ(run.headset->deviceResets(), 1);
    EXPECT_TRUE(run.rig.errors().empty());
    EXPECT_TRUE(contains(run.logged(), "ArdentcDfuCopyRequired: 1"));
}

// A headset listed again after the download but not yet attached by the device
// manager is waited for like one not listed yet: its required copy still runs.
TEST(ArdentcHeadset, ReturnListedBeforeTheDeviceManagerAttachesIt)
{
    updateBehindTheGate(NotifierGate::Count::FromHold);
}

// A headset whose going away the device manager has not taken in yet when
// it is listed again (the notifier thread held from before the switch): the
// device object the manager still hands out is the one sent away, whose
// connection is gone. The driver waits for the manager to hand out the
// returned headset.
TEST(ArdentcHeadset, TheDeviceSentAwayIsNotTakenForTheReturnedOne)
{
    updateBehindTheGate(NotifierGate::Count::FromMark);
}

// A headset reset after its copy is still listed, and still answers, while
// the driver first looks for its return: the bus runs its restart only once
// another device's restart, held until then, has ended. The object the
// manager hands out then is the one the driver sent away, alive and still
// running the old firmware: the driver waits for another object, the headset
// back from its reset, and the update succeeds.
TEST(ArdentcHeadset, TheHeadsetSentAwayToItsResetIsNotTakenWhileItIsStillThere)
{
    auto& rig = SimDriverRig::sharedWithDevicesConfig(kDevices);
    sim::DeviceConfig otherConfig;
    otherConfig.id = "other-device";
    otherConfig.vendorId = 0x1234;
    otherConfig.productId = 0x0001;
    const auto other = rig.bus()->plug(otherConfig);
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    const auto release = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    };
    ArdentcSwitches switches;
    // From the download's return on, the bus's restarts wait behind this one.
    switches.whileAwayAfterDownload = [&] {
        sim::Bus::Restart held;
        held.beforeReturn = [&](sim::DeviceModel&) {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return released; });
        };
        rig.bus()->restartLater(*other, std::move(held));
    };
    ArdentcRun run(switches);
    run.rig.settleOnSleep(std::nullopt); // its settling would wait for the held restart
    int sleepsAfterReset = 0;
    // The first sleep after the reset is the one before the driver looks; at
    // the second it has looked once: the headset may go, and is back when
    // the sleep ends.
    run.rig.holdSleeps([&] {
        if (run.headset->deviceResets() == 0 || ++sleepsAfterReset != 2)
            return;
        release();
        run.rig.bus()->waitForRestarts();
        run.rig.waitDevice(kPid);
    });
    const bool updated = run.run();
    release();
    EXPECT_TRUE(updated);
    EXPECT_EQ(run.headset->deviceResets(), 1);
    EXPECT_GE(sleepsAfterReset, 2) << "the driver looked while the headset was still there";
    EXPECT_TRUE(run.rig.errors().empty());
    rig.bus()->unplug(other);
}

} // namespace
