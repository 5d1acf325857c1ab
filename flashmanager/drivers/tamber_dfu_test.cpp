// TamberDFU against the simulated Tamber device: the HID switch, the serial
// port "MARWICK DFU" on a pty, the bytes on the wire and each way the device
// can answer wrongly. And the reply reader over bytes alone.

#include <gtest/gtest.h>
#include <iostream>
#include <string>

#include <boost/system/system_error.hpp>

#include "flashmanager/drivers/driver_test_kit.h"
#include "flashmanager/drivers/sim_driver_rig.h"
#include "flashmanager/drivers/tamber_dfu.h"
#include "sim/tamber/tamber_device.h"

namespace {

using krvtest::drivers::SimDriverRig;
using sim::tamber::Step;
using sim::tamber::TamberDevice;
using sim::tamber::TamberFault;
using sim::tamber::TamberSwitches;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kPid = 0x0170;
// The device reads the footer, which it does not answer, after the driver has
// ended: waiting for it is bounded only against a hang.
constexpr int kHungWaitMs =
    static_cast<int>(std::chrono::milliseconds(SimDriverRig::kHungWait).count());

// A firmware file: the magic 0x12345678, then counting bytes.
Bytes firmware(size_t size)
{
    // The cast keeps the low byte: index 36 gives 255, and index 37 gives 262, stored as 6.
    Bytes file(size);
    for (size_t i = 0; i < size; ++i)
        file[i] = static_cast<uint8_t>(i * 7 + 3);
    // Files under four bytes have no room for the magic and stay without it. The bytes are stored
    // lowest first, so they read back as 0x12345678.
    if (size >= 4) {
        file[0] = 0x78;
        file[1] = 0x56;
        file[2] = 0x34;
        file[3] = 0x12;
    }
    return file;
}

// One simulated device on the rig that all runs share. The rig is declared before the device
// because the device is built from the rig's bus. With plugHid false, no HID device is plugged in
// and hid stays null.
struct TamberRun {
    explicit TamberRun(TamberSwitches switches = {}, bool plugHid = true)
        : rig(SimDriverRig::shared({kPid})), device(std::make_shared<TamberDevice>(rig.bus(), std::move(switches)))
    {
        if (plugHid) {
            hid = device->plug(kPid);
            // The driver looks for the device only once, so the run must not begin before the rig
            // can see it.
            EXPECT_TRUE(rig.waitDevice(kPid));
        }
    }
    ~TamberRun()
    {
        // The device stops before its HID side is unplugged, and the wait below makes sure it is
        // gone; otherwise the next run on the shared rig could still find it.
        device->stop();
        if (hid)
            rig.bus()->unplug(hid);
        EXPECT_TRUE(rig.waitDeviceGone(kPid));
        // The log is printed only when the current test has failed, without level 6 and the lines
        // that begin with "Name:". In a table test, a failure in an earlier row also turns this on
        // for later rows.
        if (::testing::Test::HasFailure())
            for (const auto& line : krvtest::update::takeLog())
                if (line.level != 6 && line.message.rfind("Name:", 0) != 0)
                    std::cerr << line.function << ": " << line.message << "\n";
    }
    SimDriverRig& rig;
    std::shared_ptr<TamberDevice> device;
    std::shared_ptr<sim::DeviceModel> hid;
};

TEST(TamberDFU, SendsHelloHeaderAndFooterForASixtyByteFile)
{
    TamberRun run;
    const Bytes file = firmware(60);
    ASSERT_TRUE(run.rig.run("TamberDFU", kPid, file));
    // Sync word, 8-byte header and 5-byte payload make 17 bytes. The total length is 0x0D, 13,
    // which is 8 + 5 without the sync word.
    const Bytes hello = {0xDA, 0xDA, 0xDA, 0xDA, 0x0D, 0x00, 0x00, 0x00, 0x01, 0xFF,
                         0x05, 0x00, 0x01, 0x03, 0x03, 0xFF, 0xFF};
    Bytes expected = hello;
    // The payload length 0x3C is 60 and the total length 0x44 is 68. The whole file is its own
    // header here, so no data packet follows.
    const Bytes headerPacket = {0xDA, 0xDA, 0xDA, 0xDA, 0x44, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x3C, 0x00};
    expected.insert(expected.end(), headerPacket.begin(), headerPacket.end());
    expected.insert(expected.end(), file.begin(), file.end());
    const Bytes footer = {0xDA, 0xDA, 0xDA, 0xDA, 0x08, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00};
    expected.insert(expected.end(), footer.begin(), footer.end());
    // The driver ends without waiting for the footer to be read, so the bytes are compared only
    // after all 101 have arrived: 17 + 12 + 60 + 12.
    ASSERT_TRUE(run.device->waitReceived(expected.size(), kHungWaitMs));
    EXPECT_EQ(run.device->received(), expected);
    const auto reports = run.rig.reports();
    // Stops the test before the indexed checks below if a report is missing. With no data blocks,
    // the accepted header alone gives a "Writing" report.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), std::make_pair(1, std::string("Starting device firmware update.")));
    EXPECT_EQ(reports[1], std::make_pair(2, std::string("Writing")));
    EXPECT_EQ(reports.back(), std::make_pair(3, std::string("Firmware update succeeded.")));
}

// The driver's own lines, whole and in order, for an update and for a
// refused header and a report too short to switch the device: a missing,
// extra or reordered line fails.
TEST(TamberDFU, EveryStepIsTracedUnderTheDriverLogger)
{
    // Indentation in these trees stands for call depth. The pieces are joined into whole traces
    // below, so a changed call order in the driver has to be changed here too.
    const std::string start = R"(
TamberDFU::TamberDFU
TamberDFU::Start
  TamberDFU::read_firmware_file
  TamberDFU::attach_device
  TamberDFU::corrupt_device
)";
    // One packet out and its reply read back.
    const std::string exchange = R"(
      TamberDFU::send_packet
        SerialPort::Write
        SerialPort::Write
        SerialPort::Write
      TamberDFU::read_reply
        SerialPort::Read
        SerialPort::Read
        SerialPort::Read
)";
    // Data is cut from the file before the packet goes out, and the reply is validated after it is
    // read. Header and blocks share this pattern; the hello uses the bare exchange, having neither
    // step.
    const std::string checked = "      TamberDFU::get_data\n" + exchange + "      TamberDFU::validate\n";
    const std::string hello = start + R"(
    TamberDFU::write_raw_output
  TamberDFU::detach_device
  TamberDFU::find_serial_port_wait
  TamberDFU::update_device
    SerialPort::SerialPort
    TamberDFU::send_hello
)" + exchange;
    // The port is a member of the driver, so its destructor runs after the body of the driver's
    // own destructor.
    const std::string end = R"(
TamberDFU::~TamberDFU
SerialPort::~SerialPort
)";
    struct Row {
        const char* name;
        TamberFault fault;
        uint8_t outputDataBytes;
        std::string tree;
    };
    using K = TamberFault::Kind;
    // The 600-byte file is a header of 60, then blocks of 512 and 28, hence two checked exchanges
    // and one more get_data that finds nothing. The refused header throws out of send_header, so
    // no data or footer lines follow. The short report stops before a port is opened, so its tree
    // has no SerialPort lines.
    const Row rows[] = {
        {"update", {}, 63,
         hello + "    TamberDFU::send_header\n" + checked + "    TamberDFU::send_firmware\n" + checked + checked +
             R"(
      TamberDFU::get_data
    TamberDFU::send_footer
      TamberDFU::send_packet
        SerialPort::Write
        SerialPort::Write
)" + end},
        {"refused header", {K::Refuse, Step::Header}, 63,
         hello + "    TamberDFU::send_header !\n" + checked + "    5 Update exception: Invalid reply received.: Success\n" +
             end},
        {"report too short", {}, 0, start + R"(
    2 Tamber report is too short. Probably already converted to DFU mode
TamberDFU::~TamberDFU
)"},
    };
    for (const Row& row : rows) {
        TamberSwitches switches;
        switches.fault = row.fault;
        switches.outputDataBytes = row.outputDataBytes;
        TamberRun run(switches);
        // Drops what was logged while the device was set up, so that only the run itself is
        // compared.
        krvtest::update::takeLog();
        // The result is not looked at: two of the rows are meant to fail, and the trace is what
        // each row checks.
        run.rig.run("TamberDFU", kPid, firmware(600));
        const auto lines = krvtest::drivers::driverLines(krvtest::update::takeLog(), {"TamberDFU::", "SerialPort::"});
        EXPECT_EQ(krvtest::drivers::treeDifference(lines, row.tree), "") << row.name;
    }
}

// After the 60-byte header, 1000 bytes remain, which make one full block and one of 488. The wait
// is for 1125 bytes, the sum of all packets with 12 bytes of framing each and the 17-byte hello.
TEST(TamberDFU, SendsTheDataInBlocksOf512AndTheImageArrivesWhole)
{
    TamberRun run;
    const Bytes file = firmware(1060);
    ASSERT_TRUE(run.rig.run("TamberDFU", kPid, file));
    ASSERT_TRUE(run.device->waitReceived(17 + 12 + 60 + 12 + 512 + 12 + 488 + 12, kHungWaitMs));
    EXPECT_EQ(run.device->blockSizes(), (std::vector<size_t>{512, 488}));
    EXPECT_EQ(run.device->image(), file);
    EXPECT_TRUE(run.device->footerSeen());
    // Only the number of progress reports counts here; the zeros are placeholders, not
    // percentages.
    std::vector<uint32_t> progress;
    for (const auto& report : run.rig.reports())
        if (report.first == 2)
            progress.push_back(0);
    EXPECT_EQ(progress.size(), 3u); // header, two blocks
}

// With no HID device plugged, attach_device finds nothing and the driver goes straight to the port
// search. The 100-byte file leaves one block of 40 after the header.
TEST(TamberDFU, ADeviceAlreadyInDownloadModeIsUpdatedWithoutTheHidSwitch)
{
    TamberRun run({}, false);
    run.device->enterDownloadMode();
    const Bytes file = firmware(100);
    ASSERT_TRUE(run.rig.run("TamberDFU", kPid, file));
    ASSERT_TRUE(run.device->waitReceived(17 + 12 + 60 + 12 + 40 + 12, kHungWaitMs));
    EXPECT_EQ(run.device->image(), file);
}

// The device is found but its report is too short to carry the switch, so the run ends before the
// port search. The reason appears only in the log; the reported error is the general one.
TEST(TamberDFU, NoOutputReportMeansAlreadyConverted)
{
    TamberSwitches switches;
    switches.outputDataBytes = 0;
    TamberRun run(switches);
    EXPECT_FALSE(run.rig.run("TamberDFU", kPid, firmware(60)));
    EXPECT_EQ(run.rig.errors(), std::vector<std::string>{"Unable to put device in DFU mode."});
    bool logged = false;
    for (const auto& line : krvtest::update::takeLog())
        logged |= line.level == 2 &&
                  line.message == "Tamber report is too short. Probably already converted to DFU mode";
    EXPECT_TRUE(logged);
}

// Each round sleeps once, and the settling pause comes only after a port is found, so exactly 60
// sleeps are expected.
TEST(TamberDFU, NoSerialPortWithinSixtyRounds)
{
    TamberRun run({}, false);
    const auto before = run.rig.time().sleeps();
    EXPECT_FALSE(run.rig.run("TamberDFU", kPid, firmware(60)));
    EXPECT_EQ(run.rig.errors(), std::vector<std::string>{"Serial port for DFU not found."});
    EXPECT_EQ(run.rig.time().sleeps() - before, 60);
}

// All three files pass the file checks and fail at the header, after the hello. The empty image
// shows that no part of the file reached the device.
TEST(TamberDFU, FilesThatCannotBeSent)
{
    struct Row {
        Bytes file;
        const char* error;
    };
    Bytes badMagic = firmware(60);
    // Changes only the lowest byte, so the magic reads 0x12345677.
    badMagic[0] = 0x77;
    const Row rows[] = {
        {badMagic, "Firmware update failed."},
        {firmware(59), "Firmware update failed."}, // shorter than its header: like a bad magic
        {Bytes{}, "Firmware update failed."},
    };
    for (const Row& row : rows) {
        TamberRun run;
        EXPECT_FALSE(run.rig.run("TamberDFU", kPid, row.file)) << row.file.size();
        EXPECT_EQ(run.rig.errors(), std::vector<std::string>{row.error}) << row.file.size();
        EXPECT_TRUE(run.device->image().empty());
    }
}

// The 1060-byte file gives two data blocks, so the data faults have more than one block to act on.
// A late answer is still a good one, so both late rows succeed.
TEST(TamberDFU, EachWrongAnswerFailsTheUpdateOnce)
{
    struct Row {
        TamberFault fault;
        bool succeeds;
    };
    using K = TamberFault::Kind;
    const Row rows[] = {
        {{K::Refuse, Step::Header}, false},       {{K::Refuse, Step::Data, 1}, false},
        {{K::ShortPayload, Step::Data, 0}, false}, {{K::Silent, Step::Hello}, false},
        {{K::Silent, Step::Data, 1}, false},       {{K::Late, Step::Data, 0}, true},
        {{K::Unplug, Step::Header}, false},        {{K::WrongSync, Step::Hello}, false},
        {{K::ShortHeader, Step::Header}, false},   {{K::WrongCommand, Step::Data, 0}, false},
        // Slower than a moment of real time, as a loaded machine runs the
        // device: the read's time-out is the device's, not the wall clock's.
        {{K::Late, Step::Header, 0, 600}, true},
    };
    for (const Row& row : rows) {
        TamberSwitches switches;
        switches.fault = row.fault;
        TamberRun run(switches);
        const std::string name = std::to_string(static_cast<int>(row.fault.kind)) + "@" +
                                 std::to_string(static_cast<int>(row.fault.step));
        // A non-fatal check, so one failing row does not keep the others from running; the name
        // tells them apart as kind@step.
        EXPECT_EQ(run.rig.run("TamberDFU", kPid, firmware(1060)), row.succeeds) << name;
        if (!row.succeeds) {
            // Comparing the whole list also shows that the failure is reported once, not at each
            // level it passes through.
            EXPECT_EQ(run.rig.errors(), std::vector<std::string>{"Firmware update failed."}) << name;
        }
    }
}

// The driver reads the hello reply without validating its payload. The replies to header and data
// must instead begin with 11 01 00.
TEST(TamberDFU, AnEmptyHelloReplyIsAccepted)
{
    TamberSwitches switches;
    switches.helloReply = {};
    TamberRun run(switches);
    EXPECT_TRUE(run.rig.run("TamberDFU", kPid, firmware(60)));
}

// The reply reader over bytes.
class ScriptedBytes : public flashmanager::drivers::tamber::ReplySource {
public:
    explicit ScriptedBytes(Bytes bytes) : bytes_(std::move(bytes)) {}
    // Gives all n bytes or throws a time-out, and a failed read uses up nothing. The position
    // moves only after the check, so the subtraction cannot wrap.
    Bytes Read(size_t n) override
    {
        if (n > bytes_.size() - at_)
            throw boost::system::system_error(boost::asio::error::timed_out);
        Bytes out(bytes_.begin() + at_, bytes_.begin() + at_ + n);
        at_ += n;
        return out;
    }

private:
    Bytes bytes_;
    size_t at_ = 0;
};

TEST(TamberReplyReader, TableOfReplies)
{
    struct Row {
        Bytes bytes;
        const char* failure; // null: the payload is `payload`
        Bytes payload;
    };
    // In the first row the total length 0x0B is 11, 8 + 3, for a payload of three bytes. The third
    // row spoils one sync byte, and the fourth is a sound reply to another command, 0x000F. The
    // last stops after two of the eight header bytes, so the read times out.
    const Row rows[] = {
        {{0xDA, 0xDA, 0xDA, 0xDA, 0x0B, 0x00, 0x00, 0x00, 0x11, 0x00, 0x03, 0x00, 0x11, 0x01, 0x00}, nullptr,
         {0x11, 0x01, 0x00}},
        {{0xDA, 0xDA, 0xDA, 0xDA, 0x08, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00}, nullptr, {}},
        {{0xDA, 0xDA, 0xDB, 0xDA, 0x08, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00}, "Did not receive SYNC.", {}},
        {{0xDA, 0xDA, 0xDA, 0xDA, 0x08, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00},
         "Did not receive expected reply.", {}},
        {{0xDA, 0xDA, 0xDA, 0xDA, 0x08, 0x00}, "timed out", {}},
    };
    for (const Row& row : rows) {
        ScriptedBytes source(row.bytes);
        if (!row.failure) {
            EXPECT_EQ(flashmanager::drivers::tamber::read_reply(source, 0x0011), row.payload);
            continue;
        }
        try {
            flashmanager::drivers::tamber::read_reply(source, 0x0011);
            // Reached only when the reader returned a payload where it should have thrown.
            ADD_FAILURE() << row.failure;
        } catch (const boost::system::system_error& e) {
            // Looks for the text inside the message, because the system error adds its code's own
            // description after it.
            EXPECT_NE(std::string(e.what()).find(row.failure), std::string::npos) << e.what();
        }
    }
    using flashmanager::drivers::tamber::validate;
    // Only the first three bytes decide: a fourth is ignored, two are too few, and a wrong third
    // is refused.
    EXPECT_TRUE(validate({0x11, 0x01, 0x00, 0x42}));
    EXPECT_FALSE(validate({0x11, 0x01}));
    EXPECT_FALSE(validate({0x11, 0x01, 0x01}));
}

} // namespace

// Through FlashManager: an archive naming the product, the manager's one
// attempt (retries 0) and its final callback.
TEST(TamberUpdate, AnArchiveReachesTheDeviceByteForByte)
{
    TamberRun run;
    const Bytes file = firmware(1060);
    const auto update = run.rig.update("TamberDFU", kPid, "usb", file, 0);
    // The fatal checks come first because the calls are read below with front() and back(), which
    // need a list that is not empty.
    ASSERT_EQ(update.started, 9);
    ASSERT_TRUE(update.ended);
    EXPECT_EQ(run.device->image(), file);
    EXPECT_EQ(update.calls.front(), "Started 1");
    EXPECT_EQ(update.calls.back(), "Completed");
    EXPECT_EQ(update.count("Failed"), 0);
}

// With retries 0 the manager makes one attempt, so each fault must give a single "Failed", as the
// last call, and no "Completed".
TEST(TamberUpdate, EachFailureAtEachPhaseEndsInOneFailed)
{
    using K = TamberFault::Kind;
    const TamberFault rows[] = {
        {K::Silent, Step::Hello},       {K::WrongSync, Step::Hello}, {K::Refuse, Step::Header},
        {K::ShortHeader, Step::Header}, {K::Unplug, Step::Header},   {K::Refuse, Step::Data, 1},
        {K::Silent, Step::Data, 1},     {K::WrongCommand, Step::Data, 0},
    };
    // Each fault gets a new device, and the destructor of the run unplugs it even when a fatal
    // check leaves the loop early.
    for (const TamberFault& fault : rows) {
        TamberSwitches switches;
        switches.fault = fault;
        TamberRun run(switches);
        const std::string name =
            std::to_string(static_cast<int>(fault.kind)) + "@" + std::to_string(static_cast<int>(fault.step));
        const auto update = run.rig.update("TamberDFU", kPid, "usb", firmware(1060), 0);
        ASSERT_EQ(update.started, 9) << name;
        ASSERT_TRUE(update.ended) << name;
        EXPECT_EQ(update.count("Failed"), 1) << name;
        EXPECT_EQ(update.count("Completed"), 0) << name;
        EXPECT_EQ(update.calls.back(), "Failed") << name;
    }
}
