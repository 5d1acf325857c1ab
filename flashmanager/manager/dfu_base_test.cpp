// The update drivers' frame (DFUBase) and the handler registry.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "flashmanager/client/client_test_doubles.h"
#include "flashmanager/client/device_manager.h"
#include "flashmanager/manager/dfu_base.h"
#include "flashmanager/manager/dfu_registry.h"
#include "flashmanager/manager/update_test_support.h"
#include "testsupport/temp_dir.h"

namespace {

using flashmanager::DFUBase;
using flashmanager::DFUComponent;
using flashmanager::DFUConfiguration;
using flashmanager::DFURegistry;
using flashmanager::FWUpdateProgress;
using krvtest::update::RecordingSink;
using testing::ElementsAre;


// Value-initialised, so the fields a test does not name hold their defaults and not leftover
// memory.
DFUComponent componentFor(uint16_t pid, const std::string& filename = "fw.bin")
{
    DFUComponent component{};
    component.pid = pid;
    component.filename = filename;
    return component;
}

// The frame as a driver sees it: its members in reach.
class TestDriver : public DFUBase {
public:
    using DFUBase::DFUBase;
    // Stands in for the moment a real driver learns its device; the base offers no public way to
    // set these two.
    void setIdentity(uint16_t vendor, uint16_t product)
    {
        vid = vendor;
        pid = product;
    }
    const std::string& folder() const { return extract_folder; }
};

// Puts a fake device manager behind the drivers and captures the module log, so that tests can
// check results and log lines without hardware.
class UpdateFrame : public testing::Test {
protected:
    // DFUBase's constructor calls GetDeviceManager, so the fake has to be installed before a test
    // builds its driver.
    void SetUp() override
    {
        krvtest::update::useDeviceManager(&manager);
        krvtest::update::captureModuleLog();
    }
    // The fake is a member of the fixture and dies with it, so the global pointer to it is cleared
    // first.
    void TearDown() override { krvtest::update::useDeviceManager(nullptr); }

    krvtest::client::RecordingManager manager;
};

// Five calls give two reports: 0 does not exceed the starting mark of 0, 40 does, the second 40
// and the 30 do not, and 41 does.
TEST_F(UpdateFrame, ProgressFiresOnlyAboveTheLastPercentageAndCarriesTheIdentity)
{
    TestDriver driver(componentFor(0x0A12), DFUConfiguration{}, "");
    RecordingSink sink;
    ASSERT_TRUE(driver.RegisterCallback(&sink));
    driver.report_progress(0, "p0", flashmanager::DFU_PHASE_TRANSFER);
    driver.report_progress(40, "p40", flashmanager::DFU_PHASE_TRANSFER);
    // Set between the two calls that fire, so the first report must carry zeros and the second the
    // new identity.
    driver.setIdentity(0x047F, 0x0A12);
    driver.report_progress(40, "again", flashmanager::DFU_PHASE_TRANSFER);
    driver.report_progress(30, "back", flashmanager::DFU_PHASE_TRANSFER);
    driver.report_progress(41, "p41", flashmanager::DFU_PHASE_VERIFY);

    const auto reports = sink.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].percentage, 40u);
    // Fired before setIdentity, and the record keeps what was current then.
    EXPECT_EQ(reports[0].vid, 0u);
    EXPECT_EQ(reports[0].pid, 0u);
    EXPECT_EQ(reports[0].message, "p40");
    EXPECT_EQ(reports[1].percentage, 41u);
    EXPECT_EQ(reports[1].status, flashmanager::FWU_STATUS_IN_PROGRESS);
    EXPECT_EQ(reports[1].phase, flashmanager::DFU_PHASE_VERIFY);
    EXPECT_EQ(reports[1].vid, 0x047Fu);
    EXPECT_EQ(reports[1].pid, 0x0A12u);
    // Every call logs its message; only the fired ones log their percentage.
    EXPECT_THAT(krvtest::update::infoLines(krvtest::update::takeLog(), "DFUBase::report_progress"),
                ElementsAre("message: p0", "message: p40", "progress: 40", "message: again", "message: back",
                            "message: p41", "progress: 41"));
}

// Status and error reports bypass the progress filter and leave out the stage the update was in.
TEST_F(UpdateFrame, StatusAndErrorFireEveryTimeWithPhaseAndPercentageZero)
{
    TestDriver driver(componentFor(0x0A12), DFUConfiguration{}, "");
    RecordingSink sink;
    driver.RegisterCallback(&sink);
    // Raises the mark to 70 first, so the reports below, all with percentage 0, would be lost if
    // they went through the same filter.
    driver.report_progress(70, "", flashmanager::DFU_PHASE_WRAPUP);
    driver.report_status(flashmanager::FWU_STATUS_COMPLETED, "done");
    driver.report_error("bad");
    // The same text a second time: repeated errors are not merged, which makes four reports with
    // the progress one.
    driver.report_error("bad");
    const auto reports = sink.reports();
    ASSERT_EQ(reports.size(), 4u);
    // Starts at 1 because entry 0 is the progress report, with its own phase and percentage.
    for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].phase, flashmanager::DFU_PHASE_CHECK);
        EXPECT_EQ(reports[i].percentage, 0u);
    }
    EXPECT_EQ(reports[1].status, flashmanager::FWU_STATUS_COMPLETED);
    EXPECT_EQ(reports[2].status, flashmanager::FWU_STATUS_ERROR);
    EXPECT_EQ(reports[3].message, "bad");
}

// Follows one sink through subscribing, a refused duplicate, cancelling and subscribing again.
TEST_F(UpdateFrame, SubscriptionRules)
{
    TestDriver driver(componentFor(1), DFUConfiguration{}, "");
    RecordingSink sink;
    EXPECT_FALSE(driver.RegisterCallback(nullptr));
    EXPECT_TRUE(driver.RegisterCallback(&sink));
    // The refusal must not add a second entry: the single error below has to arrive once, not
    // twice.
    EXPECT_FALSE(driver.RegisterCallback(&sink));
    driver.report_error("once");
    driver.UnregisterCallback(&sink);
    driver.report_error("gone");
    // Counts "once" only; "gone" was sent after the subscription was cancelled.
    EXPECT_EQ(sink.reports().size(), 1u);
    EXPECT_TRUE(driver.RegisterCallback(&sink)); // a cancelled entry comes back
    driver.report_error("back");
    EXPECT_EQ(sink.reports().size(), 2u);
}

// Covers the rule both switched off, as a new driver has it, and switched on.
TEST_F(UpdateFrame, ValidateSkuLooksForThePidInHexAnyCase)
{
    TestDriver driver(componentFor(0x0A12), DFUConfiguration{}, "");
    EXPECT_TRUE(driver.ValidateSKU(0x0A12, "nothing.bin")); // validation off
    // The line is written before the switch is looked at, so it appears even though nothing was
    // compared. The pid shows as a12, without its leading zero.
    EXPECT_THAT(krvtest::update::infoLines(krvtest::update::takeLog(), "DFUBase::ValidateSKU"),
                ElementsAre(" pid: a12filename: nothing.bin"));
    driver.setEnableSKUValidation(true);
    // Upper case, lower case and a folder name all match "a12". The last name holds "0a1", which
    // shares characters with the pid but not the sequence.
    const struct {
        const char* filename;
        bool expected;
    } cases[] = {{"/tmp/x/FW_A12.bin", true}, {"fw_a12_v2.bin", true}, {"/a12/fw.bin", true}, {"fw_0a1.bin", false}};
    for (const auto& c : cases)
        EXPECT_EQ(driver.ValidateSKU(0x0A12, c.filename), c.expected) << c.filename;
}

// Uses one real file and one missing one, first with SKU validation off and then with it on.
TEST_F(UpdateFrame, ValidateFirmwareFileChecksExistenceThenTheSku)
{
    const krvtest::TempDir scratch;
    const auto& folder = scratch.path();
    const auto file = (folder / "fw_b.bin").string();
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before the driver looks for it.
    std::ofstream(file) << "x";
    TestDriver driver(componentFor(0x0A12), DFUConfiguration{}, folder.string());
    EXPECT_TRUE(driver.validate_firmware_file(file));
    EXPECT_FALSE(driver.validate_firmware_file((folder / "missing.bin").string()));
    const auto lines = krvtest::update::infoLines(krvtest::update::takeLog(), "DFUBase::validate_firmware_file");
    // Only the missing path writes a line; the file that exists passes silently.
    ASSERT_EQ(lines.size(), 1u);
    // Compares the prefix only, since the rest is the system's own error text.
    EXPECT_EQ(lines[0].rfind("error message: ", 0), 0u);
    driver.setEnableSKUValidation(true);
    EXPECT_FALSE(driver.validate_firmware_file(file)); // no a12 in the path
}

// Checks the defaults a driver has before it overrides anything, then the device queries when the
// lookup fails.
TEST_F(UpdateFrame, FilePathDefaultsAndDeviceQueriesWithoutADevice)
{
    // With or without a trailing slash on the folder the path has one separator.
    EXPECT_EQ(TestDriver(componentFor(1, "fw.bin"), DFUConfiguration{}, "/tmp/x").get_file_path(), "/tmp/x/fw.bin");
    EXPECT_EQ(TestDriver(componentFor(1, "fw.bin"), DFUConfiguration{}, "/tmp/x/").get_file_path(), "/tmp/x/fw.bin");
    TestDriver driver(componentFor(0x0A12, "fw.bin"), DFUConfiguration{}, "");
    EXPECT_EQ(driver.get_file_path(), "fw.bin");
    EXPECT_EQ(driver.select_device_pid(), 0x0A12);
    EXPECT_FALSE(driver.setClearTuningFileDirectory());
    EXPECT_FALSE(driver.Start());
    // Drops the lines logged so far, so the checks below see those of the device queries alone.
    krvtest::update::takeLog();

    manager.singleResult = DMResult(1); // no such device
    EXPECT_EQ(driver.get_headset_id(), 0);
    // A marker value: finding 7 afterwards shows that the failed query did not write to it.
    uint16_t language = 7;
    EXPECT_FALSE(driver.get_device_language(&language));
    EXPECT_EQ(language, 7);
    // Fails for a different reason than the two queries: it asks the manager nothing and finds the
    // driver's own device member empty.
    EXPECT_FALSE(driver.corrupt_device());
    const auto log = krvtest::update::takeLog();
    // 2578 is 0x0A12 in decimal; the file check logs the pid in hexadecimal, this message does
    // not.
    EXPECT_THAT(krvtest::update::infoLines(log, "DFUBase::get_headset_id"),
                ElementsAre("Unable to device device with PID: 2578"));
    EXPECT_THAT(krvtest::update::infoLines(log, "DFUBase::corrupt_device"),
                ElementsAre("No attached device or no device attributes"));
}

// A command that answers the headset type.
class HeadsetTypeCommand : public krvtest::client::FullCommand {
public:
    uint32_t type = 3;
    // Writes the type whatever result it then returns, so a failing query leaves 3 in the caller's
    // variable. That lets the test see whether get_headset_id discards it.
    DMResult getHeadsetType(uint32_t* out) override
    {
        *out = type;
        return answer("getHeadsetType");
    }
};

// Here the lookup succeeds, so the outcome depends on what the host command answers.
TEST_F(UpdateFrame, HeadsetIdAndLanguageFromTheAttachedDevice)
{
    HeadsetTypeCommand command;
    command.code = DMResult(0);
    krvtest::client::FakeDevice device(0x0A12);
    device.command = &command;
    // From here on the manager has a device to hand out, and through it the command above.
    manager.single = &device;
    TestDriver driver(componentFor(0x0A12), DFUConfiguration{}, "");
    krvtest::update::takeLog();
    EXPECT_EQ(driver.get_headset_id(), 3);
    command.code = DMResult(1); // a failed query gives 0
    EXPECT_EQ(driver.get_headset_id(), 0);
    // Again a marker, to show that a failed language query leaves the caller's variable alone.
    uint16_t language = 9;
    EXPECT_FALSE(driver.get_device_language(&language)); // no extended settings: 5
    EXPECT_EQ(language, 9);
    const auto log = krvtest::update::takeLog();
    // A failed query is logged like a successful one, with 0 as the id.
    EXPECT_THAT(krvtest::update::infoLines(log, "DFUBase::get_headset_id"),
                ElementsAre("Attached headset: 3", "Attached headset: 0"));
    // This message belongs to the last of the three checks, so the device and its host command
    // were both found.
    EXPECT_THAT(krvtest::update::infoLines(log, "DFUBase::get_device_language"),
                ElementsAre("Unable to retrieve device's language"));
}

// Needs neither a device manager nor the log, so it runs without the fixture.
TEST(UpdateTexts, ReportTextsAndTheProgressLine)
{
    // 11 is the last status with a text and 12 the first without, which pins the length of the
    // table as well as its end.
    EXPECT_EQ(flashmanager::to_string(flashmanager::FWUpdateStatus(11)), "communication lost");
    EXPECT_EQ(flashmanager::to_string(flashmanager::FWUpdateStatus(12)), "unknown FWUpdateStatus");
    // The same boundary for the phases, between 6 and 7.
    EXPECT_EQ(flashmanager::to_string(flashmanager::DFUPhase(6)), "Ardent version check");
    EXPECT_EQ(flashmanager::to_string(flashmanager::DFUPhase(7)), "unknown DFUPhase");
    FWUpdateProgress progress;
    progress.status = flashmanager::FWU_STATUS_RETRY;
    progress.phase = flashmanager::DFU_PHASE_TRANSFER;
    progress.percentage = 12;
    progress.message = "m";
    // The exact text matters, including the space in front; the identity does not appear in it.
    EXPECT_EQ(flashmanager::to_string(progress), " status: retry phase: transfer percentage: 12 message: m");
}

// The registry: one process-wide table.
struct RegistryCase {
    // Static because the creating function below is a plain function with no object to record
    // into. The value stays from one test to the next, so it is only meaningful right after a
    // Create.
    static inline std::string lastFolder;
};

// Hands back a raw pointer that the caller owns; the tests put it into a unique_ptr.
flashmanager::IFWUpdate* makeTestDriver(DFUComponent component, DFUConfiguration configuration, std::string folder)
{
    // Recorded before the return statement moves folder away.
    RegistryCase::lastFolder = folder;
    return new TestDriver(std::move(component), std::move(configuration), std::move(folder));
}

// Lookup is by exact name: a change of case or an empty name finds nothing.
TEST_F(UpdateFrame, RegistryNamesAreExactAndUnknownNamesGiveNull)
{
    // Entries outlive the test that adds them, so each test registers under a name of its own.
    EXPECT_TRUE(DFURegistry::Register("RegistryTestDFU", &makeTestDriver));
    EXPECT_EQ(DFURegistry::IsRegistered("RegistryTestDFU"), 1u);
    EXPECT_EQ(DFURegistry::IsRegistered("registrytestdfu"), 0u);
    EXPECT_EQ(DFURegistry::IsRegistered(""), 0u);
    krvtest::update::takeLog();
    // An unknown name is answered with null and one log line, not an exception, so callers have to
    // check the pointer.
    EXPECT_EQ(DFURegistry::Create("NoSuchDFU", componentFor(1), DFUConfiguration{}, "/tmp"), nullptr);
    EXPECT_THAT(krvtest::update::infoLines(krvtest::update::takeLog(), "dfu::Registry::Create"),
                ElementsAre("Class NoSuchDFU not registered."));
}

// Registering a name again is allowed and the later function wins.
TEST_F(UpdateFrame, RegisterTwiceReplacesAndThreeArgumentCreateHasNoFolder)
{
    int firstCalls = 0;
    // Captures firstCalls by reference, so this function may only run while the test does; the
    // registration that follows takes its place before then.
    DFURegistry::Register("ReplacedDFU", [&](DFUComponent c, DFUConfiguration f, std::string d) {
        ++firstCalls;
        return makeTestDriver(std::move(c), std::move(f), std::move(d));
    });
    EXPECT_TRUE(DFURegistry::Register("ReplacedDFU", &makeTestDriver));
    EXPECT_EQ(DFURegistry::IsRegistered("ReplacedDFU"), 1u);

    std::unique_ptr<flashmanager::IFWUpdate> driver(
        DFURegistry::Create("ReplacedDFU", componentFor(0x0A12, "fw.dfu"), DFUConfiguration{}));
    ASSERT_NE(driver, nullptr);
    // Still zero after a Create, so the replaced function was not called.
    EXPECT_EQ(firstCalls, 0);
    // The form without a folder passes an empty one on, which is why the path below is the bare
    // filename.
    EXPECT_EQ(RegistryCase::lastFolder, "");
    EXPECT_EQ(driver->get_file_path(), "fw.dfu");
    driver.reset(DFURegistry::Create("ReplacedDFU", componentFor(0x0A12, "fw.dfu"), DFUConfiguration{}, "/x"));
    EXPECT_EQ(driver->get_file_path(), "/x/fw.dfu");
}

// The lines written since the last take, as "level logger function message".
krvtest::LogLines takenLines()
{
    krvtest::LogLines lines;
    // Taking the log also empties it, so two calls in a row do not return the same lines. A line
    // reads, for example, "5 FlashManager DFUBase::report_error message: lost".
    for (const auto& line : krvtest::update::takeLog())
        lines.push_back(std::to_string(line.level) + " " + line.logger + " " + line.function + " " + line.message);
    return lines;
}

// Every operation of the registry with the whole sequence of its lines in
// order: only Create writes, its trace and, for an unknown name, one line.
TEST_F(UpdateFrame, RegistryOperationsWriteExactlyTheirLines)
{
    using Lines = krvtest::LogLines;
    // Wraps the given lines in the trace that Create writes around its work.
    const auto created = [](Lines inside = {}) {
        return krvtest::tracedLines("FlashManager dfu::Registry::Create", std::move(inside));
    };
    const Lines unknown = created({"5 FlashManager dfu::Registry::Create Class NoSuchDFU not registered."});
    DFURegistry::Register("PinnedLinesDFU", &makeTestDriver);
    // Lives outside the rows so that the loop, not the row, decides when a created driver is
    // destroyed.
    std::unique_ptr<flashmanager::IFWUpdate> driver;
    // What the driver's own constructor writes, inside the registry's trace.
    Lines made;
    {
        // Measures the constructor's lines instead of spelling them out, so the rows below stay
        // right when the frame's constructor logs differently. They are taken while the sample is
        // alive, which keeps its destructor's lines out.
        krvtest::update::takeLog();
        TestDriver sample(componentFor(1), DFUConfiguration{}, "/x");
        made = takenLines();
    }
    // Guards the measurement: with no lines captured, the Create rows would no longer show that
    // the driver is built inside the trace.
    ASSERT_FALSE(made.empty());
    struct Row {
        const char* name;
        std::function<void()> run;
        Lines lines;
    };
    const Row rows[] = {
        {"Register", [] { DFURegistry::Register("PinnedLinesDFU", &makeTestDriver); }, {}},
        {"IsRegistered", [] { DFURegistry::IsRegistered("PinnedLinesDFU"); }, {}},
        {"IsRegistered of an unknown name", [] { DFURegistry::IsRegistered("NoSuchDFU"); }, {}},
        {"Create", [&] { driver.reset(DFURegistry::Create("PinnedLinesDFU", componentFor(1), DFUConfiguration{}, "/x")); },
         created(made)},
        {"Create without a folder",
         [&] { driver.reset(DFURegistry::Create("PinnedLinesDFU", componentFor(1), DFUConfiguration{})); },
         created(made)},
        {"Create of an unknown name",
         [&] { driver.reset(DFURegistry::Create("NoSuchDFU", componentFor(1), DFUConfiguration{}, "/x")); }, unknown},
        {"Create of an unknown name without a folder",
         [&] { driver.reset(DFURegistry::Create("NoSuchDFU", componentFor(1), DFUConfiguration{})); }, unknown},
    };
    // Each row starts with an empty log and an empty driver, so its lines cannot mix with those of
    // the row before.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        krvtest::update::takeLog();
        row.run();
        // Must come before the reset below, or the destructor's lines would count as the
        // registry's.
        const Lines lines = takenLines();
        EXPECT_EQ(lines, row.lines);
        driver.reset(); // its destructor's lines are the frame's, not the registry's
    }
}

// Every operation of the frame, on a driver without a device, with the whole
// sequence of its lines (level, logger, function, message) in order.
TEST_F(UpdateFrame, EveryOperationWritesItsLinesInOrder)
{
    using Lines = krvtest::LogLines;
    // The trace lines of one method with whatever it writes in between; nesting calls of this
    // mirrors methods calling each other.
    const auto traced = [](const std::string& function, Lines inside = {}) {
        return krvtest::tracedLines("FlashManager DFUBase::" + function, std::move(inside));
    };
    // One message as logLine writes it, at level 5 under the manager's logger.
    const auto line = [](const std::string& function, const std::string& message) {
        return "5 FlashManager DFUBase::" + function + " " + message;
    };
    const auto join = krvtest::joinLines;
    // The subscriber list's own lines: each operation traced under the list's
    // logger with the template's name for the drivers' callback interface; a
    // report goes out through stable_fire, which runs fire, which ends with
    // cleanup.
    const auto listOp = [](const std::string& operation, Lines inside = {}) {
        return krvtest::tracedLines(
            "DeviceManager DMUtility::detail::ObservableBase<struct IFWUEventsCallback,struct IFWUEventsCallback *>::" +
                operation,
            std::move(inside));
    };
    // Expected for each report that is fired, whether or not anyone is subscribed; the row with
    // nobody subscribed uses it too.
    const Lines delivered = listOp("stable_fire", listOp("fire", listOp("cleanup")));
    // The empty Device the device manager answers with, made and let go.
    const Lines madeAndFound = krvtest::tracedLines("<> DeviceManager::getDevice", krvtest::emptyDeviceMade());
    // The local Device is destroyed before the method's trace ends, so these lines come after the
    // message but inside the trace.
    const Lines letGo = krvtest::deviceLetGo();
    const std::string noDevice = "Unable to device device with PID: 2578";
    // The folder does not exist, so the missing-file row fails at the existence check.
    TestDriver driver(componentFor(0x0A12, "fw.bin"), DFUConfiguration{}, "/nonexistent-krv");
    RecordingSink sink;
    uint16_t language = 0;
    manager.singleResult = DMResult(1); // no such device
    struct Row {
        const char* name;
        std::function<void()> run;
        Lines lines;
    };
    // The rows share one driver and one sink and depend on their order: the first subscribes the
    // sink, progress at 0 comes before progress at 10, and cancelling comes before the last
    // status. Refused registrations write the same lines as accepted ones. The existing file is
    // /proc/self/exe, so this needs Linux; with validation off its check asks for the switch and
    // never reaches ValidateSKU.
    const Row rows[] = {
        {"RegisterCallback", [&] { driver.RegisterCallback(&sink); }, traced("RegisterCallback", listOp("subscribe"))},
        {"RegisterCallback again", [&] { driver.RegisterCallback(&sink); },
         traced("RegisterCallback", listOp("subscribe"))},
        {"RegisterCallback of null", [&] { driver.RegisterCallback(nullptr); },
         traced("RegisterCallback", listOp("subscribe"))},
        {"ValidateSKU", [&] { driver.ValidateSKU(0x0A12, "fw.bin"); },
         traced("ValidateSKU", {line("ValidateSKU", " pid: a12filename: fw.bin")})},
        {"validate_firmware_file of a missing file", [&] { driver.validate_firmware_file("/nonexistent-krv/fw.bin"); },
         traced("validate_firmware_file", {line("validate_firmware_file", "error message: No such file or directory")})},
        {"validate_firmware_file of a file", [&] { driver.validate_firmware_file("/proc/self/exe"); },
         traced("validate_firmware_file", traced("getEnableSKUValidation"))},
        {"get_file_path", [&] { driver.get_file_path(); }, traced("get_file_path")},
        {"select_device_pid", [&] { driver.select_device_pid(); }, traced("select_device_pid")},
        {"setClearTuningFileDirectory", [&] { driver.setClearTuningFileDirectory(); },
         traced("setClearTuningFileDirectory")},
        {"get_headset_id without a device", [&] { driver.get_headset_id(); },
         traced("get_headset_id",
                join({traced("select_device_pid"), madeAndFound, {line("get_headset_id", noDevice)}, letGo}))},
        {"get_device_language without a device", [&] { driver.get_device_language(&language); },
         traced("get_device_language", join({madeAndFound, {line("get_device_language", noDevice)}, letGo}))},
        {"corrupt_device without a device", [&] { driver.corrupt_device(); },
         traced("corrupt_device", {line("corrupt_device", "No attached device or no device attributes")})},
        {"report_progress at 0: only the message",
         [&] { driver.report_progress(0, "none yet", flashmanager::DFU_PHASE_TRANSFER); },
         traced("report_progress", {line("report_progress", "message: none yet")})},
        {"report_progress at 10", [&] { driver.report_progress(10, "ten", flashmanager::DFU_PHASE_TRANSFER); },
         traced("report_progress",
                join({{line("report_progress", "message: ten"), line("report_progress", "progress: 10")}, delivered}))},
        {"report_status", [&] { driver.report_status(flashmanager::FWU_STATUS_COMPLETED, "done"); },
         traced("report_status", join({{line("report_status", "message: done")}, delivered}))},
        {"report_error", [&] { driver.report_error("lost"); }, traced("report_error", join({{line("report_error", "message: lost")}, delivered}))},
        {"UnregisterCallback", [&] { driver.UnregisterCallback(&sink); },
         traced("UnregisterCallback", listOp("cancel_subscription"))},
        {"UnregisterCallback again", [&] { driver.UnregisterCallback(&sink); },
         traced("UnregisterCallback", listOp("cancel_subscription"))},
        {"report_status with nobody subscribed", [&] { driver.report_status(flashmanager::FWU_STATUS_STARTED, "gone"); },
         traced("report_status", join({{line("report_status", "message: gone")}, delivered}))},
        {"Start", [&] { driver.Start(); }, traced("Start")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears what building the driver or the previous row left behind.
        krvtest::update::takeLog();
        row.run();
        const Lines lines = takenLines();
        EXPECT_EQ(lines, row.lines);
    }
    // Progress at 10, the completed status and the error. Progress at 0 was filtered out, and the
    // last status came after the sink had been removed.
    EXPECT_EQ(sink.reports().size(), 3u);
}

} // namespace
