// LiskDFU against the simulated Lisk device through the device manager of
// libKRVDeviceCore.so: the switch into download mode (raw report or the
// CorruptDevice usage), the commands byte for byte, the flash the device
// keeps, the KLB4xx adapter road, the choice between two download
// interfaces, each way the device can stop an update, and whole updates
// through FlashManager.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "flashmanager/client/device_manager.h"
#include "flashmanager/drivers/driver_test_kit.h"
#include "flashmanager/drivers/lisk_dfu.h"
#include "flashmanager/drivers/lisk_dfu_test_rig.h"
#include "sim/headset/usage_table_headset.h"
#include "sim/lisk/lisk_device.h"

namespace {

using krvtest::drivers::SimDriverRig;
using namespace krvtest::lisk;
using sim::lisk::LiskDevice;
using sim::lisk::LiskFault;
using sim::lisk::LiskSwitches;
using Bytes = std::vector<uint8_t>;
using Kind = LiskFault::Kind;

constexpr uint32_t kBase = 0x08010000;

Bytes fixture(const std::string& name)
{
    std::ifstream in(std::string(KRV_LISK_TESTDATA) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The download-mode ids are not in Devices.config: the device filter hides
// them, so they are looked for as the driver does, with the filter off.
bool waitListed(uint16_t pid, size_t count)
{
    // Not in a tight loop: each look switches the filter off and on again
    // while the device manager is taking the arrival in.
    return krvtest::lisk::rig().waitUntil(
        [&] { return GetDeviceManager().getDevices(0x047F, pid).size() == count; }, std::chrono::milliseconds(100));
}

flashmanager::DFUConfiguration configuration(uint16_t pid = kLiskPid, uint16_t downloadPid = kDownloadPid)
{
    flashmanager::DFUConfiguration c;
    c.pid = pid;
    c.corrupt = {0x047F, downloadPid, 0xFFA0};
    return c;
}

struct LiskRun {
    explicit LiskRun(LiskSwitches switches = {}, bool downloadMode = false, bool plugged = true)
        : rig(krvtest::lisk::rig())
    {
        if (switches.normalPid == 0)
            switches.normalPid = kLiskPid;
        if (switches.downloadPid == 0)
            switches.downloadPid = kDownloadPid;
        device = std::make_shared<LiskDevice>(rig.bus(), switches);
        if (plugged) {
            device->plug(downloadMode);
            EXPECT_TRUE(downloadMode ? waitListed(kDownloadPid, 1) : rig.waitDevice(switches.normalPid));
        }
    }
    ~LiskRun()
    {
        rig.unplugAll();
            for (uint16_t pid : {kLiskPid, kLiskUsagePid, kAdapterPid, kPeripheralPid})
            EXPECT_TRUE(rig.waitDeviceGone(pid));
        EXPECT_TRUE(waitListed(kDownloadPid, 0));
        EXPECT_TRUE(rig.waitDeviceGone(kDownloadPid2));
        krvtest::drivers::printLogOnFailure();
    }
    bool run(const Bytes& file, uint16_t pid = kLiskPid)
    {
        return rig.run("LiskDFU", pid, file, configuration(pid, device->downloadConfig().productId), "firmware.hex");
    }
    // The commands the device took, as "command/sequence".
    std::vector<std::string> trail() const
    {
        std::vector<std::string> out;
        for (const auto& c : device->commands()) {
            char t[16];
            std::snprintf(t, sizeof t, "%02X/%u", c.command, unsigned(c.sequence));
            out.emplace_back(t);
        }
        return out;
    }
    bool logged(const std::string& message)
    {
        const auto lines = krvtest::update::takeLog();
        return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.message == message; });
    }

    SimDriverRig& rig;
    std::shared_ptr<LiskDevice> device;
};

TEST(LiskDFU, RawSwitchThenInitFiveWritesAndFinish)
{
    LiskRun run;
    ASSERT_TRUE(run.run(fixture("srec_0801.hex")));
    EXPECT_EQ(run.trail(), (std::vector<std::string>{"30/0", "31/0", "32/0", "32/1", "32/2", "32/3", "32/4", "33/5"}));
    EXPECT_EQ(run.device->image(kBase), fixture("srec_0801.bin"));
    EXPECT_EQ(run.device->flash().size(), 300u);
    EXPECT_TRUE(run.device->finished());
    const auto reports = run.device->reports();
    ASSERT_EQ(reports.size(), 8u);
    EXPECT_EQ(reports[0], (Bytes{0x61, 0x30, 0x00})); // the Lisk host's 3-byte output report
    Bytes init(73, 0);
    const Bytes initHead = {0x61, 0x31, 0x00, 0x00, 0x01, 0x08, 0x2B, 0x01, 0x01, 0x08};
    std::copy(initHead.begin(), initHead.end(), init.begin());
    EXPECT_EQ(reports[1], init);
    const Bytes writeHead = {0x61, 0x32, 0x04, 0x2C, 0x00, 0x01, 0x01, 0x08};
    EXPECT_EQ(Bytes(reports[6].begin(), reports[6].begin() + 8), writeHead);
    EXPECT_EQ(reports[6].size(), 73u);
    EXPECT_EQ(Bytes(reports[7].begin(), reports[7].begin() + 8), (Bytes{0x61, 0x33, 0x05, 0x14, 0xBE, 0xBA, 0xFE, 0xCA}));
    const auto run_reports = run.rig.reports();
    ASSERT_GE(run_reports.size(), 2u);
    EXPECT_EQ(run_reports.front(), std::make_pair(1, std::string("Starting device firmware update.")));
    EXPECT_EQ(run_reports.back(), std::make_pair(3, std::string("Firmware update succeeded.")));
    const auto percentages = run.rig.percentages();
    ASSERT_FALSE(percentages.empty());
    EXPECT_TRUE(std::is_sorted(percentages.begin(), percentages.end()));
    EXPECT_EQ(percentages.back(), 90u); // record 4 of 5: 4 * 50 / 5 + 50
    EXPECT_TRUE(std::find(percentages.begin(), percentages.end(), 50u) != percentages.end());
}

// The driver's own lines, whole and in order (the reader thread's aside),
// for an update, a write the device refuses and a record of a type the
// driver does not know: a missing, extra or reordered line fails.
TEST(LiskDFU, EveryStepIsTracedUnderTheDriverLogger)
{
    // Every run starts by dropping the device into its loader.
    const std::string start = R"(
LiskDFU::LiskDFU
LiskDFU::Start
  LiskDFU::attach_device
    LiskDFU::corrupt_device
      LiskDFU::has_corrupt_usage
      LiskDFU::corrupt_via_raw_write
        LiskDFU::get_output_report_length
        LiskDFU::write_raw_output
    LiskDFU::detach_device
  LiskDFU::parse_firmware_file
    LiskDFU::get_file_size
)";
    const std::string flashing = start + R"(
    LiskDFU::set_header_checksum
      LiskDFU::get_uinteger_checksum
      LiskDFU::get_uinteger_checksum
      LiskDFU::get_uinteger_checksum
      LiskDFU::get_uinteger_checksum
  LiskDFU::find_vendor_device_wait
    LiskDFU::find_vendor_device *
  LiskDFU::flash_firmware_to_device
    LiskDFU::init_flash
      LiskDFU::get_output_report_length
      LiskDFU::fill_buffer
      LiskDFU::fill_buffer
      LiskDFU::write_raw_output
)";
    const std::string write = R"(
    LiskDFU::write_flash
      LiskDFU::get_output_report_length
      LiskDFU::fill_buffer
      LiskDFU::write_raw_output
)";
    const std::string end = R"(
LiskDFU::~LiskDFU
  LiskDFU::detach_device
)";
    struct Row {
        const char* name;
        LiskFault fault;
        Bytes file;
        std::string tree;
    };
    const Bytes file = fixture("srec_0801.hex");
    const Row rows[] = {
        {"update", {}, file, flashing + write + write + write + write + write + R"(
    LiskDFU::finish_flash
      LiskDFU::get_output_report_length
      LiskDFU::fill_buffer
      LiskDFU::fill_buffer
      LiskDFU::fill_buffer
      LiskDFU::fill_buffer
      LiskDFU::fill_buffer
      LiskDFU::write_raw_output
)" + end},
        {"refused write", {Kind::Refuse, 0x32, 1}, file, flashing + write + write + R"(
      5 Received error response from device
    5 write_flash failed at: 134283328
)" + end},
        {"type 06", {}, text(":0100000011\n:0000000600\n"), start + "    5 Invalid record type: 6\n" + end},
    };
    for (const Row& row : rows) {
        LiskSwitches switches;
        switches.fault = row.fault;
        LiskRun run(switches);
        krvtest::update::takeLog();
        run.run(row.file);
        const auto log = krvtest::update::takeLog();
        const auto lines = krvtest::drivers::driverLines(log, {"LiskDFU::"}, {"LiskDFU::onReportData"});
        EXPECT_EQ(krvtest::drivers::treeDifference(lines, row.tree), "") << row.name;
        if (row.file == file) {
            // Its own trace, wherever it falls among the worker's lines.
            EXPECT_EQ(krvtest::update::untraced(log, {"LiskDFU::onReportData"}), std::vector<std::string>{});
        }
    }
}

// Parsing reports progress once a line, the characters read so far (each
// line's end counted) times 50 over the file's size; the end-of-file record
// moves the count to the size, and lines after it stay at 50.
TEST(LiskDFU, ParsingReportsProgressOnceALine)
{
    // 20 + 12 + 1 + 1 = 34 bytes: 20 * 50 / 34 = 29, 32 * 50 / 34 = 47, then 50.
    const Bytes file = text(":0400000001020304F2\n:00000001FF\n\n\n");
    ASSERT_EQ(file.size(), 34u);
    LiskRun run;
    krvtest::update::takeLog();
    ASSERT_TRUE(run.run(file));
    const auto log = krvtest::update::takeLog();
    std::vector<std::string> parsing;
    bool inside = false;
    for (const auto& line : log) {
        if (line.function == "LiskDFU::parse_firmware_file" && line.logger == "<>")
            inside = line.message == "entry";
        else if (inside && line.function == "DFUBase::report_progress" && line.message != "entry" &&
                 line.message.rfind("exit", 0) != 0)
            parsing.push_back(line.message);
    }
    EXPECT_EQ(parsing, (std::vector<std::string>{"message: Writing", "progress: 29", "message: Writing", "progress: 47",
                                                 "message: Writing", "progress: 50", "message: Writing"}));
}

TEST(LiskDFU, FilesByHandAndBySrecCatLandAtTheirAddresses)
{
    struct Row {
        const char* name;
        Bytes file;
        uint32_t from;
        Bytes flash;
    };
    const Bytes crlf = fixture("srec_0801_crlf.hex");
    const Bytes bin16 = fixture("srec_16bit.bin");
    const Row rows[] = {
        {"CR LF lines", crlf, kBase, fixture("srec_0801.bin")},
        {"no type 04", fixture("srec_16bit.hex"), 0x08040100, bin16},
        {"02, 03, 05 inert", text(":020000021000EC\n:0400000300001234B3\n:0400000508000000EF\n:020010007788DF\n"),
         0x08040010, {0x77, 0x88}},
    };
    for (const Row& row : rows) {
        LiskRun run;
        ASSERT_TRUE(run.run(row.file)) << row.name;
        EXPECT_EQ(run.device->image(row.from), row.flash) << row.name;
        EXPECT_TRUE(run.device->finished()) << row.name;
    }
}

TEST(LiskDFU, TheRecordAfter256GoesOutWithSequenceZero)
{
    LiskRun run;
    ASSERT_TRUE(run.run(fixture("srec_260_records.hex")));
    const auto commands = run.device->commands();
    ASSERT_EQ(commands.size(), 1u + 1u + 260u + 1u);
    EXPECT_EQ(commands[2 + 255].sequence, 255);
    EXPECT_EQ(commands[2 + 256].sequence, 0);
    EXPECT_EQ(commands.back().command, 0x33);
    EXPECT_EQ(commands.back().sequence, 4); // 260 mod 256 records
    EXPECT_EQ(run.device->image(kBase), fixture("srec_260_records.bin"));
}

TEST(LiskDFU, TheCorruptDeviceUsageOrADeviceAlreadyInDownloadMode)
{
    {
        LiskSwitches sw;
        sw.corruptUsage = true;
        sw.normalPid = kLiskUsagePid;
        LiskRun run(sw);
        ASSERT_TRUE(run.run(fixture("srec_0801.hex"), kLiskUsagePid));
        EXPECT_EQ(run.device->switches(), 1);
        EXPECT_EQ(run.device->reports().front(), (Bytes{0x00, 0x01})); // the button, not the raw 0x61 0x30
        EXPECT_EQ(run.device->image(kBase), fixture("srec_0801.bin"));
    }
    {
        LiskRun run({}, true);
        ASSERT_TRUE(run.run(fixture("srec_0801.hex")));
        EXPECT_EQ(run.device->switches(), 0);
        EXPECT_EQ(run.device->image(kBase), fixture("srec_0801.bin"));
    }
}

// A second interface with the download-mode ids on another page comes first;
// the one on the page its host command works with is taken (0xFFA0 for the
// older generic command, 0xFFA2 for the newer one, which has feature 19).
TEST(LiskDFU, OfTwoDownloadInterfacesThePageOfTheHostCommandIsChosen)
{
    for (const uint16_t page : {uint16_t(0xFFA0), uint16_t(0xFFA2)}) {
        LiskSwitches sw;
        sw.downloadPage = page;
        sw.downloadPid = page == 0xFFA2 ? kDownloadPid2 : kDownloadPid;
        LiskRun run(sw, false, false);
        sim::DeviceConfig other;
        other.id = "lisk-other-" + std::to_string(page);
        other.productId = sw.downloadPid;
        other.interfaceNumber = 1;
        other.descriptor = sim::headset::UsageTable({{0x05, sim::headset::ReportKind::Input, 0x01, false, 8, 8, 0xFF00},
                                                     {0x05, sim::headset::ReportKind::Output, 0x02, false, 8, 80, 0xFF00}},
                                                    0xFF00)
                               .descriptor();
        std::shared_ptr<sim::DeviceModel> decoy;
        if (page == 0xFFA0) {
            // The other interface is listed first; the walk passes it by.
            decoy = run.rig.bus()->plug(other);
            ASSERT_TRUE(waitListed(kDownloadPid, 1)) << page;
            run.device->plug(true);
            ASSERT_TRUE(waitListed(kDownloadPid, 2)) << page;
        } else {
            // A newer download identity stands in Devices.config (page
            // 0xFFA2), which hides the other interface of its ids.
            run.device->plug(true);
            decoy = run.rig.bus()->plug(other);
            ASSERT_TRUE(waitListed(kDownloadPid2, 1)) << page;
        }
        ASSERT_TRUE(run.run(fixture("srec_0801.hex"))) << page;
        EXPECT_EQ(run.device->image(kBase), fixture("srec_0801.bin")) << page;
        EXPECT_TRUE(decoy->writes().empty()) << page;
    }
}

LiskSwitches fault(Kind kind, uint8_t command, int occurrence = 0)
{
    LiskSwitches sw;
    sw.fault = {kind, command, occurrence};
    return sw;
}

// The adapter is reached through its peripheral, and no device with the
// component's id is listed: its version cannot be read back, whether it
// shows itself after the finish or not. The update keeps its outcome, the
// version not confirmed, and does not wait for an id that is never listed.
TEST(LiskDFU, TheKlb4xxAdapterIsReachedThroughItsPeripheral)
{
    const struct {
        const char* name;
        bool showsItself; // after the finish, under the component's id
    } rows[] = {{"shows itself after the finish", true}, {"stays unlisted after the finish", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LiskSwitches sw;
        sw.normalPid = kAdapterPid;
        LiskRun run(sw, false, false);
        LiskSwitches adapterSwitches = row.showsItself ? LiskSwitches{} : fault(Kind::NeverReturn, 0x33);
        adapterSwitches.normalPid = kAdapterPid;
        adapterSwitches.downloadPid = kDownloadPid;
        run.device = std::make_shared<LiskDevice>(run.rig.bus(), adapterSwitches);
        auto adapter = run.device->create(); // not on the bus until asked
        auto peripheral = std::make_shared<sim::lisk::LiskPeripheral>(run.device);
        peripheral->plug(run.rig.bus(), kPeripheralPid);
        ASSERT_TRUE(run.rig.waitDevice(kPeripheralPid));
        // A component whose version the update judges: the USB release number.
        flashmanager::DFUComponent component{};
        component.pid = kAdapterPid;
        component.type = "usb";
        component.version = "1";
        component.filename = "firmware.hex";
        krvtest::update::RecordingSink sink;
        krvtest::update::takeLog();
        EXPECT_TRUE(krvtest::drivers::runAsManagerWithFile("LiskDFU", component, fixture("srec_0801.hex"),
                                                           configuration(kAdapterPid), sink));
        EXPECT_EQ(krvtest::update::errorMessages(sink.reports()), std::vector<std::string>{});
        EXPECT_EQ(peripheral->presses(), 1);
        EXPECT_EQ(run.device->image(kBase), fixture("srec_0801.bin"));
        EXPECT_TRUE(run.device->finished());
        ASSERT_FALSE(run.trail().empty());
        EXPECT_EQ(run.trail().front(), "31/0");
        const auto lines = krvtest::update::takeLog();
        const auto logged = [&](const std::string& message) {
            return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.message == message; });
        };
        EXPECT_TRUE(logged("Lisk DFU of Host device, with peripheral device attached."));
        EXPECT_TRUE(logged("The version after the restart could not be confirmed: the device is reached through its "
                           "peripheral, which names only its own version."));
    }
}

struct FailureRow {
    const char* name;
    LiskSwitches sw;
    Bytes file;
    std::string error;
    std::string log; // a line the run must have logged; empty: none asked
};

LiskSwitches shape(size_t outputLength, size_t inputLength)
{
    LiskSwitches sw;
    sw.outputLength = outputLength;
    sw.inputLength = inputLength;
    return sw;
}

TEST(LiskDFU, EachFailureEndsWithOneErrorAndItsCauseInTheLog)
{
    const Bytes file = fixture("srec_0801.hex");
    const std::string flashFailed = "Failed to flash firmware to device.";
    const std::string notFound = "Cannot find normal or corrupted device.";
    const FailureRow rows[] = {
        {"refused write", fault(Kind::Refuse, 0x32, 1), file, flashFailed, "Received error response from device"},
        {"refused init", fault(Kind::Refuse, 0x31), file, flashFailed, "init_flash failed."},
        {"silent write", fault(Kind::Silent, 0x32, 2), file, flashFailed, "Timeout occurred while waiting for a response"},
        {"unplugged at finish", fault(Kind::Unplug, 0x33), file, flashFailed, ""},
        {"corrupted flash: finish refused", fault(Kind::Corrupt, 0x32, 3), file, flashFailed,
         "Received error response from device"},
        {"output too short for a record", shape(40, 65), file, flashFailed, "buffer is not large enough to hold data"},
        {"output too short for finish", shape(23, 65), text(":0100000011\n"), flashFailed,
         "Output report too short for the command"},
        {"answer too short", shape(73, 2), file, flashFailed, "Response too short: 2 bytes"},
        {"switch ignored", fault(Kind::Silent, 0x30), file, notFound, ""},
        {"never returns", fault(Kind::NeverReturn, 0x30), file, notFound, ""},
        {"type 06", {}, text(":0100000011\n:0000000600\n"), "Failed to parse firmware file.", "Invalid record type: 6"},
        {"65 bytes", {}, text(":41000000" + std::string(130, '0') + "00\n"), "Failed to parse firmware file.",
         "Too many bytes: 65"},
        {"no data records", {}, text(":00000001FF\n"), "Failed to parse firmware file.", "No data records"},
        {"empty file", {}, {}, "Failed to parse firmware file.", "Empty firmware file"},
    };
    for (const FailureRow& row : rows) {
        LiskRun run(row.sw);
        EXPECT_FALSE(run.run(row.file)) << row.name;
        EXPECT_EQ(run.rig.errors(), std::vector<std::string>{row.error}) << row.name;
        if (!row.log.empty())
            EXPECT_TRUE(run.logged(row.log)) << row.name << ": " << row.log;
        EXPECT_FALSE(run.device->finished()) << row.name;
    }
}

TEST(LiskDFU, ALateAnswerWithinTheTimeOutStillCounts)
{
    LiskRun run(fault(Kind::Late, 0x32, 2));
    ASSERT_TRUE(run.run(fixture("srec_0801.hex")));
    EXPECT_EQ(run.device->image(kBase), fixture("srec_0801.bin"));
}

TEST(LiskDFU, NoDeviceAnywhere)
{
    LiskRun run({}, false, false);
    EXPECT_FALSE(run.run(fixture("srec_0801.hex")));
    EXPECT_EQ(run.rig.errors(), std::vector<std::string>{"Cannot find normal or corrupted device."});
}

// The device back from the restart after the finish must name the archive's
// version (its USB release number, as the manager reads it for a "usb"
// component): a restart it missed (replugged in its place), an image that
// names another version, a version that is no decimal number, or a device
// that left for good after the finish: none of these updates is reported done.
TEST(LiskDFU, AnUpdateIsDoneOnlyWhenTheDeviceNamesTheNewVersion)
{
    const struct {
        const char* name;
        uint16_t image; // the release number the image names
        bool missesRestart;
        bool leaves;    // for good, after the finish
        bool replugged; // leaves and is back just before its version is read
        const char* version; // the archive's
        uint16_t running;
        const char* line;
        bool done;
    } cases[] = {
        {"restarted into it", 0x0122, false, false, false, "122", 0x0122, "Device version after the restart: 122",
         true},
        {"missed the restart, replugged", 0x0122, true, false, false, "122", 0x0121,
         "Device version after the restart: 121", false},
        {"an image naming another version", 0x0123, false, false, false, "122", 0x0123,
         "Device version after the restart: 123", false},
        // A release number with a digit a-f is no decimal version: another.
        {"a version with a-f against a decimal one", 0x012A, false, false, false, "122", 0x012A,
         "Device version after the restart: 12A", false},
        // The release number is read by the filter's decimal rule, which
        // cannot carry an archive's version with a digit a-f.
        {"an archive's version with a-f", 0x012A, false, false, false, "012a", 0x012A,
         "The version after the restart could not be confirmed: the device cannot name the archive's version 012a "
         "in the form it names its own.",
         true},
        {"left for good after the finish", 0x0122, false, true, false, "122", 0x0122,
         "The device left before its version was read.", false},
        {"left and back before its version was read", 0x0122, false, false, true, "122", 0x0122,
         "Device version after the restart: 122", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiskSwitches switches = c.leaves ? fault(Kind::NeverReturn, 0x33) : LiskSwitches{};
        switches.release = 0x0121;
        switches.imageRelease = c.image;
        switches.missesRestart = c.missesRestart;
        LiskRun run(switches);
        std::optional<krvtest::drivers::ReplugBeforeVersionRead> replug;
        if (c.replugged)
            replug.emplace(run.rig, kLiskPid);
        flashmanager::DFUComponent component{};
        component.pid = kLiskPid;
        component.type = "usb";
        component.version = c.version;
        component.filename = "firmware.hex";
        krvtest::update::RecordingSink sink;
        krvtest::update::takeLog();
        EXPECT_EQ(krvtest::drivers::runAsManagerWithFile("LiskDFU", component, fixture("srec_0801.hex"),
                                                         configuration(), sink),
                  c.done);
        EXPECT_EQ(replug && replug->replugged(), c.replugged);
        EXPECT_TRUE(run.device->finished());
        EXPECT_EQ(run.device->release(), c.running);
        EXPECT_TRUE(run.logged(c.line));
        krvtest::drivers::expectJudgedByTheNewVersion(sink.reports(), c.done);
    }
}

} // namespace

// Through FlashManager: the archive's HEX file ends in the device's flash and
// the run in DFU_Completed; a failure at any phase, retries 0, in exactly one
// DFU_Failed.
TEST(LiskUpdate, AnArchiveReachesTheFlash)
{
    // The image names the archive's version (1): the release number after
    // the restart.
    LiskSwitches switches;
    switches.imageRelease = 0x0001;
    LiskRun run(switches);
    const auto update = run.rig.update("LiskDFU", kLiskPid, "usb", fixture("srec_0801.hex"), 0, configuration(),
                                       "firmware.hex");
    ASSERT_EQ(update.started, 9);
    ASSERT_TRUE(update.ended);
    EXPECT_EQ(run.device->image(kBase), fixture("srec_0801.bin"));
    EXPECT_EQ(update.calls.front(), "Started 1");
    EXPECT_EQ(update.calls.back(), "Completed");
    EXPECT_EQ(update.count("Failed"), 0);
}

TEST(LiskUpdate, EachFailureAtEachPhaseEndsInOneFailed)
{
    const std::pair<const char*, LiskSwitches> rows[] = {
        {"switch ignored", fault(Kind::Refuse, 0x30)},   {"never returns", fault(Kind::NeverReturn, 0x30)},
        {"refused init", fault(Kind::Refuse, 0x31)},     {"silent write", fault(Kind::Silent, 0x32, 1)},
        {"unplugged in write", fault(Kind::Unplug, 0x32)}, {"corrupted flash", fault(Kind::Corrupt, 0x32)},
        {"refused finish", fault(Kind::Refuse, 0x33)},   {"answer too short", shape(73, 2)},
    };
    for (const auto& [name, switches] : rows) {
        LiskRun run(switches);
        const auto update = run.rig.update("LiskDFU", kLiskPid, "usb", fixture("srec_0801.hex"), 0, configuration(),
                                           "firmware.hex");
        ASSERT_EQ(update.started, 9) << name;
        ASSERT_TRUE(update.ended) << name;
        EXPECT_EQ(update.count("Failed"), 1) << name;
        EXPECT_EQ(update.count("Completed"), 0) << name;
        EXPECT_EQ(update.calls.back(), "Failed") << name;
    }
    LiskRun run;
    const auto update = run.rig.update("LiskDFU", kLiskPid, "usb", text(":0000000600\n"), 0, configuration(),
                                       "firmware.hex");
    ASSERT_TRUE(update.ended);
    EXPECT_EQ(update.count("Failed"), 1);
    EXPECT_EQ(update.calls.back(), "Failed");
}
