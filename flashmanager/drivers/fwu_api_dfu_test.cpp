// FwuApiDFU's own decisions, driven through its entry points with no device:
// progress to overall percentages, statuses to the run's end, the library
// timer on the waiting thread, the report routing and the component filter.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <optional>

#include <unistd.h>

#include "flashmanager/client/client_test_doubles.h"
#include "krvdevicecore/ihost_command_internal.h"
#include "flashmanager/drivers/fwu/fwu_log.h"
#include "flashmanager/drivers/fwu_api_dfu.h"
#include "flashmanager/drivers/time_seam.h"
#include "flashmanager/manager/update_test_support.h"
#include "testsupport/temp_dir.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/text_convert.h"

namespace {

using flashmanager::DFUComponent;
using flashmanager::FwuApiDFU;
using Bytes = std::vector<uint8_t>;
using krvtest::client::RecordingManager;

struct Driver {
    Driver()
    {
        krvtest::update::captureModuleLog();
        // The library's own log goes to a folder of this process, never the source tree.
        flashmanager::drivers::fwu::setFwuLogPath((krvtest::processScratch() / "fwu_api_dfu_test.log").string());
        krvtest::update::useDeviceManager(&manager);
        component.pid = 0x0410;
        driver = std::make_unique<FwuApiDFU>(component, flashmanager::DFUConfiguration{}, "/tmp");
        driver->RegisterCallback(&sink);
    }
    ~Driver()
    {
        driver->UnregisterCallback(&sink);
        driver.reset();
        krvtest::update::useDeviceManager(nullptr);
    }
    std::vector<std::string> lines(const std::string& function)
    {
        std::vector<std::string> found;
        for (const auto& line : krvtest::update::takeLog())
            if (line.function == function && line.level != flashmanager::kLogTrace) // its entry and exit aside
                found.push_back(line.message);
        return found;
    }

    RecordingManager manager;
    DFUComponent component{};
    krvtest::update::RecordingSink sink;
    std::unique_ptr<FwuApiDFU> driver;
};

TEST(FwuApiDFU, ProgressBecomesAnOverallPercentageWithItsMessage)
{
    struct Row {
        unsigned progress;
        int percent;
        uint32_t overall;
        const char* message;
    };
    const Row rows[] = {
        {1, 100, 33, "Checking firmware."},   {2, 0, 33, "Writing firmware."},
        {2, 50, 50, "Writing firmware."},      {3, 100, 99, "Verifying firmware."},
        {4, 10, 3, "Erasing existing firmware."}, {5, 0, 33, "Flashing auxiliary device."},
        {6, 100, 99, "Verifying auxiliary device"}, {9, 100, 33, "Firmware update started."},
    };
    for (const Row& row : rows) {
        Driver d;
        d.driver->Progress(0, 1, row.progress, row.percent);
        const auto reports = d.sink.reports();
        ASSERT_EQ(reports.size(), 1u) << row.progress << "/" << row.percent;
        EXPECT_EQ(reports[0].percentage, row.overall) << row.progress;
        EXPECT_EQ(reports[0].message, row.message) << row.progress;
        EXPECT_EQ(reports[0].phase, flashmanager::DFU_PHASE_TRANSFER);
        EXPECT_EQ(d.driver->lastOverallPercent(), int(row.overall));
    }
    Driver d;
    d.driver->Progress(3, 0x10, 2, 10);
    EXPECT_EQ(d.lines("FwuApiDFU::Progress"),
              std::vector<std::string>{"DeviceNr: 3 Progress: DPS_WRITING Percentage: 10 Mode: AFM_AUX"});
}

TEST(FwuApiDFU, TheWatchdogSucceedsOnlyAfterNinetyNine)
{
    for (int percent : {100, 95}) {
        Driver d;
        d.driver->Progress(0, 1, 3, percent); // 99, 98
        d.driver->watchdog_function();
        EXPECT_TRUE(d.driver->done());
        EXPECT_EQ(d.driver->result(), percent == 100) << percent;
        // 99 % shows the image verified, not that the module runs it: a
        // module that went silent or left never named it.
        krvtest::update::takeLog();
        EXPECT_FALSE(d.driver->check_device_version()) << percent;
        EXPECT_EQ(d.lines("FwuApiDFU::check_device_version"),
                  std::vector<std::string>{"The device left before its version was read."});
    }
}

TEST(FwuApiDFU, StatusesThatEndTheRun)
{
    struct Row {
        int device;
        unsigned status;
        bool done;
        bool result;
    };
    const Row rows[] = {
        {5, 0, true, true},   // DCS_UP_TO_DATE, any device number
        {0, 10, true, true},  // DCS_UPDATE_COMPLETED
        {0, 8, true, false},  // DCS_NO_CAPABILITY: nothing written, not a success
        {0, 6, true, false},  // DCS_NO_RESPONSE
        {0, 4, false, false}, // in progress: only logged
        {0, 99, false, false},
    };
    for (const Row& row : rows) {
        Driver d;
        d.driver->Status(row.device, 1, row.status);
        EXPECT_EQ(d.driver->done(), row.done) << row.status;
        EXPECT_EQ(d.driver->result(), row.result) << row.status;
    }
    Driver d;
    d.driver->Status(2, 0xFF, 8);
    EXPECT_EQ(d.lines("FwuApiDFU::Status"),
              std::vector<std::string>{"DeviceNr: 2 Status: DCS_NO_CAPABILITY Mode: AFM_UNSPECIFIED"});
}

TEST(FwuApiDFU, TheLibraryTimerCountsDownOnTheWaitingThread)
{
    flashmanager::drivers::ScopedVirtualTime time;
    Driver d;
    auto& library = d.driver->makeFwuApi();
    library.SetMode(true); // state 1 and its enable timer
    const int started = d.driver->timerRemaining();
    ASSERT_GT(started, 1000);
    d.driver->check_fwu_timer(); // sets the last check
    time.seam().advance(std::chrono::milliseconds(started - 1000));
    d.driver->check_fwu_timer();
    EXPECT_EQ(d.driver->timerRemaining(), 1000);
    EXPECT_TRUE(d.lines("FwuApiDFU::check_fwu_timer").empty());
    time.seam().advance(std::chrono::milliseconds(1000));
    d.driver->check_fwu_timer(); // expires: state 1 asks again with a new timer
    EXPECT_EQ(d.driver->timerRemaining(), 10000);
    EXPECT_EQ(d.lines("FwuApiDFU::check_fwu_timer"), std::vector<std::string>{"Timeout for FwuApi timer"});
}

TEST(FwuApiDFU, AnExpiredTimerInStateThreeDoesNotFireAgain)
{
    flashmanager::drivers::ScopedVirtualTime time;
    Driver d;
    auto& library = d.driver->makeFwuApi();
    library.SetMode(true);
    // ENABLE_CFM (state 2), then device 0 present (state 3, timer stopped).
    const Bytes cfm = {0x01, 0x4F, 0x00};
    library.ApiFwuAxdIndOld(cfm.data(), cfm.size());
    const Bytes notify = {0x02, 0x4F, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0x01,
                          0x24, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0, 0x10, 0, 0};
    library.ApiFwuAxdIndOld(notify.data(), notify.size());
    ASSERT_EQ(library.state(), 3u);
    d.driver->StartTimer(100);
    d.driver->check_fwu_timer();
    time.seam().advance(std::chrono::milliseconds(200));
    d.driver->check_fwu_timer();
    EXPECT_EQ(d.driver->timerRemaining(), 0);
    time.seam().advance(std::chrono::milliseconds(20000));
    d.driver->check_fwu_timer();
    d.driver->check_fwu_timer();
    EXPECT_EQ(d.lines("FwuApiDFU::check_fwu_timer").size(), 1u);
    EXPECT_EQ(library.state(), 3u);
}

TEST(FwuApiDFU, ReportRouting)
{
    Driver d;
    // No update object yet.
    d.driver->onReportData({0x00, 0x20}, L"");
    EXPECT_EQ(d.lines("FwuApiDFU::onReportData").back(), "Device sent DFU event while FWU API is down");

    auto& library = d.driver->makeFwuApi();
    // Ids are 0 (no usages): a DFUAck with nothing queued writes nothing.
    ASSERT_EQ(library.queuedReports(), 0u);
    d.driver->onReportData({0x00, 0x00}, L"");
    EXPECT_TRUE(d.lines("FwuApiDFU::write_raw_output").empty());
    EXPECT_FALSE(d.driver->done());
}

TEST(FwuApiDFU, UnknownAckAndShortDataReports)
{
    Driver d;
    d.driver->setReportInfoForTests(0x03, 0x04, 64);
    auto& library = d.driver->makeFwuApi();
    // An empty report is no event.
    d.driver->onReportData({}, L"");
    EXPECT_TRUE(d.lines("FwuApiDFU::onReportData").empty());
    d.driver->onReportData({0x07, 0x20, 0x03, 0x01, 0x4F, 0x00}, L"");
    auto lines = d.lines("FwuApiDFU::onReportData");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "DFU event received: 0x7");
    EXPECT_EQ(lines[1], "Unknown DFU event type");

    // Each mail goes out as it is made (no output usage here: "Write failed.");
    // a DFUAck with nothing left queued writes nothing.
    library.SetReportInfo(0x04, 64);
    library.SetMode(true); // the enable and FWS init requests
    EXPECT_EQ(d.lines("FwuApiDFU::write_raw_output"), std::vector<std::string>(2, "Write failed."));
    ASSERT_EQ(library.queuedReports(), 0u);
    d.driver->onReportData({0x03, 0x00}, L"");
    EXPECT_TRUE(d.lines("FwuApiDFU::write_raw_output").empty());

    // A 4-byte DFUData report ends the run as failed.
    EXPECT_FALSE(d.driver->done());
    d.driver->onReportData({0x04, 0x20, 0x01, 0x01}, L"");
    EXPECT_TRUE(d.driver->done());
    EXPECT_FALSE(d.driver->result());
}

TEST(FwuApiDFU, FilterWithoutADeviceDropsEveryLanguage)
{
    Driver d;
    auto component = [](const char* type, uint16_t language, uint16_t headset) {
        DFUComponent c{};
        c.type = type;
        c.languageId = language;
        c.headsetId = headset;
        return c;
    };
    std::vector<DFUComponent> components = {component("lang", 0x409, 0), component("base", 0, 0),
                                            component("hs", 0, 0), component("hs", 0, 7),
                                            component("Lang", 0x409, 0), component("tuning", 0, 7)};
    d.driver->FilterDFUComponents(components, 0, "");
    // No device: no language (every "lang" goes) and headset id 0 (only id 0 stays).
    std::vector<std::string> kept;
    for (const auto& c : components)
        kept.push_back(c.type + "/" + std::to_string(c.headsetId));
    EXPECT_EQ(kept, (std::vector<std::string>{"base/0", "hs/0", "Lang/0"}));
}

// A command that knows its voice-prompt language (hexadecimal text).
class LanguageCommand : public krvtest::client::OlderCommand, public IHostCommandInternal2 {
public:
    std::wstring language = L"409";
    DMResult cacheDialedKey(uint32_t) override { return DMResult(5); }
    DMResult getMobileCallState(uint32_t*) override { return DMResult(5); }
    DMResult getVoicePromptLanguage(wchar_t* buffer, uint32_t* length) override
    {
        if (!buffer || !length || *length <= language.size())
            return DMResult(5);
        std::wcsncpy(buffer, language.c_str(), *length);
        return DMResult(0);
    }
    void setVoicePromptLanguage(const wchar_t*) override {}
    DMResult getVoicePromptVersion(wchar_t*, uint32_t*) override { return DMResult(5); }
    void setVoicePromptVersion(const wchar_t*) override {}
    DMResult getDeviceType(uint32_t*) override { return DMResult(5); }
    void setDeviceType(uint32_t) override {}
};

TEST(FwuApiDFU, FilterKeepsTheDevicesOrTheAskedLanguage)
{
    struct Row {
        uint16_t argument;
        std::vector<uint16_t> kept;
    };
    // Device language 0x409; an argument other than 0 wins.
    const Row rows[] = {{0, {0x409}}, {0x407, {0x407}}};
    for (const Row& row : rows) {
        LanguageCommand command;
        krvtest::client::FakeDevice device(0x0410);
        device.command = &command;
        Driver d;
        d.manager.single = &device;
        std::vector<DFUComponent> components;
        for (uint16_t language : {0x407, 0x409, 0x40C}) {
            DFUComponent c{};
            c.type = "lang";
            c.languageId = language;
            components.push_back(c);
        }
        d.driver->FilterDFUComponents(components, row.argument, "");
        std::vector<uint16_t> kept;
        for (const auto& c : components)
            kept.push_back(c.languageId);
        EXPECT_EQ(kept, row.kept) << row.argument;
    }
}

// The language is the whole text read as a hexadecimal number of 16 bits;
// anything else (a sign, a blank, a prefix, trailing bytes, a value past
// 0xFFFF, no digit) gives no language.
TEST(FwuApiDFU, TheDevicesLanguageIsItsWholeTextInSixteenBits)
{
    const struct {
        const wchar_t* text;
        std::optional<uint16_t> language;
    } rows[] = {
        {L"409", 0x409},     {L"0409", 0x409},    {L"fFfF", 0xFFFF},   {L"0000000000000000000409", 0x409},
        {L"0", 0},           {L"10000", {}},      {L"409xyz", {}},     {L"409 ", {}},
        {L" 409", {}},       {L"+409", {}},       {L"-1", {}},         {L"0x409", {}},
        {L"", {}},           {L"fffffffff", {}},  {L"\u0661", {}},
    };
    for (const auto& row : rows) {
        LanguageCommand command;
        command.language = row.text;
        krvtest::client::FakeDevice device(0x0410);
        device.command = &command;
        Driver d;
        d.manager.single = &device;
        uint16_t language = 0xBEEF;
        const bool read = d.driver->get_device_language(&language);
        EXPECT_EQ(read ? std::optional<uint16_t>(language) : std::nullopt, row.language)
            << platform::text::wideToUtf8(row.text);
        // No language says why.
        const std::vector<std::string> why = d.lines("FwuApiDFU::get_device_language");
        EXPECT_EQ(why.empty() ? "" : why.back(),
                  row.language ? "" : "Voice prompt language is not a number: " + platform::text::wideToUtf8(row.text));
        EXPECT_EQ(language, row.language.value_or(0xBEEF)) << "no language leaves the answer alone";
    }
}

} // namespace

namespace {

// A log folder that cannot be made under the application data folder (a file
// stands where its first folder should be): the error comes first, then the
// line that says the log has no folder, and the run cannot go on.
TEST(FwuApiDFU, ALogFolderThatCannotBeMadeSaysWhyFirst)
{
    Driver d;
    const krvtest::TempDir scratch;
    const std::filesystem::path data = scratch.path();
    { std::ofstream(data / "Korvane") << "not a folder"; }
    platform::sysinfo::overrideFoldersForTests(data.string(), std::nullopt);
    krvtest::update::takeLog();
    const bool set = d.driver->set_fwuapi_log_path();
    const std::vector<std::string> lines = d.lines("FwuApiDFU::set_fwuapi_log_path");
    platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
    EXPECT_FALSE(set);
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    EXPECT_NE(lines[0].find(std::strerror(ENOTDIR)), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "FwuApi log folder not set.");
}

} // namespace
