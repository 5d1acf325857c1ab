// The Tamber command against the simulated Tamber display device.

#include "devicecore/legacyhandlers/tamber_command.h"

#include "devicecore/legacyhandlers/family_trace_lines.h"
#include "devicecore/legacyhandlers/host_family_test_rig.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace std::chrono_literals;
using KRVDeviceCore::TamberCommand;
using sim::families::TamberKey;
using sim::families::TamberModel;
using TamberRig = krvtest::families::HostFamilyRig<TamberCommand, TamberModel>;

// Covers the three kinds that switch the display path on and one that does not, each with its own
// rig so that no state carries over.
TEST(TamberCommand, RegistrationSwitchesTheDisplayPathOnInOrder)
{
    for (int32_t type : {1, 5, 13}) {
        TamberRig rig(sim::families::tamberUsageRows());
        ASSERT_EQ(rig.command->registerCommand(type), DM_RESULT_SUCCESS) << type;
        rig.model->waitIdle();
        // The order matters: the pipe mode comes first, then the acknowledgement, and the display
        // last.
        EXPECT_EQ(rig.device_model->displaySteps(), (std::vector<std::string>{"mode 2", "ack on", "display on"}))
            << type;
        EXPECT_TRUE(rig.device_model->displayPathOn());
        // Feature report 3: bit 0 acknowledgement 0xC9, bit 1 display 0xCE.
        const auto features = rig.device_model->featureWrites();
        // The second write must keep the bit set by the first: 0x01 for the acknowledgement, then
        // 0x01 | 0x02 = 0x03 with the display added. A second report of 0x02 would switch the
        // acknowledgement off again.
        EXPECT_EQ(features, (std::vector<std::vector<uint8_t>>{{0x03, 0x01}, {0x03, 0x03}})) << type;
        bool display = false;
        // Starts from false, so the true below can only come from the call.
        ASSERT_EQ(rig.command->getEnableDisplay(&display), DM_RESULT_SUCCESS);
        EXPECT_TRUE(display);
    }
    TamberRig rig(sim::families::tamberUsageRows());
    ASSERT_EQ(rig.command->registerCommand(2), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    EXPECT_TRUE(rig.device_model->displaySteps().empty()) << "signing off leaves the display alone";
}

// The false argument leaves the acknowledgement usage out of the simulated device. The second step
// then fails, and registration must return that error without trying the third, even though the
// sign-on before it worked.
TEST(TamberCommand, WithoutAcknowledgementUsageRegistrationStopsAfterThePipeMode)
{
    TamberRig rig(sim::families::tamberUsageRows(TamberKey::Output9C, false));
    EXPECT_EQ(rig.command->registerCommand(1), DM_RESULT_ERROR);
    rig.model->waitIdle();
    EXPECT_EQ(rig.device_model->displaySteps(), (std::vector<std::string>{"mode 2"}));
    EXPECT_FALSE(rig.device_model->displayPathOn());
    EXPECT_EQ(rig.feature(0xCE), 0u) << "the display stays off";
}

// The release number is written without leading zeros, so 0x01A2 becomes "1A2". That takes four
// characters with the terminating zero: a length of 4 is enough and 3 is an error. Types 1 and 2
// give the same text, type 3 is not supported, and release 0 gives an empty text with success.
TEST(TamberCommand, VersionIsTheReleaseInUpperCaseHex)
{
    struct Case {
        uint16_t release;
        int32_t type;
        int32_t length;
        DMResult result;
        std::wstring text;
    };
    const Case cases[] = {
        {0x01A2, 1, 4, DM_RESULT_SUCCESS, L"1A2"},   {0x01A2, 2, 8, DM_RESULT_SUCCESS, L"1A2"},
        {0x01A2, 1, 3, DM_RESULT_ERROR, L"xxxxxxx"}, {0x01A2, 3, 8, DM_RESULT_NOT_SUPPORTED, L"xxxxxxx"},
        {0x0000, 1, 4, DM_RESULT_SUCCESS, L""},
    };
    for (const auto& c : cases) {
        TamberRig rig(sim::families::tamberUsageRows(), 0xAD30, c.release);
        // The seven x characters are a marker: if they are all still there after an error, the
        // call has not touched the caller's buffer.
        wchar_t buffer[8] = {L'x', L'x', L'x', L'x', L'x', L'x', L'x', 0};
        EXPECT_EQ(rig.command->getVersion(c.type, buffer, c.length), c.result) << c.type << "/" << c.length;
        EXPECT_EQ(std::wstring(buffer), c.text) << c.type << "/" << c.length;
    }
}

// 0xAE10 lies right beside 0xAE11, so it shows that the product id is compared exactly and not by
// range. Features 4 and 10 must hold for all four products.
TEST(TamberCommand, FeatureEighteenOnlyForTheTwoDisplayProducts)
{
    for (uint16_t productId : {0xAE11, 0xAE01, 0xAD30, 0xAE10}) {
        TamberRig rig(sim::families::tamberUsageRows(), productId);
        const bool display = productId == 0xAE11 || productId == 0xAE01;
        EXPECT_EQ(rig.command->isSupported(18), display) << std::hex << productId;
        EXPECT_TRUE(rig.command->isSupported(4));
        EXPECT_TRUE(rig.command->isSupported(10));
    }
}

TEST(TamberCommand, AudioStateSwitchesOutputA1)
{
    TamberRig rig(sim::families::tamberUsageRows());
    EXPECT_EQ(rig.command->setAudioState(0), DM_RESULT_NOT_SUPPORTED);
    // State 0 must be refused before anything reaches the device, not written and then reported as
    // an error.
    EXPECT_TRUE(rig.takeWrites().empty());
    ASSERT_EQ(rig.command->setAudioState(1), DM_RESULT_SUCCESS);
    // The simulated device has to finish with the report before its output is read; otherwise the
    // check could see the old value.
    rig.model->waitIdle();
    EXPECT_EQ(rig.device_model->output(0xA1), 1u);
    ASSERT_EQ(rig.command->setAudioState(2), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    // State 2 is the off state: the output goes from 1 back to 0.
    EXPECT_EQ(rig.device_model->output(0xA1), 0u);
}

// Three devices cover the three ways a key can go: through the output usage, through the feature
// usage, or nowhere because neither exists.
TEST(TamberCommand, DialledKeyGoesToThePreferredUsageUnloggedThenPauses)
{
    // The capture stands outside the blocks, so it outlives each rig and also takes in the lines
    // of its construction and release.
    krvtest::LogCapture log;
    {
        TamberRig rig(sim::families::tamberUsageRows(TamberKey::Output9C));
        ASSERT_EQ(rig.command->SendDTMFKey(5), DM_RESULT_SUCCESS);
        rig.model->waitIdle();
        EXPECT_EQ(rig.device_model->outputHistory(0x9C), (std::vector<uint32_t>{5}));
        // The rig's clock records the requested waits, so the 250 ms can be checked exactly and
        // there must be just one.
        EXPECT_EQ(rig.clock->waits, (std::vector<std::chrono::milliseconds>{250ms}));
        // The masked line must be present as well; the two checks after it would also pass if
        // nothing had been logged.
        EXPECT_TRUE(log.contains("KRVDeviceCore::TamberCommand::SetDialedKey - Key: *"));
        EXPECT_FALSE(log.contains("Key: 5"));
        EXPECT_FALSE(log.contains("value: 5")) << "the digit reaches no log line";
    }
    {
        TamberRig rig(sim::families::tamberUsageRows(TamberKey::Feature9B));
        ASSERT_EQ(rig.command->SendDTMFKey(7), DM_RESULT_SUCCESS);
        EXPECT_EQ(rig.feature(0x9B), 7u);
        EXPECT_EQ(rig.clock->waits, (std::vector<std::chrono::milliseconds>{250ms}));
    }
    {
        // With no usage for the key the call fails and no report is written, yet the pause is
        // still asked for.
        TamberRig rig(sim::families::tamberUsageRows(TamberKey::None));
        EXPECT_EQ(rig.command->SendDTMFKey(5), DM_RESULT_ERROR);
        EXPECT_TRUE(rig.takeWrites().empty());
        EXPECT_EQ(rig.clock->waits, (std::vector<std::chrono::milliseconds>{250ms})) << "the pause comes anyway";
    }
}

TEST(TamberCommand, DialledKeyKeepsTheOtherOutputsOfItsReport)
{
    // Signed on exclusively with the pipe mode set, audio on: the key's
    // report carries them all, and its bytes reach no log line.
    TamberRig rig(sim::families::tamberUsageRows(TamberKey::Output9C));
    // Registration and audio put values into the same output report that the key will use; they
    // are what the key's write could wrongly clear.
    ASSERT_EQ(rig.command->registerCommand(5), DM_RESULT_SUCCESS);
    ASSERT_EQ(rig.command->setAudioState(1), DM_RESULT_SUCCESS);
    // Drops the reports written so far, so the count of one further down covers the key alone.
    rig.takeWrites();
    // Started only now, so the log holds the lines of the key's write and not those of the set-up.
    krvtest::LogCapture log;
    ASSERT_EQ(rig.command->SendDTMFKey(5), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    for (uint16_t usage : {0x8D, 0x8F, 0xA1})
        EXPECT_EQ(rig.device_model->output(usage), 1u) << std::hex << usage;
    EXPECT_EQ(rig.device_model->output(0x31), 2u) << "the HID pipe mode";
    EXPECT_EQ(rig.device_model->output(0x9C), 5u);
    // Everything has to travel in a single report; a second write to restore the other outputs
    // would fail here.
    ASSERT_EQ(rig.takeWrites().size(), 1u);
    size_t written = 0;
    for (const std::string& text : log.texts()) {
        if (text.find("Wrt(->): ") == std::string::npos)
            continue;
        ++written;
        // The report id 02 stays readable and the bytes after it are shown as stars.
        EXPECT_NE(text.find("Wrt(->): 02 ** "), std::string::npos) << text;
        // The key 5 would appear as the byte 05 if it were not masked.
        EXPECT_EQ(text.find("05"), std::string::npos) << text;
    }
    // Guards the loop: with no write line in the log its checks would never run, and the test
    // would pass without proving anything.
    EXPECT_EQ(written, 1u);
    EXPECT_FALSE(log.contains("value: 5"));

    // The mask was for that write only.
    log.clear();
    // Audio off writes the same report again through the ordinary path, so a mask that stuck to
    // the kept report would show up here.
    ASSERT_EQ(rig.command->setAudioState(2), DM_RESULT_SUCCESS);
    EXPECT_FALSE(log.contains("Wrt(->): 02 ** ")) << "a later write is logged whole";
}

// The command's memory goes back through the class's own operator delete,
// which leaves a trace of its own after the destructor has run.
TEST(TamberCommand, ReleaseFreesThroughTheClassAndTracesIt)
{
    // Must outlive the rig, because the lines to be counted are written when the rig is destroyed
    // at the end of the inner block.
    krvtest::LogCapture log;
    {
        TamberRig rig(sim::families::tamberUsageRows());
        // Nothing may be freed while the rig is alive, so the single entry and exit counted later
        // belong to the release.
        EXPECT_EQ(log.count("KRVDeviceCore::TamberCommand::operator delete"), 0u);
    }
    EXPECT_EQ(log.count("KRVDeviceCore::TamberCommand::operator delete - entry"), 1u);
    EXPECT_EQ(log.count("KRVDeviceCore::TamberCommand::operator delete - exit "), 1u);
}

// Every operation on the simulated Tamber writes exactly its lines, in
// order: its trace under "<>" with the older command's steps inside;
// construction traces, and the command ends through the older command's
// Release and its own operator delete.
TEST(TamberCommand, EveryOperationWritesItsLinesInOrder)
{
    using namespace krvtest::families;
    using C = TamberCommand;
    const std::string older = "KRVDeviceCore::BaseHostCommand::";
    const std::string tamber = "KRVDeviceCore::TamberCommand::";
    // Builds the expected lines for one traced call, with the lines of nested calls passed as the
    // second argument. This one is for the Tamber class under the logger "<>"; the next does the
    // same for the older command under "DeviceManager".
    const auto t = [&](const char* op, const Lines& inside = {}) { return krvtest::scopeLines("<>", tamber + op, inside); };
    const auto base = [&](const char* op, const Lines& inside = {}) {
        return krvtest::scopeLines("DeviceManager", older + op, inside);
    };
    // The lines of one output write: setOutputUsage calls setOutputUsages, which looks up the
    // report id and then the usage object for it.
    const Lines output = base("setOutputUsage", base("setOutputUsages", krvtest::joinLines({base("getReportIdForOutputUsage"), base("getDeviceUsageForReportId")})));
    // The flag and the text buffer are captured by reference in the cases below, so they must live
    // until the cases have run.
    bool flag = false;
    wchar_t text[16] = {};
    // Each case pairs a call with its full expected lines. A case without inner lines, such as
    // setAudioState(0) or isSupported(10), also proves that the older command is not entered.
    const struct {
        const char* name;
        std::function<int(C&)> call;
        Lines lines;
    } kCases[] = {
        {"setAudioState(1)", [](C& c) { return c.setAudioState(1); }, t("setAudioState", output)},
        {"setAudioState(0)", [](C& c) { return c.setAudioState(0); }, t("setAudioState")},
        {"getVersion", [&](C& c) { return c.getVersion(1, text, 16); }, t("getVersion")},
        {"isSupported(10)", [](C& c) { return c.isSupported(10); }, t("isSupported")},
        {"isSupported(18)", [](C& c) { return c.isSupported(18); }, t("isSupported")},
        {"setEnableHIDPipeAck", [](C& c) { return c.setEnableHIDPipeAck(true); },
         t("setEnableHIDPipeAck", base("setFeatureUsage"))},
        {"getEnableHIDPipeAck", [&](C& c) { return c.getEnableHIDPipeAck(&flag); },
         t("getEnableHIDPipeAck", base("getFeatureUsage"))},
        {"setEnableDisplay", [](C& c) { return c.setEnableDisplay(true); },
         t("setEnableDisplay", base("setFeatureUsage"))},
        {"getEnableDisplay", [&](C& c) { return c.getEnableDisplay(&flag); },
         t("getEnableDisplay", base("getFeatureUsage"))},
        // The dialled key is masked in its lines; the older command writes
        // the output report id 2 as its character, escaped in the record.
        {"SendDTMFKey", [](C& c) { return c.SendDTMFKey(5); },
         t("SendDTMFKey",
           t("SetDialedKey",
             krvtest::joinLines({{logged("<>", kDebug, tamber + "SetDialedKey", "Key: *")},
                   base("setOutputValue", krvtest::joinLines({{logged("DeviceManager", kDebug, older + "setOutputValue", "value: *")},
                                                base("getReportIdForOutputUsage"),
                                                {logged("DeviceManager", kDebug, older + "setOutputValue",
                                                        "report ID: \\x02")},
                                                base("getDeviceUsageForReportId")}))})))},
    };
    // The rig is built before the capture starts, so its construction lines do not mix with those
    // of the first case.
    TamberRig rig(sim::families::tamberUsageRows());
    krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
    krvtest::LogCapture log;
    // All cases run on one command, in the order of the table.
    expectEachCaseLines(log, kCases, *rig.command);
    log.clear();
    // Built by hand, not by the rig, so that the log shows the construction alone and Release can
    // be called directly.
    auto* command = new C(rig.device);
    // The base class constructor runs to its end before the Tamber constructor's body, so its
    // lines come first and are not nested.
    EXPECT_EQ(loggedLines(log), krvtest::joinLines({base("BaseHostCommand", base("initOutputReportBuffers")), t("TamberCommand")}));
    log.clear();
    // Release frees the object, so the pointer must not be used or deleted afterwards.
    command->Release();
    // The older command's destructor lines are its own (pinned with it).
    EXPECT_EQ(releasedLines(log), base("Release", t("operator delete")));
}

} // namespace
