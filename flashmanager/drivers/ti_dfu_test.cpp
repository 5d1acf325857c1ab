// TIDFU against the simulated TI headset on the simulated bus: the boot
// loader's commands and WriteVerify packets byte for byte, the checks of the
// replies, the restart under "new pid" with the component version over
// Wirepath, and each way the device can stop an update; then whole updates
// through FlashManager.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>

#include "flashmanager/drivers/driver_test_kit.h"
#include "flashmanager/drivers/driver_test_kit.h"
#include "flashmanager/drivers/sim_driver_rig.h"
#include "flashmanager/drivers/ti_dfu.h"
#include "flashmanager/drivers/ti_reply.h"
#include "flashmanager/manager/dfu_registry.h"
#include "flashmanager/manager/update_test_support.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_manager.h"
#include "sim/ti/ti_device.h"

namespace {

using krvtest::drivers::SimDriverRig;
using sim::ti::TiDevice;
using sim::ti::TiFault;
using sim::ti::TiSwitches;
using Bytes = std::vector<uint8_t>;
using Kind = TiFault::Kind;

// The three ids are repeated as hex text in the rig's device configuration below, so a change here
// has to be made there too.
constexpr uint16_t kPid = 0xAC70;
constexpr uint16_t kNewPid = 0xAC71;
constexpr uint16_t kShortPid = 0xAC72;

// The one rig of the program.
SimDriverRig& rig()
{
    return SimDriverRig::sharedWithDevicesConfig(R"({ "devices": [
      { "Name": "TI Headset", "ProductID": "AC70", "usagePage": "0xFFA2",
        "HostCommandHandler": "BaseHostCommand2", "DeviceEventHandler": "BaseDeviceEvents2" },
      { "Name": "TI Headset", "ProductID": "AC71", "usagePage": "0xFFA2",
        "HostCommandHandler": "BaseHostCommand2", "DeviceEventHandler": "BaseDeviceEvents2" },
      { "Name": "Short Pipe", "ProductID": "AC72", "usagePage": "0xFFA2",
        "HostCommandHandler": "BaseHostCommand2", "DeviceEventHandler": "BaseDeviceEvents2" } ] })");
}

// Builds a predictable image in which byte i is (i * 7 + 3) mod 256. As 7 is odd, a value comes
// back only after 256 bytes, so a chunk that is lost, doubled or swapped shows up in the
// comparison for the sizes used here. Byte 36 is 0xFF and byte 37 wraps to 0x06.
Bytes firmware(size_t size)
{
    Bytes file(size);
    for (size_t i = 0; i < size; ++i)
        file[i] = static_cast<uint8_t>(i * 7 + 3);
    return file;
}

// One simulated headset and one driver run on the shared rig. The constructor plugs the device and
// empties the log, run() fills sink and log, and the accessors read those two. The destructor has
// to leave the bus empty, because the next test gets the same rig.
struct TiRun {
    // With plugged false the device object exists but is not on the bus, which suits tests of a
    // missing headset or of one they plug themselves. The :: before rig() is needed because the
    // member of the same name hides the function here.
    explicit TiRun(TiSwitches switches = {}, bool plugged = true) : rig(::rig())
    {
        // A pid of 0 in the switches means the test did not choose one, so the usual headset is
        // used.
        if (!switches.pid)
            switches.pid = kPid;
        device = std::make_shared<TiDevice>(rig.bus(), switches);
        if (plugged) {
            device->plug();
            // EXPECT and not ASSERT, since googletest's fatal assertions return from the function
            // and cannot be used in a constructor or destructor.
            EXPECT_TRUE(rig.waitDevice(switches.pid));
        }
        // The sleeps of the driver are tied to the id the headset will have after its reset.
        // Waiting on the old id would be wrong for a device that returns under another one.
        rig.settleOnSleep(switches.pidAfterReset ? switches.pidAfterReset : switches.pid);
        // Throws away the lines logged so far, so that the log kept by run() starts with the
        // driver's own work.
        krvtest::update::takeLog();
    }
    ~TiRun()
    {
        // The sleep hook is cleared before the unplugging, and the waits come last, so the next
        // run cannot meet this run's device still listed. The short-pipe id is not waited for
        // here; the test that plugs it does that itself.
        rig.settleOnSleep(std::nullopt);
        rig.unplugAll();
        EXPECT_TRUE(rig.waitDeviceGone(kPid));
        EXPECT_TRUE(rig.waitDeviceGone(kNewPid));
        krvtest::drivers::printLogOnFailure(log);
    }
    // Runs the driver as the manager does on a component of the type.
    bool run(const Bytes& file, uint16_t newPid = 0, const std::string& type = "firmware",
             const std::string& version = "0")
    {
        flashmanager::DFUComponent component{};
        // The component names kPid whatever pid the switches gave the device. A test for another
        // product has to build its own component.
        component.pid = kPid;
        component.newPid = newPid;
        component.type = type;
        component.version = version;
        component.filename = "ti.dfu";
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file before the driver opens it.
        std::ofstream(rig.root() / "extract" / component.filename, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        // A fresh sink for each run keeps reports of an earlier run out of errors() and
        // percentages().
        sink = std::make_unique<krvtest::update::RecordingSink>();
        const bool result =
            krvtest::drivers::runAsManager("TIDFU", component, {}, (rig.root() / "extract").string(), *sink);
        // Taken once runAsManager has returned, so the lines of the driver's destructor are in it
        // as well; the trace test expects them.
        log = krvtest::update::takeLog();
        return result;
    }
    std::vector<std::string> errors() const { return krvtest::update::errorMessages(sink->reports()); }
    std::vector<uint32_t> percentages() const { return krvtest::update::transferPercentages(sink->reports()); }
    bool logged(const std::string& message, int level) const
    {
        // Both the whole text and the level must match; part of a message does not count.
        return std::any_of(log.begin(), log.end(), [&](const auto& l) { return l.message == message && l.level == level; });
    }
    // The commands the device received, as "command/sequence".
    std::vector<std::string> trail() const
    {
        std::vector<std::string> out;
        for (const auto& c : device->commands()) {
            char text[16];
            // Two hex digits for the command and a decimal sequence number, so command 0x99 with
            // sequence 10 reads "99/10".
            std::snprintf(text, sizeof text, "%02X/%u", c.command, unsigned(c.sequence));
            out.emplace_back(text);
        }
        return out;
    }

    // A reference: the rig outlives the run, and settings made on it stay until they are undone.
    SimDriverRig& rig;
    std::shared_ptr<TiDevice> device;
    // Filled from the start so that the accessors work before run(), and so that a test which
    // calls runAsManager itself has a sink to pass.
    std::unique_ptr<krvtest::update::RecordingSink> sink = std::make_unique<krvtest::update::RecordingSink>();
    std::vector<krvtest::update::LogLine> log;
};

// A reply is judged on the bytes the device sent: one that ends before its
// response code fails, whatever zero fill would have read as "Accepted".
TEST(TIReply, AReplyWithoutItsResponseCodeIsShort)
{
    namespace ti = flashmanager::drivers::ti;
    // The request being answered: report id 0x05, command 0x91, sequence 0x07. A full reply
    // repeats these three bytes and carries the response code as its fourth.
    const Bytes sent = {0x05, 0x91, 0x07, 0x00, 0x00, 0x00};
    const struct {
        Bytes reply;
        ti::ReplyFault fault;
        // What this holds depends on the fault: the number of bytes that arrived for kShort, the
        // response code for kResponse, and 0 when there is no fault.
        uint8_t received;
    } cases[] = {
        {{}, ti::ReplyFault::kShort, 0},
        {{0x05}, ti::ReplyFault::kShort, 1},
        {{0x05, 0x91}, ti::ReplyFault::kShort, 2},
        {{0x05, 0x91, 0x07}, ti::ReplyFault::kShort, 3},
        {{0x05, 0x91, 0x07, 0x00}, ti::ReplyFault::kNone, 0},
        {{0x05, 0x91, 0x07, 0x09}, ti::ReplyFault::kResponse, 0x09},
    };
    for (const auto& c : cases) {
        const ti::ReplyCheck check = ti::check_reply(sent, c.reply, true);
        EXPECT_EQ(check.fault, c.fault) << c.reply.size();
        EXPECT_EQ(check.received, c.received) << c.reply.size();
    }
    // For a short reply, sent holds the length that was needed: 4, against the 2 bytes received.
    EXPECT_EQ(ti::check_reply(sent, Bytes{0x05, 0x91}, true).sent, 4);
}

// Checks both ends of the tables and a gap: 0x96 lies between known commands yet has no name, and
// 15 is the first response code past the last named one. A number without a name gives "Unknown"
// and not a null pointer.
TEST(TIDFU, NamesOfCommandsAndResponses)
{
    using flashmanager::TIDFU;
    EXPECT_STREQ(TIDFU::commandName(0x90), "Noop");
    EXPECT_STREQ(TIDFU::commandName(0x97), "ResetTI");
    EXPECT_STREQ(TIDFU::commandName(0x9E), "SetBase");
    EXPECT_STREQ(TIDFU::commandName(0x96), "Unknown");
    EXPECT_STREQ(TIDFU::responseName(0), "Accepted");
    EXPECT_STREQ(TIDFU::responseName(12), "VerifyFailed");
    EXPECT_STREQ(TIDFU::responseName(14), "BadSequence");
    EXPECT_STREQ(TIDFU::responseName(15), "Unknown");
}

TEST(TIDFU, A72ByteImageGoesOutInSequenceNumberedPackets)
{
    TiRun run;
    const Bytes file = firmware(72);
    ASSERT_TRUE(run.run(file));
    // One counter runs through the commands and the packets. ExitDfu, EnterDfu and InitDfu take 0
    // to 2, the 72 bytes make 9 packets of 8 numbered 3 to 11, and the reset takes 12.
    EXPECT_EQ(run.trail(), (std::vector<std::string>{"92/0", "91/1", "94/2", "99/3", "99/4", "99/5", "99/6", "99/7",
                                                     "99/8", "99/9", "99/10", "99/11", "97/12"}));
    EXPECT_EQ(run.device->image(), file);
    EXPECT_EQ(run.device->resets(), 1u);
    const auto packets = run.device->packets();
    ASSERT_EQ(packets.size(), 13u);
    // A command without data still fills the whole 16-byte report, with zeros after the sequence
    // number.
    EXPECT_EQ(packets[0], (Bytes{0x0C, 0x92, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00}));
    // Layout of a data packet: report id, command, sequence, data length, the address in four
    // bytes with the lowest first, then the data. With 8 bytes of header, a 16-byte report carries
    // 8 bytes of the image.
    EXPECT_EQ(packets[3], (Bytes{0x0C, 0x99, 0x03, 0x08, 0x00, 0x00, 0x00, 0x00, 0x03, 0x0A, 0x11, 0x18, 0x1F,
                                 0x26, 0x2D, 0x34}));
    // The second packet differs in its sequence number and its address, which is now 8. Its data
    // starts at file byte 8, as 8 * 7 + 3 = 0x3B.
    EXPECT_EQ(packets[4], (Bytes{0x0C, 0x99, 0x04, 0x08, 0x08, 0x00, 0x00, 0x00, 0x3B, 0x42, 0x49, 0x50, 0x57,
                                 0x5E, 0x65, 0x6C}));
    // Bytes sent so far over the file size, rounded down: 8 of 72 is 11.1 and gives 11, 64 of 72
    // gives 88, and the last packet gives 100.
    EXPECT_EQ(run.percentages(), (std::vector<uint32_t>{11, 22, 33, 44, 55, 66, 77, 88, 100}));
    // The versions are read with the highest byte first from file offsets 12 and 16: byte 12 is 12
    // * 7 + 3 = 0x57, and byte 16 is 0x73.
    EXPECT_TRUE(run.logged("Image header info: majorVersion: 0x575e656c minorVersion: 0x737a8188", 5));
    const auto reports = run.sink->reports();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().message, "Starting device firmware update.");
    EXPECT_EQ(reports.back().status, flashmanager::FWU_STATUS_COMPLETED);
    EXPECT_EQ(reports.back().message, "Firmware update succeeded.");
}

// The driver's own lines, whole and in order (the reader thread's aside),
// for an update and for an ExitDfu and an InitDfu the device refuses: a
// missing, extra or reordered line fails.
TEST(TIDFU, EveryStepIsTracedUnderTheDriverLogger)
{
    // A command that waits for its answer, then what a refused one adds.
    const auto send = [](const std::string& refusal) {
        // The text models the call tree: two spaces for each level of calls, and a logged message
        // stands one level below its function with its log level in front. The refusal is appended
        // because its lines follow verify_input_report.
        return R"(
      TIDFU::send_command
        TIDFU::init_output_report
          TIDFU::increment_sequence_number
        TIDFU::write_output_report
        TIDFU::read_and_verify_input_report
          TIDFU::read_input_report
          TIDFU::verify_input_report
)" + refusal;
    };
    // The three messages climb back through the callers, so each stands further left than the one
    // before: the check of the reply, then send_command, then the step that asked for it.
    const auto refused = [](const std::string& command, const std::string& code, const std::string& step) {
        return "            2 command: " + command + " failed with response code: " + code + "\n" +
               "          2 Verify input report for DFU command response is failed\n" + "      2 " + step +
               " failed\n";
    };
    // Data packets are sent from write_firmware directly and not through send_command, so these
    // lines start one level further left than those of send().
    const auto chunk = [](const std::string& address, const std::string& data) {
        return "    TIDFU::init_output_report_with_dfu_data\n"
               "      5 address: " + address + "\n" +
               "      5 Report Data >>> " + data + " $\n" + R"(
      TIDFU::increment_sequence_number
    TIDFU::write_output_report
    TIDFU::read_and_verify_input_report
      TIDFU::read_input_report
      TIDFU::verify_input_report
)";
    };
    // Shared by the three rows. The file is read and its header checked before attach_device, so a
    // bad file is found without a device. It ends at exit_dfu, whose own send each row adds, with
    // or without a refusal.
    const std::string head = R"(
TIDFU::TIDFU
TIDFU::Start
  TIDFU::process_firmware_file
    TIDFU::read_dfu_file
    TIDFU::verify_image_header
      TIDFU::get_32bit_value_by_index
      TIDFU::get_32bit_value_by_index
      5 Image header info: majorVersion: 0x575e656c minorVersion: 0x737a8188
  TIDFU::attach_device
  TIDFU::is_legacy_device
  TIDFU::switch_to_dfu_mode
    TIDFU::exit_dfu
)";
    // Carries on through an accepted ExitDfu and EnterDfu and stops as init_dfu begins, so that a
    // row can let that command pass or be refused.
    const std::string toInit = head + send("") + "    TIDFU::enter_dfu\n" + send("") +
                               "  TIDFU::write_firmware\n    TIDFU::init_dfu\n";
    // The device is detached and the driver destroyed in the refused rows too, not just after a
    // full update.
    const std::string end = R"(
  TIDFU::detach_device
TIDFU::~TIDFU
)";
    struct Row {
        const char* name;
        TiFault fault;
        std::string tree;
    };
    // In the update row the reset has no read_and_verify_input_report below it: the driver sends
    // it without waiting for an answer. The device is then detached and attached anew, and its
    // version checked. The refused rows go straight to the closing lines, with no reset.
    const Row rows[] = {
        {"update", {},
         toInit + send("") + chunk("0x0", "0c 99 03 08 00 00 00 00 03 0a 11 18 1f 26 2d 34") +
             chunk("0x8", "0c 99 04 08 08 00 00 00 3b 42 49 50 57 5e 65 6c") +
             chunk("0x10", "0c 99 05 08 10 00 00 00 73 7a 81 88 8f 96 9d a4") +
             chunk("0x18", "0c 99 06 08 18 00 00 00 ab b2 b9 c0 c7 ce d5 dc") +
             chunk("0x20", "0c 99 07 08 20 00 00 00 e3 ea f1 f8 ff 06 0d 14") +
             chunk("0x28", "0c 99 08 08 28 00 00 00 1b 22 29 30 37 3e 45 4c") +
             chunk("0x30", "0c 99 09 08 30 00 00 00 53 5a 61 68 6f 76 7d 84") +
             chunk("0x38", "0c 99 0a 08 38 00 00 00 8b 92 99 a0 a7 ae b5 bc") +
             chunk("0x40", "0c 99 0b 08 40 00 00 00 c3 ca d1 d8 df e6 ed f4") + R"(
  TIDFU::reset_device
    TIDFU::send_command
      TIDFU::init_output_report
        TIDFU::increment_sequence_number
      TIDFU::write_output_report
  TIDFU::detach_device
  TIDFU::get_post_update_pid
  TIDFU::wait_and_attach_device
    TIDFU::attach_device
  TIDFU::is_legacy_device
  TIDFU::check_component_version
)" + end},
        {"ExitDfu refused", {Kind::Refuse, 0x92, 0, 7}, head + send(refused("ExitDfu", "NotInDFU", "Exit DFU")) + end},
        {"InitDfu refused", {Kind::Refuse, 0x94, 0, 8},
         toInit + send(refused("InitDfu", "VersionInvalid", "Init DFU")) + end},
    };
    for (const Row& row : rows) {
        TiSwitches switches;
        switches.fault = row.fault;
        TiRun run(switches);
        // The result is left unread, since one row succeeds and two fail; the lines are what is
        // compared.
        run.run(firmware(72));
        // onReportData is left out because it is logged by the reader thread, so its place among
        // these lines can change from run to run.
        const auto lines = krvtest::drivers::driverLines(run.log, {"TIDFU::"}, {"TIDFU::onReportData"});
        EXPECT_EQ(krvtest::drivers::treeDifference(lines, row.tree), "") << row.name;
        // Its own trace, wherever it falls among the worker's lines.
        EXPECT_EQ(krvtest::update::untraced(run.log, {"TIDFU::onReportData"}), std::vector<std::string>{})
            << row.name;
    }
}

// Leaving the device unsubscribes and lets the device go; the attributes read
// for the pipe stay until the next attach reads them again, so nothing is
// assigned to them inside detach_device.
TEST(TIDFU, DetachingLeavesTheDeviceAttributesAlone)
{
    TiRun run;
    ASSERT_TRUE(run.run(firmware(72)));
    int detaches = 0;
    std::vector<std::string> inside;
    bool in = false;
    for (const auto& line : krvtest::drivers::onThisThread(run.log)) {
        // The entry line of detach_device opens the window and its next trace line closes it.
        // Messages of other levels inside the function do not close it.
        if (line.function == "TIDFU::detach_device" && line.level == flashmanager::kLogTrace) {
            in = line.message == "entry";
            detaches += in ? 1 : 0;
            continue;
        }
        if (in && line.function == "DeviceAttributes::operator =")
            inside.push_back(line.function + " " + line.message);
    }
    // One detach follows the reset and one ends the run. The count also proves that the window was
    // opened at all, without which the empty list below would mean nothing.
    EXPECT_EQ(detaches, 2);
    EXPECT_EQ(inside, std::vector<std::string>{});
}

TEST(TIDFU, AnOddLastChunkIsPaddedAndProgressStopsAt100)
{
    TiRun run;
    // 75 is 9 full packets and 3 bytes over, which makes the last chunk odd.
    const Bytes file = firmware(75);
    ASSERT_TRUE(run.run(file));
    Bytes padded = file;
    padded.push_back(0x00);
    EXPECT_EQ(run.device->image(), padded);
    const auto packets = run.device->packets();
    ASSERT_EQ(packets.size(), 14u);
    // The tenth packet: sequence 12, address 0x48 (72), and a length of 4 for 3 file bytes and one
    // zero. The length counts the padding, so the device stores 76 bytes; the rest of the report
    // is zero but not part of the data.
    EXPECT_EQ(packets[12], (Bytes{0x0C, 0x99, 0x0C, 0x04, 0x48, 0x00, 0x00, 0x00, 0xFB, 0x02, 0x09, 0x00, 0x00,
                                  0x00, 0x00, 0x00}));
    // 8 of 75 bytes give 10.67, shown as 10. Counting the padded byte at the end would give 76 of
    // 75, or 101, so the last value has to stay at 100.
    EXPECT_EQ(run.percentages(), (std::vector<uint32_t>{10, 21, 32, 42, 53, 64, 74, 85, 96, 100}));
    EXPECT_TRUE(run.logged("*** packet size: 3", 5));
}

TEST(TIDFU, AnOddMaximumDataIsRoundedDownToEven)
{
    TiSwitches sw;
    // 17 bytes less the 8 of the header leave 9, which becomes 8 as chunks are kept even.
    sw.outputReportLength = 17; // 9 data bytes a report
    TiRun run(sw);
    const Bytes file = firmware(80);
    ASSERT_TRUE(run.run(file));
    EXPECT_EQ(run.device->image(), file);
    const auto packets = run.device->packets();
    ASSERT_EQ(packets.size(), 14u); // 3 commands, 10 packets of 8, the reset
    for (size_t i = 3; i < 13; ++i) {
        ASSERT_EQ(packets[i].size(), 17u);
        EXPECT_EQ(packets[i][3], 8) << i;
        // The byte freed by the rounding is sent as zero. File data here would mean that the chunk
        // size and the length field disagree.
        EXPECT_EQ(packets[i][16], 0) << i;
    }
}

TEST(TIDFU, AFileUnder72BytesIsRefusedBeforeTheDeviceIsTouched)
{
    TiRun run;
    // 71 is one byte under the limit; other tests show that 72 bytes are accepted.
    EXPECT_FALSE(run.run(firmware(71)));
    EXPECT_EQ(run.errors(), std::vector<std::string>{"Process firmware file failed."});
    EXPECT_TRUE(run.logged("DFU file size is incorrect", 2));
    EXPECT_TRUE(run.logged("Image header is invalid", 2));
    EXPECT_TRUE(run.device->commands().empty());
}

TEST(TIDFU, RepliesAreJudgedByCommandSequenceAndResponseCode)
{
    // Builds switches with one fault. The occurrence counts from 0 among the device's receipts of
    // that command, so 0x99 with occurrence 2 is the third data packet.
    auto fault = [](Kind kind, uint8_t command, int occurrence = 0, uint8_t code = 9) {
        TiSwitches sw;
        sw.fault = {kind, command, occurrence, code};
        return sw;
    };
    // Cuts the reply to the given number of bytes. With 2 the sequence number is lost as well,
    // with 3 the response code alone.
    auto shortReply = [](uint8_t command, size_t bytes, int occurrence = 0) {
        TiSwitches sw;
        sw.fault = {Kind::Short, command, occurrence, 0};
        sw.fault.replyBytes = bytes;
        return sw;
    };
    struct Row {
        const char* name;
        TiSwitches sw;
        std::string error; // empty: the update succeeds
        std::string logLine;
    };
    // Packet n has sequence 3 + n, so the stale fourth packet (occurrence 3) is logged as out 6,
    // in 5. A stale sequence is accepted for ExitDfu but stops EnterDfu, InitDfu and data packets.
    // Code 1 passes for ExitDfu and code 14 for a packet, while the other refusals end the update.
    const Row rows[] = {
        {"BadSequence counts as success", fault(Kind::Refuse, 0x99, 2, 14), "", ""},
        {"Completed to ExitDfu", fault(Kind::Refuse, 0x92, 0, 1), "", ""},
        {"stale ExitDfu sequence", fault(Kind::StaleSequence, 0x92), "", ""},
        {"late reply", fault(Kind::Late, 0x99, 1), "", ""},
        {"stale EnterDfu sequence", fault(Kind::StaleSequence, 0x91), "Failed to switch to DFU mode.",
         "Bad response from device: sequence number does not match, out: 1, in: 0"},
        {"stale InitDfu sequence", fault(Kind::StaleSequence, 0x94), "Write firmware failed.",
         "Bad response from device: sequence number does not match, out: 2, in: 1"},
        {"stale packet sequence", fault(Kind::StaleSequence, 0x99, 3), "Write firmware failed.",
         "Bad response from device: sequence number does not match, out: 6, in: 5"},
        {"ExitDfu refused", fault(Kind::Refuse, 0x92, 0, 7), "Failed to switch to DFU mode.",
         "command: ExitDfu failed with response code: NotInDFU"},
        {"EnterDfu refused", fault(Kind::Refuse, 0x91, 0, 2), "Failed to switch to DFU mode.",
         "command: EnterDfu failed with response code: Aborted"},
        {"InitDfu refused", fault(Kind::Refuse, 0x94, 0, 8), "Write firmware failed.",
         "command: InitDfu failed with response code: VersionInvalid"},
        {"read-back corrupt", fault(Kind::CorruptReadBack, 0x99, 4), "Write firmware failed.",
         "command: WriteVerify failed with response code: VerifyFailed"},
        {"unknown code", fault(Kind::Refuse, 0x99, 0, 0x42), "Write firmware failed.",
         "command: WriteVerify failed with response code: Unknown"},
        {"silent EnterDfu", fault(Kind::Silent, 0x91), "Failed to switch to DFU mode.",
         "Read input report for DFU command response is failed"},
        {"silent packet", fault(Kind::Silent, 0x99, 5), "Write firmware failed.",
         "Read input report for DFU command response is failed"},
        {"unplugged at a packet", fault(Kind::Unplug, 0x99, 2), "Write firmware failed.", ""},
        // Accepted (0) stands in the response code's place: a reply without it is no answer.
        {"2-byte EnterDfu reply", shortReply(0x91, 2), "Failed to switch to DFU mode.",
         "Bad response from device: reply of 2 bytes, shorter than the 4 of its fields"},
        {"3-byte packet reply", shortReply(0x99, 3, 1), "Write firmware failed.",
         "Bad response from device: reply of 3 bytes, shorter than the 4 of its fields"},
    };
    for (const Row& row : rows) {
        TiRun run(row.sw);
        // 96 bytes make 12 packets, enough for the highest occurrence used in the rows, 5.
        const Bytes file = firmware(96);
        EXPECT_EQ(run.run(file), row.error.empty()) << row.name;
        if (row.error.empty()) {
            EXPECT_EQ(run.device->image(), file) << row.name;
            EXPECT_TRUE(run.errors().empty()) << row.name;
        } else {
            EXPECT_EQ(run.errors(), std::vector<std::string>{row.error}) << row.name;
            // A failed update must not go on to the reset, which would restart the headset on an
            // incomplete image.
            EXPECT_EQ(run.device->resets(), 0u) << row.name;
        }
        if (!row.logLine.empty())
            EXPECT_TRUE(run.logged(row.logLine, 2)) << row.name;
    }
}

TEST(TIDFU, TheDeviceIsFoundAgainUnderNewPidAndItsVersionCompared)
{
    // The pid the headset returns with and the newPid the component announces are set apart, so a
    // row can make them disagree.
    struct Row {
        const char* name;
        uint16_t pidAfterReset;
        uint16_t newPid;
        std::string type;
        uint8_t selector;      // the version kind the device answers (0: none)
        uint16_t versionAfter; // what it runs after the reset
        std::string version;   // rules.json
        std::string error;
    };
    // The device's number is written as hex digits and those are read as decimal: 0x0123 matches
    // "123". In the last row 66770 cut to 16 bits would be 66770 - 65536 = 1234 and would wrongly
    // match 0x1234, hence the expected failure. In "gone under another pid" the headset does
    // return, but the driver looks for the old id.
    const Row rows[] = {
        {"new pid 0 keeps pid", 0, 0, "firmware", 0, 0, "1", ""},
        {"new pid", kNewPid, kNewPid, "usb", 1, 0x0123, "123", ""},
        {"hex digits read as decimal", 0, 0, "bootloader", 2, 0x1234, "1234", ""},
        {"unsupported query passes", 0, 0, "tuning", 0, 0, "77", ""},
        {"type not asked", 0, 0, "base", 1, 0x0001, "2", ""},
        {"mismatch", 0, 0, "usb", 1, 0x0124, "123", "Version check failed"},
        {"lang kind 6", 0, 0, "lang", 6, 0x0002, "3", "Version check failed"},
        {"gone under another pid", kNewPid, 0, "usb", 1, 0x0001, "1", "Device failed to be restored after DFU"},
        // Each text read whole or not at all, never cut to 16 bits: a device
        // number with a digit a-f is another than any decimal one; an archive
        // text that is no decimal number is one the device cannot name, so
        // the update keeps its outcome, its version not confirmed.
        {"hex digit a-f is no decimal", 0, 0, "usb", 1, 0x01A2, "1", "Version check failed"},
        {"archive's trailing text", 0, 0, "usb", 1, 0x0012, "12abc", ""},
        {"archive's sign", 0, 0, "usb", 1, 0x0012, "+12", ""},
        {"archive's white space", 0, 0, "usb", 1, 0x0012, " 12", ""},
        {"archive's empty text", 0, 0, "usb", 1, 0x0000, "", ""},
        {"archive's digit a-f", 0, 0, "usb", 1, 0x012A, "012a", ""},
        {"archive beyond 16 bits", 0, 0, "usb", 1, 0x1234, "66770", "Version check failed"},
    };
    for (const Row& row : rows) {
        TiSwitches sw;
        sw.pidAfterReset = row.pidAfterReset;
        sw.versionSelector = row.selector;
        // 99 is the version of none of the rows, so a version read before the restart cannot pass
        // for the new one.
        sw.versionBefore = 0x0099;
        sw.versionAfter = row.versionAfter;
        TiRun run(sw);
        const bool ok = run.run(firmware(72), row.newPid, row.type, row.version);
        EXPECT_EQ(ok, row.error.empty()) << row.name;
        EXPECT_EQ(run.errors(), row.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.error})
            << row.name;
        // One reset in the failing rows as well: these failures come after the image has been
        // written and the headset restarted.
        EXPECT_EQ(run.device->resets(), 1u) << row.name;
    }
}

// The headset comes back and leaves again before its version is read (at
// the driver's second sleep, the pause before the read): a read that fails
// because the device has left tells nothing of what it runs. One that is
// back at once (re-enumerated) is read as the object that is back, within
// the wait for it; one gone for good fails once that wait is over.
TEST(TIDFU, AHeadsetThatLeavesBeforeItsVersionIsReadIsReadWhenItIsBack)
{
    // Both rows lose the headset at the same moment; they differ in whether it comes back, and so
    // in the outcome.
    const struct {
        const char* name;
        bool comesBack;
        const char* line;
        bool done;
    } rows[] = {
        {"re-enumerated", true, "Device version after the restart: 123", true},
        {"gone for good", false, "The device left before its version was read.", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TiSwitches sw;
        sw.versionSelector = 1;
        sw.versionBefore = 0x0099;
        sw.versionAfter = 0x0123;
        TiRun run(sw);
        int sleeps = 0;
        // The driver's first sleep is the one after the reset, which settles
        // until the manager hands out the returned headset, which the driver
        // then takes; its second is the pause before the version is read.
        run.rig.holdSleeps([&] {
            // Acts on the second sleep alone. Later sleeps, such as those while the driver waits
            // for the headset, pass without a change to the bus.
            if (++sleeps != 2)
                return;
            for (const auto& model : run.rig.bus()->devices())
                if (model->config().productId == kPid) {
                    if (row.comesBack)
                        run.rig.bus()->reenumerate(model, kPid);
                    else
                        run.rig.bus()->unplug(model);
                }
        });
        const bool updated = run.run(firmware(72), 0, "usb", "123");
        // The hook refers to locals of this loop pass, while the rig lives on, so it has to be
        // removed before they go out of scope.
        run.rig.holdSleeps(nullptr);
        EXPECT_EQ(updated, row.done);
        EXPECT_EQ(run.errors(), row.done ? std::vector<std::string>{} : std::vector<std::string>{"Version check failed"});
        EXPECT_TRUE(run.logged(row.line, 5));
    }
}

// Counts what the device's own decoder raises.
class EventCounter : public IHIDPipeEventsCallback, public IDeviceEventsCallback {
public:
    void onHIDPipeDataReceived(const HidPipeEventArgs&) override { ++events; }
    void onTalkButtonPressed(const ButtonEventArgs&) override { ++events; }
    void onButtonPressed(const ButtonEventArgs&) override { ++events; }
    void onMuteStateChanged(const ButtonEventArgs&) override { ++events; }
    void onAudioStateChanged(const ButtonEventArgs&) override { ++events; }
    void onFlashButtonPressed(const ButtonEventArgs&) override { ++events; }
    void onSmartButtonPressed(const ButtonEventArgs&) override { ++events; }
    // Atomic, so that callbacks raised on another thread can be counted while the test thread runs
    // the update.
    std::atomic<int> events{0};
};

TEST(TIDFU, RepliesPassTheDevicesPipeDecoderWithoutEvents)
{
    TiSwitches sw;
    sw.fault = {Kind::Refuse, 0x97, 0, 0}; // answered, but the device stays: its decoder stays too
    TiRun run(sw);
    IDeviceManager* manager = nullptr;
    ASSERT_EQ(getDeviceManager(&manager), 0);
    IDevice* device = nullptr;
    ASSERT_EQ(manager->getDevice(0x047F, kPid, &device), DMResult(0));
    IDeviceEvents* events = nullptr;
    ASSERT_EQ(device->getDeviceEvents(&events), DMResult(0));
    // The pipe events are a second interface of the same object, so a dynamic_cast finds them. The
    // pointer is checked before use because the cast gives null if the decoder does not offer
    // them.
    auto* pipe = dynamic_cast<IHIDPipeEvents*>(events);
    ASSERT_NE(pipe, nullptr);
    EventCounter counter;
    ASSERT_EQ(pipe->regCbHIDPipeEvents(&counter), DMResult(0));
    ASSERT_EQ(events->regCbDeviceEvents(&counter), DMResult(0));
    // 200 bytes make 25 data packets, so with the three commands before them 28 replies pass the
    // decoder, besides the answer to the reset.
    const Bytes file = firmware(200);
    // A headset that stays after its reset is not taken for one that restarted.
    EXPECT_FALSE(run.run(file));
    EXPECT_EQ(run.errors(), std::vector<std::string>{"Device failed to be restored after DFU"});
    EXPECT_EQ(run.device->image(), file);
    EXPECT_EQ(run.device->resets(), 0u);
    // The counter is a local object, so both registrations are ended before it goes out of scope.
    pipe->unregCbHIDPipeEvents(&counter);
    events->unregCbDeviceEvents(&counter);
    device->Release(); // the manager is the rig's (its Release would end it)
    EXPECT_EQ(counter.events.load(), 0);
}

TEST(TIDFU, ADeviceThatNeverReturnsFailsAfterTwelveTries)
{
    TiSwitches sw;
    sw.returnsAfterReset = false;
    TiRun run(sw);
    // Measured on the rig's clock, as the difference from here, because the rig is shared and its
    // clock does not start at zero for each test.
    const auto before = run.rig.time().elapsed();
    EXPECT_FALSE(run.run(firmware(72)));
    EXPECT_EQ(run.errors(), std::vector<std::string>{"Device failed to be restored after DFU"});
    EXPECT_TRUE(run.logged("Failed to find device after restart", 5));
    // 10 s, then twelve tries 5 s apart.
    EXPECT_GE(run.rig.time().elapsed() - before, std::chrono::milliseconds(10000 + 12 * 5000));
}

TEST(TIDFU, NoDeviceOrNoPipeIsReportedBeforeAnythingIsSent)
{
    {
        // The device is not plugged, yet the file is valid, so the failure comes from the attach
        // and not from the check of the image.
        TiRun run({}, false);
        EXPECT_FALSE(run.run(firmware(72)));
        EXPECT_EQ(run.errors(), std::vector<std::string>{"Could not attach to device."});
    }
    {
        // A pipe whose output report holds 7 bytes after its id.
        TiRun run({}, false);
        // The 7 bytes are used up by command, sequence, length and the four address bytes, which
        // leaves no room for data. The driver must refuse such a pipe before its first write.
        sim::DeviceConfig c;
        c.productId = kShortPid;
        c.product = L"Short Pipe";
        c.descriptor = {0x06, 0xA2, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                        0x85, 0x05, 0x95, 0x14, 0x09, 0x30, 0x81, 0x02, 0x85, 0x05, 0x95, 0x07, 0x09, 0x30,
                        0x91, 0x02, 0xC0};
        run.rig.bus()->plug(c);
        ASSERT_TRUE(run.rig.waitDevice(kShortPid));
        // Built by hand, as TiRun::run() fills in kPid and would look for the wrong product.
        flashmanager::DFUComponent component{};
        component.pid = kShortPid;
        component.filename = "ti.dfu";
        const Bytes file = firmware(72);
        std::ofstream(run.rig.root() / "extract" / component.filename, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        EXPECT_FALSE(krvtest::drivers::runAsManager("TIDFU", component, {}, (run.rig.root() / "extract").string(),
                                                    *run.sink));
        // Stored in the run so that logged() can search it and the destructor can print it if the
        // test fails.
        run.log = krvtest::update::takeLog();
        EXPECT_EQ(run.errors(), std::vector<std::string>{"Failed to switch to DFU mode."});
        EXPECT_TRUE(run.logged("HID pipe report size is invalid", 2));
        for (const auto& device : run.rig.bus()->devices())
            EXPECT_TRUE(device->writes().empty());
        // The model plugged above is the one device on the bus, since the TiRun of this block did
        // not plug its own.
        run.rig.bus()->unplug(run.rig.bus()->devices().front());
        EXPECT_TRUE(run.rig.waitDeviceGone(kShortPid));
    }
}

// Needs no headset, as the filter works on the component list alone. The ids in the expected names
// are decimal: 0x0407 is 1031 and 0x0409 is 1033.
TEST(TIDFU, LanguageComponentsOtherThanTheLanguageAreFilteredOut)
{
    auto component = [](const char* type, uint16_t language) {
        flashmanager::DFUComponent c{};
        c.pid = kPid;
        c.type = type;
        c.languageId = language;
        return c;
    };
    struct Row {
        uint16_t language;
        std::vector<std::string> kept; // type:language
    };
    const Row rows[] = {
        {0x0407, {"usb:0", "lang:1031"}},
        {0, {"usb:0", "lang:1033"}}, // no device: 0x0409
    };
    for (const Row& row : rows) {
        std::unique_ptr<flashmanager::IFWUpdate> driver(
            flashmanager::DFURegistry::Create("TIDFU", component("usb", 0), {}, rig().root().string()));
        // One component that is not a language and three languages. The first must stay whatever
        // the language, and 0x040C must go in both rows.
        std::vector<flashmanager::DFUComponent> list = {component("usb", 0), component("lang", 0x0407),
                                                        component("lang", 0x0409), component("lang", 0x040C)};
        // The list is filtered in place, so it is built anew for each row.
        driver->FilterDFUComponents(list, row.language, "");
        std::vector<std::string> kept;
        for (const auto& c : list)
            kept.push_back(c.type + ":" + std::to_string(c.languageId));
        EXPECT_EQ(kept, row.kept) << row.language;
    }
}

} // namespace

// Through FlashManager: an archive naming the product, the manager's one
// attempt (retries 0) and its final callback.
TEST(TIUpdate, AnArchiveReachesTheChipByteForByte)
{
    TiSwitches sw;
    // 0 lets the headset come back under its own id, the one the driver looks for when no new one
    // is announced.
    sw.pidAfterReset = 0;
    TiRun run(sw);
    const Bytes file = firmware(200);
    const auto update = run.rig.update("TIDFU", kPid, "usb", file, 0);
    // ASSERT for these two, because the list of calls read below is complete only once the update
    // has started and ended.
    ASSERT_EQ(update.started, 9);
    ASSERT_TRUE(update.ended);
    EXPECT_EQ(run.device->image(), file);
    EXPECT_EQ(update.calls.front(), "Started 1");
    EXPECT_EQ(update.calls.back(), "Completed");
    EXPECT_EQ(update.count("Failed"), 0);
}

// Faults from the first command to the restart must look alike from outside: one "Failed", as the
// last call, and no "Completed". With 0 retries, a second "Failed" would mean that one failure was
// reported twice.
TEST(TIUpdate, EachFailureAtEachPhaseEndsInOneFailed)
{
    auto fault = [](Kind kind, uint8_t command, int occurrence = 0, uint8_t code = 9) {
        TiSwitches sw;
        sw.fault = {kind, command, occurrence, code};
        return sw;
    };
    TiSwitches away;
    away.returnsAfterReset = false;
    const std::pair<const char*, TiSwitches> rows[] = {
        {"refused ExitDfu", fault(Kind::Refuse, 0x92, 0, 3)},  {"silent EnterDfu", fault(Kind::Silent, 0x91)},
        {"refused InitDfu", fault(Kind::Refuse, 0x94, 0, 7)},  {"silent packet", fault(Kind::Silent, 0x99, 3)},
        {"unplugged at a packet", fault(Kind::Unplug, 0x99, 1)}, {"corrupt read-back", fault(Kind::CorruptReadBack, 0x99, 2)},
        {"never back", away},
    };
    for (const auto& [name, switches] : rows) {
        TiRun run(switches);
        // 120 bytes make 15 packets, so the packets named by the rows, up to occurrence 3, are
        // sent in mid-transfer.
        const auto update = run.rig.update("TIDFU", kPid, "usb", firmware(120), 0);
        ASSERT_EQ(update.started, 9) << name;
        ASSERT_TRUE(update.ended) << name;
        EXPECT_EQ(update.count("Failed"), 1) << name;
        EXPECT_EQ(update.count("Completed"), 0) << name;
        EXPECT_EQ(update.calls.back(), "Failed") << name;
    }
}
