// AD05DFU against the simulated AD05 chip: the reports byte for byte, the
// chunking of the image, each way the chip can refuse or fail an exchange,
// and whole updates through FlashManager.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "flashmanager/drivers/ad05_dfu.h"
#include "flashmanager/drivers/driver_test_kit.h"
#include "flashmanager/drivers/sim_driver_rig.h"
#include "sim/ad05/ad05_device.h"

namespace {

using krvtest::drivers::SimDriverRig;
using sim::ad05::Ad05Device;
using sim::ad05::Ad05Options;
using sim::ad05::Fault;
using sim::ad05::Reaction;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kPid = 0x0AD5;

// An image of `size` bytes followed by the file's 16-byte trailer (0xEE).
Bytes fileWithImage(size_t size)
{
    Bytes file(size + 16, 0xEE);
    for (size_t i = 0; i < size; ++i)
        file[i] = static_cast<uint8_t>(i * 7 + 1);
    return file;
}

Bytes imageOf(const Bytes& file) { return Bytes(file.begin(), file.end() - 16); }

Bytes padded(Bytes head, size_t length = 64)
{
    head.resize(length, 0x00);
    return head;
}

struct Ad05Run {
    explicit Ad05Run(Ad05Options options = {}) : rig(SimDriverRig::shared({kPid}))
    {
        options.productId = kPid;
        model = std::make_shared<Ad05Device>(rig.bus(), options);
        model->plug();
        EXPECT_TRUE(rig.waitDevice(kPid));
    }
    ~Ad05Run()
    {
        rig.unplugAll();
        EXPECT_TRUE(rig.waitDeviceGone(kPid));
        krvtest::drivers::printLogOnFailure(log);
    }
    bool run(const Bytes& file)
    {
        const bool result = rig.run("AD05DFU", kPid, file);
        // The last report (an abort is not answered) reaches the chip.
        EXPECT_TRUE(rig.waitUntil([this] { return rig.bus()->quiet(); }));
        log = krvtest::update::takeLog();
        return result;
    }
    // Messages logged at the level.
    std::vector<std::string> logged(int level) const
    {
        std::vector<std::string> lines;
        for (const auto& line : log)
            if (line.level == level)
                lines.push_back(line.message);
        return lines;
    }
    std::string commands() const
    {
        std::string text;
        char hex[4];
        for (uint8_t c : model->commands()) {
            std::snprintf(hex, sizeof(hex), "%02X ", c);
            text += hex;
        }
        return text;
    }

    SimDriverRig& rig;
    std::shared_ptr<Ad05Device> model;
    std::vector<krvtest::update::LogLine> log;
};

TEST(AD05DFU, SeventeenByteFileSendsOneDataReportOfOneByte)
{
    Ad05Run run;
    const Bytes file = fileWithImage(1);
    ASSERT_TRUE(run.run(file));
    const auto reports = run.model->reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], padded({0x03, 0x58, 0x1E, 0x08}));
    EXPECT_EQ(reports[1], padded({0x03, 0x5A, 0x01, 0x01}));
    EXPECT_EQ(reports[2], padded({0x03, 0x59}));
    EXPECT_EQ(run.model->flash(), Bytes{0x01});
    EXPECT_TRUE(run.model->finalized());
    // 100 comes with the data report, before the finalize report.
    EXPECT_EQ(run.rig.percentages(), std::vector<uint32_t>{100});
    const auto statuses = run.rig.reports();
    EXPECT_EQ(statuses.front(), std::make_pair(1, std::string("Starting device firmware update.")));
    EXPECT_EQ(statuses.back(), std::make_pair(3, std::string("Firmware update succeeded.")));
    EXPECT_TRUE(run.rig.errors().empty());
}

// The driver's own lines, whole and in order (the reader thread's aside),
// for an update and for a data report and an initialize the chip refuses
// through every retry: a missing, extra or reordered line fails.
TEST(AD05DFU, EveryStepIsTracedUnderTheDriverLogger)
{
    const std::string start = R"(
AD05DFU::AD05DFU
AD05DFU::Start
  AD05DFU::read_firmware_file
  AD05DFU::attach_to_device
  AD05DFU::prepare_for_update
  AD05DFU::do_update
)";
    // A report and its acknowledgement; `step` names the call it is in.
    const auto acked = [](const std::string& step) {
        return "    AD05DFU::" + step + "\n      AD05DFU::write_raw_output\n      AD05DFU::wait_for_ack\n";
    };
    // Four retries, all refused, then the abort and what the step reports.
    const auto retriedInVain = [](const std::string& error) {
        std::string text = "      AD05DFU::dfu_retry !\n";
        for (int retry = 0; retry < 4; ++retry)
            text += "        5 Retry number: " + std::to_string(retry) +
                    "\n        AD05DFU::write_raw_output\n        AD05DFU::wait_for_ack\n";
        return text + "        AD05DFU::dfu_abort\n          AD05DFU::write_raw_output\n    2 " + error + "\n";
    };
    const std::string end = R"(
AD05DFU::~AD05DFU
  AD05DFU::detach_from_device
)";
    struct Row {
        const char* name;
        std::vector<Fault> faults;
        std::string tree;
    };
    const Row rows[] = {
        {"update", {},
         start + acked("dfu_initialize") + acked("dfu_write") + acked("dfu_write") + acked("dfu_finalize") + end},
        {"data refused", {{0x5A, 0, Reaction::Refuse, 3, 5}},
         start + acked("dfu_initialize") + acked("dfu_write !") + retriedInVain("Device is unable to write memory") +
             end},
        {"initialize refused", {{0x58, 0, Reaction::Refuse, 1, 5}},
         start + acked("dfu_initialize !") + retriedInVain("File is not targeted for use by this device") + end},
    };
    for (const Row& row : rows) {
        Ad05Options options;
        options.faults = row.faults;
        Ad05Run run(options);
        run.run(fileWithImage(40));
        const auto lines = krvtest::drivers::driverLines(run.log, {"AD05DFU::"}, {"AD05DFU::onReportData"});
        EXPECT_EQ(krvtest::drivers::treeDifference(lines, row.tree), "") << row.name;
        // Its own trace, wherever it falls among the worker's lines.
        EXPECT_EQ(krvtest::update::untraced(run.log, {"AD05DFU::onReportData"}), std::vector<std::string>{})
            << row.name;
    }
}

TEST(AD05DFU, ImagesAreCutIntoReportsOfThirtyBytes)
{
    struct Row {
        size_t image;
        std::vector<uint8_t> counts; // byte 2 of each data report
        std::vector<uint32_t> percentages;
    };
    const Row rows[] = {
        {30, {30}, {100}},
        {60, {30, 30}, {50, 100}},
        {31, {30, 1}, {96, 100}},
        {95, {30, 30, 30, 5}, {31, 63, 94, 100}},
    };
    for (const Row& row : rows) {
        Ad05Run run;
        const Bytes file = fileWithImage(row.image);
        ASSERT_TRUE(run.run(file)) << row.image;
        std::vector<uint8_t> counts;
        for (const auto& report : run.model->reports())
            if (report[1] == 0x5A)
                counts.push_back(report[2]);
        EXPECT_EQ(counts, row.counts) << row.image;
        EXPECT_EQ(run.model->flash(), imageOf(file)) << row.image;
        EXPECT_EQ(run.rig.percentages(), row.percentages) << row.image;
    }
}

TEST(AD05DFU, SecondDataReportCarriesTheImageFromItsOffset)
{
    Ad05Run run;
    const Bytes file = fileWithImage(31);
    ASSERT_TRUE(run.run(file));
    const auto reports = run.model->reports();
    ASSERT_EQ(reports.size(), 4u);
    // image byte 30 is 30 * 7 + 1 = 211
    EXPECT_EQ(reports[2], padded({0x03, 0x5A, 0x01, 0xD3}));
}

// Each failure ends in one report, "Device firmware upgrade failed.", with
// the cause logged as an error.
TEST(AD05DFU, FailedExchangesEndInOneReportWithTheCauseLogged)
{
    struct Row {
        const char* name;
        std::vector<Fault> faults;
        bool noise;
        const char* cause;
        const char* commands;
    };
    const Row rows[] = {
        {"data refused with status 3 four retries long", {{0x5A, 0, Reaction::Refuse, 3, 5}}, false,
         "Device is unable to write memory", "58 5A 5C 5C 5C 5C 5B "},
        {"data never answered", {{0x5A, 0, Reaction::Silent, 0, 5}}, false, "Maximum retries exceeded.",
         "58 5A 5C 5C 5C 5C 5B "},
        {"initialize refused with status 1", {{0x58, 0, Reaction::Refuse, 1, 5}}, false,
         "File is not targeted for use by this device", "58 5C 5C 5C 5C 5B "},
        {"finalize never answered", {{0x59, 0, Reaction::Silent, 0, 5}}, false, "Maximum retries exceeded.",
         "58 5A 59 5C 5C 5C 5C 5B "},
        {"status 16 is no DFU status", {{0x5A, 0, Reaction::Refuse, 16, 5}}, false, "Maximum retries exceeded.",
         "58 5A 5C 5C 5C 5C 5B "},
        // Status-0 reports on another id and with byte 1 other than 0x5C
        // come before every refusal and count for nothing.
        {"refusals among other reports", {{0x5A, 0, Reaction::Refuse, 3, 5}}, true,
         "Device is unable to write memory", "58 5A 5C 5C 5C 5C 5B "},
    };
    for (const Row& row : rows) {
        Ad05Options options;
        options.faults = row.faults;
        options.noise = row.noise;
        Ad05Run run(options);
        EXPECT_FALSE(run.run(fileWithImage(10))) << row.name;
        EXPECT_EQ(run.rig.errors(), std::vector<std::string>{"Device firmware upgrade failed."}) << row.name;
        EXPECT_EQ(run.logged(2), std::vector<std::string>{row.cause}) << row.name;
        EXPECT_EQ(run.commands(), row.commands) << row.name;
        EXPECT_EQ(run.model->aborts(), 1) << row.name;
        EXPECT_FALSE(run.model->finalized()) << row.name;
    }
}

// A chip that leaves during the transfer fails a write: the cause is logged
// and Start reports the one failure.
TEST(AD05DFU, AFailedWriteEndsInOneReportWithTheCauseLogged)
{
    Ad05Options options;
    options.faults = {{0x5A, 1, Reaction::Unplug, 0, 1}};
    Ad05Run run(options);
    EXPECT_FALSE(run.run(fileWithImage(100)));
    EXPECT_EQ(run.rig.errors(), std::vector<std::string>{"Device firmware upgrade failed."});
    EXPECT_EQ(run.logged(2), std::vector<std::string>{"Writing to the device failed."});
}

TEST(AD05DFU, ARetryAnsweredInTimeCarriesOn)
{
    struct Row {
        const char* name;
        Fault fault;
        const char* commands;
    };
    const Row rows[] = {
        {"data unanswered once", {0x5A, 0, Reaction::Silent, 0, 1}, "58 5A 5C 5A 59 "},
        {"data answered late", {0x5A, 0, Reaction::Late, 0, 1}, "58 5A 5C 5A 59 "},
    };
    for (const Row& row : rows) {
        Ad05Options options;
        options.faults = {row.fault};
        Ad05Run run(options);
        EXPECT_TRUE(run.run(fileWithImage(40))) << row.name;
        EXPECT_EQ(run.commands(), row.commands) << row.name;
        EXPECT_TRUE(run.rig.errors().empty()) << row.name;
        EXPECT_EQ(run.logged(2), std::vector<std::string>{}) << row.name;
    }
}

// The refusal reaches the driver before the worker starts to wait: it still
// fails the block (clearing the status when the wait begins would wipe it).
// The worker is held at the entry of each wait until the chip has answered.
std::shared_ptr<sim::Bus> heldBus;
std::mutex heldMutex;
std::vector<std::string> heldErrors;

void holdAtWaitEntry(int level, const char* message, const char* function, const char*)
{
    if (level == 6 && std::string(message) == "entry" && std::string(function) == "AD05DFU::wait_for_ack") {
        // Quiet: the chip has answered and the reader, back for the next
        // report, has handed the answer on. The minute only bounds a hang.
        const auto hung = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!heldBus->quiet() && std::chrono::steady_clock::now() < hung)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (level == 2) {
        std::lock_guard<std::mutex> lock(heldMutex);
        heldErrors.push_back(message);
    }
}

TEST(AD05DFU, ARefusalBeforeTheWaitFailsTheBlock)
{
    Ad05Options options;
    options.faults = {{0x5A, 0, Reaction::Refuse, 3, 5}};
    Ad05Run run(options);
    heldBus = run.rig.bus();
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        heldErrors.clear(); // a repeated run starts afresh
    }
    flashmanager::setModuleLogCallback(&holdAtWaitEntry);
    const bool result = run.run(fileWithImage(40));
    krvtest::update::captureModuleLog();
    heldBus.reset();
    EXPECT_FALSE(result);
    EXPECT_EQ(heldErrors, std::vector<std::string>{"Device is unable to write memory"});
    EXPECT_EQ(run.commands(), "58 5A 5C 5C 5C 5C 5B ");
    EXPECT_EQ(run.model->flash(), Bytes{});
}

// A chip whose input reports are too short for an acknowledgement's state
// byte: every answer is dropped with a log line, as none had come.
TEST(AD05DFU, ShortAcknowledgementIsDroppedWithALogLine)
{
    Ad05Options options;
    options.inputLength = 4;
    Ad05Run run(options);
    EXPECT_FALSE(run.run(fileWithImage(5)));
    int dropped = 0;
    for (const auto& line : run.logged(5))
        dropped += line == "Acknowledgement of 4 bytes dropped (7 expected)";
    EXPECT_EQ(dropped, 5); // the initialize report's and the four retries'
    EXPECT_EQ(run.logged(2), std::vector<std::string>{"Maximum retries exceeded."});
    EXPECT_EQ(run.commands(), "58 5C 5C 5C 5C 5B ");
}

TEST(AD05DFU, RefusedBeforeAnyReport)
{
    struct Row {
        const char* name;
        uint8_t outputLength;
        size_t image;
        const char* error;
        std::vector<std::string> causes; // the error lines
    };
    const Row rows[] = {
        {"output report of 32 bytes", 32, 10, "Update preparations failed.",
         {"Output report length 32 is below 33: a data report would lose image bytes"}},
        {"file of 16 bytes", 64, 0, "Firmware file does not contain enough data.", {}},
    };
    for (const Row& row : rows) {
        Ad05Options options;
        options.outputLength = row.outputLength;
        Ad05Run run(options);
        EXPECT_FALSE(run.run(fileWithImage(row.image))) << row.name;
        EXPECT_EQ(run.rig.errors(), std::vector<std::string>{row.error}) << row.name;
        EXPECT_EQ(run.logged(2), row.causes) << row.name;
        EXPECT_TRUE(run.model->reports().empty()) << row.name;
    }
    Ad05Options exact;
    exact.outputLength = 33;
    Ad05Run run(exact);
    const Bytes file = fileWithImage(30);
    ASSERT_TRUE(run.run(file));
    EXPECT_EQ(run.model->reports()[1].size(), 33u);
    EXPECT_EQ(run.model->flash(), imageOf(file));
}

TEST(AD05Update, TheImageReachesTheChipThroughFlashManager)
{
    Ad05Run run;
    const Bytes file = fileWithImage(100);
    const auto update = run.rig.update("AD05DFU", kPid, "usb", file, 0);
    ASSERT_EQ(update.started, 9);
    ASSERT_TRUE(update.ended);
    EXPECT_EQ(run.model->flash(), imageOf(file));
    EXPECT_TRUE(run.model->finalized());
    EXPECT_EQ(update.calls.front(), "Started 1");
    EXPECT_EQ(update.calls.back(), "Completed");
    EXPECT_EQ(update.count("Failed"), 0);
}

TEST(AD05Update, EachFailureAtEachPhaseEndsInOneFailed)
{
    struct Row {
        const char* name;
        Fault fault;
    };
    const Row rows[] = {
        {"initialize refused", {0x58, 0, Reaction::Refuse, 4, 5}},
        {"initialize silent", {0x58, 0, Reaction::Silent, 0, 5}},
        {"data refused", {0x5A, 1, Reaction::Refuse, 6, 5}},
        {"data silent", {0x5A, 1, Reaction::Silent, 0, 5}},
        {"unplugged at data", {0x5A, 1, Reaction::Unplug, 0, 5}},
        {"gone for good at data", {0x5A, 1, Reaction::NeverReturn, 0, 5}},
        {"finalize refused", {0x59, 0, Reaction::Refuse, 7, 5}},
        {"finalize silent", {0x59, 0, Reaction::Silent, 0, 5}},
        {"gone for good at finalize", {0x59, 0, Reaction::NeverReturn, 0, 5}},
    };
    for (const Row& row : rows) {
        Ad05Options options;
        options.faults = {row.fault};
        Ad05Run run(options);
        const auto update = run.rig.update("AD05DFU", kPid, "usb", fileWithImage(70), 0);
        ASSERT_EQ(update.started, 9) << row.name;
        ASSERT_TRUE(update.ended) << row.name;
        EXPECT_EQ(update.count("Failed"), 1) << row.name;
        EXPECT_EQ(update.count("Completed"), 0) << row.name;
        EXPECT_EQ(update.calls.back(), "Failed") << row.name;
        EXPECT_FALSE(run.model->finalized()) << row.name;
    }
}

} // namespace
