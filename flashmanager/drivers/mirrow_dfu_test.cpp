// MirrowDFU against the simulated Mirrow device: normal mode, the switch to
// the bootloader, the records on the wire, the device's verdicts and each way
// the device can answer wrongly.

#include <gtest/gtest.h>

#include <atomic>

#include "flashmanager/drivers/mirrow_dfu.h"
#include "flashmanager/drivers/driver_test_kit.h"
#include "flashmanager/drivers/sim_driver_rig.h"
#include "sim/mirrow/mirrow_device.h"

namespace {

using krvtest::drivers::SimDriverRig;
using sim::mirrow::MirrowDevice;
using sim::mirrow::MirrowFault;
using sim::mirrow::MirrowSwitches;
using sim::mirrow::Step;
using Bytes = std::vector<uint8_t>;

// Each run's device takes the next pair of product ids (normal, bootloader):
// the device manager may still be retiring the previous run's device (its
// return after the restart, then its removal) while the next one is plugged,
// and a stale device of the same ids would be handed to the driver.
constexpr uint16_t kFirstPid = 0x0180;
constexpr int kPidPairs = 24;

std::vector<uint16_t> allPids()
{
    std::vector<uint16_t> pids;
    for (int i = 0; i < 2 * kPidPairs; ++i)
        pids.push_back(static_cast<uint16_t>(kFirstPid + i));
    return pids;
}

uint16_t nextPid()
{
    static int run = 0;
    return static_cast<uint16_t>(kFirstPid + 2 * (run++ % kPidPairs));
}
// The test links the driver library as an archive: this reference keeps the
// driver's registration in the program.

// Three records: escapes of 0x04 and 0x01 inside, and one of 100 bytes that
// spans two bootloader reports.
Bytes firmware()
{
    Bytes file = {0x01, 0xAA, 0x10, 0x04, 0xBB, 0x04, 0x01, 0x10, 0x01, 0x10, 0x10, 0x04, 0x01};
    for (int i = 0; i < 98; ++i)
        file.push_back(static_cast<uint8_t>(0x20 + i));
    file.push_back(0x04);
    return file;
}

flashmanager::DFUConfiguration bootIds(uint16_t bootloaderPid)
{
    flashmanager::DFUConfiguration configuration;
    configuration.corrupt.vid = 0x047F;
    configuration.corrupt.pid = bootloaderPid;
    configuration.corrupt.page = 0xFFA0;
    return configuration;
}

struct MirrowRun {
    explicit MirrowRun(MirrowSwitches switches = {}, bool inBootloader = false)
        : rig(SimDriverRig::shared(allPids())),
          pid(nextPid()),
          bootPid(pid + 1),
          device(std::make_shared<MirrowDevice>(rig.bus(), pid, bootPid, withRecords(std::move(switches))))
    {
        rig.componentVersion = "242"; // the archive's: the version of the image (imageRelease 0x0242)
        hid = inBootloader ? device->plugInBootloader() : device->plug();
        EXPECT_TRUE(rig.waitDevice(inBootloader ? bootPid : pid));
        // The driver's one-second sleeps before it looks for the bootloader
        // and for the updated device end with the device listed, as on a host.
        rig.settleOnSleep({pid, bootPid});
    }
    static MirrowSwitches withRecords(MirrowSwitches switches)
    {
        switches.imageRecords = 3;
        return switches;
    }
    ~MirrowRun()
    {
        rig.settleOnSleep(std::nullopt);
        rig.bus()->waitForRestarts();
        device->stop();
        rig.bus()->unplug(hid);
        EXPECT_TRUE(rig.waitDeviceGone(pid));
        EXPECT_TRUE(rig.waitDeviceGone(bootPid));
        krvtest::drivers::printLogOnFailure(log());
    }
    // Everything the driver logged so far in this run.
    const std::vector<krvtest::update::LogLine>& log()
    {
        for (auto& line : krvtest::update::takeLog())
            log_.push_back(std::move(line));
        return log_;
    }
    bool start() { return rig.run("MirrowDFU", pid, firmware(), bootIds(bootPid)); }
    bool logged(const std::string& text)
    {
        for (const auto& line : log())
            if (line.message == text)
                return true;
        return false;
    }
    SimDriverRig& rig;
    const uint16_t pid;
    const uint16_t bootPid;
    std::shared_ptr<MirrowDevice> device;
    std::shared_ptr<sim::DeviceModel> hid;
    std::vector<krvtest::update::LogLine> log_;
};

TEST(MirrowDFU, UpdatesTheDeviceByteForByteAndProgressEndsAtHundred)
{
    MirrowRun run;
    ASSERT_TRUE(run.start());
    EXPECT_TRUE(run.device->hostReadySeen());
    EXPECT_EQ(run.device->image(), firmware());
    EXPECT_EQ(run.device->records(), 3u);
    const auto progress = run.rig.percentages();
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress.back(), 100u);
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_LE(progress[i - 1], progress[i]);
    ASSERT_FALSE(run.rig.reports().empty());
    EXPECT_EQ(run.rig.reports().back(), std::make_pair(int(flashmanager::FWU_STATUS_COMPLETED),
                                                       std::string("Firmware update succeeded.")));
    EXPECT_TRUE(run.rig.errors().empty());
}

// The driver's own lines, whole and in order (the reader thread's aside),
// for an update and for a download the device refuses at a record and at its
// verdict: a missing, extra or reordered line fails.
TEST(MirrowDFU, EveryStepIsTracedUnderTheDriverLogger)
{
    // The first record's answer may come after a ready signal the device
    // sent before it took the host's: that read is skipped, as many times as
    // the device's pace makes it. The loader opened and its version asked, on
    // the way in and on the search for the updated device alike.
    const std::string opened = R"(
    UsbHid::UsbHid
    Loader::Loader
      UsbHid::read_start
    Loader::IsOkay
    Loader::GetVersion
      UsbHid::Write
        UsbHid::get_output_report_length
        UsbHid::write_raw_output
      UsbHid::Read
)";
    const std::string closeLoader = R"(
    Loader::~Loader
      UsbHid::Close
        UsbHid::read_stop
    UsbHid::~UsbHid
)";
    const std::string toTheSecondRecord = R"(
MirrowDFU::MirrowDFU
MirrowDFU::Start
  MirrowDFU::corrupt_device
)" + opened + R"(
    5 Mirrow firmware version: 2.41
    Loader::CheckDeviceState
      UsbHid::Write
        UsbHid::get_output_report_length
        UsbHid::write_raw_output
      UsbHid::Read
    Loader::EnableBootloader
      UsbHid::Write
        UsbHid::get_output_report_length
        UsbHid::write_raw_output
    Loader::~Loader
      UsbHid::Close
        UsbHid::read_stop
    UsbHid::~UsbHid
  MirrowDFU::find_corrupt_device
    5 Attempt number: 0
    UsbHid::UsbHid
    Loader::Loader
      UsbHid::Open
        UsbHid::read_start
    Loader::IsOkay
    Loader::CheckForDeviceReady
      UsbHid::Read
    Loader::SendHostReady
      UsbHid::Write
        UsbHid::get_output_report_length
        UsbHid::write_raw_output
    5 Mirrow device is ready for firmware update.
    Loader::~Loader
      UsbHid::Close
        UsbHid::read_stop
    UsbHid::~UsbHid
  MirrowDFU::update_device
    UsbHid::UsbHid
    Loader::Loader
      UsbHid::Open
        UsbHid::read_start
    Loader::IsOkay
    Firmware::Firmware
      Firmware::read_firmware_file
        Firmware::GetFileSize
    Firmware::IsOpen
    Firmware::GetFileSize
    Firmware::GetNextRecord
    Loader::WriteRecord
      UsbHid::Write
        UsbHid::get_output_report_length
        UsbHid::write_raw_output
    Loader::GetRecordResponse
      UsbHid::Read *
      remove_escapes
      calculate_crc
    Firmware::GetNextRecord
    Loader::WriteRecord
      UsbHid::Write
        UsbHid::get_output_report_length
        UsbHid::write_raw_output
    Loader::GetRecordResponse
      UsbHid::Read
      remove_escapes
      calculate_crc
)";
    const std::string lastRecordAndVerdict = R"(
    Firmware::GetNextRecord
    Loader::WriteRecord
      UsbHid::Write
        UsbHid::get_output_report_length
        UsbHid::write_raw_output
        UsbHid::write_raw_output
    Loader::GetRecordResponse
      UsbHid::Read
      remove_escapes
      calculate_crc
    Firmware::GetNextRecord
    Loader::GetUpdateResponse
      UsbHid::Read
)";
    const std::string findUpdated = R"(
  MirrowDFU::find_updated_device
    5 Attempt number: 0
)" + opened + "    5 firmware version: 2.41\n" + closeLoader + R"(
  MirrowDFU::check_release_number
    5 Device version after the restart: 242
)";
    const std::string closed = "MirrowDFU::~MirrowDFU\n";
    struct Row {
        const char* name;
        MirrowFault fault;
        uint8_t verdict;
        std::string tree;
    };
    using K = MirrowFault::Kind;
    const Row rows[] = {
        {"update", {}, 0, toTheSecondRecord + lastRecordAndVerdict + closeLoader + findUpdated + closed},
        {"record refused", {K::Refuse, Step::Record, 1, 0x04}, 0,
         toTheSecondRecord + "    5 Mirrow read record response error: Record header checksum error\n" + closeLoader + closed},
        {"battery low", {}, 3,
         toTheSecondRecord + lastRecordAndVerdict + "    5 Mirrow update error: Update battery low\n" + closeLoader + closed},
    };
    for (const Row& row : rows) {
        MirrowSwitches switches;
        switches.fault = row.fault;
        switches.verdict = row.verdict;
        MirrowRun run(switches);
        krvtest::update::takeLog();
        run.start();
        const auto lines = krvtest::drivers::driverLines(
            run.log(), {"MirrowDFU::", "UsbHid::", "Loader::", "Firmware::", "remove_escapes", "calculate_crc"},
            {"UsbHid::onReportData"});
        EXPECT_EQ(krvtest::drivers::treeDifference(lines, row.tree), "") << row.name;
        // Its own trace, wherever it falls among the worker's lines.
        EXPECT_EQ(krvtest::update::untraced(run.log(), {"UsbHid::onReportData"}), std::vector<std::string>{})
            << row.name;
    }
}

TEST(MirrowDFU, ADeviceAlreadyInItsBootloaderIsUpdated)
{
    MirrowRun run({}, true);
    ASSERT_TRUE(run.start());
    EXPECT_EQ(run.device->image(), firmware());
}

TEST(MirrowDFU, ADeviceThatNeverSaysReadyIsStillUpdated)
{
    MirrowSwitches switches;
    switches.fault = {MirrowFault::Kind::Silent, Step::Ready};
    MirrowRun run(switches);
    const bool ok = run.start();
    EXPECT_TRUE(run.logged("Mirrow device may or may not be ready."));
    EXPECT_TRUE(ok);
    EXPECT_EQ(run.device->image(), firmware());
}

// The bootloader's ready signals come from a thread of its own. One that
// comes later than the driver's five reads take in real time on the rig's
// clock is still seen: the clock stands still while a late signal is still
// to come, whether the first (the bootloader has just started) or a later
// one (the first may have gone to the host's reader before the driver
// listened, as a fast host's does).
TEST(MirrowDFU, AReadySignalThatComesLateIsStillSeen)
{
    for (const int signal : {0, 1}) {
        MirrowSwitches switches;
        switches.fault = {MirrowFault::Kind::Late, Step::Ready, signal, 0, 2000};
        MirrowRun run(switches);
        ASSERT_TRUE(run.start()) << signal;
        EXPECT_FALSE(run.logged("Mirrow device may or may not be ready.")) << signal;
        EXPECT_TRUE(run.device->hostReadySeen()) << signal;
        EXPECT_EQ(run.device->image(), firmware()) << signal;
    }
}

// The Mirrow bootloader with one ready signal, sent before it took the host's
// 0xF2, still on its way when the first record's answer follows it.
class ReadyAheadOfFirstAnswer : public sim::Responder {
public:
    explicit ReadyAheadOfFirstAnswer(std::shared_ptr<MirrowDevice> device) : device_(std::move(device)) {}
    void onReport(sim::DeviceModel& hid, const sim::WriteRecord& report) override
    {
        const bool record = report.bytes.size() > 1 && report.bytes[0] == 0x00 && report.bytes[1] == 0x01;
        if (record && !sent_.exchange(true)) {
            Bytes ready(65, 0x00);
            ready[1] = 0xF1;
            hid.pushInput(ready);
        }
        device_->onReport(hid, report);
    }
    void onReaderOpened(sim::DeviceModel& hid) override { device_->onReaderOpened(hid); }

private:
    const std::shared_ptr<MirrowDevice> device_;
    std::atomic<bool> sent_{false};
};

// The record's answer comes in time behind a ready signal, and the driver's
// thread runs again only once its read's time is over (a loaded machine):
// the answer is still taken, not reported as missing.
TEST(MirrowDFU, AnAnswerInTimeBehindAReadySignalIsTakenHoweverLateTheDriverRuns)
{
    MirrowRun run;
    run.hid->setResponder(std::make_shared<ReadyAheadOfFirstAnswer>(run.device));
    run.rig.wakeLate();
    EXPECT_TRUE(run.start());
    EXPECT_FALSE(run.logged("Mirrow record at byte 0 not answered within 2000 ms."));
    EXPECT_EQ(run.device->image(), firmware());
}

// The device's verdicts and faults, each run with a fresh driver.
TEST(MirrowDFU, TableOfDeviceAnswers)
{
    struct Row {
        const char* name;
        MirrowFault fault;
        uint8_t verdict;
        bool succeeds;
        const char* logged; // nullptr: nothing to look for
    };
    using K = MirrowFault::Kind;
    const Row rows[] = {
        {"header checksum", {K::Refuse, Step::Record, 1, 0x04}, 0, false,
         "Mirrow read record response error: Record header checksum error"},
        {"corrupt CRC", {K::CorruptChecksum, Step::Record, 0}, 0, false,
         "Mirrow read record response error: Record CRC does not match"},
        {"final 4", {}, 4, true, nullptr},
        {"battery low", {}, 3, false, "Mirrow update error: Update battery low"},
        {"silent record", {K::Silent, Step::Record, 1}, 0, false, nullptr},
        {"silent bootloader", {K::Silent, Step::Record, 0}, 0, false, nullptr},
        {"late record", {K::Late, Step::Record, 2, 0, 5}, 0, true, nullptr},
        {"no final verdict", {K::Silent, Step::Final}, 0, true, nullptr},
        {"unplugged", {K::Unplug, Step::Record, 1}, 0, false, nullptr},
        {"busy", {K::Refuse, Step::State}, 0, false, "The Mirrow device is busy."},
        {"never back", {K::Silent, Step::Return}, 0, false, nullptr},
    };
    for (const Row& row : rows) {
        MirrowSwitches switches;
        switches.fault = row.fault;
        switches.verdict = row.verdict;
        MirrowRun run(switches);
        krvtest::update::takeLog();
        EXPECT_EQ(run.start(), row.succeeds) << row.name;
        if (row.logged) {
            EXPECT_TRUE(run.logged(row.logged)) << row.name;
        }
        const auto errors = run.rig.errors();
        if (!row.succeeds) {
            ASSERT_EQ(errors.size(), 1u) << row.name;
        } else {
            EXPECT_TRUE(errors.empty()) << row.name;
        }
    }
}

TEST(MirrowDFU, ADeviceThatDoesNotComeBackIsReported)
{
    MirrowSwitches switches;
    switches.fault = {MirrowFault::Kind::Silent, Step::Return};
    MirrowRun run(switches);
    EXPECT_FALSE(run.start());
    EXPECT_EQ(run.rig.errors(), std::vector<std::string>{"Unable to find the updated Mirrow device."});
    EXPECT_EQ(run.device->image(), firmware());
}

// The device back in normal mode must name the archive's version (242) as
// its release number. One that missed the restart into the new image and was
// plugged again still runs 241; one sent an image of another version runs
// that; a release number with a digit above 9 is another than any decimal
// version: none of these updates is reported done.
TEST(MirrowDFU, AnUpdateIsDoneOnlyWhenTheDeviceNamesTheNewVersion)
{
    const struct {
        const char* name;
        uint16_t imageRelease;
        bool missesRestart;
        const char* line;
        bool done;
    } cases[] = {
        {"restarted into it", 0x0242, false, "Device version after the restart: 242", true},
        {"missed the restart, replugged", 0x0242, true, "Device version after the restart: 241", false},
        {"restarted into an image of another version", 0x0243, false, "Device version after the restart: 243", false},
        {"a release number with a digit a-f", 0x024A, false, "Device version after the restart: 24A", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MirrowSwitches switches;
        switches.imageRelease = c.imageRelease;
        switches.missesRestart = c.missesRestart;
        MirrowRun run(switches);
        EXPECT_EQ(run.start(), c.done);
        EXPECT_EQ(run.device->image(), firmware());
        EXPECT_TRUE(run.logged(c.line));
        EXPECT_EQ(run.rig.errors(), c.done ? std::vector<std::string>{}
                                           : std::vector<std::string>{
                                                 "The device does not run the new firmware after the update."});
        ASSERT_FALSE(run.rig.reports().empty());
        EXPECT_EQ(run.rig.reports().back().first,
                  c.done ? int(flashmanager::FWU_STATUS_COMPLETED) : int(flashmanager::FWU_STATUS_ERROR));
    }
}

} // namespace

// Through FlashManager: an archive naming the product, the manager's one
// attempt (retries 0) and its final callback.
TEST(MirrowUpdate, AnArchiveReachesTheDeviceByteForByte)
{
    MirrowRun run;
    const auto update = run.rig.update("MirrowDFU", run.pid, "usb", firmware(), 0, bootIds(run.bootPid));
    ASSERT_EQ(update.started, 9);
    ASSERT_TRUE(update.ended);
    EXPECT_EQ(run.device->image(), firmware());
    EXPECT_EQ(update.calls.front(), "Started 1");
    EXPECT_EQ(update.calls.back(), "Completed");
    EXPECT_EQ(update.count("Failed"), 0);
    EXPECT_EQ(update.count("Progress " + std::to_string(run.pid) + " 0 100"), 1);
}

TEST(MirrowUpdate, EachFailureAtEachPhaseEndsInOneFailed)
{
    struct Row {
        const char* name;
        MirrowFault fault;
        uint8_t verdict;
    };
    using K = MirrowFault::Kind;
    const Row rows[] = {
        {"busy", {K::Refuse, Step::State}, 0},
        {"silent bootloader", {K::Silent, Step::Record, 0}, 0},
        {"header checksum", {K::Refuse, Step::Record, 1, 0x04}, 0},
        {"corrupt CRC", {K::CorruptChecksum, Step::Record, 0}, 0},
        {"unplugged", {K::Unplug, Step::Record, 1}, 0},
        {"battery low", {}, 3},
        {"never back", {K::Silent, Step::Return}, 0},
    };
    for (const Row& row : rows) {
        MirrowSwitches switches;
        switches.fault = row.fault;
        switches.verdict = row.verdict;
        MirrowRun run(switches);
        const auto update = run.rig.update("MirrowDFU", run.pid, "usb", firmware(), 0, bootIds(run.bootPid));
        ASSERT_EQ(update.started, 9) << row.name;
        ASSERT_TRUE(update.ended) << row.name;
        EXPECT_EQ(update.count("Failed"), 1) << row.name;
        EXPECT_EQ(update.count("Completed"), 0) << row.name;
        EXPECT_EQ(update.calls.back(), "Failed") << row.name;
    }
}
