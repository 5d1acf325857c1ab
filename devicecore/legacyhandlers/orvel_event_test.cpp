// The Orvel decoder on the simulated Orvel device: reports travel from the
// model through the device's reader to the decoder and a recorder, with the
// real Orvel command behind it.

#include "devicecore/legacyhandlers/orvel_event.h"

#include "devicecore/events/event_line_recorder.h"
#include "devicecore/legacyhandlers/orvel_test_rig.h"
#include "devicecore/runtime/dev_mgr_exc.h"
#include "platform/audio/memory_backend.h"
#include "testsupport/log_capture.h"
#include "testsupport/trace_lines.h"

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using KRVDeviceCore::OrvelEvent;
using sim::families::OrvelModel;
using krvtest::Strings;

// Every event as one line of text, in arrival order; the raw report that ends
// a batch (MOC report 7 09 01) comes through the device's raw callback, which
// runs after the decoder's handling of the same report.
class Recorder : public krvtest::ButtonLineRecorder,
                 public IDeviceEventsExtCallback,
                 public IOrvelEventsCallback,
                 public IMOCEventsCallback,
                 public IAudioSenseEventsCallback,
                 public IDeviceCallback {
public:
    void onBatteryLevelChanged(const uint32_t& level) override { add("battery " + std::to_string(level)); }
    void onHeadsetStateChanged(const HeadsetStateEventArgs& a) override
    {
        std::ostringstream s;
        s << "headset " << a.kind << " " << a.value;
        if (a.text[0])
            s << (a.text[1] ? " id" : " char " + std::to_string(unsigned(a.text[0])));
        add(s.str());
    }
    void onBaseButtonPressed(const OrvelBaseEventArgs& a) override
    {
        std::ostringstream s;
        s << "base " << a.get_OrvelBaseEvent();
        if (a.value)
            s << " value " << a.value;
        if (!a.report.empty())
            s << " report " << a.report.size() << " payload " << a.payload.size();
        if (a.payload.size() >= 2)
            s << " [" << int(a.payload[0]) << " " << int(a.payload[1]) << "]";
        add(s.str());
    }
    void onCallMuteChanged(const uint32_t& state) override { add("callmute " + std::to_string(state)); }
    void onDeviceConfigReceived(const DeviceConfigEventArgs& a) override
    {
        {
            std::lock_guard<std::mutex> lock(configMutex_);
            config = a;
        }
        add("config");
    }
    void onDeviceVersionReceived(const DeviceVersionEventArgs& a) override
    {
        std::wostringstream s;
        s << L"version " << a.headsetType << L" " << a.baseVersion << L" " << a.headsetVersion << L" "
          << a.processorVersion;
        const std::wstring w = s.str();
        add(std::string(w.begin(), w.end()));
    }
    void onMOCStateChanged(const MOCEventArgs& a) override { moc("moc-state", a); }
    void onMOCHookChanged(const MOCEventArgs& a) override { moc("moc-hook", a); }
    void onMOCReportReceived(const MOCEventArgs& a) override { moc("moc", a); }
    void onAudioSenseChanged(const AudioSenseEventArgs& a) override
    {
        add("sense " + std::to_string(a.on) + " " + std::to_string(a.kind));
    }
    void onDataReceived(const InputReportRecord& r) override
    {
        if (r.data[0] == OrvelModel::kMOC && r.data[1] == 9 && r.data[2] == 1)
            mark();
    }

    // Waits for the next sentinel and returns the events before it, the
    // sentinel's own MOC event left out.
    Strings takeUntilSentinel() { return takeAtMark("moc 1 1"); }

    DeviceConfigEventArgs config;

private:
    std::mutex configMutex_;
};

// The host's table without the button array: no usage list at all.
std::vector<sim::headset::UsageRow> rowsWithoutButtons()
{
    auto rows = sim::families::orvelUsageRows();
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [](const sim::headset::UsageRow& r) {
                                  return r.kind == sim::headset::ReportKind::Input && r.reportId == OrvelModel::kButtons;
                              }),
               rows.end());
    return rows;
}

// The Orvel command and the decoder on one simulated Orvel, attached.
class EventRig {
public:
    // `audio`: the desktop's endpoints (none when null).
    explicit EventRig(const std::vector<sim::headset::UsageRow>& rows = sim::families::orvelUsageRows(),
                      std::shared_ptr<platform::audio::AudioSystem> audio = nullptr)
        : orvel(1, rows)
    {
        platform::audio::testhooks::setAudioSystem(audio ? audio : std::make_shared<platform::audio::MemoryAudioSystem>());
        events = new OrvelEvent(orvel.device);
        orvel.device->setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable>(events, IDisposableDeleter()));
        events->regCbDeviceEvents(&recorder);
        events->regCbDeviceEventsExt(&recorder);
        events->regCbOrvelEvents(&recorder);
        events->regCbMOCEvents(&recorder);
        events->regCbAudioSenseEvents(&recorder);
        orvel.device->registerCallback(&recorder);
        attached = orvel.device->attach();
        // Attaching signs on, and the command then asks for the versions.
        if (attached)
            take();
    }
    ~EventRig()
    {
        orvel.device->unregisterCallback(&recorder);
        orvel.device->detach();
        platform::audio::testhooks::setAudioSystem(nullptr);
    }

    OrvelModel& model() { return *orvel.orvel; }
    // The events of every report sent so far.
    Strings take()
    {
        orvel.model->waitIdle(); // the device's answers to what the host wrote
        model().cutReportsTo(0);
        model().sendMoc(9, 1);
        return recorder.takeUntilSentinel();
    }

    krvtest::OrvelRig orvel;
    OrvelEvent* events = nullptr;
    Recorder recorder;
    bool attached = false;
};

TEST(OrvelDecoderUsages, OnlyChangesRaiseEventsAndWholeReportsKeepTheList)
{
    EventRig rig;
    ASSERT_TRUE(rig.attached);
    rig.model().press({0x70});
    rig.model().press({0x70});           // the same again: nothing
    rig.model().sendBaseReport(5, {});   // report 3 of an unknown kind: nothing, list kept
    rig.model().press({0x70});           // still equal to the list before report 3
    rig.model().press({});               // an unknown usage released: nothing
    EXPECT_EQ(rig.take(), (Strings{"button 0 0 0"}));
}

struct TableRow {
    uint16_t usage;
    Strings onPress;
    Strings onRelease;
};

TEST(OrvelDecoderUsages, PressedAndReleasedTables)
{
    const TableRow rows[] = {
        {0x60, {"base 1"}, {}},
        {0x67, {"base 8"}, {}},
        {0x80, {"battery 3"}, {"battery 3"}},
        {0x81, {"headset 5 2 id"}, {"headset 5 2 id"}},
        {0x82, {"headset 2 0 char 44592"}, {"headset 2 0 char 44592"}},
        {0x8A, {"moc-state 1 3"}, {"moc-state 1 3"}},
        {0x8B, {"moc-hook 1 3"}, {"moc-state 1 3"}},
        {0x90, {"callmute 7"}, {"callmute 7"}},
        {0x9C, {"mute 5 0 1", "button 5 0 1"}, {"mute 5 0 1", "button 5 0 1"}},
        {0xA1, {"audio 8 1 0"}, {"audio 8 2 0"}},
        {0xB2, {"button 2 0 0"}, {}},
        {0xB3, {"button 3 0 0", "flash 3 0 0"}, {}},
        {0xB4, {"button 4 0 0", "flash 4 0 0"}, {}},
        {0xB6, {"button 6 0 0", "smart 6 0 0"}, {}},
        {0xB7, {"talk 7 0 0", "button 7 0 0"}, {}},
        {0xD0, {"headset 4 0"}, {"headset 3 0"}},
        {0xD1, {"base 9"}, {"base 10"}},
        {0xD3, {"base 11"}, {"base 13"}},
        {0xD4, {"base 12"}, {"base 14"}},
        {0xD5, {"base 16"}, {"base 17"}},
        {0xD6, {"base 21"}, {}},
        {0xF8, {"moc 1 64", "sense 1 1"}, {}},
        {0xF9, {"moc 1 128", "sense 1 2"}, {"moc 0 128", "sense 0 2"}},
        {0x70, {"button 0 0 0"}, {}},
    };
    EventRig rig;
    ASSERT_TRUE(rig.attached);
    auto& m = rig.model();
    m.setFeatureAsValue(0x80, 3);
    m.setFeatureAsValue(0x81, 2);
    m.setFeatureAsValue(0x90, 7);
    m.setFeature(0x09, 1); // MOC mute and hook
    m.setFeature(0x17, 1);
    m.setFeature(0xF8, 1);
    m.setFeature(0xB5, 1); // muted
    m.setFeature(0xD6, 0); // DECT mode off
    krvtest::LogCapture log;
    for (const auto& row : rows) {
        m.press({row.usage});
        EXPECT_EQ(rig.take(), row.onPress) << std::hex << row.usage;
        m.press({});
        EXPECT_EQ(rig.take(), row.onRelease) << std::hex << row.usage;
    }
    // The decoder only traces what it does with the usages.
    for (const auto& r : log.records())
        if (r.text.rfind("KRVDeviceCore::OrvelEvent::", 0) == 0)
            EXPECT_EQ(r.level, log4cplus::TRACE_LOG_LEVEL) << r.text;
    m.setFeature(0xD6, 1);
    m.press({0xD6});
    EXPECT_EQ(rig.take(), Strings{"base 20"});
}

TEST(OrvelDecoderReports, WholeReportsByTheirId)
{
    EventRig rig;
    ASSERT_TRUE(rig.attached);
    auto& m = rig.model();
    m.setFeature(0x66, 1);
    m.sendMoc(32, 1);
    m.sendMoc(23, 0);
    m.sendBaseValue(10000); // 10 27 00 00
    m.sendBaseReport(32, {1, 2, 3});
    m.sendBaseKey();
    m.sendBaseReport(17, {0x01, 0x02});
    EXPECT_EQ(rig.take(), (Strings{"moc 1 0", "moc 0 2", "base 18 value 10000", "base 23 report 33 payload 30 [1 2]",
                                   "base 22", "base 19 report 33 payload 30 [1 2]"}));
    EXPECT_EQ(1u, m.feature(0x66)); // no password state written
    m.sendBaseReport(17, {0x00, 0xFF});
    EXPECT_EQ(rig.take(), (Strings{"base 19 report 33 payload 0"}));
    rig.orvel.model->waitIdle(); // the device stores what the host set
    EXPECT_EQ(0u, m.feature(0x66));
}

TEST(OrvelDecoderReports, ThePasswordReportReachesTheReceiveLogWithItsIdOnly)
{
    EventRig rig;
    ASSERT_TRUE(rig.attached);
    krvtest::LogCapture log;
    rig.model().sendBaseReport(17, {0x31, 0x32, 0x33, 0x34});
    rig.model().sendBaseValue(0x34333231);
    EXPECT_EQ(rig.take().size(), 2u);
    EXPECT_EQ(1u, log.count("Rcv(<-): 03 ** ** "));
    EXPECT_TRUE(log.contains("Rcv(<-): 03 16 00 31 32 33 34"));
    EXPECT_FALSE(log.contains("03 11 00 31 32 33 34"));
}

TEST(OrvelDecoderReports, VersionTextsGoToTheRecordAndTheCommand)
{
    EventRig rig;
    ASSERT_TRUE(rig.attached);
    rig.model().setVersions(0x0219, 0x1A0B, 0x0100, 0x0304);
    rig.model().sendVersion();
    EXPECT_EQ(rig.take(), Strings{"version 4 2.19 1a.b 1.0"});
    std::wstring text;
    rig.orvel.command->getBaseVersion(text);
    EXPECT_EQ(text, L"2.19");
    rig.orvel.command->getHeadsetVersion(text);
    EXPECT_EQ(text, L"1a.b");
    uint32_t type = 0;
    EXPECT_EQ(DM_RESULT_SUCCESS, rig.orvel.command->getHeadsetType(&type));
    EXPECT_EQ(4u, type);
    // The version request pulse is answered with report 6.
    rig.model().setVersions(0x0300, 0x0001, 0x0002, 0x0105);
    EXPECT_EQ(DM_RESULT_SUCCESS, rig.orvel.command->sendVersionRequest());
    EXPECT_EQ(rig.take(), Strings{"version 5 3.0 0.1 0.2"});
}

// A report too short for what its id reads is dropped, and a cut usage report
// leaves the usage list as it was.
TEST(OrvelDecoderReports, ShortReportsAreDroppedWithALogLine)
{
    EventRig rig;
    ASSERT_TRUE(rig.attached);
    rig.model().press({0xD1});
    EXPECT_EQ(rig.take(), Strings{"base 9"});
    krvtest::LogCapture log;
    const std::vector<std::vector<uint8_t>> reports = {
        {0x03}, {0x03, 22, 0, 0x10, 0x27, 0}, {0x07, 9}, {0x06, 0x19, 0x02}, {0x04}, {0x04, 0x00},
    };
    for (const auto& r : reports)
        EXPECT_EQ(DM_RESULT_SUCCESS, rig.events->setInputReport(r.data(), static_cast<int32_t>(r.size())));
    EXPECT_EQ(DM_RESULT_SUCCESS, rig.events->setInputReport(nullptr, 0));
    EXPECT_EQ(rig.take(), Strings{});
    EXPECT_TRUE(log.contains("Input report 3 too short (length=1, needs 2); dropped"));
    EXPECT_TRUE(log.contains("Input report 3 too short (length=6, needs 7); dropped"));
    EXPECT_TRUE(log.contains("Input report 7 too short (length=2, needs 3); dropped"));
    EXPECT_EQ(6u, log.count("too short (length="));
    EXPECT_TRUE(log.contains("Input report 4 too short (length=1, needs "));
    // 0xD1 is still held: releasing it now is a change.
    rig.model().press({});
    EXPECT_EQ(rig.take(), Strings{"base 10"});
    // A base event from a password report under 33 bytes carries what it has.
    const uint8_t password[] = {0x03, 17, 0, 0x41, 0x42, 0x43};
    rig.events->setInputReport(password, sizeof password);
    EXPECT_EQ(rig.take(), Strings{"base 19 report 6 payload 3 [65 66]"});
    // The device's reader hands a cut report on zero-filled to its full length.
    rig.model().cutReportsTo(3);
    rig.model().sendBaseValue(0x01020304);
    EXPECT_EQ(rig.take(), Strings{"base 18"});
}

// A decoder whose device gave no attributes has no input usage object: every
// report is dropped with its line, and none reaches the usage list.
TEST(OrvelDecoderReports, WithoutAttributesEveryReportIsDroppedWithItsLine)
{
    OrvelEvent* events = new OrvelEvent(nullptr);
    krvtest::LogCapture log;
    const std::vector<std::vector<uint8_t>> reports = {
        {0x04, 0x9C, 0, 0}, {0x03, 22, 1, 2, 3, 4, 5}, {0x06, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0x07, 9, 1},
    };
    for (const auto& r : reports)
        EXPECT_EQ(DM_RESULT_SUCCESS, events->setInputReport(r.data(), static_cast<int32_t>(r.size())));
    EXPECT_EQ(reports.size(), log.count("No input usage object; report not decoded"));
    events->Release();
}

// A host command whose mute read throws the library's exception.
class ThrowingCommand : public IHostCommandDisposable {
public:
    void Release() override { delete this; }
    IHostCommandQuery* getInterfaceQuery() override { return nullptr; }
    DMResult setRing(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getAudioState(int32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setAudioState(int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getMute(bool*) override { throw DevMgrExc(7, "mute read failed"); }
    DMResult registerCommand(int32_t) override { return DM_RESULT_SUCCESS; }
    DMResult getVersion(int32_t, wchar_t*, int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    bool isSupported(int32_t) override { return false; }
};

TEST(OrvelDecoderReports, AnExceptionWhileDecodingGivesItsCodeAndKeepsTheList)
{
    EventRig rig;
    ASSERT_TRUE(rig.attached);
    rig.orvel.device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(new ThrowingCommand, IDisposableDeleter()));
    const auto& table = rig.model().table();
    std::vector<uint8_t> report = table.emptyReport(sim::headset::ReportKind::Input, OrvelModel::kButtons);
    table.set(report, *table.find(sim::headset::ReportKind::Input, 0x9C), 1);
    krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
    krvtest::LogCapture log;
    EXPECT_EQ(7, rig.events->setInputReport(report.data(), static_cast<int32_t>(report.size())));
    // The list was not replaced: the same report is a change again.
    EXPECT_EQ(7, rig.events->setInputReport(report.data(), static_cast<int32_t>(report.size())));
    // The device manager's barrier writes under its own logger.
    const auto records = log.componentRecords("DM_xcptnet - DM exception 7: mute read failed");
    EXPECT_EQ(records.size(), 2u);
    for (const auto& r : records) {
        EXPECT_EQ(r.logger, "DeviceManager");
        EXPECT_EQ(r.level, log4cplus::DEBUG_LOG_LEVEL);
    }
}

TEST(OrvelDecoderUsages, AListLengthOfZeroIgnoresEveryReport)
{
    EventRig rig(rowsWithoutButtons());
    ASSERT_TRUE(rig.attached);
    rig.model().sendMoc(32, 1);
    rig.model().sendBaseKey();
    rig.model().sendBaseValue(5);
    rig.model().setVersions(1, 2, 3, 4);
    rig.model().sendVersion();
    const Strings none;
    EXPECT_EQ(rig.take(), none);
}

TEST(OrvelDecoderMixer, VolumeAndMicrophoneFollowTheHeadset)
{
    auto system = std::make_shared<platform::audio::MemoryAudioSystem>();
    auto speaker = system->addEndpoint(platform::audio::Flow::Render, {L"Speakers (Orvel 70)", -65.25f, 0.0f, 0.0f,
                                                                       100, -20.0f});
    auto mic = system->addEndpoint(platform::audio::Flow::Capture, {L"Microphone (Orvel 70)", -10, 0, 0, 100, 0, true});
    EventRig rig(sim::families::orvelUsageRows(), system);
    ASSERT_TRUE(rig.attached);
    auto& m = rig.model();
    // No mixer can be made: the button is still reported; the next step tries again.
    system->failInitialize(platform::audio::kFail);
    m.press({0xB1});
    m.press({});
    EXPECT_EQ(rig.take(), Strings{"button 1 0 0"});
    EXPECT_TRUE(speaker->levelHistory().empty());
    system->failInitialize(platform::audio::kOk);
    m.press({0xB1});
    m.press({});
    EXPECT_EQ(rig.take(), Strings{"button 1 0 0"});
    EXPECT_EQ(speaker->levelHistory().size(), 1u);

    // A mute state that cannot be read is no change.
    rig.orvel.model->failReport(sim::Operation::GetFeature, 5, 31, 1);
    m.press({0x9C});
    EXPECT_EQ(rig.take(), Strings{});
    EXPECT_TRUE(mic->muted());
    // Muted while the audio link is up: the microphone is left alone.
    m.setFeature(0xB5, 1);
    m.setFeatureAsValue(0xA1, 1);
    m.press({});
    EXPECT_EQ(rig.take(), (Strings{"mute 5 0 1", "button 5 0 1"}));
    EXPECT_TRUE(mic->muted());
    // Unmuted while it is up: the microphone is unmuted too.
    m.setFeature(0xB5, 0);
    m.press({0x9C});
    EXPECT_EQ(rig.take(), (Strings{"mute 5 0 0", "button 5 0 0"}));
    EXPECT_FALSE(mic->muted());
    m.press({});
    EXPECT_EQ(rig.take(), (Strings{"mute 5 0 0", "button 5 0 0"}));

    // Line 0 going down unmutes the microphone after its base event.
    system->muteFromOutside(mic, true);
    system->waitIdle();
    m.press({0xD3});
    m.press({});
    EXPECT_EQ(rig.take(), (Strings{"base 11", "base 13"}));
    EXPECT_FALSE(mic->muted());
}

// The decoder's lists trace their steps under "DeviceManager", but for the
// Orvel list, which traces under the family logger "<>".
TEST(OrvelDecoderLists, EachListTracesUnderItsLogger)
{
    krvtest::OrvelRig orvel;
    OrvelEvent* events = new OrvelEvent(orvel.device);
    orvel.device->setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable>(events, IDisposableDeleter()));
    Recorder recorder;
    struct Case {
        const char* callback;
        std::function<DMResult()> subscribe, unsubscribe;
        const char* logger;
    };
    const Case cases[] = {
        {"IDeviceEventsCallback", [&] { return events->regCbDeviceEvents(&recorder); },
         [&] { return events->unregCbDeviceEvents(&recorder); }, "DeviceManager"},
        {"IDeviceEventsExtCallback", [&] { return events->regCbDeviceEventsExt(&recorder); },
         [&] { return events->unregCbDeviceEventsExt(&recorder); }, "DeviceManager"},
        {"IOrvelEventsCallback", [&] { return events->regCbOrvelEvents(&recorder); },
         [&] { return events->unregCbOrvelEvents(&recorder); }, "<>"},
        {"IMOCEventsCallback", [&] { return events->regCbMOCEvents(&recorder); },
         [&] { return events->unregCbMOCEvents(&recorder); }, "DeviceManager"},
        {"IAudioSenseEventsCallback", [&] { return events->regCbAudioSenseEvents(&recorder); },
         [&] { return events->unregCbAudioSenseEvents(&recorder); }, "DeviceManager"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.callback);
        krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
        krvtest::LogCapture log;
        EXPECT_EQ(c.subscribe(), DM_RESULT_SUCCESS);
        EXPECT_EQ(c.subscribe(), DM_RESULT_ERROR);
        EXPECT_EQ(c.unsubscribe(), DM_RESULT_SUCCESS);
        EXPECT_EQ(c.unsubscribe(), DM_RESULT_NOT_FOUND);
        const std::string type = std::string("struct ") + c.callback;
        const std::string list = "DMUtility::detail::ObservableBase<" + type + "," + type + " *>::";
        std::vector<std::pair<std::string, std::string>> lines;
        for (const auto& r : log.records())
            if (r.logger != "Calder" && r.text.rfind(list, 0) == 0)
                lines.emplace_back(r.logger, r.text.substr(list.size()));
        const std::string logger = c.logger;
        std::vector<std::pair<std::string, std::string>> expected;
        for (const char* step : {"subscribe", "subscribe", "cancel_subscription", "cancel_subscription"}) {
            expected.emplace_back(logger, std::string(step) + " - entry");
            expected.emplace_back(logger, std::string(step) + " - exit ");
        }
        EXPECT_EQ(lines, expected);
    }
}

} // namespace

namespace {

// The decoder's lines, compared whole and in order with the ones it must write:
// its own trace scopes, its lists, the records it builds, the command calls it
// makes and the barrier's line.
using Lines = krvtest::LogLines;
using krvtest::operator+;

Lines scope(const std::string& function, const Lines& inner = {}) { return krvtest::scopeLines("<>", function, inner); }

Lines event(const std::string& op, const Lines& inner = {}) { return scope("KRVDeviceCore::OrvelEvent::" + op, inner); }

// One delivery through the decoder's list of `face`.
Lines deliver(const std::string& face, const Lines& callback = {}, const Lines& after = {})
{
    return krvtest::delivery(face, face == "IOrvelEventsCallback" ? "<>" : "DeviceManager", callback, after);
}

Lines command(const std::string& op, const Lines& inner = {})
{
    return scope("KRVDeviceCore::OrvelCommand::" + op, inner);
}

// A base event: the record is built, the subscriber's copy read and destroyed
// with its delivery, then the record itself.
Lines baseEvent()
{
    const Lines destroyed = scope("OrvelBaseEventArgs::~OrvelBaseEventArgs");
    return scope("OrvelBaseEventArgs::OrvelBaseEventArgs") +
           deliver("IOrvelEventsCallback", scope("OrvelBaseEventArgs::get_OrvelBaseEvent"), destroyed) + destroyed;
}

// One report that reaches usage processing, and one consumed by its id.
Lines usageReport(const Lines& inner = {})
{
    return event("setInputReport", event("handle_ReportID") + event("process_Events", inner));
}
Lines wholeReport(const Lines& inner = {}) { return event("setInputReport", event("handle_ReportID", inner)); }

struct LinesRow {
    const char* name;
    std::function<void(EventRig&)> prepare; // before the capture
    std::function<void(EventRig&)> run;
    Lines expected;
};

TEST(OrvelDecoderLines, EveryReportKindWritesExactlyItsLines)
{
    auto none = [](EventRig&) {};
    const Lines unmute = event("MicrophoneMute", event("Init"));
    const LinesRow rows[] = {
        {"battery level pressed", none, [](EventRig& r) { r.model().press({0x80}); },
         usageReport(command("getBatteryLevel") + deliver("IDeviceEventsExtCallback"))},
        {"volume up pressed", none, [](EventRig& r) { r.model().press({0xB1}); },
         usageReport(event("VolumeUp", event("Init")) + deliver("IDeviceEventsCallback"))},
        {"device-state request pressed", none, [](EventRig& r) { r.model().press({0x89}); },
         usageReport(event("DeviceStateReceived",
                           command("ResetDeviceStateRequest") + command("getBaseVersion") +
                               command("getHeadsetVersion") + command("getProcessorVersion") + command("getBatteryLevel") +
                               command("getMuteState", command("getCallMuteState")) + command("getDECTMode") +
                               scope("DeviceConfigEventArgs::DeviceConfigEventArgs") +
                               deliver("IOrvelEventsCallback")))},
        {"unmuted while the link is up",
         [](EventRig& r) {
             r.model().setFeature(0xB5, 0);
             r.model().setFeatureAsValue(0xA1, 1);
         },
         [](EventRig& r) { r.model().press({0x9C}); },
         usageReport(event("MuteChanged", command("getMute") + command("getAudioState") + unmute +
                                               deliver("IDeviceEventsCallback") + deliver("IDeviceEventsCallback")))},
        {"radio link up", none, [](EventRig& r) { r.model().press({0xA1}); },
         usageReport(event("RFLinkChanged", command("SetRFLinkState") + deliver("IDeviceEventsCallback")))},
        {"line 0 released",
         [](EventRig& r) {
             r.model().press({0xD3});
             r.take();
         },
         [](EventRig& r) { r.model().press({}); }, usageReport(baseEvent() + unmute)},
        {"password report", none, [](EventRig& r) { r.model().sendBaseReport(17, {0x00, 0xFF}); },
         wholeReport(event("PasswordReceived", command("SetPasswordState") + baseEvent()))},
        {"base value report", none, [](EventRig& r) { r.model().sendBaseValue(7); }, wholeReport(baseEvent())},
        {"base event report", none, [](EventRig& r) { r.model().sendBaseReport(32, {1}); },
         wholeReport(baseEvent())},
        {"base key report", none, [](EventRig& r) { r.model().sendBaseKey(); }, wholeReport(baseEvent())},
        {"version report", none, [](EventRig& r) { r.model().sendVersion(); },
         wholeReport(event("VersionReceived", scope("DeviceVersionEventArgs::DeviceVersionEventArgs") +
                                           deliver("IOrvelEventsCallback") + command("setBaseVersion") +
                                           command("setHeadsetVersion") + command("setProcessorVersion") +
                                           command("setHeadsetType") + command("setDSPFeatures")))},
        {"MOC report", none, [](EventRig& r) { r.model().sendMoc(23, 1); },
         wholeReport(deliver("IMOCEventsCallback"))},
        {"report 3 of another kind", none, [](EventRig& r) { r.model().sendBaseReport(5, {}); }, wholeReport()},
        // The device manager's barrier writes under its own logger.
        {"an exception in the body",
         [](EventRig& r) {
             r.orvel.device->setHostCommand(
                 std::shared_ptr<IHostCommandDisposable>(new ThrowingCommand, IDisposableDeleter()));
         },
         [](EventRig& r) { r.model().press({0x9C}); },
         event("setInputReport",
               event("handle_ReportID") +
                   krvtest::unwoundScopeLines("<>", "KRVDeviceCore::OrvelEvent::process_Events", krvtest::unwoundScopeLines("<>", "KRVDeviceCore::OrvelEvent::MuteChanged")) +
                   krvtest::line(log4cplus::DEBUG_LOG_LEVEL, "DeviceManager",
                                 "DM_xcptnet - DM exception 7: mute read failed"))},
    };
    for (const auto& row : rows) {
        EventRig rig;
        ASSERT_TRUE(rig.attached);
        row.prepare(rig);
        krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
        krvtest::LogCapture log;
        row.run(rig);
        rig.take();
        std::vector<std::string> functions = {"KRVDeviceCore::OrvelEvent::", "KRVDeviceCore::OrvelCommand::",
                                              "OrvelBaseEventArgs::", "DeviceVersionEventArgs::",
                                              "DeviceConfigEventArgs::", "DM_xcptnet"};
        for (const char* face : {"IDeviceEventsCallback", "IDeviceEventsExtCallback", "IOrvelEventsCallback",
                                 "IMOCEventsCallback", "IAudioSenseEventsCallback"})
            functions.push_back(krvtest::observerList(face));
        Lines lines = log.componentLines({{"<>", "DeviceManager"}, functions});
        // The sentinel that ends the batch is no part of the row.
        const auto sentinel =
            std::find(lines.rbegin(), lines.rend(),
                      krvtest::CapturedRecord{log4cplus::TRACE_LOG_LEVEL, "<>", "KRVDeviceCore::OrvelEvent::setInputReport - entry"});
        ASSERT_NE(sentinel, lines.rend()) << row.name;
        lines.erase(std::prev(sentinel.base()), lines.end());
        EXPECT_EQ(lines, row.expected) << row.name;
    }
}

} // namespace
