// DSPTuningDFU against the simulated newer headset's tuning-file directory on
// the simulated bus: the tuning packets byte for byte, the start token, the
// file checks, each way the device can refuse or fail a packet; then whole
// updates through FlashManager.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "flashmanager/drivers/driver_test_kit.h"
#include "flashmanager/drivers/dsp_tuning_dfu.h"
#include "flashmanager/drivers/driver_test_kit.h"
#include "flashmanager/drivers/sim_driver_rig.h"
#include "flashmanager/manager/dfu_registry.h"
#include "flashmanager/manager/update_test_support.h"
#include "sim/headset/newer_headset.h"

namespace {

using krvtest::drivers::SimDriverRig;
using sim::wirepath::TuningResponder;
using Bytes = std::vector<uint8_t>;
using Fault = TuningResponder::Fault;

// The same number as the ProductID "AC80" in the rig's device entry below; the two have to change
// together.
constexpr uint16_t kPid = 0xAC80;

// The one rig of the program.
SimDriverRig& rig()
{
    return SimDriverRig::sharedWithDevicesConfig(R"({ "devices": [
      { "Name": "DSP Headset", "ProductID": "AC80", "usagePage": "0xFFA2",
        "HostCommandHandler": "BaseHostCommand2", "DeviceEventHandler": "BaseDeviceEvents2" } ] })");
}

// A tuning file: the header words, then `words` data words (or as many bytes as given).
Bytes tuningFile(std::array<uint16_t, 8> w, size_t dataBytes)
{
    // The data length is passed apart from w[4], so a test can build a file whose header and size
    // disagree.
    Bytes file;
    for (uint16_t word : w) {
        file.push_back(static_cast<uint8_t>(word & 0xFF));
        file.push_back(static_cast<uint8_t>(word >> 8));
    }
    // Bytes count up by 5 modulo 256, so each 64-byte block of the standard file starts
    // differently: offsets 0, 64, 128 and 192 hold 0x01, 0x41, 0x81 and 0xC1. A block sent twice
    // or out of order shows up in its first data byte.
    for (size_t i = 0; i < dataBytes; ++i)
        file.push_back(static_cast<uint8_t>(i * 5 + 1));
    return file;
}

// w4 is 100 words and w5 is 32, so the data goes out as three full blocks and one of 4 words, and
// the file is 16 + 200 = 216 bytes. The expected packets, sizes, percentages and traces below all
// follow from these numbers.
Bytes standardFile() { return tuningFile({0x0101, 0x0202, 0x0303, 0x0404, 100, 32, 0, 0}, 200); }

// One simulated device for the length of a test or table row: the constructor plugs it in, run
// drives a new driver against it, and the destructor takes it off the bus and waits until it is
// gone. The rig outlives it and is shared, so two of these must not be alive at once.
struct DspRun {
    DspRun() : rig(::rig())
    {
        // A fresh device each run, as a late removal of the last one must not take it.
        static int runs = 0;
        model = rig.bus()->create(sim::headset::newerHeadsetConfig("dsp-headset-" + std::to_string(++runs), kPid));
        headset = sim::headset::attachNewerHeadset(model);
        headset->addParts({"dspTuning"});
        auto state = headset->state();
        state.battery = 3; // high: an update may start
        headset->setState(state);
        auto bus = rig.bus();
        std::weak_ptr<sim::DeviceModel> weak = model;
        // The weak pointer keeps the hook from holding the device alive; once the model is gone
        // the hook does nothing.
        dsp().setUnplugHook([bus, weak] {
            if (auto self = weak.lock())
                bus->unplug(self);
        });
        rig.bus()->plug(model);
        // An EXPECT, since gtest's fatal assertions cannot be used in a constructor: when the
        // device does not appear, the test body still runs and fails further on.
        EXPECT_TRUE(rig.waitDevice(kPid));
        // Drops the lines logged while plugging in, so that the log taken at the end of run is
        // about the driver.
        krvtest::update::takeLog();
    }
    ~DspRun()
    {
        // The hook goes first, so that it cannot fire while the bus is being emptied.
        dsp().setUnplugHook(nullptr);
        // Goes by what is on the bus and not by the model, as the device may already have been
        // unplugged by the hook or by the test itself.
        for (const auto& plugged : rig.bus()->devices())
            rig.bus()->unplug(plugged);
        EXPECT_TRUE(rig.waitDeviceGone(kPid));
        krvtest::drivers::printLogOnFailure(log);
    }
    TuningResponder& dsp() { return headset->dspTuning(); }
    // The manager's order of calls, with or without the directory cleared first.
    bool run(const Bytes& file, bool clear = false)
    {
        flashmanager::DFUComponent component{};
        component.pid = kPid;
        component.filename = "tuning.bin";
        // The stream is a temporary, closed at the end of this statement, so the whole file is on
        // disk before the driver is created.
        std::ofstream(rig.root() / "extract" / component.filename, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        // A new sink for each run, so errors() and percentages() tell of the latest run only.
        sink = std::make_unique<krvtest::update::RecordingSink>();
        std::unique_ptr<flashmanager::IFWUpdate> driver(
            flashmanager::DFURegistry::Create("DSPTuningDFU", component, {}, (rig.root() / "extract").string()));
        driver->RegisterCallback(sink.get());
        if (clear)
            EXPECT_TRUE(driver->setClearTuningFileDirectory());
        const bool result = driver->Start();
        driver->UnregisterCallback(sink.get());
        // The driver is destroyed before the log is taken, because the trace test expects the
        // destructor's line in it.
        driver.reset();
        log = krvtest::update::takeLog();
        return result;
    }
    std::vector<std::string> errors() const { return krvtest::update::errorMessages(sink->reports()); }
    std::vector<uint32_t> percentages() const { return krvtest::update::transferPercentages(sink->reports()); }
    bool logged(const std::string& message) const
    {
        // Compares the whole message, not a part of it, and looks at no level or order.
        return std::any_of(log.begin(), log.end(), [&](const auto& l) { return l.message == message; });
    }
    // The first `n` bytes of each tuning packet the device received.
    std::vector<Bytes> heads(size_t n)
    {
        // A packet shorter than n is kept whole, so a two-byte request stays two bytes in the
        // expected lists.
        std::vector<Bytes> out;
        for (const auto& list : dsp().received())
            out.emplace_back(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(n, list.size())));
        return out;
    }

    SimDriverRig& rig;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::headset::NewerHeadset> headset;
    // Set from the start, so that errors() and percentages() have a sink to read even before the
    // first run.
    std::unique_ptr<krvtest::update::RecordingSink> sink = std::make_unique<krvtest::update::RecordingSink>();
    std::vector<krvtest::update::LogLine> log;
};

// The header takes the start token 0x10 and the four blocks the tokens after it, 0x11 to 0x14. The
// checksum request names the start token again, and the directory entry comes last, once the
// checksum holds.
TEST(DSPTuningDFU, AFileGoesOutAsHeaderBlocksChecksumAndEntry)
{
    DspRun run;
    const Bytes file = standardFile();
    ASSERT_TRUE(run.run(file));
    // No directory yet (0xFFFF): base token 0x10, no entry asked.
    const std::vector<Bytes> expected = {
        {0x01, 0x00},
        {0x0A, 0x00},
        {0x0B, 0x00},
        {0x11, 0x00, 0x10, 0x00, 0x01, 0x01, 0x02, 0x02},
        {0x13, 0x00, 0x11, 0x00, 0x20, 0x00, 0x01, 0x06},
        {0x13, 0x00, 0x12, 0x00, 0x20, 0x00, 0x41, 0x46},
        {0x13, 0x00, 0x13, 0x00, 0x20, 0x00, 0x81, 0x86},
        {0x13, 0x00, 0x14, 0x00, 0x04, 0x00, 0xC1, 0xC6},
        {0x1B, 0x00, 0x10, 0x00},
        {0x0D, 0x00, 0x02, 0x02, 0x03, 0x03, 0x04, 0x04},
    };
    // Eight bytes of a block packet are its id, token and word count and the first two data bytes,
    // enough to tell which part of the file it carries.
    EXPECT_EQ(run.heads(8), expected);
    const auto received = run.dsp().received();
    ASSERT_EQ(received.size(), 10u);
    // The header packet is 2 bytes of id, 2 of token and the 16 header bytes. A block packet has 6
    // bytes before its data: 64 bytes for 32 words, and 8 for the last block's 4 words.
    EXPECT_EQ(received[3].size(), 20u);
    EXPECT_EQ(received[4].size(), 6u + 64u);
    EXPECT_EQ(received[7].size(), 6u + 8u);
    // The entry carries w1, w2 and w3, then the block count 4 and the start token 0x10; w0 is not
    // in it.
    EXPECT_EQ(received[9], (Bytes{0x0D, 0x00, 0x02, 0x02, 0x03, 0x03, 0x04, 0x04, 0x04, 0x00, 0x10, 0x00}));
    EXPECT_EQ(run.dsp().storedFile(0x10), file);
    EXPECT_EQ(run.dsp().entries(), (std::vector<TuningResponder::Entry>{{0x0202, 0x0303, 0x0404, 4, 0x10}}));
    // The percentages count the header as sent and round down: 80, 144, 208 and 216 of 216 bytes
    // give 37, 66, 96 and 100.
    EXPECT_EQ(run.percentages(), (std::vector<uint32_t>{37, 66, 96, 100}));
    EXPECT_TRUE(run.logged("File size: 216"));
    // Ids are logged in hex, so this is the block packet 0x13 (19), not packet 13, which is logged
    // as d.
    EXPECT_TRUE(run.logged("Command: 13"));
    EXPECT_TRUE(run.logged("Response: 1b"));
    const auto reports = run.sink->reports();
    // Fatal, because front() and back() below are undefined on an empty list.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().message, "Starting device firmware update.");
    EXPECT_EQ(reports.back().status, flashmanager::FWU_STATUS_COMPLETED);
}

// The driver's own lines, whole and in order, for a file written into an
// empty directory and for a refused block and a failed checksum: a missing,
// extra or reordered line fails.
TEST(DSPTuningDFU, EveryStepIsTracedUnderTheDriverLogger)
{
    // Every run shares its start up to the blocks and its end.
    const std::string head = R"(
DSPTuningDFU::DSPTuningDFU
DSPTuningDFU::Start
  DSPTuningDFU::read_tuning_file
    5 File size: 216
  DSPTuningDFU::attach_device
  DSPTuningDFU::write_tuning_file
    DSPTuningDFU::init_tuning_interface
      DSPTuningDFU::send_command
        5 Command: 1
        5 Response: 1
    DSPTuningDFU::get_tuning_file_base_token
      DSPTuningDFU::send_command
        5 Command: a
        5 Response: a
    DSPTuningDFU::get_tuning_file_count
      DSPTuningDFU::send_command
        5 Command: b
        5 Response: b
    DSPTuningDFU::extract_tuning_file_header
    DSPTuningDFU::write_tuning_file_header
      DSPTuningDFU::send_command
        5 Command: 11
        5 Response: 11
    DSPTuningDFU::write_tuning_file_blocks
)";
    // One block's part of the trace, repeated once for each block that the device accepts.
    const std::string block = R"(
      DSPTuningDFU::write_tuning_file_block
        DSPTuningDFU::send_command
          5 Command: 13
          5 Response: 13
)";
    // Four blocks, as the standard file has, then the checksum request. Whether the device answers
    // good or bad, these lines are the same; the difference comes after them.
    const std::string checksum = block + block + block + block + R"(
    DSPTuningDFU::verify_tuning_file_checksum
      DSPTuningDFU::send_command
        5 Command: 1b
        5 Response: 1b
)";
    const std::string tail = R"(
  DSPTuningDFU::detach_device
DSPTuningDFU::~DSPTuningDFU
)";
    struct Row {
        const char* name;
        Bytes prefix; // empty: no fault
        Fault fault;
        std::string tree;
    };
    // A refused block ends the run at once, with no further block, checksum or entry, and a failed
    // checksum leaves out the entry. In all three rows the device is still detached before the
    // driver is destroyed.
    const Row rows[] = {
        {"update", {}, Fault::ErrorReply, head + checksum + R"(
    DSPTuningDFU::add_directory_entry
      DSPTuningDFU::send_command
        5 Command: d
        5 Response: d
)" + tail},
        {"second block refused", {0x13, 0x00, 0x12, 0x00}, Fault::ErrorReply, head + block + R"(
      DSPTuningDFU::write_tuning_file_block
        DSPTuningDFU::send_command
          5 Command: 13
          5 Response: ff
          5 Error code: 1
    5 write_tuning_file_blocks failed
)" + tail},
        {"checksum fails", {0x1B, 0x00}, Fault::BadChecksum, head + checksum + R"(
    5 verify_tuning_file_checksum failed
)" + tail},
    };
    for (const Row& row : rows) {
        DspRun run;
        if (!row.prefix.empty())
            run.dsp().setFault(row.prefix, row.fault, -1);
        // The result is not looked at here; only the trace is compared.
        run.run(standardFile());
        const auto lines = krvtest::drivers::driverLines(run.log, {"DSPTuningDFU::"});
        EXPECT_EQ(krvtest::drivers::treeDifference(lines, row.tree), "") << row.name;
    }
}

// The start token is the larger of the base token and the first token free after the entries, so a
// new file never lands on one already listed.
TEST(DSPTuningDFU, TheFileStartsAfterTheLastEntryOrAtTheBaseToken)
{
    struct Row {
        const char* name;
        uint16_t base;
        std::optional<std::vector<TuningResponder::Entry>> entries;
        bool clear;
        uint16_t start;
        std::vector<Bytes> heads; // the packets before the header
    };
    // An entry takes one token for its header and one for each block: 10 + 1 + 9 = 20 and 30 + 1 +
    // 4 = 35.
    const std::vector<TuningResponder::Entry> two = {{0, 1, 0, 9, 10}, {0, 2, 0, 4, 30}}; // free from 20 and 35
    // Each entry is asked for by its index, even when the base token wins in the end. With the
    // clear, a count request follows the clear packet before the usual base token and count, and
    // no entry is asked for, as none is left.
    const Row rows[] = {
        {"entries beyond the base", 10, two, false, 35,
         {{0x01, 0x00}, {0x0A, 0x00}, {0x0B, 0x00}, {0x0C, 0x00, 0x00, 0x00}, {0x0C, 0x00, 0x01, 0x00}}},
        {"base beyond the entries", 40, two, false, 40,
         {{0x01, 0x00}, {0x0A, 0x00}, {0x0B, 0x00}, {0x0C, 0x00, 0x00, 0x00}, {0x0C, 0x00, 0x01, 0x00}}},
        {"empty directory", 10, std::vector<TuningResponder::Entry>{}, false, 10,
         {{0x01, 0x00}, {0x0A, 0x00}, {0x0B, 0x00}}},
        {"cleared first", 10, two, true, 10,
         {{0x01, 0x00}, {0x0F, 0x00}, {0x0B, 0x00}, {0x0A, 0x00}, {0x0B, 0x00}}},
    };
    for (const Row& row : rows) {
        DspRun run;
        run.dsp().setBaseToken(row.base);
        // An empty list still sets a directory, one with no entries, which differs from the
        // device's first state of having none.
        if (row.entries)
            run.dsp().setEntries(*row.entries);
        ASSERT_TRUE(run.run(standardFile(), row.clear)) << row.name;
        auto heads = run.heads(4);
        // Fatal, since the packet just past the expected ones is read by index below.
        ASSERT_GT(heads.size(), row.heads.size()) << row.name;
        EXPECT_EQ(std::vector<Bytes>(heads.begin(), heads.begin() + static_cast<std::ptrdiff_t>(row.heads.size())),
                  row.heads)
            << row.name;
        // The first packet after the search has to be the header, its token low byte first: 35
        // goes out as 0x23, 0x00.
        EXPECT_EQ(heads[row.heads.size()],
                  (Bytes{0x11, 0x00, static_cast<uint8_t>(row.start), static_cast<uint8_t>(row.start >> 8)}))
            << row.name;
        EXPECT_EQ(run.dsp().storedFile(row.start), standardFile()) << row.name;
        EXPECT_EQ(run.dsp().entries().back().start, row.start) << row.name;
    }
}

TEST(DSPTuningDFU, FilesThatDoNotHoldTogetherAreRefusedBeforeAnythingIsWritten)
{
    struct Row {
        const char* name;
        Bytes file;
        std::string error;
        std::vector<std::string> lines; // logged
    };
    // 217 bytes against the 216 that the header's w4 asks for.
    Bytes oneMore = standardFile();
    oneMore.push_back(0x00);
    // 16 + 2 * 32760 is 65536, one byte over the limit. The size agrees with the header, so only
    // the limit can refuse this file.
    Bytes tooLarge = tuningFile({0, 0, 0, 0, 32760, 32760, 0, 0}, 65520);
    tooLarge.resize(65536, 0);
    // Each small file breaks one rule alone: in the rows for w5 = 0 and w4 below w5, the length
    // still matches w4. The oversized file is the one row with another error text, as it is turned
    // down at an earlier step than the header check.
    const Row rows[] = {
        {"one byte more", oneMore, "Unable to write tuning file.",
         {"Block size: 32", "Data size: 100", "extract_tuning_file_header failed"}},
        {"w5 = 0", tuningFile({0, 0, 0, 0, 4, 0, 0, 0}, 8), "Unable to write tuning file.",
         {"Block size: 0", "Data size: 4", "extract_tuning_file_header failed"}},
        {"w4 below w5", tuningFile({0, 0, 0, 0, 3, 4, 0, 0}, 6), "Unable to write tuning file.",
         {"Block size: 4", "Data size: 3"}},
        {"under a header", Bytes(15, 1), "Unable to write tuning file.", {"extract_tuning_file_header failed"}},
        {"over 65535 bytes", tooLarge, "Unable to process the tuning file.", {"Tuning file too large: 65536"}},
    };
    for (const Row& row : rows) {
        DspRun run;
        EXPECT_FALSE(run.run(row.file)) << row.name;
        // Compares the full list, so a second error report for the same failure would fail the row
        // as well.
        EXPECT_EQ(run.errors(), std::vector<std::string>{row.error}) << row.name;
        for (const auto& line : row.lines)
            EXPECT_TRUE(run.logged(line)) << row.name << ": " << line;
        // Requests that only ask the device something may have gone out before the header check;
        // header, block and entry packets, which change what it stores, must not.
        for (const auto& packet : run.dsp().received())
            EXPECT_TRUE(packet[0] != 0x11 && packet[0] != 0x13 && packet[0] != 0x0D) << row.name;
    }
}

TEST(DSPTuningDFU, ARefusedOrBrokenPacketFailsTheRun)
{
    struct Row {
        const char* name;
        Bytes prefix;
        Fault fault;
        int times;
        std::string line; // logged
        // This and the line above are compared only for runs that fail; the CorruptStore, Late and
        // Slow rows leave the loop body earlier.
        bool entryAdded;
    };
    // The base token is tried twice, so its Reject row lasts for two answers to use up both tries.
    // The EchoOnly rows answer with the 2 echoed bytes where 4 are needed, and must fail on the
    // length: a missing checksum field read as 0 would otherwise pass for success.
    const Row rows[] = {
        {"error answer", {0x01, 0x00}, Fault::ErrorReply, -1, "Error code: 1", false},
        {"init unanswered", {0x01, 0x00}, Fault::ShortReply, -1, "init_tuning_interface failed", false},
        {"base token twice", {0x0A, 0x00}, Fault::Reject, 2, "TIPacketID_GetTuningFileBaseToken failed, try again...", false},
        {"base token without its field", {0x0A, 0x00}, Fault::EchoOnly, -1,
         "get_tuning_file_base_token: response too short: 2", false},
        {"count without its field", {0x0B, 0x00}, Fault::EchoOnly, -1, "get_tuning_file_count: response too short: 2",
         false},
        {"checksum without its field", {0x1B, 0x00}, Fault::EchoOnly, -1,
         "verify_tuning_file_checksum: response too short: 2", false},
        {"header silent", {0x11, 0x00}, Fault::Silent, -1, "Either the device was disconnected or a timeout occurred", false},
        {"second block refused", {0x13, 0x00, 0x12, 0x00}, Fault::ErrorReply, -1, "write_tuning_file_blocks failed", false},
        {"block kept wrong", {0x13, 0x00, 0x13, 0x00}, Fault::CorruptStore, -1, "", true},
        {"late answers", {0x13, 0x00}, Fault::Late, -1, "", true},
        // Slower than a moment of real time, as a loaded machine runs the
        // device: the wait is the device's, not the wall clock's.
        {"slow first answer", {0x01, 0x00}, Fault::Slow, 1, "", true},
        {"slow block answer", {0x13, 0x00, 0x12, 0x00}, Fault::Slow, 1, "", true},
        {"checksum fails", {0x1B, 0x00}, Fault::BadChecksum, -1, "verify_tuning_file_checksum failed", false},
        {"entry refused", {0x0D, 0x00}, Fault::Reject, -1, "add_directory_entry failed", false},
        {"unplugged at a block", {0x13, 0x00, 0x12, 0x00}, Fault::Unplug, -1, "write_tuning_file_blocks failed", false},
    };
    for (const Row& row : rows) {
        DspRun run;
        run.dsp().setFault(row.prefix, row.fault, row.times);
        const bool ok = run.run(standardFile());
        if (row.fault == Fault::CorruptStore) {
            // The device kept what it read wrong; its checksum is of the blocks' presence.
            EXPECT_TRUE(ok) << row.name;
            // Shows that the device really did store something else, so the success above was not
            // just a fault that never took effect.
            EXPECT_NE(run.dsp().storedFile(0x10), standardFile()) << row.name;
            continue;
        }
        if (row.fault == Fault::Late || row.fault == Fault::Slow) {
            // Within the 8 s of each command.
            EXPECT_TRUE(ok) << row.name;
            EXPECT_EQ(run.dsp().storedFile(0x10), standardFile()) << row.name;
            continue;
        }
        EXPECT_FALSE(ok) << row.name;
        EXPECT_EQ(run.errors(), std::vector<std::string>{"Unable to write tuning file."}) << row.name;
        EXPECT_TRUE(run.logged(row.line)) << row.name;
        // Blocks may already be stored when a run fails, but without an entry the directory does
        // not list them.
        EXPECT_EQ(run.dsp().entries().empty(), !row.entryAdded) << row.name;
    }
}

// One refused answer to the base token or the clear request is not the end of the run: the driver
// sends the request again and carries on.
TEST(DSPTuningDFU, ARetriedBaseTokenOrClearSucceedsTheSecondTime)
{
    for (const Bytes& prefix : {Bytes{0x0A, 0x00}, Bytes{0x0F, 0x00}}) {
        DspRun run;
        run.dsp().setFault(prefix, Fault::ErrorReply, 1);
        // Read from the rig's own clock, the one the driver's waits are measured against.
        const auto before = run.rig.time().elapsed();
        // Run with the clear, as the 0x0F packet is not sent without it.
        EXPECT_TRUE(run.run(standardFile(), true)) << int(prefix[0]);
        const auto received = run.dsp().received();
        EXPECT_EQ(std::count_if(received.begin(), received.end(),
                                [&](const Bytes& b) { return b[0] == prefix[0]; }),
                  2)
            << int(prefix[0]);
        // The pause of at least 3 s between the two tries is checked for the base token only.
        if (prefix[0] == 0x0A)
            EXPECT_GE(run.rig.time().elapsed() - before, std::chrono::milliseconds(3000));
    }
}

TEST(DSPTuningDFU, NoDeviceNoFile)
{
    DspRun run;
    run.rig.bus()->unplug(run.model);
    // Waits for the removal to be noticed; otherwise the driver might still find the device. The
    // file is a good one, so the error has to come from attaching.
    ASSERT_TRUE(run.rig.waitDeviceGone(kPid));
    EXPECT_FALSE(run.run(standardFile()));
    EXPECT_EQ(run.errors(), std::vector<std::string>{"Unable to attach to the device."});
}

} // namespace

// Through FlashManager: an archive naming the product, the manager's one
// attempt (retries 0) and its final callback.
TEST(DSPTuningUpdate, AnArchiveReachesTheDirectory)
{
    DspRun run;
    const Bytes file = standardFile();
    const auto update = run.rig.update("DSPTuningDFU", kPid, "tuning", file, 0);
    ASSERT_EQ(update.started, 9);
    ASSERT_TRUE(update.ended);
    EXPECT_EQ(run.dsp().storedFile(0x10), file);
    EXPECT_EQ(run.dsp().entries().size(), 1u);
    EXPECT_EQ(update.calls.front(), "Started 1");
    EXPECT_EQ(update.calls.back(), "Completed");
}

// Whatever the step that fails, the caller must hear exactly one Failed, as the last call, and no
// Completed.
TEST(DSPTuningUpdate, EachFailureAtEachPhaseEndsInOneFailed)
{
    // The 0x0F row depends on the update having the directory cleared, which a direct run does
    // only when asked. The block rows pick their block by token: 0x11 is the first, 0x12 the
    // second.
    const std::pair<Bytes, Fault> rows[] = {
        {{0x01, 0x00}, Fault::Reject},      {{0x0F, 0x00}, Fault::ErrorReply}, {{0x0A, 0x00}, Fault::Silent},
        {{0x11, 0x00}, Fault::ShortReply},  {{0x13, 0x00, 0x12, 0x00}, Fault::Silent},
        {{0x13, 0x00, 0x11, 0x00}, Fault::Unplug}, {{0x1B, 0x00}, Fault::BadChecksum},
        {{0x0D, 0x00}, Fault::ErrorReply},
    };
    for (const auto& [prefix, fault] : rows) {
        DspRun run;
        run.dsp().setFault(prefix, fault);
        const auto update = run.rig.update("DSPTuningDFU", kPid, "tuning", standardFile(), 0);
        // Fatal, so an update that does not start or end stops the whole table; the checks after
        // it let the other rows go on.
        ASSERT_EQ(update.started, 9) << int(prefix[0]);
        ASSERT_TRUE(update.ended) << int(prefix[0]);
        EXPECT_EQ(update.count("Failed"), 1) << int(prefix[0]);
        EXPECT_EQ(update.count("Completed"), 0) << int(prefix[0]);
        EXPECT_EQ(update.calls.back(), "Failed") << int(prefix[0]);
    }
}
