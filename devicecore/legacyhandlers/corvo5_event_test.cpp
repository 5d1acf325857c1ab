// The Corvo5 decoder on a simulated Corvo5 headset: reports travel from the
// device model through the Device's reader to the decoder, with the Corvo5
// command on the device.

#include "devicecore/legacyhandlers/corvo5_event.h"

#include "devicecore/commands/base_host_command_test_rig.h"
#include "devicecore/commands/host_command_test_fakes.h"
#include "devicecore/events/base_device_events2_test_rig.h"
#include "devicecore/legacyhandlers/corvo5_command.h"
#include "devicecore/manager/device_attributes.h"
#include "devicecore/runtime/dev_mgr_exc.h"
#include "sim/families/corvo5_model.h"
#include "sim/families/host_families_model.h"
#include "testsupport/log_capture.h"
#include "testsupport/trace_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <log4cplus/loglevel.h>

#include <atomic>
#include <functional>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

namespace {

using KRVDeviceCore::Corvo5Command;
using KRVDeviceCore::Corvo5Event;
using krvtest::events2::Recorder;
using sim::families::Corvo5Model;
using Strings = std::vector<std::string>;

constexpr const char* kSentinel = "moc 1 1"; // the MOC report {0x09, 1}

// Counts the audio-sense events: {on, kind} as "sense 1 2".
class SenseRecorder : public IAudioSenseEventsCallback {
public:
    void onAudioSenseChanged(const AudioSenseEventArgs& a) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back("sense " + std::to_string(a.on) + " " + std::to_string(a.kind));
    }
    Strings take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(seen_, {});
    }

private:
    std::mutex mutex_;
    Strings seen_;
};

// A host command that is none of the older command's interfaces.
using krvtest::hostcommand::BareCommand;

enum class Command { Corvo5, Bare, None };

// The device's attributes, which a test can make refuse every usage object:
// the device manager's own exception, as a failing HID layer raises it.
class RefusableAttributes : public KRVDeviceCore::DeviceAttributes {
public:
    using DeviceAttributes::DeviceAttributes;
    IDeviceUsage* GetDeviceUsage(int type) override
    {
        if (refusing)
            throw DevMgrExc(7, "no usage object");
        return DeviceAttributes::GetDeviceUsage(type);
    }
    std::atomic<bool> refusing{false};
};

class Corvo5Rig {
public:
    // `shortReports`: three-byte reports, and no version report (no report
    // carries usage 0xE7).
    explicit Corvo5Rig(Command kind = Command::Corvo5, bool shortReports = false)
    {
        model = bus->plug(sim::families::familyConfig("corvo5", 0xAD80, 0x0107,
                                                      sim::families::corvo5UsageRows(shortReports)));
        corvo5 = std::make_shared<Corvo5Model>(*model, shortReports);
        model->setResponder(corvo5);
        const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
        device = opened.device;
        attributes = new RefusableAttributes(opened.hid);
        device->setDeviceAttributes(attributes);
        if (kind == Command::Corvo5) {
            command = new Corvo5Command(device);
            command->setWaitClock(clock);
            device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter()));
        } else if (kind == Command::Bare) {
            device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(new BareCommand, IDisposableDeleter()));
        }
        events = new Corvo5Event(device);
        device->setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable>(events, IDisposableDeleter()));
        events->regCbDeviceEvents(&recorder);
        events->regCbDeviceEventsExt(&recorder);
        events->regCbMOCEvents(&recorder);
        events->regCbAudioSenseEvents(&sense);
    }
    ~Corvo5Rig()
    {
        device->detach();
        device->Release();
    }

    // What the reports sent since the last call gave.
    Strings events_()
    {
        corvo5->sendMOC(0x09, 1);
        return recorder.takeUntil(kSentinel);
    }

    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<Corvo5Model> corvo5;
    std::shared_ptr<krvtest::older::RecordingClock> clock = std::make_shared<krvtest::older::RecordingClock>();
    KRVDeviceCore::Device* device = nullptr;
    RefusableAttributes* attributes = nullptr; // owned by the device
    Corvo5Command* command = nullptr;
    Corvo5Event* events = nullptr;
    Recorder recorder;
    SenseRecorder sense;
};

TEST(Corvo5Event, MOCReportsOfFourBytesGiveTheirStateBit)
{
    struct Case {
        uint8_t code;
        uint8_t flag;
        const char* event;
    };
    const Case kCases[] = {
        {0x17, 1, "moc 1 2"}, {0x17, 0, "moc 0 2"}, {0x55, 1, "moc 1 0"}, {0x18, 1, "moc 1 4"},
        {0x1E, 2, "moc 0 8"}, {0x2A, 1, "moc 1 16"}, {0x20, 1, "moc 1 32"},
    };
    Corvo5Rig rig;
    ASSERT_TRUE(rig.device->attach());
    for (const auto& c : kCases) {
        rig.corvo5->sendMOC(c.code, c.flag);
        EXPECT_EQ(rig.events_(), Strings{c.event}) << int(c.code);
    }
    // Handed in directly: 0 after a MOC report, whatever its length.
    const uint8_t four[] = {0x07, 0x17, 0x01, 0x00};
    const uint8_t three[] = {0x07, 0x17, 0x01};
    rig.device->detach();
    EXPECT_EQ(rig.events->setInputReport(four, 4), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.events->setInputReport(three, 3), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.recorder.take(), Strings{"moc 1 2"});
}

TEST(Corvo5Event, ADeviceWithThreeByteReportsHasItsMOCReportsDropped)
{
    Corvo5Rig rig(Command::Corvo5, true);
    ASSERT_TRUE(rig.device->attach());
    rig.corvo5->sendMOC(0x17, 1);
    rig.corvo5->hold({0xC0});
    EXPECT_EQ(rig.recorder.takeUntil("button 0 0 0"), Strings{});
}

TEST(Corvo5Event, ButtonsFromThePressedAndReleasedTables)
{
    struct Case {
        uint16_t usage;
        Strings pressed;
        Strings released;
    };
    const Case kCases[] = {
        {0xB1, {"button 1 0 0"}, {}},  {0xB2, {"button 2 0 0"}, {}},  {0xB9, {"button 9 0 0"}, {}},
        {0xBA, {"button 10 0 0"}, {}}, {0xBB, {"button 13 0 0"}, {}}, {0xBC, {"button 14 0 0"}, {}},
        {0xBD, {"button 11 0 0"}, {}}, {0xBE, {"button 12 0 0"}, {}}, {0xBF, {"button 15 0 0"}, {}},
        {0xC0, {"button 0 0 0"}, {}},  {0xA1, {"audio 8 1 0"}, {"audio 8 2 0"}},
        {0xB5, {"mute 5 0 1", "button 5 0 1"}, {"mute 5 0 0", "button 5 0 0"}},
        {0x82, {"headset 1 0"}, {"headset 2 0"}},
        // The Windows microphone: nothing when it goes off.
        {0xF9, {"moc 1 128"}, {}},
    };
    Corvo5Rig rig;
    ASSERT_TRUE(rig.device->attach());
    for (const auto& c : kCases) {
        rig.corvo5->hold({c.usage});
        EXPECT_EQ(rig.events_(), c.pressed) << std::hex << c.usage;
        rig.corvo5->hold({});
        EXPECT_EQ(rig.events_(), c.released) << std::hex << c.usage;
    }
    EXPECT_EQ(rig.sense.take(), Strings{"sense 1 2"});
}

// The decoder is not traced and writes no message: the events of a report
// come without a line of the decoder's own.
// The decoder writes no line of its own: each report gives exactly the lines
// of the lists it fires through and of the command calls it makes, in order.
TEST(Corvo5Event, ReportsAreDecodedWithoutLinesOfTheDecoder)
{
    using Lines = krvtest::LogLines;
    using krvtest::operator+;
    auto fired = [](const char* face) { return krvtest::delivery(face, "DeviceManager"); };
    const Lines button = fired("IDeviceEventsCallback");
    const Lines ext = fired("IDeviceEventsExtCallback");
    const Lines moc = fired("IMOCEventsCallback");
    const Lines sense = fired("IAudioSenseEventsCallback");
    auto base = [](const std::string& op, const Lines& inner = {}) {
        return krvtest::scopeLines("DeviceManager", "KRVDeviceCore::BaseHostCommand::" + op, inner);
    };
    const Lines speaker = base("getFeatureUsage");
    struct Row {
        const char* name;
        std::function<void(Corvo5Rig&)> send;
        Strings events;
        Lines lines;
    };
    const Row rows[] = {
        {"MOC report", [](Corvo5Rig& r) { r.corvo5->sendMOC(0x17, 1); }, {"moc 1 2"}, moc},
        {"radio link up", [](Corvo5Rig& r) { r.corvo5->hold({0xA1}); }, {"audio 8 1 0"}, button},
        {"radio link down", [](Corvo5Rig& r) { r.corvo5->hold({}); }, {"audio 8 2 0"}, button},
        {"Windows speaker and microphone", [](Corvo5Rig& r) { r.corvo5->hold({0xF8, 0xF9}); },
         {"moc 0 64", "moc 1 128"}, speaker + moc + sense + moc + sense},
        {"Windows speaker released", [](Corvo5Rig& r) { r.corvo5->hold({}); }, {"moc 0 64"}, speaker + moc + sense},
        {"headset in range", [](Corvo5Rig& r) { r.corvo5->hold({0x82}); }, {"headset 1 0"}, ext},
        {"mute and talk", [](Corvo5Rig& r) { r.corvo5->hold({0xB5, 0xB7}); },
         {"mute 5 0 1", "button 5 0 1", "talk 7 0 0", "button 7 0 0", "headset 2 0"},
         button + button + base("getDialTone", base("getFeatureUsage")) + button + button + ext},
        {"an unknown usage, the rest released", [](Corvo5Rig& r) { r.corvo5->hold({0xC0}); },
         {"button 0 0 0", "mute 5 0 0", "button 5 0 0"}, button + button + button},
        {"version report", [](Corvo5Rig& r) { r.corvo5->sendVersionReport(); }, {},
         krvtest::scopeLines("DeviceManager", "KRVDeviceCore::BaseDeviceEvents::GetLiskVersion", base("setProductId") + base("setVersionNumber"))},
        // The barrier logs under the device manager's logger; nothing fires.
        {"a usage report whose usage object cannot be made",
         [](Corvo5Rig& r) {
             r.attributes->refusing = true;
             r.corvo5->hold({0x82});
         },
         {}, krvtest::line(log4cplus::DEBUG_LOG_LEVEL, "DeviceManager", "DM_xcptnet - DM exception 7: no usage object")},
    };
    std::vector<std::string> functions = {"KRVDeviceCore::BaseDeviceEvents::", "KRVDeviceCore::Corvo5Event::",
                                          "KRVDeviceCore::Corvo5Command::", "KRVDeviceCore::BaseHostCommand::",
                                          "DM_xcptnet"};
    for (const char* face :
         {"IDeviceEventsCallback", "IDeviceEventsExtCallback", "IMOCEventsCallback", "IAudioSenseEventsCallback"})
        functions.push_back(krvtest::observerList(face));
    krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
    krvtest::LogCapture log;
    // The sentinel MOC report that ends a batch is delivered last; its
    // delivery ends on the reader thread after the recorder saw it.
    auto settled = [&] {
        Lines lines;
        for (int i = 0; i < 10000; ++i) {
            lines = log.componentLines({{"<>", "DeviceManager"}, functions});
            if (!lines.empty() && lines.back() == moc.back())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        log.clear();
        return lines;
    };
    Corvo5Rig rig;
    ASSERT_TRUE(rig.device->attach());
    // The version request of the attach is answered before the sentinel goes
    // out, so its report is handled before the rows start.
    rig.model->waitIdle();
    rig.events_();
    settled();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.send(rig);
        EXPECT_EQ(rig.events_(), row.events);
        EXPECT_EQ(settled(), row.lines + moc);
    }
}

TEST(Corvo5Event, TheWindowsSpeakerIsReadAgainWhenItGoesOff)
{
    Corvo5Rig rig;
    ASSERT_TRUE(rig.device->attach());
    rig.corvo5->setFeature(0xF8, 1);
    rig.corvo5->hold({0xF8});
    EXPECT_EQ(rig.events_(), Strings{"moc 1 64"});
    rig.corvo5->setFeature(0xF8, 0);
    rig.corvo5->hold({});
    EXPECT_EQ(rig.events_(), Strings{"moc 0 64"});
    EXPECT_EQ(rig.sense.take(), (Strings{"sense 1 1", "sense 0 1"}));
}

TEST(Corvo5Event, AReportWithNoUsageOnReleasesEveryUsage)
{
    Corvo5Rig rig;
    ASSERT_TRUE(rig.device->attach());
    rig.corvo5->hold({0xA1, 0xB5});
    EXPECT_EQ(rig.events_(), (Strings{"audio 8 1 0", "mute 5 0 1", "button 5 0 1"}));
    rig.corvo5->hold({});
    EXPECT_EQ(rig.events_(), (Strings{"audio 8 2 0", "mute 5 0 0", "button 5 0 0"}));
}

TEST(Corvo5Event, TalkFollowsTheDialToneAndTheCall)
{
    Corvo5Rig rig;
    ASSERT_TRUE(rig.device->attach());
    // Dial tone off: talk and its button.
    rig.corvo5->hold({0xB7});
    EXPECT_EQ(rig.events_(), (Strings{"talk 7 0 0", "button 7 0 0"}));
    rig.corvo5->hold({});
    EXPECT_EQ(rig.events_(), Strings{});

    // Dial tone on, the command exclusive and no call: the press is the dial tone's.
    rig.corvo5->setFeature(0xD8, 1);
    ASSERT_EQ(rig.command->registerCommand(13), DM_RESULT_SUCCESS);
    ASSERT_TRUE(rig.command->isExclusive());
    rig.corvo5->hold({0xB7});
    EXPECT_EQ(rig.events_(), Strings{});
    rig.corvo5->hold({});
    EXPECT_EQ(rig.events_(), Strings{});

    // With a call: the talk events end the report, so the link's release in
    // the same report fires nothing and is gone from the previous report.
    ASSERT_EQ(rig.command->setVOIPCallActive(true), DM_RESULT_SUCCESS);
    rig.corvo5->hold({0xA1});
    EXPECT_EQ(rig.events_(), Strings{"audio 8 1 0"});
    rig.corvo5->hold({0xB7});
    EXPECT_EQ(rig.events_(), (Strings{"talk 7 0 0", "button 7 0 0"}));
    rig.corvo5->hold({});
    EXPECT_EQ(rig.events_(), Strings{});
}

TEST(Corvo5Event, TheVersionReportGivesTheCommandItsProductIdAndVersion)
{
    Corvo5Rig rig;
    ASSERT_TRUE(rig.device->attach());
    rig.corvo5->setVersion(0xAD80, 0x0215);
    rig.corvo5->sendVersionReport();
    EXPECT_EQ(rig.events_(), Strings{});
    EXPECT_EQ(rig.command->getProductId(), 0xAD80u);
    EXPECT_EQ(rig.command->getVersionNumber(), 0x0215u);
    // Handed in directly: 0 after a version report, 1 after a usage report.
    const uint8_t version[] = {0x04, 0xE7, 0x81, 0xAD, 0x16, 0x02};
    const uint8_t buttons[] = {0x03, 0x00, 0x00, 0, 0, 0};
    rig.device->detach();
    EXPECT_EQ(rig.events->setInputReport(version, 6), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->getProductId(), 0xAD81u);
    EXPECT_EQ(rig.command->getVersionNumber(), 0x0216u);
    EXPECT_EQ(rig.events->setInputReport(buttons, 6), DM_RESULT_ERROR);
    // No report, or an empty one: 1, and nothing is read.
    EXPECT_EQ(rig.events->setInputReport(nullptr, 6), DM_RESULT_ERROR);
    EXPECT_EQ(rig.events->setInputReport(version, 0), DM_RESULT_ERROR);
    EXPECT_EQ(rig.events->setInputReport(version, -1), DM_RESULT_ERROR);
}

// Without a version report the version id stays 0 and means none: a report
// whose first byte is 0 is read for its usages, never as a version report.
TEST(Corvo5Event, ADeviceWithoutAVersionReportTakesNoReportForOne)
{
    Corvo5Rig rig(Command::Corvo5, true);
    const uint32_t productBefore = rig.command->getProductId();
    const uint32_t versionBefore = rig.command->getVersionNumber();
    const uint8_t zeroId[] = {0x00, 0xE7, 0x81, 0xAD, 0x16, 0x02};
    EXPECT_EQ(rig.events->setInputReport(zeroId, 6), DM_RESULT_ERROR);
    EXPECT_EQ(rig.command->getProductId(), productBefore);
    EXPECT_EQ(rig.command->getVersionNumber(), versionBefore);
}

TEST(Corvo5Event, UsagesWhoseCommandInterfaceIsMissingFireNothing)
{
    {
        // Talk needs the dial-tone setting and the Windows speaker the older
        // command; the plain buttons need nothing.
        Corvo5Rig rig(Command::Bare);
        ASSERT_TRUE(rig.device->attach());
        rig.corvo5->hold({0xB1, 0xB7, 0xF8});
        EXPECT_EQ(rig.events_(), Strings{"button 1 0 0"});
        rig.corvo5->hold({});
        EXPECT_EQ(rig.events_(), Strings{});
        EXPECT_EQ(rig.sense.take(), Strings{});
    }
    // No command at all: the usage reports fire nothing, MOC reports still do.
    Corvo5Rig rig(Command::None);
    ASSERT_TRUE(rig.device->attach());
    rig.corvo5->hold({0xA1, 0xB1});
    rig.corvo5->sendMOC(0x17, 1);
    EXPECT_EQ(rig.events_(), Strings{"moc 1 2"});
}

} // namespace
