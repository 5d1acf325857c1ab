// The drivers' frame: the registrations libFlashManager.so and a program
// linking the drivers make when they load, the shape of Start around a
// failing step, the end of a driver's report subscription, and the drivers'
// log lines.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <boost/dll/shared_library.hpp>

#include <dlfcn.h>
#include <link.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "flashmanager/client/client_test_doubles.h"
#include "flashmanager/drivers/driver_test_kit.h"
#include "flashmanager/drivers/reply_waiter.h"
#include "flashmanager/drivers/time_seam.h"
#include "flashmanager/manager/dfu_registry.h"
#include "testsupport/joining_thread.h"
#include "testsupport/temp_dir.h"

namespace {

using flashmanager::DFUComponent;
using flashmanager::DFUConfiguration;
using flashmanager::FWUpdateProgress;
using krvtest::client::FakeDevice;
using krvtest::drivers::ProbeDFU;

struct DriverRow {
    const char* name;
    bool built; // a driver's own work flips its row once its class registers
};

// Every name dfu.config may give; all are registered once their drivers exist.
const DriverRow kDrivers[] = {
    {"MirrowDFU", true},      {"AD05DFU", true},         {"GantryDCXDFU", true}, {"GantryTM4CDFU", true},
    {"GantryEEPROMDFU", true}, {"GantryFlashDFU", true}, {"QuorvexDFU", true},   {"ArdentcHidBoot", true},
    {"DSPTuningDFU", true},    {"FwuApiDFU", true},       {"FwuTuningDFU", true},  {"TamberDFU", true},
    {"DaskelDFU", true},      {"IloDFU", true},         {"VnyDFU", true},       {"LiskDFU", true},
    {"SetID", true},           {"TIDFU", true},
};

// The library keeps its driver table to itself (it exports no way to it), so
// the test finds the table's function by its offset in the library's own
// symbol table and calls it where the library was loaded.
void* libraryDriverTable(const boost::dll::shared_library& library)
{
    const std::string command = std::string("nm --defined-only ") + KRV_FLASHMANAGER_SO;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return nullptr;
    unsigned long long offset = 0;
    std::array<char, 512> line{};
    while (std::fgets(line.data(), line.size(), pipe.get())) {
        unsigned long long value = 0;
        char type = 0;
        char name[400] = {};
        if (std::sscanf(line.data(), "%llx %c %399s", &value, &type, name) == 3 &&
            std::strcmp(name, "FlashManager_DFURegistry") == 0 && (type == 't' || type == 'T'))
            offset = value;
    }
    link_map* loaded = nullptr;
    if (offset == 0 || ::dlinfo(library.native(), RTLD_DI_LINKMAP, &loaded) != 0 || !loaded)
        return nullptr;
    auto* table = reinterpret_cast<void* (*)()>(loaded->l_addr + offset);
    return table();
}

TEST(DriverRegistrations, LibraryRegistersEveryBuiltDriverAndNeverGantryDFU)
{
    boost::dll::shared_library library(KRV_FLASHMANAGER_SO, boost::dll::load_mode::rtld_now);
    EXPECT_FALSE(library.has("FlashManager_DFURegistry")) << "the driver table is exported";
    auto* map = static_cast<flashmanager::DFURegistry::Map*>(libraryDriverTable(library));
    ASSERT_NE(map, nullptr);
    for (const DriverRow& row : kDrivers) {
        if (row.built)
            EXPECT_EQ(map->count(row.name), 1u) << row.name << " is not registered";
        else
            EXPECT_EQ(map->count(row.name), 0u) << row.name << " registers now: mark its row built";
    }
    EXPECT_EQ(map->count("GantryDFU"), 0u);
    // Only the table's names; the probe of the tests is not in the library.
    EXPECT_EQ(map->count("ProbeDFU"), 0u);
}

// A program that links the drivers, as this one does, has every one of them
// although its own code names none of their classes.
TEST(DriverRegistrations, AProgramLinkingTheDriversHasEveryBuiltDriver)
{
    for (const DriverRow& row : kDrivers)
        EXPECT_EQ(flashmanager::DFURegistry::IsRegistered(row.name), row.built ? 1u : 0u) << row.name;
}

// A test asking for a driver that is not there fails on the registry's
// message, and a check of the last report finds that message, not an empty list.
TEST(DriverRegistrations, AskingForADriverThatIsNotThereFailsWithTheRegistrysMessage)
{
    krvtest::update::RecordingSink sink;
    bool started = true;
    EXPECT_NONFATAL_FAILURE(started = krvtest::drivers::runAsManager("NoSuchDFU", DFUComponent{}, DFUConfiguration{},
                                                                      "", sink),
                            "dfu::Registry::Create: Class NoSuchDFU not registered.");
    EXPECT_FALSE(started);
    const std::vector<FWUpdateProgress> reports = sink.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.back().message, "dfu::Registry::Create: Class NoSuchDFU not registered.");
}

class ProbeRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        krvtest::update::captureModuleLog();
        component.filename = "probe.bin";
        ProbeDFU::step = nullptr;
    }
    void TearDown() override
    {
        ProbeDFU::nextDevice() = Device();
        ProbeDFU::step = nullptr;
    }

    bool run() { return krvtest::drivers::runAsManager("ProbeDFU", component, {}, folder.path().string(), sink); }

    std::vector<std::pair<int, std::string>> reports()
    {
        std::vector<std::pair<int, std::string>> result;
        for (const FWUpdateProgress& report : sink.reports())
            result.emplace_back(report.status, report.message);
        return result;
    }

    FakeDevice device; // outlives nextDevice, which TearDown empties
    krvtest::TempDir folder;
    DFUComponent component{};
    krvtest::update::RecordingSink sink;
};

TEST_F(ProbeRun, MissingFileIsOneErrorReportAndLeavesTheDeviceAlone)
{
    device.addRef(); // the reference the Device below takes over
    ProbeDFU::nextDevice() = Device(&device);
    const int referencesBefore = device.addRefs;
    EXPECT_FALSE(run());
    EXPECT_EQ(reports(), (std::vector<std::pair<int, std::string>>{{4, "Unable to validate the firmware file."}}));
    EXPECT_EQ(device.registrations, 0);
    EXPECT_EQ(device.addRefs, referencesBefore);
}

TEST_F(ProbeRun, ThrowingStepIsOneErrorReportAndNoExceptionLeavesStart)
{
    krvtest::writeFile(folder / "probe.bin", "firmware");
    struct Row {
        std::function<void(ProbeDFU&)> step;
        std::string error;
    };
    const std::vector<Row> rows = {
        {[](ProbeDFU&) { throw std::runtime_error("Device did not answer"); }, "Device did not answer"},
        {[](ProbeDFU&) { throw 42; }, "Unexpected failure in ProbeDFU::Start"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        krvtest::update::RecordingSink rowSink;
        ProbeDFU::step = row.step;
        bool started = true;
        EXPECT_NO_THROW(started = krvtest::drivers::runAsManager("ProbeDFU", component, {}, folder.path().string(),
                                                                 rowSink));
        EXPECT_FALSE(started);
        const auto got = rowSink.reports();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].status, flashmanager::FWU_STATUS_STARTED);
        EXPECT_EQ(got[1].status, flashmanager::FWU_STATUS_ERROR);
        EXPECT_EQ(got[1].message, row.error);
    }
}

TEST_F(ProbeRun, SucceedsAndLogsTraceInformationAndErrorsUnderTheDriverLogger)
{
    krvtest::writeFile(folder / "probe.bin", "firmware");
    EXPECT_TRUE(run());
    EXPECT_EQ(reports(), (std::vector<std::pair<int, std::string>>{{1, "Starting device firmware update."},
                                                                   {2, "Writing"},
                                                                   {3, "Firmware update succeeded."}}));
    ProbeDFU::step = [](ProbeDFU&) { throw std::runtime_error("bad block 7"); };
    krvtest::update::takeLog();
    EXPECT_FALSE(run());
    // Start traces its entry and exit only; the failure's text is logged once,
    // by the error report.
    std::vector<std::string> probeLines;
    std::vector<std::string> failureLines;
    for (const auto& line : krvtest::update::takeLog()) {
        if (line.function == "ProbeDFU::Start")
            probeLines.push_back(std::to_string(line.level) + " " + line.logger + " " + line.message);
        if (line.message.find("bad block 7") != std::string::npos)
            failureLines.push_back(line.function);
    }
    EXPECT_EQ(probeLines, (std::vector<std::string>{"6 <> entry", "6 <> exit "}));
    EXPECT_EQ(failureLines, (std::vector<std::string>{"DFUBase::report_error"}));
}

TEST_F(ProbeRun, NoReportReachesADeletedDriver)
{
    krvtest::writeFile(folder / "probe.bin", "firmware");
    device.addRef();
    ProbeDFU::nextDevice() = Device(&device);
    InputReportRecord record{};
    record.length = 3;
    record.data[0] = 7;
    ProbeDFU::step = [&](ProbeDFU& probe) {
        probe.replies.arm();
        device.deliver(record);
        EXPECT_TRUE(probe.replies.waitFor(0));
        EXPECT_EQ(probe.replies.reply(), (std::vector<uint8_t>{7, 0, 0}));
    };
    const int before = ProbeDFU::reportsReceived;
    EXPECT_TRUE(run()); // the driver is deleted at the end, still subscribed after Start
    EXPECT_EQ(ProbeDFU::reportsReceived, before + 1);
    device.deliver(record);
    EXPECT_EQ(ProbeDFU::reportsReceived, before + 1);
    EXPECT_EQ(device.registrations, 0);
}

TEST(ReplyWaiter, ArmClearsAnEarlierReplyAndWaitTimesOutWithoutOne)
{
    flashmanager::drivers::ReplyWaiter waiter;
    waiter.deliver({1, 2});
    EXPECT_TRUE(waiter.waitFor(0));
    waiter.arm();
    EXPECT_FALSE(waiter.waitFor(1));
    EXPECT_TRUE(waiter.reply().empty());
    waiter.deliver({3});
    waiter.deliver({4, 5});
    EXPECT_TRUE(waiter.waitFor(0));
    EXPECT_EQ(waiter.reply(), (std::vector<uint8_t>{4, 5}));
}

// Under virtual time a driver's five-minute wait for an answer that never
// comes ends at once, and the clock shows the whole wait; sleeps only move the
// clock. An answer that does come still ends the wait.
TEST(TimeSeam, VirtualTimeRunsLongWaitsAtOnce)
{
    using namespace std::chrono_literals;
    flashmanager::drivers::ScopedVirtualTime time(5ms);
    const auto start = flashmanager::drivers::steadyNow();
    flashmanager::drivers::ReplyWaiter waiter;
    waiter.arm();
    EXPECT_FALSE(waiter.waitFor(300000));
    flashmanager::drivers::sleepMs(5000);
    EXPECT_EQ(flashmanager::drivers::steadyNow() - start, 305000ms);
    EXPECT_EQ(time.seam().sleeps(), 1);
    waiter.deliver({7});
    EXPECT_TRUE(waiter.waitFor(300000));
    EXPECT_EQ(time.seam().elapsed(), 305000ms);
}

// With the rig's settled check, a wait that sees no answer runs out only once
// the check has held twice in a row, however long that takes in real time;
// an answer that comes first ends it.
TEST(TimeSeam, AVirtualWaitRunsOutOnlyOnceTheRigHasSettled)
{
    using namespace std::chrono_literals;
    flashmanager::drivers::ScopedVirtualTime time(5ms);
    std::atomic<int> asked{0};
    // Settled at every other look up to the fiftieth, then for good.
    time.seam().setSettledCheck([&] {
        const int look = ++asked;
        return look > 50 || look % 2 == 0;
    });
    flashmanager::drivers::ReplyWaiter waiter;
    waiter.arm();
    EXPECT_FALSE(waiter.waitFor(300000));
    EXPECT_EQ(asked.load(), 51); // the fiftieth and the first after it
    EXPECT_EQ(time.seam().elapsed(), 300000ms);

    // Never settled: only the answer ends the wait.
    std::atomic<bool> looked{false};
    time.seam().setSettledCheck([&] {
        looked = true;
        return false;
    });
    waiter.arm();
    krvtest::JoiningThread answer([&] {
        while (!looked)
            std::this_thread::yield();
        waiter.deliver({9});
    });
    EXPECT_TRUE(waiter.waitFor(300000));
    EXPECT_EQ(time.seam().elapsed(), 300000ms);
}

} // namespace

namespace {

// A driver's lines against a call tree: a call marked " *" (a poll, a read
// that may skip a stray report) matches any run of one or more of it, whole
// and alike; everything else must be there as often as the tree says.
TEST(DriverLineTables, ARunOfAMarkedCallIsOneCallAndNothingElseIsFolded)
{
    const auto entry = [](const std::string& name) { return "6 " + name + ": entry"; };
    const auto exit = [](const std::string& name) { return "6 " + name + ": exit "; };
    const auto poll = [&](std::vector<std::string>& lines, int times) {
        for (int i = 0; i < times; ++i) {
            lines.push_back(entry("D::find"));
            lines.push_back("5 D::find: looked");
            lines.push_back(exit("D::find"));
        }
    };
    // D::Start with `polls` finds, then `writes` writes and a read.
    const auto run = [&](int polls, int writes) {
        std::vector<std::string> lines = {entry("D::Start")};
        poll(lines, polls);
        for (int i = 0; i < writes; ++i) {
            lines.push_back(entry("D::write"));
            lines.push_back(exit("D::write"));
        }
        lines.push_back(entry("D::read"));
        lines.push_back(exit("D::read"));
        lines.push_back(exit("D::Start"));
        return lines;
    };
    const std::string tree = R"(
D::Start
  D::find *
    5 looked
  D::write
  D::write
  D::read
)";
    struct Row {
        const char* what;
        std::vector<std::string> lines;
        bool same;
    };
    std::vector<std::string> changedPoll = run(3, 2);
    changedPoll[5] = "5 D::find: looked elsewhere";
    std::vector<std::string> afterPoll = run(2, 2);
    afterPoll.insert(afterPoll.begin() + 4, "5 D::Start: between");
    const Row rows[] = {
        {"one poll", run(1, 2), true},
        {"four polls", run(4, 2), true},
        {"no poll", run(0, 2), false},
        {"a poll that differs in the run", changedPoll, false},
        {"a line between two polls", afterPoll, false},
        {"one write less", run(2, 1), false},
        {"one write more", run(2, 3), false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(krvtest::drivers::treeDifference(row.lines, tree).empty(), row.same) << row.what;
}

// "{n}" in a text of the tree stands for a number, and only for one.
TEST(DriverLineTables, ANumberPlaceHoldsAnyNumberAndNothingElse)
{
    const std::string tree = "D::reboot\n  5 took {n} ms\n";
    const auto lines = [](const std::string& text) {
        return std::vector<std::string>{"6 D::reboot: entry", "5 D::reboot: " + text, "6 D::reboot: exit "};
    };
    const struct {
        const char* text;
        bool same;
    } rows[] = {
        {"took 0 ms", true}, {"took 500 ms", true}, {"took  ms", false}, {"took x ms", false}, {"took 5 s", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(krvtest::drivers::treeDifference(lines(row.text), tree).empty(), row.same) << row.text;
}

} // namespace
