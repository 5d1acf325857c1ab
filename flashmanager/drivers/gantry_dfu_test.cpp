// The Gantry drivers against the simulated Gantry base station: the command
// packets byte for byte, the mode switches of the four targets, and each way
// the device can stop an update.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "flashmanager/drivers/gantry_dfu.h"
#include "flashmanager/drivers/gantry_protocol.h"
#include "flashmanager/drivers/driver_test_kit.h"
#include "flashmanager/drivers/sim_driver_rig.h"
#include "sim/gantry/gantry_device.h"

namespace {

using krvtest::drivers::SimDriverRig;
using sim::gantry::GantryDevice;
using sim::gantry::GantryFault;
using sim::gantry::GantrySwitches;
using Bytes = std::vector<uint8_t>;
using Kind = GantryFault::Kind;

constexpr uint16_t kPid = 0x01A0;
constexpr uint16_t kDfuPid = 0xA1A0;
constexpr uint16_t kNewerPid = 0x01A2; // a base of the newer host command

// The one rig of the program: the bases of the older host command, and one
// of the newer, whose version report fills its base version.
SimDriverRig& rig()
{
    return SimDriverRig::sharedWithDevicesConfig(R"({ "devices": [
      { "Name": "Driver Device", "ProductID": "01A0", "usagePage": "0xFFA0" },
      { "Name": "Driver Device", "ProductID": "A1A0", "usagePage": "0xFFA0" },
      { "Name": "Gantry Base", "ProductID": "01A2", "usagePage": "0xFFA2",
        "HostCommandHandler": "BaseHostCommand2", "DeviceEventHandler": "BaseDeviceEvents2" } ] })");
}

Bytes firmware(size_t size)
{
    Bytes file(size);
    for (size_t i = 0; i < size; ++i)
        file[i] = static_cast<uint8_t>(i * 7 + 3);
    return file;
}

flashmanager::DFUConfiguration configuration(uint16_t pid = kPid)
{
    flashmanager::DFUConfiguration c;
    c.pid = pid;
    c.corrupt = {0x047F, kDfuPid, 0xFFA0};
    return c;
}

struct GantryRun {
    explicit GantryRun(GantrySwitches switches = {}, bool dfuMode = false, bool plugged = true)
        : rig(::rig())
    {
        if (!switches.normalPid)
            switches.normalPid = kPid;
        switches.dfuPid = kDfuPid;
        device = std::make_shared<GantryDevice>(rig.bus(), switches);
        if (plugged) {
            device->plug(dfuMode);
            EXPECT_TRUE(rig.waitDevice(dfuMode ? kDfuPid : switches.normalPid));
        }
        // The driver's sleeps before it attaches again end with the device
        // listed once it is back, as on a host.
        rig.settleOnSleep({kPid, kDfuPid, kNewerPid});
    }
    ~GantryRun()
    {
        rig.settleOnSleep(std::nullopt);
        rig.unplugAll();
        EXPECT_TRUE(rig.waitDeviceGone(kPid));
        EXPECT_TRUE(rig.waitDeviceGone(kDfuPid));
        EXPECT_TRUE(rig.waitDeviceGone(kNewerPid));
        krvtest::drivers::printLogOnFailure();
    }
    bool run(const std::string& driver, const Bytes& file) { return rig.run(driver, kPid, file, configuration()); }
    // The commands the device received, as "command/sequence".
    std::vector<std::string> trail() const
    {
        std::vector<std::string> out;
        for (const auto& c : device->commands()) {
            char text[16];
            std::snprintf(text, sizeof text, "%02X/%u", c.command, unsigned(c.sequence));
            out.emplace_back(text);
        }
        return out;
    }
    bool logged(const std::string& message)
    {
        const auto lines = krvtest::update::takeLog();
        return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.message == message; });
    }

    SimDriverRig& rig;
    std::shared_ptr<GantryDevice> device;
};

TEST(GantryProtocol, PacketLayoutAndShortRepliesReadAsFailed)
{
    using namespace flashmanager::drivers::gantry;
    Bytes expected(41, 0);
    const Bytes head = {0x03, 0x98, 0x02, 0x12, 0x34, 0x56, 0x78, 0x02, 0x00, 0xAB, 0xCD};
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(to_vector(0x98, 2, 0x12345678, 2, {0xAB, 0xCD}), expected);

    struct Row {
        Bytes reply;
        uint8_t shortStatus;
        uint8_t longStatus;
        Bytes data;
    };
    const Row rows[] = {
        {{}, 9, 9, {}},
        {{0x03, 0x97, 0x04}, 9, 9, {}},                                       // no byte 3
        {{0x03, 0x97, 0x04, 0x01}, 1, 9, {}},                                 // short reply fine, long one cut
        {{0x03, 0x9D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01}, 0, 9, {}},   // one data byte announced, none there
        {{0x03, 0x9D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01}, 0, 1, {0x01}},
        {{0x03, 0x9D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C}, 0, 12, {}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(short_status(row.reply), row.shortStatus) << row.reply.size();
        const Reply reply = to_structure(row.reply);
        EXPECT_EQ(reply.status, row.longStatus) << row.reply.size();
        EXPECT_EQ(reply.data, row.data) << row.reply.size();
    }
    Bytes full(41, 0);
    full[7] = 0xFF; // more than 32 announced: 32 taken
    full[8] = 1;
    EXPECT_EQ(to_structure(full).data.size(), 32u);

    EXPECT_EQ(to_command_name(0x9F), "check MD5");
    EXPECT_EQ(to_command_name(0xA7), "select headset EEPROM");
    EXPECT_EQ(to_command_name(0x95), "unknown command");
    EXPECT_EQ(to_status_text(0), "accepted (this is actually an error)");
    EXPECT_EQ(to_status_text(10), "unknown flass address base");
    EXPECT_EQ(to_status_text(15), "timed out");
    EXPECT_EQ(to_status_text(16), "unknown command status");
}

TEST(GantryDFU, ImagesGoOutInEvenBlocksWithSequenceNumbers)
{
    struct Row {
        const char* driver;
        uint8_t selector;
        size_t size;
        std::vector<std::string> trail;
        std::vector<uint32_t> percentages;
    };
    const Row rows[] = {
        {"GantryTM4CDFU", 0xA1, 33,
         {"9D/0", "A1/0", "94/0", "98/1", "98/2", "9F/3", "97/4"}, {96, 100}},
        {"GantryFlashDFU", 0xA2, 64,
         {"9D/0", "A2/0", "94/0", "98/1", "98/2", "9F/3", "97/4"}, {50, 100}},
        {"GantryEEPROMDFU", 0xA6, 0, {"9D/0", "A6/0", "94/0", "9F/1", "97/2"}, {}},
    };
    for (const Row& row : rows) {
        GantryRun run;
        const Bytes file = firmware(row.size);
        ASSERT_TRUE(run.run(row.driver, file)) << row.driver;
        EXPECT_EQ(run.trail(), row.trail) << row.driver;
        EXPECT_EQ(run.device->selected(), row.selector) << row.driver;
        EXPECT_TRUE(run.device->md5Checked()) << row.driver;
        Bytes image = file;
        image.resize(file.size() + file.size() % 2, 0);
        EXPECT_EQ(run.device->image(), image) << row.driver;
        EXPECT_EQ(run.rig.percentages(), row.percentages) << row.driver;
        EXPECT_EQ(run.logged("Odd number of bytes found!"), row.size % 2 == 1) << row.driver;
        const auto reports = run.rig.reports();
        ASSERT_GE(reports.size(), 2u);
        EXPECT_EQ(reports.front(), std::make_pair(1, std::string("Starting device firmware update.")));
        EXPECT_EQ(reports.back(), std::make_pair(3, std::string("Firmware update succeeded.")));
    }
}

TEST(GantryDFU, TheOddLastBlockCarriesAZeroAtItsAddress)
{
    GantryRun run;
    const Bytes file = firmware(33);
    ASSERT_TRUE(run.run("GantryTM4CDFU", file));
    const auto packets = run.device->packets();
    ASSERT_EQ(packets.size(), 7u);
    Bytes last(41, 0);
    const Bytes head = {0x03, 0x98, 0x02, 0x00, 0x00, 0x00, 0x20, 0x02, 0x00, file[32], 0x00};
    std::copy(head.begin(), head.end(), last.begin());
    EXPECT_EQ(packets[4], last);
    Bytes first = {0x03, 0x98, 0x01, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00};
    first.insert(first.end(), file.begin(), file.begin() + 32);
    EXPECT_EQ(packets[3], first);
    const Bytes select = {0x03, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(packets[1].begin(), packets[1].begin() + 9), select);
}

// The driver's own lines, whole and in order (the reader thread's aside),
// for an update of the DCX target through DFU mode and for a refused check
// and a refused target: a missing, extra or reordered line fails.
TEST(GantryDFU, EveryStepIsTracedUnderTheDriverLogger)
{
    // Each target's driver is made, asks the device's mode and is destroyed
    // alike.
    const auto made = [](const std::string& driver) {
        return "GantryDFU::GantryDFU\n" + driver + "::" + driver + R"(
GantryDFU::Start
  GantryDFU::attach_to_device
  GantryDFU::is_in_dfu_mode
    GantryDFU::send_long_command
      5 Command: get info, Sequence: 0, Address: 0, Length: 0
    5 Gantry device mode: operational
)";
    };
    const auto destroyed = [](const std::string& driver) {
        return driver + "::~" + driver + "\nGantryDFU::~GantryDFU\n";
    };
    // The image goes out in two writes, then the MD5 check; " !" in `write`
    // and `check` marks the call that ends in an exception.
    const auto written = [](const std::string& write, const std::string& check) {
        return "  GantryDFU::write_firmware" + write + R"(
    GantryDFU::send_short_command
      5 Command: init DFU, Sequence: 0
    GantryDFU::send_long_command
      5 Command: write, Sequence: 1, Address: 0, Length: 32
    GantryDFU::send_long_command
      5 Command: write, Sequence: 2, Address: 20, Length: 8
    GantryDFU::send_short_command)" + check + "\n      5 Command: check MD5, Sequence: 3\n";
    };
    struct Row {
        const char* driver;
        GantryFault fault;
        std::string tree;
    };
    const Row rows[] = {
        {"GantryDCXDFU", {},
         made("GantryDCXDFU") + R"(
  GantryDFU::enter_dfu_mode
    GantryDFU::send_short_command
      5 Command: enter DFU, Sequence: 0
    GantryDFU::detach_from_device
    GantryDFU::attach_to_dfu_device_wait
      GantryDFU::attach_to_dfu_device *
  GantryDFU::select_target
    GantryDFU::send_short_command
      5 Command: select base DCX, Sequence: 0
  GantryDFU::read_firmware_file
)" + written("", "") + R"(
  GantryDFU::reset_device
    GantryDFU::send_short_command
      5 Command: reset DFU, Sequence: 4
    GantryDFU::detach_from_device
    GantryDFU::attach_to_device_wait
      GantryDFU::attach_to_device *
)" + destroyed("GantryDCXDFU")},
        {"GantryFlashDFU", {Kind::Refuse, 0x9F, 0, 12},
         made("GantryFlashDFU") + R"(
  GantryDFU::select_target
    GantryDFU::send_short_command
      5 Command: select base flash, Sequence: 0
  GantryDFU::read_firmware_file
)" + written(" !", " !") + "      5 Response: verify failed\n" + destroyed("GantryFlashDFU")},
        {"GantryEEPROMDFU", {Kind::Refuse, 0xA6, 0, 3},
         made("GantryEEPROMDFU") + R"(
  GantryDFU::select_target !
    GantryDFU::send_short_command !
      5 Command: select base EEPROM, Sequence: 0
      5 Response: invalid command
)" + destroyed("GantryEEPROMDFU")},
    };
    for (const Row& row : rows) {
        GantrySwitches switches;
        switches.fault = row.fault;
        GantryRun run(switches);
        krvtest::update::takeLog();
        run.run(row.driver, firmware(40));
        const auto log = krvtest::update::takeLog();
        const auto lines = krvtest::drivers::driverLines(
            log, {"GantryDFU::", "GantryDCXDFU::", "GantryFlashDFU::", "GantryEEPROMDFU::", "GantryTM4CDFU::"},
            {"GantryDFU::onReportData"});
        EXPECT_EQ(krvtest::drivers::treeDifference(lines, row.tree), "") << row.driver;
        // Its own trace, wherever it falls among the worker's lines.
        EXPECT_EQ(krvtest::update::untraced(log, {"GantryDFU::onReportData"}), std::vector<std::string>{})
            << row.driver;
    }
}

TEST(GantryDFU, DcxEntersDfuModeAndSkipsTheCommandUnderTheCorruptId)
{
    {
        GantryRun run;
        ASSERT_TRUE(run.run("GantryDCXDFU", firmware(40)));
        EXPECT_EQ(run.trail(), (std::vector<std::string>{"9D/0", "91/0", "A0/0", "94/0", "98/1", "98/2", "9F/3", "97/4"}));
        const auto commands = run.device->commands();
        EXPECT_FALSE(commands[1].dfuMode);
        EXPECT_TRUE(commands[2].dfuMode); // selected after the restart
        EXPECT_EQ(run.device->image(), firmware(40));
        EXPECT_FALSE(run.device->dfuMode()); // back in operation after the reset
    }
    {
        // Found only under the corrupt id, and claiming operation: no "enter DFU".
        GantrySwitches sw;
        sw.fault = {Kind::CorruptInfo, 0x9D, 0, 0};
        GantryRun run(sw, true);
        ASSERT_TRUE(run.run("GantryDCXDFU", firmware(2)));
        EXPECT_EQ(run.trail(), (std::vector<std::string>{"9D/0", "A0/0", "94/0", "98/1", "9F/2", "97/3"}));
    }
}

TEST(GantryDFU, AnOperationalTargetLeavesDfuModeFirst)
{
    GantryRun run({}, true);
    ASSERT_TRUE(run.run("GantryTM4CDFU", firmware(4)));
    EXPECT_EQ(run.trail(), (std::vector<std::string>{"9D/0", "92/0", "A1/0", "94/0", "98/1", "9F/2", "97/3"}));
    EXPECT_FALSE(run.device->commands()[2].dfuMode);
    EXPECT_EQ(run.device->image(), firmware(4));
}

TEST(GantryDFU, ALateReplyWithinTheTimeOutStillCounts)
{
    GantrySwitches sw;
    sw.fault = {Kind::Late, 0x98, 0, 0, 20};
    GantryRun run(sw);
    EXPECT_TRUE(run.run("GantryFlashDFU", firmware(8)));
    EXPECT_EQ(run.device->image(), firmware(8));
}

struct FailureRow {
    const char* name;
    const char* driver;
    GantrySwitches sw;
    bool dfuMode;
    bool plugged;
    std::string error;
};

template <size_t N>
void expectFailures(const FailureRow (&rows)[N])
{
    for (const FailureRow& row : rows) {
        GantryRun run(row.sw, row.dfuMode, row.plugged);
        EXPECT_FALSE(run.run(row.driver, firmware(70))) << row.name;
        EXPECT_EQ(run.rig.errors(), std::vector<std::string>{row.error}) << row.name;
        const auto reports = run.rig.reports();
        EXPECT_TRUE(std::none_of(reports.begin(), reports.end(), [](const auto& r) { return r.first == 3; }))
            << row.name;
    }
}

TEST(GantryDFU, EachRefusedOrUnansweredCommandEndsWithItsStatusText)
{
    auto fault = [](Kind kind, uint8_t command, int occurrence = 0, uint8_t status = 12) {
        GantrySwitches sw;
        sw.fault = {kind, command, occurrence, status};
        return sw;
    };
    const FailureRow rows[] = {
        {"silent write", "GantryTM4CDFU", fault(Kind::Silent, 0x98, 1), false, true, "timed out"},
        {"refused MD5", "GantryFlashDFU", fault(Kind::Refuse, 0x9F, 0, 12), false, true, "verify failed"},
        {"refused select", "GantryEEPROMDFU", fault(Kind::Refuse, 0xA6, 0, 3), false, true, "invalid command"},
        {"unplugged in write", "GantryTM4CDFU", fault(Kind::Unplug, 0x98), false, true, "timed out"},
        {"no device", "GantryTM4CDFU", {}, false, false, "Could not attach to Gantry device."},
    };
    expectFailures(rows);
}

TEST(GantryDFU, ADeviceThatDoesNotChangeItsModeFailsAfterTwentyAttempts)
{
    GantrySwitches staysOperational, staysInDfu, staysAway, staysAfterReset;
    staysOperational.enterDfuWorks = false;
    staysInDfu.exitDfuWorks = false;
    staysAway.returnsAfterReset = false;
    // The reset answered as done, but the device stays: the object the driver
    // sent away is not taken for a device that restarted.
    staysAfterReset.fault = {Kind::Refuse, 0x97, 0, 1};
    const FailureRow rows[] = {
        {"no DFU mode", "GantryDCXDFU", staysOperational, false, true, "Gantry device did not enter DFU mode."},
        {"no exit", "GantryTM4CDFU", staysInDfu, true, true, "Gantry device did not exit DFU mode."},
        {"no return", "GantryFlashDFU", staysAway, false, true, "Gantry device did not reset."},
        {"no restart", "GantryTM4CDFU", staysAfterReset, false, true, "Gantry device did not reset."},
    };
    expectFailures(rows);
}

// The base back from the reset must name the archive's version, as its host
// command gives it for the component's type (the USB release number for the
// DCX, the base version for the TM4C): a reset it missed (replugged in its
// place), an image that names another version, or one with a digit a-f
// (another than any decimal version): none of these updates is reported done.
TEST(GantryDFU, AnUpdateIsDoneOnlyWhenTheBaseNamesTheNewVersion)
{
    const struct {
        const char* name;
        const char* driver;
        const char* type;
        uint16_t image; // the release number the image names
        bool missesReset;
        bool olderVersionText; // names its base version as the older command's "a.b.c"
        uint16_t running;      // after the update
        const char* line;
        bool done;
    } cases[] = {
        {"DCX, reset into it", "GantryDCXDFU", "dcx", 0x0122, false, false, 0x0122,
         "Device version after the restart: 122", true},
        {"DCX, missed the reset, replugged", "GantryDCXDFU", "usb", 0x0122, true, false, 0x0121,
         "Device version after the restart: 121", false},
        {"TM4C, reset into it", "GantryTM4CDFU", "base", 0x0122, false, false, 0x0122,
         "Device version after the restart: 122", true},
        {"TM4C, an image naming another version", "GantryTM4CDFU", "base", 0x0123, false, false, 0x0123,
         "Device version after the restart: 123", false},
        {"TM4C, a version with a digit a-f", "GantryTM4CDFU", "base", 0x012A, false, false, 0x012A,
         "Device version after the restart: 12A", false},
        // The older command's text compares through the nibbles it names.
        {"TM4C of the older command, reset into it", "GantryTM4CDFU", "base", 0x0122, false, true, 0x0122,
         "Device version after the restart: 1.2.2", true},
        {"TM4C of the older command, missed the reset", "GantryTM4CDFU", "base", 0x0122, true, true, 0x0121,
         "Device version after the restart: 1.2.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GantrySwitches switches;
        switches.release = 0x0121;
        switches.imageRelease = c.image;
        switches.missesReset = c.missesReset;
        switches.firmwareVersionFeature = c.olderVersionText;
        GantryRun run(switches);
        flashmanager::DFUComponent component{};
        component.pid = kPid;
        component.type = c.type;
        component.version = "122";
        component.filename = "firmware.bin";
        const Bytes file = firmware(40);
        krvtest::update::RecordingSink sink;
        krvtest::update::takeLog();
        EXPECT_EQ(krvtest::drivers::runAsManagerWithFile(c.driver, component, file, configuration(), sink), c.done);
        EXPECT_EQ(run.device->image(), file);
        EXPECT_EQ(run.device->release(), c.running);
        EXPECT_TRUE(run.logged(c.line));
        krvtest::drivers::expectJudgedByTheNewVersion(sink.reports(), c.done);
    }
}

// A base of the newer host command names its base version only once its
// version report has come, which may be after the base is back from its
// reset: the read waits for it (looking again each second) within the wait
// for the base, and compares the report's text ("0122").
TEST(GantryDFU, ABaseVersionThatComesLateIsAwaited)
{
    GantrySwitches switches;
    switches.normalPid = kNewerPid;
    switches.release = 0x0121;
    switches.imageRelease = 0x0122;
    switches.versionReport = true;
    GantryRun run(switches);
    // The driver's sleeps: after the target selection, before it attaches
    // again after the reset, then the read's pause: the report comes in it.
    int sleeps = 0;
    run.rig.holdSleeps([&] {
        if (++sleeps != 3)
            return;
        for (const auto& model : run.rig.bus()->devices())
            if (model->config().productId == kNewerPid)
                model->pushInput({0x05, 0x22, 0x01});
    });
    flashmanager::DFUComponent component{};
    component.pid = kNewerPid;
    component.type = "base";
    component.version = "122";
    component.filename = "firmware.bin";
    const Bytes file = firmware(40);
    krvtest::update::RecordingSink sink;
    krvtest::update::takeLog();
    const bool done =
        krvtest::drivers::runAsManagerWithFile("GantryTM4CDFU", component, file, configuration(kNewerPid), sink);
    run.rig.holdSleeps(nullptr);
    EXPECT_TRUE(done);
    EXPECT_GE(sleeps, 3);
    EXPECT_EQ(run.device->image(), file);
    EXPECT_TRUE(run.logged("Device version after the restart: 0122"));
    krvtest::drivers::expectJudgedByTheNewVersion(sink.reports(), true);
}

} // namespace

// Through FlashManager: an archive naming the product, the manager's one
// attempt (retries 0) and its final callback, for the targets in turn.
TEST(GantryUpdate, AnArchiveReachesEachTargetByteForByte)
{
    for (const char* driver : {"GantryTM4CDFU", "GantryFlashDFU", "GantryEEPROMDFU"}) {
        // The image names the archive's version (1): the TM4C's base version
        // after the reset, which the base names as the older command reads
        // it ("0.0.1").
        GantrySwitches switches;
        switches.imageRelease = 0x0001;
        switches.firmwareVersionFeature = true;
        GantryRun run(switches);
        const Bytes file = firmware(64);
        const auto update = run.rig.update(driver, kPid, "base", file, 0, configuration());
        ASSERT_EQ(update.started, 9) << driver;
        ASSERT_TRUE(update.ended) << driver;
        EXPECT_EQ(run.device->image(), file) << driver;
        EXPECT_EQ(update.calls.front(), "Started 1") << driver;
        EXPECT_EQ(update.calls.back(), "Completed") << driver;
        EXPECT_EQ(update.count("Failed"), 0) << driver;
    }
}

TEST(GantryUpdate, EachFailureAtEachPhaseEndsInOneFailed)
{
    auto fault = [](Kind kind, uint8_t command, int occurrence = 0, uint8_t status = 12) {
        GantrySwitches sw;
        sw.fault = {kind, command, occurrence, status};
        return sw;
    };
    const std::pair<const char*, GantrySwitches> rows[] = {
        {"refused enter DFU", fault(Kind::Refuse, 0x94, 0, 3)}, {"refused select", fault(Kind::Refuse, 0xA1, 0, 3)},
        {"silent write", fault(Kind::Silent, 0x98, 1)},          {"unplugged in write", fault(Kind::Unplug, 0x98)},
        {"refused MD5", fault(Kind::Refuse, 0x9F, 0, 12)},       {"refused reset", fault(Kind::Refuse, 0x97, 0, 3)},
    };
    for (const auto& [name, switches] : rows) {
        GantryRun run(switches);
        const auto update = run.rig.update("GantryTM4CDFU", kPid, "base", firmware(64), 0, configuration());
        ASSERT_EQ(update.started, 9) << name;
        ASSERT_TRUE(update.ended) << name;
        EXPECT_EQ(update.count("Failed"), 1) << name;
        EXPECT_EQ(update.count("Completed"), 0) << name;
        EXPECT_EQ(update.calls.back(), "Failed") << name;
    }
}
