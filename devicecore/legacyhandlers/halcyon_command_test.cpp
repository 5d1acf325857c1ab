// The Halcyon command against the simulated Halcyon mobile adapter.

#include "devicecore/legacyhandlers/halcyon_command.h"

#include "devicecore/commands/base_host_command_test_rig.h"
#include "devicecore/legacyhandlers/family_trace_lines.h"
#include "sim/families/halcyon_model.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using KRVDeviceCore::HalcyonCommand;
using krvtest::older::RecordingClock;
using sim::families::HalcyonModel;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Plugs a simulated adapter into its own bus, opens it as a library device and installs the
// command under test, so a test can drive the command at one end and inspect the model at the
// other. Waits go to the recording clock, which lets a test check the pauses the command asked
// for.
class HalcyonRig {
public:
    HalcyonRig()
    {
        sim::DeviceConfig config;
        config.id = "halcyon";
        // The version is visible to the tests: VersionTexts expects 0x0210 back as the text 210
        // for component 1.
        config.productId = 0xAD41;
        config.version = 0x0210;
        config.descriptor = sim::headset::UsageTable(sim::families::halcyonUsageRows()).descriptor();
        model = bus->plug(config);
        halcyon = std::make_shared<HalcyonModel>(*model);
        // The responder is in place before the device is opened, so anything asked of the model
        // during opening is already answered as a Halcyon.
        model->setResponder(halcyon);
        const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
        device = opened.device;
        // Keep the attributes ahead of the command: building the command already runs
        // initOutputReportBuffers, as the trace test at the end shows.
        device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(opened.hid));
        // The raw pointer is kept for direct calls in the tests. Ownership passes to the shared
        // pointer handed to the device below, so a test must not delete or release it.
        command = new HalcyonCommand(device);
        command->setWaitClock(clock);
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter()));
    }
    // This body runs before the members are destroyed, so the device lets go of the command and
    // its handles while the model and the bus still exist.
    ~HalcyonRig() { device->Release(); }

    // Waits until the model is idle before reading its list, because a report just written may not
    // have been handled yet.
    std::vector<Bytes> mobile()
    {
        model->waitIdle();
        return halcyon->mobileCommands();
    }

    // Declared first, so it is created before the model is plugged into it and destroyed after the
    // model, the responder and the clock pointer.
    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<HalcyonModel> halcyon;
    std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
    KRVDeviceCore::Device* device = nullptr;
    HalcyonCommand* command = nullptr;
};

TEST(HalcyonCommand, LinesActiveAndConnected)
{
    HalcyonRig rig;
    rig.halcyon->setInput(0xD4, 1);
    bool on = false;
    EXPECT_EQ(rig.command->isLineActive(1, &on), DM_RESULT_SUCCESS);
    EXPECT_TRUE(on);
    // The flag is still true from the line before, so a false here proves that the call wrote its
    // answer.
    EXPECT_EQ(rig.command->isLineActive(0, &on), DM_RESULT_SUCCESS);
    EXPECT_FALSE(on) << "line 0 reads 0xD3";
    // Lines run from 0 to 2, which makes 3 the first number refused as an argument.
    EXPECT_EQ(rig.command->isLineActive(3, &on), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(rig.command->isLineConnected(0, &on), DM_RESULT_NOT_SUPPORTED);
    rig.halcyon->setInput(0x34, 1);
    EXPECT_EQ(rig.command->isLineConnected(2, &on), DM_RESULT_SUCCESS);
    EXPECT_TRUE(on);
}

// Checks that hold fetches feature report 1 before changing it, so that a failed read stops the
// write instead of sending a report built from unknown values.
TEST(HalcyonCommand, HoldReadsBeforeItWrites)
{
    HalcyonRig rig;
    // Opening the device may have read the report already, so the test compares against a starting
    // count rather than zero.
    const unsigned reads = rig.halcyon->featureReads(1);
    EXPECT_EQ(rig.command->hold(2, true), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    EXPECT_GT(rig.halcyon->featureReads(1), reads);
    EXPECT_EQ(rig.halcyon->feature(0x24), 1u);
    EXPECT_EQ(rig.halcyon->feature(0x22), 0u);
    const size_t written = rig.halcyon->featureWrites().size();
    // Makes the next read of feature report 1 fail with code 31. The hold that follows has to
    // report a failure, and the count of feature writes must stay where it was.
    rig.model->failReport(sim::Operation::GetFeature, 1, 31, 1);
    EXPECT_NE(rig.command->hold(0, true), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    EXPECT_EQ(rig.halcyon->featureWrites().size(), written);
    // The line number is checked too: 4 is beyond the last line, 2.
    EXPECT_EQ(rig.command->hold(4, true), DM_RESULT_INVALID_ARGUMENT);
}

TEST(HalcyonCommand, ActiveLinkByLine)
{
    HalcyonRig rig;
    EXPECT_EQ(rig.command->setActiveLink(2, true), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->setActiveLink(0, true), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    EXPECT_EQ(rig.halcyon->output(0xAD), 1u);
    EXPECT_EQ(rig.halcyon->output(0xAC), 1u);
    // An unknown line is answered with the general error here, unlike isLineActive and hold, which
    // answer invalid argument. Callers may tell these codes apart, so keep the difference.
    EXPECT_EQ(rig.command->setActiveLink(5, true), DM_RESULT_ERROR);
}

TEST(HalcyonCommand, AnswerEndRedialAndStatus)
{
    HalcyonRig rig;
    EXPECT_EQ(rig.command->AnswerMobileCall(), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->EndMobileCall(), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->Redial(), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->GetMobileCallStatus(), DM_RESULT_SUCCESS);
    // Byte 0 is the report id 0x03 and byte 1 the code. Under 0x61 the third byte is the command:
    // 0 answers, 2 ends and 3 redials. Dialling uses command 3 as well, followed by digits, so a
    // bare 3 means redial. The status request has its own code, 0x5F, and no command byte.
    EXPECT_EQ(rig.mobile(), (std::vector<Bytes>{{0x03, 0x61, 0x00}, {0x03, 0x61, 0x02}, {0x03, 0x61, 0x03}, {0x03, 0x5F}}));
    // An assertion that stops the test, because front() on an empty list is undefined behaviour.
    ASSERT_FALSE(rig.model->writes().empty());
    // The model's command list leaves out the padding, so the full length is checked on the raw
    // write instead.
    EXPECT_EQ(rig.model->writes().front().bytes.size(), 18u) << "as long as the output report";
}

// The table agrees with grep -E '^[*#+0-9][*#0-9]+$': accepted are exactly the
// rows with a report.
TEST(HalcyonCommand, DialStrings)
{
    // The pattern needs two characters or more, so a lone + or 1 is refused. A + may stand only in
    // first place, which rules out 1+2, and a letter rules out 12a4. In the cut row 17 digits meet
    // 18 - 3 = 15 free bytes, so the final 5 and 6 are dropped and the call still succeeds.
    const struct {
        const wchar_t* number;
        uint32_t length;
        DMResult result;
        Bytes report;
    } kCases[] = {
        {L"+1234567", 8, DM_RESULT_SUCCESS, {0x03, 0x61, 0x03, '+', '1', '2', '3', '4', '5', '6', '7'}},
        {L"+", 1, DM_RESULT_INVALID_ARGUMENT, {}},
        {L"1", 1, DM_RESULT_INVALID_ARGUMENT, {}},
        {L"1+2", 3, DM_RESULT_INVALID_ARGUMENT, {}},
        {L"12a4", 4, DM_RESULT_INVALID_ARGUMENT, {}},
        {L"*#0", 3, DM_RESULT_SUCCESS, {0x03, 0x61, 0x03, '*', '#', '0'}},
        // Longer than the report's 18 - 3 bytes: cut.
        {L"01234567890123456", 17, DM_RESULT_SUCCESS,
         {0x03, 0x61, 0x03, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3', '4'}},
        // A length beyond the text is refused, not read past.
        {L"123", 5, DM_RESULT_INVALID_ARGUMENT, {}},
    };
    for (const auto& c : kCases) {
        // A fresh rig for each row keeps the reports of earlier rows out of the list compared
        // below.
        HalcyonRig rig;
        krvtest::LogCapture log;
        EXPECT_EQ(rig.command->MakeMobileCall(c.number, c.length), c.result) << c.length;
        const std::vector<Bytes> sent = rig.mobile();
        // An empty report marks a refused row: the refusal has to come before anything reaches the
        // device.
        if (c.report.empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            EXPECT_EQ(sent, std::vector<Bytes>{c.report});
            // Looks for the code and command bytes as a hex dump would show them. If the report
            // were dumped, the digits would follow right after them.
            EXPECT_FALSE(log.contains("61 03 ")) << "the dialled digits stay out of the log";
        }
    }
}

TEST(HalcyonCommand, VersionTexts)
{
    HalcyonRig rig;
    // Component 4 shows this value byte by byte as two hex digits, with a comma before the last:
    // 0x0102030A becomes 01.02.03, 0a.
    rig.halcyon->setInput(0x91, 0x0102030A);
    // Component 2 shows the high and the low byte without leading zeros, so 0x0105 becomes 1.5.
    rig.halcyon->setInput(0x84, 0x0105);
    // The size counts the terminating null. The text 1.5 needs 4 characters, so size 4 succeeds
    // and size 3 is too small. On a refusal the buffer must keep its old text, not a shortened
    // version.
    const struct {
        int32_t component;
        int32_t size;
        DMResult result;
        std::wstring text;
    } kCases[] = {
        {4, 16, DM_RESULT_SUCCESS, L"01.02.03, 0a"}, {2, 8, DM_RESULT_SUCCESS, L"1.5"},
        {2, 4, DM_RESULT_SUCCESS, L"1.5"},           {2, 3, DM_RESULT_BUFFER_TOO_SMALL, L"untouched"},
        {1, 8, DM_RESULT_SUCCESS, L"210"},           {7, 8, DM_RESULT_NOT_SUPPORTED, L"untouched"},
    };
    for (const auto& c : kCases) {
        // Filled anew for each row, so text left by an earlier row cannot pass for an untouched
        // buffer. Its 16 characters cover the largest size in the table.
        wchar_t buffer[16] = L"untouched";
        EXPECT_EQ(rig.command->getVersion(c.component, buffer, c.size), c.result) << c.component << "/" << c.size;
        EXPECT_EQ(std::wstring(buffer), c.text) << c.component << "/" << c.size;
    }
}

// A Halcyon whose input reports come back under another report id: the
// report reads, but the version value is not in it.
class MisnumberedHalcyon final : public HalcyonModel {
public:
    using HalcyonModel::HalcyonModel;
    // Lets the normal model build the report and then changes byte 0, so a request for report 4 is
    // answered with id 0x14. The remaining bytes stay correct.
    std::optional<std::vector<uint8_t>> onGetInputReport(sim::DeviceModel& model, uint8_t reportId) override
    {
        auto report = HalcyonModel::onGetInputReport(model, reportId);
        // An absent or empty report is passed on as it is, since it has no byte 0 to change.
        if (report && !report->empty())
            (*report)[0] = static_cast<uint8_t>(reportId + 0x10);
        return report;
    }
};

TEST(HalcyonCommand, VersionReadFailures)
{
    {
        // The value missing from the report read: an empty text and 0.
        HalcyonRig rig;
        // Takes over as responder on the same model, so values must be set on this object. Setting
        // them on rig.halcyon would no longer affect the answers.
        auto odd = std::make_shared<MisnumberedHalcyon>(*rig.model);
        // The version is present in the model, so the empty text expected below comes from the
        // changed report id and not from a value nobody set.
        odd->setInput(0x84, 0x0105);
        rig.model->setResponder(odd);
        wchar_t buffer[16] = L"untouched";
        EXPECT_EQ(rig.command->getVersion(2, buffer, 16), DM_RESULT_SUCCESS);
        EXPECT_EQ(std::wstring(buffer), L"");
    }
    {
        // The read itself fails: its own code, the buffer untouched.
        HalcyonRig rig;
        // Report 4 is the input report that carries component 2. The injected code 87 must come
        // out as invalid argument, in contrast to the case above, where the read succeeds without
        // the value.
        rig.model->failReport(sim::Operation::GetInputReport, 4, 87);
        wchar_t buffer[16] = L"untouched";
        EXPECT_EQ(rig.command->getVersion(2, buffer, 16), DM_RESULT_INVALID_ARGUMENT);
        EXPECT_EQ(std::wstring(buffer), L"untouched");
    }
}

TEST(HalcyonCommand, SupportAudioAndSharedProtectionSettings)
{
    HalcyonRig rig;
    EXPECT_FALSE(rig.command->isSupported(9));
    EXPECT_TRUE(rig.command->isSupported(5));
    // With this feature at 1 the audio state cannot be told, so the getter answers an error. The
    // marker 77 shows that it left the caller's variable alone.
    rig.halcyon->setFeature(0xA5, 1);
    int32_t state = 77;
    EXPECT_EQ(rig.command->getAudioState(&state), DM_RESULT_ERROR);
    EXPECT_EQ(state, 77);
    // Only the low byte of 0x1FF counts, which is 0xFF. Switching anti-startle off clears bit 0
    // and leaves 0xFE, so the other settings in the mask survive the write.
    rig.halcyon->setFeature(0xAA, 0x1FF);
    EXPECT_EQ(rig.command->setAntiStartleEnabled(false), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    EXPECT_EQ(rig.halcyon->feature(0xAA), 0xFEu); // the mask is one byte wide
    rig.command->registerCommand(5);
    // Comparing the whole list checks the number of pauses as well as their length: registration
    // in mode 5 asks for two of 400 ms, and nothing earlier in this test may have waited.
    EXPECT_EQ(rig.clock->waits, (std::vector<std::chrono::milliseconds>{400ms, 400ms}));
}

// A getter given no out-pointer still reads the device and answers that read:
// success from a working device, the read's failure from a failing one.
TEST(HalcyonCommand, GettersWithoutAnOutPointerAnswerTheirRead)
{
    using C = HalcyonCommand;
    const struct {
        const char* name;
        // The value read is thrown away, because only the result code is compared here.
        std::function<DMResult(C&, bool)> call; // with or without an out-pointer
    } kCases[] = {
        {"getAudioState", [](C& c, bool out) { int32_t v = 0; return c.getAudioState(out ? &v : nullptr); }},
        {"getAudioLocation", [](C& c, bool out) { uint32_t v = 0; return c.getAudioLocation(out ? &v : nullptr); }},
        {"getAntiStartleEnabled", [](C& c, bool out) { bool v = false; return c.getAntiStartleEnabled(out ? &v : nullptr); }},
        {"getG616Enabled", [](C& c, bool out) { bool v = false; return c.getG616Enabled(out ? &v : nullptr); }},
        {"getAudioLimit", [](C& c, bool out) { uint32_t v = 0; return c.getAudioLimit(out ? &v : nullptr); }},
        {"getTWAPeriod", [](C& c, bool out) { uint32_t v = 0; return c.getTWAPeriod(out ? &v : nullptr); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        HalcyonRig rig;
        // Without the mask the four protection getters could stop at their isSupported check and
        // never reach the read this test is about.
        rig.command->setFeatureSupported(0x0F); // the protection settings
        EXPECT_EQ(c.call(*rig.command, false), DM_RESULT_SUCCESS);
        // Both kinds of read have to fail, because getAudioLocation reads an input report while
        // the others read features.
        rig.model->failOperation(sim::Operation::GetFeature, 31);
        rig.model->failOperation(sim::Operation::GetInputReport, 31);
        // The call with a pointer sets the expected code, and the call without one must give the
        // same.
        const DMResult failed = c.call(*rig.command, true);
        EXPECT_NE(failed, DM_RESULT_SUCCESS);
        EXPECT_EQ(c.call(*rig.command, false), failed);
    }
}

// Every operation on the simulated Halcyon writes exactly its lines, in
// order: its own trace under "<>" (the non-virtual members' too), with the
// older command's traces of what it calls inside; the command ends through the
// older command's Release, inside which its destructor traces.
TEST(HalcyonCommand, EveryOperationWritesItsLinesInOrder)
{
    using namespace krvtest::families;
    using C = HalcyonCommand;
    const std::string halcyon = "KRVDeviceCore::HalcyonCommand::";
    const std::string older = "KRVDeviceCore::BaseHostCommand::";
    // Builds the expected lines of one Halcyon operation, with the lines of nested calls placed
    // inside its scope. The base helper below does the same for the older command, which logs
    // under DeviceManager.
    const auto h = [&](const char* op, const Lines& inside = {}) { return krvtest::scopeLines("<>", halcyon + op, inside); };
    const auto base = [&](const char* op, const Lines& inside = {}) {
        return krvtest::scopeLines("DeviceManager", older + op, inside);
    };
    const Lines read = base("getFeatureValue");
    const Lines write = base("setFeatureValue");
    const Lines mask = base("getFeatureSupported");
    // A single output goes through the plural setter, which looks up the report id and then the
    // usage object, so three older traces nest inside the first.
    const Lines output = base("setOutputUsage", base("setOutputUsages", krvtest::joinLines({base("getReportIdForOutputUsage"), base("getDeviceUsageForReportId")})));
    const Lines reportId = base("getInputReportIDForUsage");
    const Lines size = base("getOutputReportSize");
    const Lines sent = base("writeOutput");
    uint32_t number = 0;
    bool flag = false;
    int32_t state = 0;
    wchar_t text[16] = {};
    struct Case {
        const char* name;
        // Returns an int so that result codes, flags and pointers fit one signature. The loop
        // ignores the value and compares the log alone.
        std::function<int(C&)> call;
        Lines lines;
    };
    // A row with no inner lines states that the call ends without going through the older command,
    // as for a line or component it refuses. Adding, removing or reordering a traced call inside
    // an operation changes its row.
    const Case kCases[] = {
        {"isSupported(1)", [](C& c) { return c.isSupported(1) ? 0 : 1; }, h("isSupported", mask)},
        {"isSupported(9)", [](C& c) { return c.isSupported(9) ? 0 : 1; }, h("isSupported")},
        {"getAudioState", [&](C& c) { return c.getAudioState(&state); }, h("getAudioState", read)},
        {"setAudioState(1)", [](C& c) { return c.setAudioState(1); }, h("setAudioState", output)},
        {"setAudioState(3)", [](C& c) { return c.setAudioState(3); }, h("setAudioState")},
        {"registerCommand(7)", [](C& c) { return c.registerCommand(7); }, h("registerCommand")},
        {"getVersion(1)", [&](C& c) { return c.getVersion(1, text, 16); }, h("getVersion")},
        {"getVersion(2)", [&](C& c) { return c.getVersion(2, text, 16); }, h("getVersion", h("GetFirmwareVersion"))},
        {"getVersion(7)", [&](C& c) { return c.getVersion(7, text, 16); }, h("getVersion")},
        {"setHeadsetMute", [](C& c) { return c.setHeadsetMute(true); }, h("setHeadsetMute", output)},
        {"setActiveLink(0)", [](C& c) { return c.setActiveLink(0, true); }, h("setActiveLink", output)},
        {"setActiveLink(5)", [](C& c) { return c.setActiveLink(5, true); }, h("setActiveLink")},
        {"isLineActive", [&](C& c) { return c.isLineActive(1, &flag); }, h("isLineActive", base("getInputUsage"))},
        {"isLineConnected(0)", [&](C& c) { return c.isLineConnected(0, &flag); }, h("isLineConnected")},
        {"isLineConnected(2)", [&](C& c) { return c.isLineConnected(2, &flag); },
         h("isLineConnected", base("getInputUsage"))},
        {"hold", [](C& c) { return c.hold(2, true); },
         h("hold", krvtest::joinLines({base("getFeatureUsage"), base("setFeatureUsage")}))},
        {"hold(3)", [](C& c) { return c.hold(3, true); }, h("hold")},
        {"getHoldState", [&](C& c) { return c.getHoldState(0, &flag); }, h("getHoldState", base("getFeatureUsage"))},
        {"getAudioLocation", [&](C& c) { return c.getAudioLocation(&number); },
         h("getAudioLocation", base("getInputUsage"))},
        {"getDECTMode", [&](C& c) { return c.getDECTMode(&flag); }, h("getDECTMode", base("getInputUsage"))},
        {"getAntiStartleEnabled", [&](C& c) { return c.getAntiStartleEnabled(&flag); },
         h("getAntiStartleEnabled", krvtest::joinLines({h("isSupported", mask), read}))},
        {"setAntiStartleEnabled", [](C& c) { return c.setAntiStartleEnabled(false); },
         h("setAntiStartleEnabled", krvtest::joinLines({read, write}))},
        {"getG616Enabled", [&](C& c) { return c.getG616Enabled(&flag); },
         h("getG616Enabled", krvtest::joinLines({h("isSupported", mask), read}))},
        {"setG616Enabled", [](C& c) { return c.setG616Enabled(true); }, h("setG616Enabled", krvtest::joinLines({read, write}))},
        {"getAudioLimit", [&](C& c) { return c.getAudioLimit(&number); },
         h("getAudioLimit", krvtest::joinLines({h("isSupported", mask), read}))},
        {"setAudioLimit", [](C& c) { return c.setAudioLimit(1); }, h("setAudioLimit", krvtest::joinLines({read, write}))},
        {"getTWAPeriod", [&](C& c) { return c.getTWAPeriod(&number); },
         h("getTWAPeriod", krvtest::joinLines({h("isSupported", mask), read}))},
        {"setTWAPeriod", [](C& c) { return c.setTWAPeriod(2); }, h("setTWAPeriod", krvtest::joinLines({read, write}))},
        // The command report: its length first, then the report id.
        {"AnswerMobileCall", [](C& c) { return c.AnswerMobileCall(); },
         h("AnswerMobileCall", h("sendHidPipeData", krvtest::joinLines({size, reportId, sent})))},
        {"EndMobileCall", [](C& c) { return c.EndMobileCall(); },
         h("EndMobileCall", h("sendHidPipeData", krvtest::joinLines({size, reportId, sent})))},
        {"Redial", [](C& c) { return c.Redial(); }, h("Redial", h("sendHidPipeData", krvtest::joinLines({size, reportId, sent})))},
        {"GetMobileCallStatus", [](C& c) { return c.GetMobileCallStatus(); },
         h("GetMobileCallStatus", krvtest::joinLines({size, reportId, sent}))},
        // Dialling: the number's check, the report id, then the length.
        {"MakeMobileCall", [](C& c) { return c.MakeMobileCall(L"+1234567", 8); },
         h("MakeMobileCall", krvtest::joinLines({base("isMobileNumberValid"), reportId, size, sent}))},
        // The dialled text is masked in the log.
        {"MakeMobileCall refused", [](C& c) { return c.MakeMobileCall(L"12a", 3); },
         h("MakeMobileCall", base("isMobileNumberValid", {logged("DeviceManager", kDebug, older + "isMobileNumberValid",
                                                                   "Invalid mobile number dialed: *")}))},
        {"getCallerId", [](C& c) { return c.getCallerId() ? 0 : 1; }, h("getCallerId")},
        {"reservedMobileCall", [](C& c) { return c.reservedMobileCall(nullptr); }, h("reservedMobileCall")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HalcyonRig rig;
        // Set before the capture starts, so that its own trace stays out of the comparison.
        rig.command->setFeatureSupported(0x0F);
        krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
        // Created after the rig, which keeps the lines of opening the device and building the
        // command out of the log.
        krvtest::LogCapture log;
        c.call(*rig.command);
        EXPECT_EQ(loggedLines(log), c.lines);
    }

    HalcyonRig rig;
    krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
    krvtest::LogCapture log;
    // A second command on the same device that is never installed there, so the test owns it and
    // has to release it itself.
    auto* command = new HalcyonCommand(rig.device);
    // The base constructor runs to its end before the derived body starts, so its lines come first
    // and do not enclose the Halcyon line.
    EXPECT_EQ(loggedLines(log), krvtest::joinLines({base("BaseHostCommand", base("initOutputReportBuffers")), h("HalcyonCommand")}));
    // Drops the construction lines, leaving just those of the release.
    log.clear();
    command->Release();
    // The older command's destructor lines are its own (pinned with it).
    EXPECT_EQ(releasedLines(log), base("Release", h("~HalcyonCommand")));
}

// The returned pointer refers to a copy made by getCallerId, so a new caller id arriving meanwhile
// does not change text a caller is still reading.
TEST(HalcyonCommand, CallerIdLivesUntilTheNextCall)
{
    HalcyonRig rig;
    rig.command->setCallerId(L"5551234");
    const wchar_t* caller = rig.command->getCallerId();
    rig.command->setCallerId(L"other");
    // Must be compared before getCallerId is called again, because that call replaces the copy and
    // ends the life of this pointer.
    EXPECT_EQ(std::wstring(caller), L"5551234");
    EXPECT_EQ(std::wstring(rig.command->getCallerId()), L"other");
}

} // namespace
