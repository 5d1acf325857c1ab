// The Q7 and Lisk host commands against their simulated devices.

#include "devicecore/legacyhandlers/q7_lisk_host_command.h"

#include "devicecore/legacyhandlers/family_trace_lines.h"
#include "devicecore/legacyhandlers/host_family_test_rig.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>

namespace {

using namespace std::chrono_literals;
using KRVDeviceCore::LiskHostCommand;
using KRVDeviceCore::Q7HostCommand;
using krvtest::families::Bytes;
using Q7Rig = krvtest::families::HostFamilyRig<Q7HostCommand, sim::families::Q7HostModel>;
using LiskRig = krvtest::families::HostFamilyRig<LiskHostCommand>;

// The device's version answer reaches the command through its decoder; here
// it arrives at the n-th wait (after the request before it), or never.
void answerAtWait(Q7Rig& rig, size_t wait, std::wstring text)
{
    // The hook keeps the rig by reference and the text by value, so the rig must outlive it while
    // the caller's string need not. It fires when the running count equals the chosen wait.
    rig.clock->onWait = [&rig, wait, text](size_t count) {
        if (count == wait)
            rig.command->setBaseVersion(text.c_str());
    };
}

// Each case starts from a rig with no version stored, so getVersion has to go through its request
// and poll loops.
TEST(Q7HostCommand, BaseVersionPollsForTheDevicesAnswer)
{
    struct Case {
        std::optional<size_t> answerAt; // wait at which the answer arrives
        std::wstring answer;
        int32_t length;
        DMResult result;
        std::wstring text;
        // The two counts belong together: a new request follows every five waits, so 7 waits need
        // 2 requests and 15 need 3.
        size_t waits;
        unsigned requests;
    };
    // The rows cover the first poll, the last one and a poll of the second request. A size of 6
    // just holds five characters and the terminator, while 5 is refused. The text 00.00 is
    // expected back as 01.00.
    const Case cases[] = {
        {3, L"00.00", 20, DM_RESULT_SUCCESS, L"01.00", 3, 1},
        {1, L"12.34", 20, DM_RESULT_SUCCESS, L"12.34", 1, 1},
        {7, L"12.34", 20, DM_RESULT_SUCCESS, L"12.34", 7, 2},
        {15, L"00.00", 20, DM_RESULT_SUCCESS, L"01.00", 15, 3},
        {1, L"12.34", 6, DM_RESULT_SUCCESS, L"12.34", 1, 1},
        {1, L"12.34", 5, DM_RESULT_BUFFER_TOO_SMALL, L"xxxxxxx", 1, 1},
        // Silence after 3 requests of 5 polls each: 6, the buffer untouched.
        {std::nullopt, L"", 20, DM_RESULT_NO_RESPONSE, L"xxxxxxx", 15, 3},
    };
    for (const auto& c : cases) {
        Q7Rig rig(sim::families::q7HostUsageRows(), 0xAD60);
        if (c.answerAt)
            answerAtWait(rig, *c.answerAt, c.answer);
        // The filler lets the failing cases show that the buffer was left alone.
        wchar_t buffer[20] = {L'x', L'x', L'x', L'x', L'x', L'x', L'x', 0};
        EXPECT_EQ(rig.command->getVersion(2, buffer, c.length), c.result) << c.text;
        EXPECT_EQ(std::wstring(buffer), c.text);
        EXPECT_EQ(rig.clock->waits, std::vector<std::chrono::milliseconds>(c.waits, 20ms)) << c.text;
        // The request counter is read after the model has gone idle, so that it covers what the
        // command sent.
        rig.model->waitIdle();
        EXPECT_EQ(rig.device_model->versionRequests(), c.requests) << c.text;
    }
}

// With the text stored beforehand the first read succeeds and both loops are skipped, which shows
// as no waits and no writes.
TEST(Q7HostCommand, AVersionAlreadyKnownIsNotAskedFor)
{
    Q7Rig rig(sim::families::q7HostUsageRows(), 0xAD60);
    // 00.00 counts as a known version, since only an empty text starts the polling; its change to
    // 01.00 comes when the text is copied out.
    rig.command->setBaseVersion(L"00.00");
    wchar_t buffer[8] = {};
    ASSERT_EQ(rig.command->getVersion(2, buffer, 8), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(buffer), L"01.00");
    EXPECT_TRUE(rig.clock->waits.empty());
    EXPECT_TRUE(rig.takeWrites().empty());
}

// A buffer that cannot take the version, however it is missing, gives 2 and
// is left as it was.
TEST(Q7HostCommand, NoBufferOrNoRoomGivesTwo)
{
    Q7Rig rig(sim::families::q7HostUsageRows(), 0xAD60);
    rig.command->setBaseVersion(L"12.34");
    // The sizes matter because a negative one turned into an unsigned length would look huge;
    // INT32_MIN is the extreme case. The null pointer comes with a size that would otherwise do.
    const struct {
        bool buffer;
        int32_t size;
    } cases[] = {{false, 8}, {true, 0}, {true, -1}, {true, INT32_MIN}};
    for (const auto& c : cases) {
        wchar_t buffer[8] = {L'x', L'x', 0};
        EXPECT_EQ(rig.command->getVersion(2, c.buffer ? buffer : nullptr, c.size), DM_RESULT_BUFFER_TOO_SMALL)
            << c.buffer << " " << c.size;
        EXPECT_EQ(std::wstring(buffer), L"xx") << c.size;
    }
}

TEST(Q7HostCommand, OtherTypesAndFeaturesAreTheBasesExceptFeatureFour)
{
    Q7Rig rig(sim::families::q7HostUsageRows(), 0xAD60, 0x0123);
    wchar_t own[16] = {};
    wchar_t base[16] = {};
    const DMResult ownResult = rig.command->getVersion(1, own, 16);
    // The qualified name bypasses the override, so the base's answer on the same command serves as
    // the expected value and nothing is hard-coded.
    EXPECT_EQ(ownResult, rig.command->BaseHostCommand::getVersion(1, base, 16));
    EXPECT_EQ(std::wstring(own), std::wstring(base));
    // Feature 4 is tested by itself because Q7 says yes whatever the base says; the list below
    // leaves it out.
    EXPECT_TRUE(rig.command->isSupported(4));
    for (int32_t feature : {0, 1, 2, 3, 5, 9, 10, 18})
        EXPECT_EQ(rig.command->isSupported(feature), rig.command->BaseHostCommand::isSupported(feature)) << feature;
    uint32_t value = 0;
    bool on = false;
    EXPECT_EQ(rig.command->getVolumeControlOrientation(&value), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->setVolumeControlOrientation(1), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->getA2DPEnabled(&on), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->setA2DPEnabled(true), DM_RESULT_NOT_SUPPORTED);
}

// Lisk output reports are 3 bytes: report 2 (sign-on 0x8D, 0x8F, audio
// 0xA1, then 0xE7) and the update report 0x61.
TEST(LiskHostCommand, RegistrationTable)
{
    // Here the waits are counted in pauses of 100 ms, and the writes are whole reports including
    // the report number in the first byte.
    struct Case {
        int32_t type;
        DMResult result;
        std::vector<Bytes> writes;
        size_t waits;
    };
    // Kinds 1, 5 and 13 send the same report, and 2 succeeds without writing. The refused kinds
    // include 12 and 14, the neighbours of 13, so a range test in place of the exact cases would
    // fail here.
    const Case cases[] = {
        {1, DM_RESULT_SUCCESS, {{0x02, 0x34, 0x00}}, 1}, {5, DM_RESULT_SUCCESS, {{0x02, 0x34, 0x00}}, 1},
        {13, DM_RESULT_SUCCESS, {{0x02, 0x34, 0x00}}, 1}, {2, DM_RESULT_SUCCESS, {}, 0},
        {3, DM_RESULT_ERROR, {}, 0}, {4, DM_RESULT_ERROR, {}, 0},
        {12, DM_RESULT_ERROR, {}, 0}, {14, DM_RESULT_ERROR, {}, 0},
    };
    for (const auto& c : cases) {
        // A new rig for each kind keeps the writes and waits of one case out of the next.
        LiskRig rig(sim::families::liskUsageRows(), 0xAD65);
        EXPECT_EQ(rig.command->registerCommand(c.type), c.result) << c.type;
        EXPECT_EQ(rig.takeWrites(), c.writes) << c.type;
        // Lisk's own registration code has no pause; the wait comes from the inherited report
        // sending.
        EXPECT_EQ(rig.clock->waits, std::vector<std::chrono::milliseconds>(c.waits, 100ms)) << c.type;
    }
    // A command without a device has no attributes, so even a valid kind gives an error.
    LiskHostCommand detached(nullptr);
    EXPECT_EQ(detached.registerCommand(1), DM_RESULT_ERROR);
}

TEST(LiskHostCommand, UpdateSwitchAndFeatures)
{
    LiskRig rig(sim::families::liskUsageRows(), 0xAD65);
    ASSERT_EQ(rig.command->corruptDevice(), DM_RESULT_SUCCESS);
    // The third byte is the zero padding up to the report's length.
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{{0x61, 0x30, 0x00}}));
    // Runs through 0 to 19 so that a feature added by mistake shows up, not just one that went
    // missing.
    for (int32_t feature = 0; feature < 20; ++feature)
        EXPECT_EQ(rig.command->isSupported(feature), feature == 4 || feature == 6) << feature;
    uint32_t value = 0;
    EXPECT_EQ(rig.command->getVolumeControlOrientation(&value), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->setA2DPEnabled(false), DM_RESULT_NOT_SUPPORTED);

    // A device without an output report has no room for the two bytes.
    LiskRig bare(std::vector<sim::headset::UsageRow>{{3, sim::headset::ReportKind::Feature, 0x01, true}}, 0xAD65);
    // The only usage here is a feature report, so the length check in corruptDevice ends the call
    // before a write.
    EXPECT_EQ(bare.command->corruptDevice(), DM_RESULT_ERROR);
    EXPECT_TRUE(bare.takeWrites().empty());
}

// Every operation of the two commands writes exactly its lines, in order:
// the traced ones under "<>" with the older command's traces inside; Lisk's
// registration, feature table and update switch write only the older
// command's lines; both end through the older command's Release.
TEST(Q7AndLiskHostCommands, EveryOperationWritesItsLinesInOrder)
{
    using namespace krvtest::families;
    const std::string older = "KRVDeviceCore::BaseHostCommand::";
    // The builders nest: the inner lines stand inside the operation's own pair. Q7 and Lisk scopes
    // belong to the "<>" logger, the base's to "DeviceManager".
    const auto q7 = [](const char* op, const Lines& inside = {}) {
        return krvtest::scopeLines("<>", std::string("KRVDeviceCore::Q7HostCommand::") + op, inside);
    };
    const auto lisk = [](const char* op) { return krvtest::scopeLines("<>", std::string("KRVDeviceCore::LiskHostCommand::") + op); };
    const auto base = [&](const char* op, const Lines& inside = {}) {
        return krvtest::scopeLines("DeviceManager", older + op, inside);
    };
    // Targets for the getters, captured by reference in the tables below; their contents are not
    // checked, only the log lines are.
    uint32_t number = 0;
    bool flag = false;
    wchar_t text[16] = {};
    // These cases share one command. Version kind 2 expects a single getBaseVersion scope because
    // the text is set beforehand; otherwise polling would add more. Feature 4 has nothing nested,
    // while feature 5 shows the call reaching the base.
    const struct {
        const char* name;
        std::function<int(Q7HostCommand&)> call;
        Lines lines;
    } kQ7[] = {
        {"getVersion(1)", [&](auto& c) { return c.getVersion(1, text, 16); }, q7("getVersion", base("getVersion"))},
        {"getVersion(2)", [&](auto& c) { return c.getVersion(2, text, 16); }, q7("getVersion", base("getBaseVersion"))},
        {"isSupported(4)", [](auto& c) { return c.isSupported(4); }, q7("isSupported")},
        {"isSupported(5)", [](auto& c) { return c.isSupported(5); },
         q7("isSupported", base("isSupported", base("isAnswerOnDonSupported")))},
        {"getVolumeControlOrientation", [&](auto& c) { return c.getVolumeControlOrientation(&number); },
         q7("getVolumeControlOrientation")},
        {"setVolumeControlOrientation", [](auto& c) { return c.setVolumeControlOrientation(1); },
         q7("setVolumeControlOrientation")},
        {"getA2DPEnabled", [&](auto& c) { return c.getA2DPEnabled(&flag); }, q7("getA2DPEnabled")},
        {"setA2DPEnabled", [](auto& c) { return c.setA2DPEnabled(true); }, q7("setA2DPEnabled")},
    };
    // Registration, the feature test and the update switch have no scope of their own, so their
    // rows hold base lines or none. Kind 4 is refused without a single line.
    const struct {
        const char* name;
        std::function<int(LiskHostCommand&)> call;
        Lines lines;
    } kLisk[] = {
        // The older command's host command report, under its own name.
        {"registerCommand(1)", [](auto& c) { return c.registerCommand(1); },
         krvtest::joinLines({base("getInputReportIDForOutputUsage"), base("getOutputReportSize"), base("writeOutput")})},
        {"registerCommand(2)", [](auto& c) { return c.registerCommand(2); }, base("cleanupOutputReportUsages")},
        {"registerCommand(4)", [](auto& c) { return c.registerCommand(4); }, {}},
        {"isSupported", [](auto& c) { return c.isSupported(6); }, {}},
        {"corruptDevice", [](auto& c) { return c.corruptDevice(); },
         krvtest::joinLines({base("getOutputReportSize"), base("writeOutput")})},
        {"getVolumeControlOrientation", [&](auto& c) { return c.getVolumeControlOrientation(&number); },
         lisk("getVolumeControlOrientation")},
        {"setVolumeControlOrientation", [](auto& c) { return c.setVolumeControlOrientation(1); },
         lisk("setVolumeControlOrientation")},
        {"getA2DPEnabled", [&](auto& c) { return c.getA2DPEnabled(&flag); }, lisk("getA2DPEnabled")},
        {"setA2DPEnabled", [](auto& c) { return c.setA2DPEnabled(true); }, lisk("setA2DPEnabled")},
    };
    krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
    {
        Q7Rig rig(sim::families::q7HostUsageRows(), 0xAD60, 0x0123);
        // Stored before the capture starts, so the lines of this call stay out of the comparison.
        rig.command->setBaseVersion(L"01.02");
        krvtest::LogCapture log;
        expectEachCaseLines(log, kQ7, *rig.command);
        log.clear();
        // A second command is made by hand so that its construction and release can be logged
        // separately; Release ends it, so there is no delete.
        auto* command = new Q7HostCommand(rig.device);
        EXPECT_EQ(loggedLines(log), base("BaseHostCommand", base("initOutputReportBuffers")));
        log.clear();
        command->Release();
        // The older command's destructor lines are its own (pinned with it).
        EXPECT_EQ(releasedLines(log), base("Release"));
    }
    // Each Lisk case gets its own rig, built before the capture so that construction lines are not
    // counted.
    for (const auto& c : kLisk) {
        SCOPED_TRACE(c.name);
        LiskRig rig(sim::families::liskUsageRows(), 0xAD65);
        krvtest::LogCapture log;
        c.call(*rig.command);
        EXPECT_EQ(loggedLines(log), c.lines);
    }
    {
        LiskRig rig(sim::families::liskUsageRows(), 0xAD65);
        // Made before the capture begins, which leaves just the release to compare.
        auto* command = new LiskHostCommand(rig.device);
        krvtest::LogCapture log;
        command->Release();
        EXPECT_EQ(releasedLines(log), base("Release"));
    }
}

} // namespace
