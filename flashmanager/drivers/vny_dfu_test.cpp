// VnyDFU against the simulated Vny device: the switch to download mode, the
// DFU 1.1 download over HID reports byte for byte, and each way the device
// can stop it.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "flashmanager/drivers/driver_test_kit.h"
#include "flashmanager/drivers/sim_driver_rig.h"
#include "flashmanager/drivers/vny_dfu.h"
#include "sim/dfu/vny_device.h"

namespace {

using krvtest::drivers::SimDriverRig;
using sim::dfu::VnyDevice;
using sim::dfu::VnySwitches;
using Bytes = std::vector<uint8_t>;

// The driver's object file (and with it its registration) is linked in.

constexpr uint16_t kPid = 0x0180;
// VnyRun gives this id to the model and configuration() gives it to the driver; if the two
// differed, the driver would look for a download-mode device that never appears.
constexpr uint16_t kDfuPid = 0xA180;

// The bytes depend only on the index, so a test can rebuild each expected block. They wrap at 256:
// byte 0 is 5, byte 19 is 252, byte 20 is 265 - 256 = 9.
Bytes firmware(size_t size)
{
    Bytes file(size);
    for (size_t i = 0; i < size; ++i)
        file[i] = static_cast<uint8_t>(i * 13 + 5);
    return file;
}

// The corrupt member carries the ids the device shows in download mode, while pid is its normal
// one; the driver needs both, as the device changes from one to the other and back.
flashmanager::DFUConfiguration configuration()
{
    flashmanager::DFUConfiguration c;
    c.pid = kPid;
    c.corrupt = {0x047F, kDfuPid, 0xFFA0};
    return c;
}

// The caller keeps from + n within the file and n at 2048 or less, since nothing here checks it.
// With n = 904 the header and data make 908 bytes, and the resize adds 1144 bytes of 0xFF to reach
// 2052.
Bytes blockOf(const Bytes& file, size_t from, size_t n)
{
    Bytes block = {0x08, 0x00, 0x00, 0x00};
    block.insert(block.end(), file.begin() + from, file.begin() + from + n);
    block.resize(2052, 0xFF);
    return block;
}

// One test run on the shared rig: the constructor plugs the models in, the destructor takes them
// out again. The rig outlives the run, so whatever a run leaves on the bus or in the rig's
// settings would meet the next one.
struct VnyRun {
    explicit VnyRun(VnySwitches switches = {}, int devices = 1, bool downloadMode = false)
        : rig(SimDriverRig::shared({kPid, kDfuPid}))
    {
        // The ids are set here on the run's own copy of the switches, so a test's rows state only
        // the behaviour they are about.
        switches.normalPid = kPid;
        switches.downloadPid = kDfuPid;
        for (int i = 0; i < devices; ++i) {
            // The model reads the rig's clock, the one the driver sleeps on, so both agree on
            // whether a poll time-out has passed. The lambda keeps this pointer, so a VnyRun must
            // not be copied or moved while its models live.
            auto vny = std::make_shared<VnyDevice>(rig.bus(), switches, [this] { return rig.time().now(); });
            vny->plug(downloadMode);
            models.push_back(vny);
        }
        EXPECT_TRUE(rig.waitDevice(downloadMode ? kDfuPid : kPid));
        // One device listed is enough for the wait above; with two plugged in, this one holds the
        // test until both are there.
        EXPECT_TRUE(rig.waitDevices(downloadMode ? kDfuPid : kPid, static_cast<uint32_t>(devices)));
        // The driver's sleeps while it waits for the reset device end with the
        // device listed once it is back, as on a host.
        rig.settleOnSleep(kPid);
    }
    // Both ids are waited for because a run can end in either mode: a failed download leaves the
    // device under kDfuPid. Returning while one is still listed would let the next run's driver
    // find it.
    ~VnyRun()
    {
        rig.settleOnSleep(std::nullopt);
        rig.unplugAll();
        EXPECT_TRUE(rig.waitDeviceGone(kPid));
        EXPECT_TRUE(rig.waitDeviceGone(kDfuPid));
        krvtest::drivers::printLogOnFailure();
    }
    bool run(const Bytes& file) { return rig.run("VnyDFU", kPid, file, configuration()); }
    VnyDevice& device() { return *models.front(); }
    // The match is at the start of the message only: "device state = " would not select "next
    // device state = ".
    std::vector<std::string> logged(const std::string& prefix)
    {
        std::vector<std::string> lines;
        for (const auto& line : krvtest::update::takeLog())
            if (line.message.rfind(prefix, 0) == 0)
                lines.push_back(line.message);
        return lines;
    }

    // A reference to the one shared rig, not a rig of this run's own; settings a test changes on
    // it have to be put back.
    SimDriverRig& rig;
    std::vector<std::shared_ptr<VnyDevice>> models;
};

// 5000 bytes split into 2048 + 2048 + 904, so three data blocks are expected and the end block
// makes four.
TEST(VnyDFU, FiveThousandBytesGoAsThreeBlocksAndTheEndBlock)
{
    VnyRun run;
    const Bytes file = firmware(5000);
    ASSERT_TRUE(run.run(file));
    const auto blocks = run.device().blocks();
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0], blockOf(file, 0, 2048));
    EXPECT_EQ(blocks[1], blockOf(file, 2048, 2048));
    EXPECT_EQ(blocks[2], blockOf(file, 4096, 904));
    // Filled with 0xFF first, so byte 1, the end mark, and the whole payload already hold their
    // values; only the report id and the two zero bytes are written over it.
    Bytes end(2052, 0xFF);
    end[0] = 0x08;
    end[2] = 0x00;
    end[3] = 0x00;
    EXPECT_EQ(Bytes(blocks[3].begin(), blocks[3].begin() + 4), (Bytes{0x08, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(blocks[3], end);
    // The device stores the padding too: 3 * 2048 = 6144 bytes, of which the last 1144 are 0xFF.
    Bytes image = file;
    image.resize(3 * 2048, 0xFF);
    EXPECT_EQ(run.device().downloaded(), image);
    EXPECT_EQ(run.device().resets(), 1);
    const auto reports = run.rig.reports();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front(), std::make_pair(1, std::string("Starting device firmware update.")));
    EXPECT_EQ(reports.back(), std::make_pair(3, std::string("Firmware update succeeded.")));
    EXPECT_TRUE(run.rig.errors().empty());
}

// Done only when the device, back from its reset, names the component's
// version as its release number, read as the update manager reads it: the
// hexadecimal digits of 0x0106 as the decimal "106", and digits a-f as no
// version at all (0x010A is not "266"). A device that booted its old image,
// or runs an image of another release, is not updated.
TEST(VnyDFU, AnUpdateIsDoneOnlyWhenTheReturnedDeviceNamesTheComponentsVersion)
{
    struct Row {
        const char* name;
        const char* archive;
        uint16_t imageRelease;
        bool bootsOldImage;
        bool replugged; // leaves and is back just before its version is read
        std::pair<int, std::string> ending; // the last report
        std::vector<std::string> named;
    };
    // An ending is the last report's status and text. Only this success pair makes Start's
    // expected result true further down.
    const std::pair<int, std::string> done = {3, "Firmware update succeeded."};
    const std::pair<int, std::string> notDone = {4, "The device does not run the new firmware after the update."};
    const std::string unconfirmed = "The version after the restart could not be confirmed: the device cannot name "
                                    "the archive's version 010a in the form it names its own.";
    // The two rows whose archive and release disagree in form show the rule: "266" is a version
    // the device could name, so an answer of 10A fails the update, while "010a" cannot be compared
    // with any answer, so the update stays done and only the log says it is unconfirmed.
    const Row rows[] = {
        {"took it", "106", 0x0106, false, false, done, {"Device version after the restart: 106"}},
        {"booted its old image", "106", 0x0106, true, false, notDone, {"Device version after the restart: 105"}},
        {"an image of another release", "106", 0x0107, false, false, notDone, {"Device version after the restart: 107"}},
        {"a release with a digit a-f", "266", 0x010A, false, false, notDone, {"Device version after the restart: 10A"}},
        {"an archive's version with a digit a-f", "010a", 0x010A, false, false, done,
         {"Device version after the restart: 10A", unconfirmed}},
        {"left and back before its version was read", "106", 0x0106, false, true, done,
         {"Device version after the restart: 106"}},
    };
    for (const Row& row : rows) {
        VnySwitches switches;
        // The release before the download. A device that boots its old image therefore names 105,
        // which differs from every archive version in the table.
        switches.release = 0x0105;
        switches.imageRelease = row.imageRelease;
        switches.bootsOldImage = row.bootsOldImage;
        VnyRun run(switches);
        // Declared after run, so it is destroyed first, while the rig and the models it works on
        // are still in place.
        std::optional<krvtest::drivers::ReplugBeforeVersionRead> replug;
        if (row.replugged)
            replug.emplace(run.rig, kPid);
        run.rig.componentVersion = row.archive;
        const bool result = run.run(firmware(3000));
        // Proves that the replug really took place; without this the row could pass as an ordinary
        // update.
        EXPECT_EQ(replug && replug->replugged(), row.replugged) << row.name;
        // Put back before the first ASSERT, which would leave the test and hand this row's version
        // to later runs on the shared rig.
        run.rig.componentVersion = "1";
        EXPECT_EQ(result, row.ending == done) << row.name;
        const auto reports = run.rig.reports();
        ASSERT_FALSE(reports.empty()) << row.name;
        EXPECT_EQ(reports.back(), row.ending) << row.name;
        EXPECT_EQ(run.rig.errors().size(), row.ending == done ? 0u : 1u) << row.name;
        EXPECT_EQ(run.device().resets(), 1) << row.name;
        std::vector<std::string> named;
        // The line for a device that names no version is collected as well, though no row expects
        // it, so its appearance fails the comparison.
        for (const auto& line : krvtest::update::takeLog())
            if (line.message.starts_with("Device version after the restart: ") ||
                line.message == "The device did not name its version." ||
                line.message.starts_with("The version after the restart could not be confirmed"))
                named.push_back(line.message);
        EXPECT_EQ(named, row.named) << row.name;
    }
}

// The driver's own lines, whole and in order, for an update and for a
// download the device fails at manifestation and in dfuERROR: a missing,
// extra or reordered line fails.
TEST(VnyDFU, EveryStepIsTracedUnderTheDriverLogger)
{
    // The steps between one block's answer and the next write. They recur for each data block, so
    // the trees below are put together from this piece.
    const std::string sync = R"(
      5 device state = DfuDownLoadSync
      VnyDFU::handle_dfu_download_sync
        VnyDFU::read_input
        5 timeout = 0
      5 device state = DfuDownLoadIdle
      VnyDFU::handle_dfu_download_idle
        VnyDFU::read_input
)";
    // Every run goes as far as the first block's answer.
    const std::string firstBlock = R"(
VnyDFU::VnyDFU
VnyDFU::Start
  VnyDFU::read_firmware_file
  VnyDFU::attach_device
  VnyDFU::find_vendor_device_wait
    VnyDFU::find_vendor_device *
  VnyDFU::update_device
    VnyDFU::write_device_firmware
      VnyDFU::handle_startup
        VnyDFU::read_input
      5 device state = DfuIdle
      VnyDFU::handle_dfu_idle
        VnyDFU::read_input
        VnyDFU::get_data
        VnyDFU::write_output
        VnyDFU::read_input
)" + sync + R"(
        VnyDFU::get_data
        VnyDFU::write_output
        VnyDFU::read_input
)";
    // 3000 bytes make two data blocks. After the second one's sync comes a write with no get_data
    // before it: the end block takes nothing from the file.
    const std::string manifest = firstBlock + sync + R"(
        VnyDFU::write_output
        VnyDFU::read_input
      5 device state = DfuManifestSync
)";
    struct Row {
        const char* name;
        uint8_t manifestStatus;
        bool errorAtSecondBlock;
        std::string tree;
    };
    const Row rows[] = {
        {"update", 0, false, manifest + R"(
      VnyDFU::handle_dfu_manifest_sync
        VnyDFU::read_input
        5 next device state = AppIdle
    VnyDFU::reset_device
    VnyDFU::detach_device
    VnyDFU::attach_device_wait
      5 wait for device, pass #0
      VnyDFU::attach_device
  VnyDFU::check_device_version
    5 Device version after the restart: 1
VnyDFU::~VnyDFU
)"},
        {"manifest status 1", 1, false, manifest + R"(
      VnyDFU::handle_dfu_manifest_sync !
        VnyDFU::read_input
        5 next device state = AppDetach
      5 Firmware update failed.
VnyDFU::~VnyDFU
)"},
        {"dfuERROR", 0, true, firstBlock + R"(
      5 device state = DfuError
      5 Firmware update failed.
VnyDFU::~VnyDFU
)"},
    };
    for (const Row& row : rows) {
        VnySwitches switches;
        switches.dfu.manifestStatus = row.manifestStatus;
        // Blocks count from 0, so 1 is the second block; that row's tree stops right after the
        // second write and its state read.
        if (row.errorAtSecondBlock)
            switches.dfu.statusAtBlock = std::make_pair(1, uint8_t(10));
        VnyRun run(switches);
        // Drops what plugging in the device has logged, so that the tree starts at the driver's
        // constructor.
        krvtest::update::takeLog();
        // The result is left unchecked because the rows hold both successes and failures; the tree
        // shows how each ended.
        run.run(firmware(3000));
        const auto lines = krvtest::drivers::driverLines(krvtest::update::takeLog(), {"VnyDFU::"});
        EXPECT_EQ(krvtest::drivers::treeDifference(lines, row.tree), "") << row.name;
    }
}

// An exact multiple is the edge case: 2048 bytes must give one data block and 4096 two, with the
// end block directly after them and no block of nothing but 0xFF in between.
TEST(VnyDFU, ShortAndExactFilesNeverSendABlockOfPaddingAlone)
{
    struct Row {
        size_t size;
        size_t blocks; // data blocks before the end block
    };
    const Row rows[] = {{1, 1}, {100, 1}, {2048, 1}, {4096, 2}};
    for (const Row& row : rows) {
        VnyRun run;
        const Bytes file = firmware(row.size);
        ASSERT_TRUE(run.run(file)) << row.size;
        const auto blocks = run.device().blocks();
        ASSERT_EQ(blocks.size(), row.blocks + 1) << row.size;
        EXPECT_EQ(blocks.back()[1], 0xFF) << row.size;
        Bytes image = file;
        image.resize(row.blocks * 2048, 0xFF);
        EXPECT_EQ(run.device().downloaded(), image) << row.size;
    }
}

// The file is read before the driver attaches to a device, so this failure must leave the device
// without a single block.
TEST(VnyDFU, AnEmptyFileIsNotRead)
{
    VnyRun run;
    EXPECT_FALSE(run.run({}));
    EXPECT_EQ(run.rig.errors(), std::vector<std::string>{"Failed to read firmware file."});
    EXPECT_TRUE(run.device().blocks().empty());
}

// State 5 is also what the device answers between data blocks. After the end block the driver must
// not take it as a request for more data, but go on to read the status.
TEST(VnyDFU, AfterTheEndBlockStateFiveGoesToManifestationUnread)
{
    VnySwitches switches;
    switches.idleAfterEnd = true;
    VnyRun run(switches);
    ASSERT_TRUE(run.run(firmware(100)));
    // The model's record of requests in order: S is a report sent to it, G one read from it,
    // followed by the report id.
    const auto looks = run.device().looks();
    // block, state; end block, state (5); report 4, then the status at once.
    const std::vector<std::string> tail = {"S8", "G2", "G4", "G1", "G9"};
    // Stops the test on a shorter record, where end() - 5 would point before its beginning.
    ASSERT_GE(looks.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(looks.end() - 5, looks.end()), tail);
}

TEST(VnyDFU, BusyDeviceIsAskedAgainAfterItsPollTimeout)
{
    // Zero checks that polling goes on without a pause. 1000 needs both bytes of the time-out,
    // 0xE8 and 0x03; a driver reading only the low one would log 232.
    for (uint32_t poll : {0u, 1000u}) {
        VnySwitches switches;
        switches.dfu.busyLooks = 2;
        switches.dfu.pollTimeoutMs = poll; // asked too early, the model stalls into dfuERROR
        VnyRun run(switches);
        ASSERT_TRUE(run.run(firmware(3000))) << poll;
        // Two blocks, each: a status read, then two busy waits each followed by one more.
        const auto lines = run.logged("timeout = ");
        EXPECT_EQ(lines, std::vector<std::string>(6, "timeout = " + std::to_string(poll))) << poll;
    }
}

// The log names the device's states through the update manager's table.
TEST(VnyDFU, StatesAreLoggedWithTheManagersNames)
{
    VnyRun run;
    krvtest::update::takeLog();
    ASSERT_TRUE(run.run(firmware(100)));
    std::vector<std::string> states;
    // Searches the whole message, not just its start, so that the "next device state" line is
    // caught too.
    for (const auto& line : krvtest::update::takeLog())
        if (line.message.find("device state = ") != std::string::npos)
            states.push_back(line.message);
    // dfuIDLE at start-up, the block's download sync, download idle, then
    // manifest sync after the end block; the manifestation's next state is
    // appIDLE.
    const std::vector<std::string> expected = {"device state = DfuIdle", "device state = DfuDownLoadSync",
                                               "device state = DfuDownLoadIdle", "device state = DfuManifestSync",
                                               "next device state = AppIdle"};
    EXPECT_EQ(states, expected);
}

TEST(VnyDFU, DownloadFailures)
{
    struct Row {
        const char* name;
        VnySwitches switches;
        const char* log;
    };
    VnySwitches manifest;
    manifest.dfu.manifestStatus = 1;
    VnySwitches errorState;
    errorState.dfu.statusAtBlock = std::make_pair(1, uint8_t(10)); // dfuERROR after the second block
    VnySwitches stalled;
    // Far more busy answers than can be used up: at 1000 ms each, the driver's limit of 60000 ms
    // without a block ends the download after about sixty of them.
    stalled.dfu.busyLooks = 1000000;
    stalled.dfu.pollTimeoutMs = 1000;
    const Row rows[] = {
        {"manifest status 1", manifest, "Firmware update failed."},
        {"dfuERROR", errorState, "Firmware update failed."},
        {"busy for a minute", stalled, "Firmware update failed."},
    };
    for (const Row& row : rows) {
        VnyRun run(row.switches);
        EXPECT_FALSE(run.run(firmware(5000))) << row.name;
        // The reported error is the same for each cause, so the row's own log line is checked as
        // well.
        EXPECT_EQ(run.rig.errors(), std::vector<std::string>{"Error occurred while updating device."}) << row.name;
        EXPECT_EQ(run.logged(row.log).size(), 1u) << row.name;
    }
}

// With two devices under the download-mode id the driver cannot tell which one to update, so it
// keeps looking and then gives up without writing to either.
TEST(VnyDFU, TwoDownloadModeDevicesAreRefused)
{
    VnyRun run({}, 2, true);
    // The clock belongs to the shared rig and counts the sleeps of earlier runs too, hence the
    // difference below.
    const int before = run.rig.time().sleeps();
    EXPECT_FALSE(run.run(firmware(100)));
    EXPECT_EQ(run.rig.errors(), std::vector<std::string>{"Cannot find normal or corrupted device."});
    EXPECT_EQ(run.rig.time().sleeps() - before, 60);
    for (const auto& model : run.models)
        EXPECT_TRUE(model->blocks().empty());
}

// The download itself goes through here; only the wait after the reset fails. Comparing the full
// list, #0 to #11, also catches a pass that is skipped or repeated.
TEST(VnyDFU, ADeviceThatDoesNotComeBackFailsAfterTwelvePasses)
{
    VnySwitches switches;
    switches.returnsAfterReset = false;
    VnyRun run(switches);
    EXPECT_FALSE(run.run(firmware(100)));
    EXPECT_EQ(run.rig.errors(), std::vector<std::string>{"Error occurred while updating device."});
    std::vector<std::string> expected;
    for (int pass = 0; pass < 12; ++pass)
        expected.push_back("wait for device, pass #" + std::to_string(pass));
    EXPECT_EQ(run.logged("wait for device, pass #"), expected);
}

// Nothing is listed under kPid at the start, so the driver has to find the device through the
// configuration's download-mode ids. 2500 bytes fill two blocks, the second with 1596 bytes of
// padding.
TEST(VnyDFU, ADeviceAlreadyInDownloadModeIsUpdated)
{
    VnyRun run({}, 1, true);
    const Bytes file = firmware(2500);
    ASSERT_TRUE(run.run(file));
    Bytes image = file;
    image.resize(2 * 2048, 0xFF);
    EXPECT_EQ(run.device().downloaded(), image);
}

} // namespace

// Through FlashManager: an archive naming the product, the manager's one
// attempt (retries 0) and its final callback.
TEST(VnyUpdate, AnArchiveReachesTheDeviceByteForByte)
{
    VnyRun run;
    const Bytes file = firmware(5000);
    const auto update = run.rig.update("VnyDFU", kPid, "usb", file, 0, configuration());
    ASSERT_EQ(update.started, 9);
    // Checked before the device and the callbacks, as an update still under way would have neither
    // its full image nor its last call.
    ASSERT_TRUE(update.ended);
    Bytes image = file;
    image.resize(3 * 2048, 0xFF);
    EXPECT_EQ(run.device().downloaded(), image);
    EXPECT_EQ(update.calls.front(), "Started 1");
    EXPECT_EQ(update.calls.back(), "Completed");
    EXPECT_EQ(update.count("Failed"), 0);
}

// Whatever phase the download stops in, the caller must see a single Failed as the last call. With
// no retries, a second one would mean the failure was reported twice.
TEST(VnyUpdate, EachFailureAtEachPhaseEndsInOneFailed)
{
    VnySwitches manifest;
    manifest.dfu.manifestStatus = 1;
    VnySwitches errorState;
    errorState.dfu.statusAtBlock = std::make_pair(1, uint8_t(10));
    VnySwitches stalled;
    stalled.dfu.busyLooks = 1000000;
    stalled.dfu.pollTimeoutMs = 1000;
    const std::pair<const char*, VnySwitches> rows[] = {
        {"dfuERROR in the download", errorState},
        {"busy for a minute", stalled},
        {"manifest status 1", manifest},
    };
    for (const auto& [name, switches] : rows) {
        VnyRun run(switches);
        const auto update = run.rig.update("VnyDFU", kPid, "usb", firmware(5000), 0, configuration());
        ASSERT_EQ(update.started, 9) << name;
        ASSERT_TRUE(update.ended) << name;
        EXPECT_EQ(update.count("Failed"), 1) << name;
        EXPECT_EQ(update.count("Completed"), 0) << name;
        EXPECT_EQ(update.calls.back(), "Failed") << name;
    }
}
