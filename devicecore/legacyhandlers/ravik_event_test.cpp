// The Ravik decoder on the simulated Ravik headset: the ODP records of its
// HID pipe report, the older base-event codes, wearing and dock states and
// the usage keys; end to end, the command's product-name query answered by
// the record the device sends.

#include "devicecore/legacyhandlers/ravik_event.h"

#include "devicecore/commands/base_host_command_test_rig.h"
#include "devicecore/legacyhandlers/ravik_command.h"
#include "devicecore/legacyhandlers/vardel_event_test_rig.h"
#include "sim/families/ravik_model.h"
#include "testsupport/log_capture.h"
#include "testsupport/trace_lines.h"

#include <gtest/gtest.h>

namespace {

using krvtest::familyevents::Bytes;
using krvtest::familyevents::Strings;
using KRVDeviceCore::RavikCommand;
using KRVDeviceCore::RavikEvent;

// Spelled out here because the decoder's own constants are local to its source file; the log
// checks below compare these texts literally.
constexpr const char* kPipeFn = "KRVDeviceCore::RavikEvent::HandlePipeData";
constexpr const char* kReportFn = "KRVDeviceCore::RavikEvent::setInputReport";

// Pipe input report 0x10: the text from byte 1, zero-padded to 33 bytes
// (longer texts make a longer report).
Bytes pipe(const std::string& text)
{
    Bytes report{0x10};
    report.insert(report.end(), text.begin(), text.end());
    // Takes the larger size, so padding does not cut a long text. The zeros end the text for the
    // decoder.
    report.resize(std::max<size_t>(33, report.size()), 0);
    return report;
}
// Input report 0x12, byte 1: 80 82 89 A9 B5 B7; byte 2: dock 0xD0 (33 bytes).
Bytes keys(uint8_t bits, uint8_t dock = 0)
{
    // Bits count from the lowest: 0x01 is usage 80, 0x08 is A9 and 0x10 is B5, so 0x28 holds A9
    // and B7 together.
    Bytes report{0x12, bits, dock};
    report.resize(33, 0);
    return report;
}

// Puts a Ravik command and decoder on the simulated headset and records the events of three
// callback lists. The raw pointers give tests access to the Ravik types.
class RavikEventsRig : public krvtest::familyevents::FamilyEventsRig<sim::families::RavikModel> {
public:
    // With recordedWaits the command waits on the recording clock, whose onWait hook lets a test
    // send a report in the middle of a query. Pass false when the simulated device itself is to
    // answer.
    explicit RavikEventsRig(bool recordedWaits = true) : FamilyEventsRig(sim::families::ravikConfig("ravik", 0x0414))
    {
        device_model->setFeatureButton(0xCF, true);
        command = new RavikCommand(device);
        if (recordedWaits)
            command->setWaitClock(clock);
        setCommand(command);
        decoder = setEvents(new RavikEvent(device));
        decoder->regCbDeviceEventsExt(&recorder);
        decoder->regCbMobilePresenceEvents(&recorder);
        decoder->regCbBaseEvents(&recorder);
    }
    // Runs before the base rig's members are destroyed, so the recorder is still alive while it is
    // taken off the lists.
    ~RavikEventsRig()
    {
        decoder->unregCbDeviceEventsExt(&recorder);
        decoder->unregCbMobilePresenceEvents(&recorder);
        decoder->unregCbBaseEvents(&recorder);
    }

    // Initialized before the constructor body runs, which hands it to the command.
    std::shared_ptr<krvtest::older::RecordingClock> clock = std::make_shared<krvtest::older::RecordingClock>();
    RavikCommand* command = nullptr;
    RavikEvent* decoder = nullptr;
};

TEST(RavikEvent, BatteryRecordNeedsFiveCharacters)
{
    RavikEventsRig rig;
    // Four characters are one too few: the record is dropped, yet the report counts as handled.
    EXPECT_EQ(rig.send(pipe("ODP,01,1000,022,3120")), 0);
    EXPECT_TRUE(rig.recorder.take().empty());
    // The record arrives while the command waits for it.
    rig.clock->onWait = [&](size_t) { EXPECT_EQ(rig.send(pipe("ODP,01,1000,022,31202")), 0); };
    uint32_t level = 0, life = 0, charging = 0;
    ASSERT_EQ(rig.command->getBatteryInfo(&level, &life, &charging), DM_RESULT_SUCCESS);
    // From "31202": 3 + 1 = 4, then 120 as it stands, then 2 + 1 = 3.
    EXPECT_EQ(level, 4u);
    EXPECT_EQ(life, 120u);
    EXPECT_EQ(charging, 3u);
    // The recorder writes the kind, the sub-kind after "state", then the three extras. The extras
    // come as level, charging, life.
    EXPECT_EQ(rig.recorder.take(), (Strings{"headset 11 state 0 4,3,120"}));
}

// Digits other than 0 and 1 still give an event, with state 0, while a refusal gives none in
// either letter case.
TEST(RavikEvent, RangeRecordsGiveTheirStates)
{
    struct Case {
        std::string text;
        Strings events;
    } cases[] = {
        {"ODP,01,1000,062,CMD NOT SUPPORTED", {}},
        {"ODP,01,1000,066,cmd not supported", {}},
        {"ODP,01,1000,062,x0", {"headset 13 state 2 0,0,0"}},
        {"ODP,01,1000,062,x1", {"headset 13 state 1 0,0,0"}},
        {"ODP,01,1000,062,x2", {"headset 13 state 0 0,0,0"}},
        {"ODP,01,1000,062,x7", {"headset 13 state 0 0,0,0"}},
        {"ODP,01,1000,066,x0", {"headset 13 state 3 0,0,0"}},
        {"ODP,01,1000,066,x1", {"headset 13 state 4 0,0,0"}},
        {"ODP,01,1000,066,x9", {"headset 13 state 0 0,0,0"}},
    };
    RavikEventsRig rig;
    for (const auto& c : cases) {
        EXPECT_EQ(rig.send(pipe(c.text)), 0) << c.text;
        // take() also empties the recorder, so one rig serves all cases.
        EXPECT_EQ(rig.recorder.take(), c.events) << c.text;
    }
}

// One text has no second character, one has a letter there, and in the third the life field reads
// "x20".
TEST(RavikEvent, NumbersThatDoNotConvertFailTheReport)
{
    RavikEventsRig rig;
    krvtest::LogCapture log;
    for (const char* text : {"ODP,01,1000,066,7", "ODP,01,1000,062,xA", "ODP,01,1000,022,3x202"}) {
        EXPECT_EQ(rig.send(pipe(text)), 1) << text;
        // The conversion errors are not runtime errors, so the line ends after "Exception" and
        // does not quote the field.
        EXPECT_EQ(log.count(std::string(kReportFn) + " - " + kReportFn + " Exception"), 1u) << text;
        log.clear();
    }
    // The numbers are converted before an event is fired, so a failed record leaves none.
    EXPECT_TRUE(rig.recorder.take().empty());
}

TEST(RavikEvent, RecordNamesAndUnhandledTexts)
{
    RavikEventsRig rig;
    krvtest::LogCapture log;
    const std::string notHandled = std::string(kPipeFn) + " - " + kPipeFn + "  ODP report case not handled ";
    // Has enough fields, but the empty second one breaks the match with every record name.
    EXPECT_EQ(rig.send(pipe("ODP,,01,1000,006,x")), 0);
    EXPECT_EQ(log.count(notHandled), 1u);
    // Just three fields, so it is refused before the table is searched.
    EXPECT_EQ(rig.send(pipe("ODP,01,1000")), 0);
    EXPECT_EQ(log.count(notHandled), 2u);
    // Five fields without ODP at the front match nothing and add no "not handled" line, so the
    // count stays at 2.
    EXPECT_EQ(rig.send(pipe("XYZ,01,1000,006,x")), 0);
    EXPECT_EQ(log.count(notHandled), 2u);
    EXPECT_TRUE(rig.recorder.take().empty());

    // Record names match in any letter case, and the log shows the text as it was sent.
    EXPECT_EQ(rig.send(pipe("odp,01,1000,006,RV 300")), 0);
    EXPECT_EQ(rig.recorder.take(), (Strings{"headset 10 state 0 0,0,0 data RV 300 id"}));
    EXPECT_TRUE(log.contains(std::string(kPipeFn) + " ODP received: odp,01,1000,006,RV 300"));
}

// The records that fill the command need a Ravik command: with another
// family's command they are dropped, with no line but the record's own.
TEST(RavikEvent, RecordsForTheCommandAreDroppedWithAnotherFamilysCommand)
{
    struct Row {
        const char* name;
        bool ravikCommand;
        std::string text;
        Strings events;
    };
    const Row rows[] = {
        {"product name", true, "ODP,01,1000,006,RV 300", {"headset 10 state 0 0,0,0 data RV 300 id"}},
        {"product name, another family's command", false, "ODP,01,1000,006,RV 300", {}},
        {"battery, another family's command", false, "ODP,01,1000,022,31202", {}},
        {"caller number, another family's command", false, "ODP,01,1100,031,x", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Uses the plain family rig because RavikEventsRig would install a Ravik command itself.
        krvtest::familyevents::FamilyEventsRig<sim::families::RavikModel> rig(
            sim::families::ravikConfig("ravik", 0x0414));
        if (row.ravikCommand)
            rig.setCommand(new RavikCommand(rig.device));
        else
            rig.setCommand(new krvtest::familyevents::BareCommand);
        auto* decoder = rig.setEvents(new RavikEvent(rig.device));
        decoder->regCbDeviceEventsExt(&rig.recorder);
        krvtest::LogCapture log;
        EXPECT_EQ(rig.send(pipe(row.text)), 0);
        Strings lines;
        // Trace lines have level 0 in log4cplus and are left out; debug is 10000. The rfind at
        // position 0 tests that the line begins with the decoder's name.
        for (const auto& record : log.records())
            if (record.level > 0 && record.text.rfind("KRVDeviceCore::RavikEvent::", 0) == 0)
                lines.push_back(std::to_string(record.level) + " " + record.text);
        // The number is masked even when the record is dropped, since the line is written before
        // the command is looked at.
        const std::string shown = row.text.find(",031,") == std::string::npos ? row.text : "ODP,01,1100,031,****";
        EXPECT_EQ(lines, Strings{"10000 " + std::string(kPipeFn) + " - " + kPipeFn + " ODP received: " + shown});
        EXPECT_EQ(rig.recorder.take(), row.events);
        // The recorder was registered by hand here, so it is taken off before the rig goes away at
        // the end of the round.
        decoder->unregCbDeviceEventsExt(&rig.recorder);
    }
}

// None of these texts has a comma, so each falls below five fields and its byte 1 is taken as a
// code.
TEST(RavikEvent, BaseEventCodesOfShortTexts)
{
    RavikEventsRig rig;
    krvtest::LogCapture log;
    struct Case {
        Bytes report;
        Strings events;
    } cases[] = {
        {{0x10, 22, 0x00, 0x05, 0x00, 0x00, 0x00}, {"base 1"}},
        {{0x10, 17, 0x31, 0x32}, {"base 2"}},
        {{0x10, 80, 0x01, 0x02}, {"base 30"}},
        {{0x10, 82, 0x01, 0x02}, {"headset 12 state 0 0,0,0"}},
        {{0x10, 99}, {}},
    };
    for (auto& c : cases) {
        // Pads to the full report size; the handlers are given the padded length.
        c.report.resize(33, 0);
        EXPECT_EQ(rig.send(c.report), 0);
        EXPECT_EQ(rig.recorder.take(), c.events) << int(c.report[1]);
    }
    // Comes from code 99, the one case here that the switch does not know.
    EXPECT_TRUE(log.contains(std::string(kPipeFn) + " OP case not handled "));
}

TEST(RavikEvent, CallerNumberIsDeliveredButNeverLogged)
{
    RavikEventsRig rig;
    krvtest::LogCapture log;
    // The leading R is dropped by the decoder, so the number itself is 5551234.
    const Bytes record = pipe("ODP,01,1100,031,R5551234");
    EXPECT_TRUE(rig.decoder->isSecretInputReport(record.data(), 33));
    // A product name record has no ",031," and may be logged whole.
    EXPECT_FALSE(rig.decoder->isSecretInputReport(pipe("ODP,01,1000,006,x").data(), 33));
    EXPECT_EQ(rig.send(record), 0);
    EXPECT_EQ(rig.recorder.take(), (Strings{"presence 4 5551234"}));
    // The command gets the full number; masking applies to the log text alone.
    EXPECT_EQ(std::wstring(rig.command->getCallerId()), L"5551234");
    EXPECT_TRUE(log.contains(" ODP received: ODP,01,1100,031,****"));
    // Searches the captured lines for the digits, so it also fails if a step after the decoder
    // logs them.
    EXPECT_FALSE(log.contains("5551234"));
    // A value of one character leaves an empty number, which fires no event.
    EXPECT_EQ(rig.send(pipe("ODP,01,1100,031,R")), 0);
    EXPECT_TRUE(rig.recorder.take().empty());
}

// The order of the key rows matters, because each is compared with the usages of the row before.
// After 0x08 the 0x28 row adds just B7, and the empty row releases A9 and B7, which have no
// release effect.
TEST(RavikEvent, WearingDockAndKeys)
{
    RavikEventsRig rig;
    struct Case {
        Bytes report;
        Strings events;
    } cases[] = {
        {{0x0F, 0x00}, {"headset 6 state 0 0,0,0"}},
        {{0x0F, 0x02}, {"headset 7 state 0 0,0,0"}},
        {{0x0F, 0x05}, {"headset 7 state 0 0,0,0"}},
        {{0x0F, 0x04}, {"headset 6 state 0 0,0,0"}},
        // Battery with the headset docked (0xD0 = 1), then in its cradle again (2).
        {keys(0x01, 1), {"battery 0", "headset 4 state 0 0,0,0"}},
        {keys(0x00, 2), {"battery 0", "headset 9 state 0 0,0,0"}},
        {keys(0x08), {"headset 8 state 0 0,0,0"}},
        {keys(0x28), {"talk 7 0 0", "button 7 0 0"}},
        {keys(0x00), {}},
        {{0x11, 0x01}, {"button 4 0 0"}},
    };
    for (auto& c : cases) {
        c.report.resize(33, 0);
        EXPECT_EQ(rig.send(c.report), 0);
        // Report id and first byte name the failing row.
        EXPECT_EQ(rig.recorder.take(), c.events) << int(c.report[0]) << "/" << int(c.report[1]);
    }
}

TEST(RavikEvent, LeavingTheRangeResetsNameAndBattery)
{
    RavikEventsRig rig;
    // Fills the cache directly, so there is something for the reset to clear.
    rig.command->storeBatteryInfo(4, 100, 2);
    EXPECT_EQ(rig.send(keys(0x02)), 0);
    // The press itself is not under test; take() clears whatever it fired before the release is
    // sent.
    EXPECT_TRUE(rig.recorder.take().size() <= 1u);
    EXPECT_EQ(rig.send(keys(0x00)), 0);
    // Releasing 0x82 fires two events in this order: kind 2 with the device id, then kind 11 with
    // its three extras at 0.
    EXPECT_EQ(rig.recorder.take(), (Strings{"headset 2 state 0 0,0,0 id", "headset 11 state 0 0,0,0"}));
    // The reset is a hand-over: a waiting query takes it.
    rig.clock->onWait = [&](size_t) {
        // The press must come first, since a release is seen only for a usage that was in the
        // previous report.
        EXPECT_EQ(rig.send(keys(0x02)), 0);
        EXPECT_EQ(rig.send(keys(0x00)), 0);
    };
    // Start values of 9 show that the query wrote the zeros.
    uint32_t level = 9, life = 9, charging = 9;
    ASSERT_EQ(rig.command->getBatteryInfo(&level, &life, &charging), DM_RESULT_SUCCESS);
    EXPECT_EQ(life, 0u);
    EXPECT_EQ(charging, 0u);
}

TEST(RavikEvent, AMuteThatCannotBeReadFiresNothing)
{
    RavikEventsRig rig;
    // Makes the simulated mute state read as on, so the first press has a state to report.
    rig.device_model->setFeatureButton(0xB5, true);
    EXPECT_EQ(rig.send(keys(0x10)), 0);
    EXPECT_EQ(rig.recorder.take(), (Strings{"mute 5 0 1", "button 5 0 1"}));
    // Lets the key go, so that the next report is a new press and not a held key.
    EXPECT_EQ(rig.send(keys(0x00)), 0);
    krvtest::LogCapture log;
    // The command reads the mute state from a feature report; with that read failing, getMute
    // fails too.
    rig.model->failReport(sim::Operation::GetFeature, 0x21, 31);
    // Still 0: an unreadable mute state is logged as a warning and does not fail the report.
    EXPECT_EQ(rig.send(keys(0x10)), 0);
    EXPECT_TRUE(rig.recorder.take().empty());
    EXPECT_TRUE(log.contains("Unable to read the mute state; mute change not reported"));
}

TEST(RavikEvent, ShortReportsAreDroppedWithALogLine)
{
    RavikEventsRig rig;
    krvtest::LogCapture log;
    // Two bytes are too short for the usage list. This error is a runtime error, so its message is
    // in the log line.
    EXPECT_EQ(rig.send({0x12, 0x01}), 1);
    EXPECT_TRUE(log.contains(std::string(kReportFn) + " Exception: GetUsages failed"));
    // The id alone gives an empty text and there is no byte 1 to read as a code, so nothing more
    // happens.
    EXPECT_EQ(rig.send({0x10}), 0);
    // The text lacks the final P of ODP, so byte 1, 0x4F or 79, is tried as a code and is not
    // known.
    EXPECT_EQ(rig.send({0x10, 0x4F, 0x44}), 0); // "OD"
    // Counts as handled, because decode returns success once the handler has returned.
    EXPECT_EQ(rig.send({0x07, 0x01}), 0);
    // A null buffer is refused before byte 0 is read, whatever length is given.
    EXPECT_EQ(rig.events->setInputReport(nullptr, 4), 1);
    EXPECT_TRUE(rig.recorder.take().empty());
}

// Runs end to end: the query goes to the simulated device, its record comes back through the
// decoder, and the command takes the name from its cache.
TEST(RavikEvent, TheCommandsProductNameQueryIsAnsweredByTheDevicesRecord)
{
    // No recording clock here, as the command has to wait while the device really answers.
    RavikEventsRig rig(false);
    rig.device_model->setProductName("Ravik 300 UC");
    ASSERT_TRUE(rig.device->attach());
    wchar_t name[32] = {};
    ASSERT_EQ(rig.command->getHeadsetProductName(name, 32), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(name), L"Ravik 300 UC");

    // The number is kept as text, so its leading zero survives: "R0123" gives "0123".
    rig.device_model->sendRecord("ODP,01,1100,031,R0123");
    // The record comes in on the reader thread, so the test waits for the event and does not take
    // it at once.
    EXPECT_TRUE(rig.recorder.waitSeen("presence 4 0123"));
    rig.device_model->sendWearing(2);
    EXPECT_TRUE(rig.recorder.waitSeen("headset 7 state 0 0,0,0"));
    // Detached while the recorder is still registered; the rig's destructor unregisters it
    // afterwards.
    rig.device->detach();
}

} // namespace

namespace {
// The decoder's lines, whole and in order, for each kind of report: its own
// trace and log lines, the older decoder's steps it hands reports to, its
// lists' deliveries and the Ravik command calls it makes.
TEST(RavikEvent, EveryReportKindWritesExactlyItsLines)
{
    using Lines = krvtest::LogLines;
    using krvtest::operator+;
    using krvtest::line;
    // The trace scope opens before the arguments are checked, so it encloses the lines of each
    // report, refused ones included.
    auto report = [](const Lines& inner) { return krvtest::scopeLines("<>", kReportFn, inner); };
    // The function name stands twice because the log prefix has it and the decoder's message
    // begins with it again.
    auto received = [](const std::string& text) {
        return line(log4cplus::DEBUG_LOG_LEVEL, "<>",
                    std::string(kPipeFn) + " - " + kPipeFn + " ODP received: " + text);
    };
    // Steps of the older decoder write to a different logger than the Ravik decoder's own lines.
    auto older = [](const std::string& op, const Lines& inner) {
        return krvtest::scopeLines("DeviceManager", "KRVDeviceCore::BaseDeviceEvents::" + op, inner);
    };
    auto olderLine = [](const std::string& op, const std::string& text) {
        return line(log4cplus::DEBUG_LOG_LEVEL, "DeviceManager",
                    "KRVDeviceCore::BaseDeviceEvents::" + op + " - " + text);
    };
    // Scopes of the base host command, which appear when the decoder reads or sets state through
    // it.
    auto base = [](const std::string& op, const Lines& inner = {}) {
        return krvtest::scopeLines("DeviceManager", "KRVDeviceCore::BaseHostCommand::" + op, inner);
    };
    // The lines of one delivery to a callback list. A row adds this once for each event it expects
    // on that list.
    const Lines ext = krvtest::delivery("IDeviceEventsExtCallback", "DeviceManager");
    const Lines button = krvtest::delivery("IDeviceEventsCallback", "DeviceManager");
    const Lines moc = krvtest::delivery("IMOCEventsCallback", "DeviceManager");
    // Code 22 followed by zeros: the text stops at the first NUL, so the log shows the single
    // character as "\\x16".
    Bytes featureMask{0x10, 22};
    featureMask.resize(33, 0);
    Bytes wearing{0x0F, 0x02};
    wearing.resize(33, 0);
    // A row holds its name, a report to send beforehand or none, the report under test, the
    // expected result and the expected lines. The release row needs the earlier report, as there
    // would be no usage to release. Two deliveries in a row are two events: the battery row has
    // one for the battery and one for the dock.
    const std::vector<krvtest::familyevents::ReportLines> rows = {
        {"product name record", {}, pipe("ODP,01,1000,006,RV 300"), 0,
         report(received("ODP,01,1000,006,RV 300") + ext)},
        {"battery record", {}, pipe("ODP,01,1000,022,31202"), 0, report(received("ODP,01,1000,022,31202") + ext)},
        {"a number that does not convert", {}, pipe("ODP,01,1000,066,1"), 1,
         report(received("ODP,01,1000,066,1") +
                line(log4cplus::ERROR_LOG_LEVEL, "<>", std::string(kReportFn) + " - " + kReportFn + " Exception"))},
        {"an unhandled ODP text", {}, pipe("ODP,x"), 0,
         report(received("ODP,x") + line(log4cplus::DEBUG_LOG_LEVEL, "<>",
                                         std::string(kPipeFn) + " - " + kPipeFn + "  ODP report case not handled "))},
        {"a short text of code 22", {}, featureMask, 0,
         report(received("\\x16") +
                older("FeatureMaskReceived",
                      olderLine("FeatureMaskReceived", " notifying listeners that feature mask is received: 0") +
                          krvtest::delivery("IBaseEventsCallback", "DeviceManager")))},
        {"a short text of another code", {}, {0x10, 0x41, 0x42}, 0,
         report(received("AB") +
                line(log4cplus::DEBUG_LOG_LEVEL, "<>",
                     std::string(kPipeFn) + " - " + kPipeFn + " OP case not handled "))},
        {"mute pressed", {}, keys(0x10), 0,
         report(base("getMute", base("getFeatureUsage")) +
                older("MuteChanged", olderLine("MuteChanged", "bMute: false") +
                                         olderLine("MuteChanged", "updateAudioMix: false") + base("setMuteState") +
                                         olderLine("MuteChanged",
                                                   " notifying listeners that mute state changed and button pressed") +
                                         button + button))},
        {"battery with the dock", {}, keys(0x01, 1), 0,
         report(older("BatteryPowerChanged",
                      olderLine("BatteryPowerChanged", " notifying listeners that battery level changed") +
                          base("getBatteryLevel") + ext) +
                ext)},
        {"headset range released", keys(0x02), keys(0x00), 0, report(ext + ext)},
        {"wearing report", {}, wearing, 0, report(ext)},
        {"MOC report", {}, {0x07, 0x09, 0x01, 0x00}, 0,
         report(older("HandleMOCReport",
                      olderLine("HandleMOCReport", " MOC_STATE_MUTE") +
                          olderLine("HandleMOCReport", " notifying listeners that MOC report received") + moc))},
        {"usage 0xA9 pressed", {}, keys(0x08), 0, report(ext)},
        {"an empty report", {}, {}, 1, report({})},
    };
    // Names the functions whose lines are compared, down to the older decoder and the base
    // command, so an extra call to one of them shows up as a difference.
    std::vector<std::string> functions = {"KRVDeviceCore::RavikEvent::", "KRVDeviceCore::BaseDeviceEvents::",
                                          "KRVDeviceCore::RavikCommand", "KRVDeviceCore::BaseHostCommand::",
                                          "DM_xcptnet"};
    // Adds the callback lists, whose delivery lines carry the list's name and not that of a
    // decoder.
    for (const char* face : {"IDeviceEventsCallback", "IDeviceEventsExtCallback", "IMobilePresenceEventsCallback",
                             "IMOCEventsCallback", "IBaseEventsCallback"})
        functions.push_back(krvtest::observerList(face));
    krvtest::familyevents::expectReportLines<RavikEventsRig>(rows, functions);
    // Construction writes no line of its own, only the older decoder's.
    EXPECT_EQ((krvtest::familyevents::linesOfMakingAndReleasing<RavikEventsRig, RavikEvent>(
                  {"KRVDeviceCore::RavikEvent::"})),
              Lines{});
}
} // namespace
