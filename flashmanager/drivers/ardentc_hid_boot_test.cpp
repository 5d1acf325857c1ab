/*
 * Runs the driver and its library binding without a headset. Scripted functions are written into
 * the binding's table through api(), a battery double answers the host command, and virtual time
 * replaces the waits, so minutes of updating can be checked down to the millisecond. The results
 * are read from return values, from the reports a recording sink collects and from the captured
 * log. The progress script keeps its position in a variable of the whole file, so a test has to
 * set it back to zero before playing it.
 */
#include "flashmanager/drivers/ardentc_hid_boot.h"

#include <gtest/gtest.h>

#include <functional>

#include "flashmanager/client/client_test_doubles.h"
#include "flashmanager/drivers/driver_test_kit.h"
#include "flashmanager/drivers/time_seam.h"
#include "platform/text/text_convert.h"

namespace {

using flashmanager::ArdentcHidApi;
using flashmanager::ArdentcHidBoot;
using flashmanager::DFUComponent;
using flashmanager::DFUConfiguration;

DFUComponent component(uint16_t pid, uint16_t language)
{
    DFUComponent c{};
    c.pid = pid;
    c.languageId = language;
    return c;
}

DFUConfiguration configuration()
{
    DFUConfiguration c;
    c.corrupt.vid = 0x0A12;
    c.corrupt.pid = 0xFFFF;
    return c;
}

TEST(ArdentcHidApi, LoadedOnlyWithAllTenExportsByAbsolutePath)
{
    EXPECT_TRUE(ArdentcHidApi(platform::text::utf8ToWide(KRV_HIDBOOT_SO)).loaded());
    // One absent export is enough to refuse the whole library; there is no partly usable binding.
    EXPECT_FALSE(ArdentcHidApi(platform::text::utf8ToWide(KRV_NINE_EXPORTS_SO)).loaded());
    EXPECT_FALSE(ArdentcHidApi(L"/nonexistent/libhidBoot.so").loaded());
    EXPECT_FALSE(ArdentcHidApi(L"libhidBoot.so").loaded()); // never a search path
    EXPECT_FALSE(ArdentcHidApi(L"").loaded());
}

TEST(ArdentcHidBoot, LoadsTheLibraryBesideTheProgramThenChecksTheFile)
{
    // The build places libhidBoot.so under Components/FlashManager beside the
    // test program; the missing library itself is covered by the binding's test.
    krvtest::update::RecordingSink sink;
    // The library loads here, so the update gets as far as the file check and fails on the folder
    // that does not exist.
    EXPECT_FALSE(krvtest::drivers::runAsManager("ArdentcHidBoot", component(0xAB01, 1033), configuration(),
                                                "/nonexistent", sink));
    const auto reports = sink.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().status, flashmanager::FWU_STATUS_ERROR);
    EXPECT_EQ(reports.back().message, "The requested firmware file was not found or is invalid.");
    // The file is checked before the update is announced, so a missing file must not leave a
    // started report behind.
    for (const auto& r : reports)
        EXPECT_NE(r.status, flashmanager::FWU_STATUS_STARTED);
}

class BatteryCommand : public krvtest::client::FullCommand {
public:
    std::vector<std::pair<DMResult, uint32_t>> answers; // per call: result, battery life
    size_t calls = 0;
    DMResult getBatteryInfo(uint32_t* level, uint32_t* life, uint32_t* charging) override
    {
        // The last answer repeats once the script is used up, while calls keeps counting: with one
        // answer, calls 0, 1 and 2 all read entry 0 and calls ends at 3. With an empty script,
        // at() throws.
        const auto& a = answers.at(std::min(calls++, answers.size() - 1));
        *level = 3;
        *life = a.second;
        *charging = 0;
        return a.first;
    }
};

// The limit lies between 119 (refused) and 120 (allowed). A failed query is no refusal but is
// asked again: in the third case the first answer fails and the second, a life of 10, refuses
// after two calls.
TEST(ArdentcHidBoot, BatteryLifeGatesTheSwitch)
{
    struct Case {
        std::vector<std::pair<DMResult, uint32_t>> answers;
        bool allowed;
        size_t calls;
    };
    const Case cases[] = {
        {{{DMResult(0), 119}}, false, 1},
        {{{DMResult(0), 120}}, true, 1},
        {{{DMResult(1), 0}, {DMResult(0), 10}}, false, 2},
        {{{DMResult(1), 500}}, true, 3}, // unreadable three times: allowed
    };
    ArdentcHidBoot driver(component(0xAB01, 1033), configuration(), "/nonexistent");
    for (const auto& c : cases) {
        // A new double for each case, so that its call count starts at zero.
        BatteryCommand command;
        command.answers = c.answers;
        // A failure is labelled with the first battery life of its case.
        EXPECT_EQ(driver.check_battery(HostCommand(&command)), c.allowed) << c.answers.front().second;
        EXPECT_EQ(command.calls, c.calls);
    }
}

TEST(ArdentcHidBoot, FilterKeepsTheWantedLanguage)
{
    ArdentcHidBoot driver(component(0xAB01, 1033), configuration(), "/nonexistent");
    auto list = [] { return std::vector<DFUComponent>{component(1, 1033), component(2, 1036), component(3, 1033)}; };

    auto components = list(); // no device: its language is unreadable, the first component's holds
    driver.FilterDFUComponents(components, 0, "");
    ASSERT_EQ(components.size(), 2u);
    EXPECT_EQ(components[0].pid, 1);
    EXPECT_EQ(components[1].pid, 3);

    // The language asked for wins over that of the first component, which would have been 1033.
    components = list();
    driver.FilterDFUComponents(components, 1036, "");
    ASSERT_EQ(components.size(), 1u);
    EXPECT_EQ(components[0].pid, 2);

    // An empty list has no first component to take a language from, and must come back empty.
    components.clear();
    driver.FilterDFUComponents(components, 1036, "");
    EXPECT_TRUE(components.empty());
}

// The library's progress as a script: 30, 60, 99, then 100 from there on;
// each test that plays it starts it again.
size_t scriptNext = 0;
uint8_t scriptedProgress()
{
    static const uint8_t script[] = {30, 60, 99, 100};
    // The entries are one byte each, so sizeof gives their number: the index stops at 3, and the
    // fourth and later calls return 100.
    return script[std::min(scriptNext++, sizeof(script) - 1)];
}
int scriptedResult() { return 0; }

TEST(ArdentcHidBoot, DownloadFillsAThirdThenTheRampRunsToTheEnd)
{
    scriptNext = 0;
    // Declared before the driver and so destroyed after it: the driver never outlives the virtual
    // clock.
    flashmanager::drivers::ScopedVirtualTime time;
    ArdentcHidBoot driver(component(0xAB01, 1033), configuration(), "/nonexistent");
    driver.api().get_progress = &scriptedProgress;
    driver.api().get_result = &scriptedResult;
    krvtest::update::RecordingSink sink;
    driver.RegisterCallback(&sink);
    // The download fills the first third of the bar: 30, 60 and 99 divided by 3 give 10, 20 and
    // 33. The final 100 also gives 33 and adds no report.
    ASSERT_TRUE(driver.wait_for_update());
    ASSERT_TRUE(driver.post_process()); // no device: no copy is required, the 40-s ramp runs
    driver.UnregisterCallback(&sink);
    std::vector<uint32_t> seen;
    for (const auto& r : sink.reports()) {
        EXPECT_EQ(r.phase, flashmanager::DFU_PHASE_TRANSFER);
        EXPECT_EQ(r.message, "Writing");
        seen.push_back(r.percentage);
    }
    // 10, 20, 33; then 33 + 67 * i / 40 for i = 1..39 (round 0 repeats 33 and is not passed on).
    const std::vector<uint32_t> expected = {10, 20, 33, 34, 36, 38, 39, 41, 43, 44, 46, 48, 49, 51, 53, 54, 56, 58,
                                            59, 61, 63, 64, 66, 68, 69, 71, 73, 74, 76, 78, 79, 81, 83, 84, 86, 88,
                                            89, 91, 93, 94, 96, 98};
    EXPECT_EQ(seen, expected);
    // Three pauses of 100 ms between the four progress reads, then 40 rounds of one second: 40300
    // ms.
    EXPECT_EQ(time.seam().elapsed(), std::chrono::milliseconds(3 * 100 + 40 * 1000));
}

int refused(uint16_t, uint16_t, uint16_t, uint16_t) { return 1; }
int accepted(uint16_t, uint16_t, uint16_t, uint16_t) { return 0; }
int disconnected() { return 0; }
int upgradeRefused(const char*) { return 2; }
const char* lastError() { return "no device"; }

// Each operation traces under its own name, and the library's complaint is
// logged under the operation that met it; a report from a device the manager
// does not know is traced and ignored.
TEST(ArdentcHidBoot, OperationsTraceAndLogUnderTheirOwnNames)
{
    // Each call sets the library functions its path needs and checks the result itself; tree is
    // the trace expected from it, with logged lines indented under their operation.
    struct Case {
        const char* name;
        std::function<void(ArdentcHidBoot&)> call;
        const char* tree;
    };
    const Case cases[] = {
        {"connect refused",
         [](ArdentcHidBoot& d) {
             d.api().connect = &refused;
             EXPECT_FALSE(d.perform_update());
         },
         "ArdentcHidBoot::perform_update\n  5 Ardent HID API reports: no device\n"},
        {"upgrade refused",
         [](ArdentcHidBoot& d) {
             d.api().connect = &accepted;
             d.api().upgrade = &upgradeRefused;
             EXPECT_FALSE(d.perform_update());
         },
         "ArdentcHidBoot::perform_update\n  5 Ardent HID API reports: no device\n"},
        {"is_release_firmware", [](ArdentcHidBoot& d) { EXPECT_TRUE(d.is_release_firmware()); },
         "ArdentcHidBoot::is_release_firmware\n"},
        {"onReportData", [](ArdentcHidBoot& d) { d.onReportData({0x50, 1}, L"/dev/none"); },
         "ArdentcHidBoot::onReportData\n"},
    };
    krvtest::update::captureModuleLog();
    for (const Case& c : cases) {
        flashmanager::drivers::ScopedVirtualTime time;
        ArdentcHidBoot driver(component(0xAB01, 1033), configuration(), "/nonexistent");
        driver.api().disconnect = &disconnected;
        driver.api().get_last_error = &lastError;
        // Throws away what the constructor logged, so that the comparison covers the operation
        // alone.
        krvtest::update::takeLog();
        c.call(driver);
        const auto lines = krvtest::drivers::driverLines(krvtest::update::takeLog(), {"ArdentcHidBoot::"});
        // An empty difference means the trees match; otherwise it becomes the failure text,
        // labelled with the case name.
        EXPECT_EQ(krvtest::drivers::treeDifference(lines, c.tree), "") << c.name;
    }
}

} // namespace
