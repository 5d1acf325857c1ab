// The Corvo decoder with the Corvo command on the simulated Corvo dongle:
// reports handed to the decoder directly, and reports the dongle sends
// through the device's reader thread.

#include "devicecore/legacyhandlers/corvo_event.h"

#include "devicecore/events/event_line_recorder.h"
#include "devicecore/legacyhandlers/corvo_command.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_attributes.h"
#include "platform/audio/memory_backend.h"
#include "platform/hid/sim_backend.h"
#include "sim/families/corvo_model.h"
#include "testsupport/log_capture.h"
#include "testsupport/trace_lines.h"
#include "testsupport/sim_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using krvtest::Strings;
using Report = std::vector<uint8_t>;

// Every event as one line: "<kind> <button> <press state> <flag>".
class Recorder : public krvtest::ButtonLineRecorder {
public:
    // Waits (two seconds at most) until `count` events arrived and takes them.
    Strings take(size_t count) { return waitFor(count); }
    using EventLines::take;

    std::string throwOn; // an event kind whose delivery throws

private:
    void button(const char* kind, const ButtonEventArgs& a) override
    {
        ButtonLineRecorder::button(kind, a);
        if (throwOn == kind)
            throw std::runtime_error("subscriber failed");
    }
};

// A host command of another family: it answers the mute read, nothing else.
class OtherCommand : public IHostCommandDisposable {
public:
    void Release() override { delete this; }
    IHostCommandQuery* getInterfaceQuery() override { return nullptr; }
    DMResult setRing(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getAudioState(int32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setAudioState(int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getMute(bool* muted) override
    {
        *muted = true;
        return DM_RESULT_SUCCESS;
    }
    DMResult registerCommand(int32_t) override { return DM_RESULT_SUCCESS; }
    DMResult getVersion(int32_t, wchar_t*, int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    bool isSupported(int32_t) override { return false; }
};

enum class Command { Corvo, Other, None };

// The dongle opened as a library device with the Corvo command and the
// decoder under test, and an in-memory audio system.
class CorvoEventRig {
public:
    explicit CorvoEventRig(Command kind = Command::Corvo, bool speaker = true)
    {
        if (speaker)
            this->speaker = audio->addEndpoint(platform::audio::Flow::Render,
                                               {L"Speakers (Corvo Dongle)", -65.25f, 0.0f, 0.0f, 100, -20.0f});
        platform::audio::testhooks::setAudioSystem(audio);
        model = bus->plug(sim::families::corvoConfig("corvo", 0xAD78, 0x0100));
        dongle = std::make_shared<sim::families::CorvoModel>(*model);
        model->setResponder(dongle);
        const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
        device = opened.device;
        device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(opened.hid));
        if (kind == Command::Corvo)
            device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(
                command = new KRVDeviceCore::CorvoCommand(device), IDisposableDeleter()));
        else if (kind == Command::Other)
            device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(new OtherCommand, IDisposableDeleter()));
        events = new KRVDeviceCore::CorvoEvent(device);
        device->setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable>(events, IDisposableDeleter()));
        events->regCbDeviceEvents(&recorder);
    }
    ~CorvoEventRig()
    {
        device->detach();
        device->Release();
        platform::audio::testhooks::setAudioSystem(nullptr);
    }

    // Starts the reader; the registration that attaching sends is through
    // before the dongle changes anything.
    bool attach()
    {
        const bool attached = device->attach();
        model->waitIdle();
        return attached;
    }

    // Hands the reports to the decoder in turn and returns what they fired.
    Strings decode(std::vector<Report> reports)
    {
        for (const auto& r : reports)
            EXPECT_EQ(events->setInputReport(r.data(), static_cast<int32_t>(r.size())), DM_RESULT_SUCCESS);
        return recorder.take();
    }

    std::shared_ptr<platform::audio::MemoryAudioSystem> audio = std::make_shared<platform::audio::MemoryAudioSystem>();
    std::shared_ptr<platform::audio::MemoryEndpoint> speaker;
    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::families::CorvoModel> dongle;
    KRVDeviceCore::Device* device = nullptr;
    KRVDeviceCore::CorvoCommand* command = nullptr;
    KRVDeviceCore::CorvoEvent* events = nullptr;
    Recorder recorder;
};

// The dongle's state report 1: byte 1 the buttons 0xB1-0xB7 (bits 0-6),
// byte 2 the media keys 0xB9-0xBF, byte 3 the link 0xA1 (bit 0), 0x32
// (bit 1) and 0xC0 (bit 2).
const Report kNothing = {0x01, 0x00, 0x00, 0x00};
const Report kLink = {0x01, 0x00, 0x00, 0x01};
const Report kVolumeUpAndLink = {0x01, 0x01, 0x00, 0x01};
const Report kVolumeUp = {0x01, 0x01, 0x00, 0x00};

TEST(CorvoEvent, TheRadioLinkIsToldToTheCommand)
{
    CorvoEventRig rig;
    EXPECT_EQ(rig.decode({kLink}), Strings{"audio 8 1 0"});
    EXPECT_EQ(rig.command->audioState(), 1);
    EXPECT_EQ(rig.decode({kLink}), Strings{}) << "an unchanged report fires nothing";
    // A report that still carries another usage.
    EXPECT_EQ(rig.decode({{0x01, 0x00, 0x01, 0x00}}), (Strings{"button 9 0 0", "audio 8 2 0"}));
    EXPECT_EQ(rig.command->audioState(), 2);
}

TEST(CorvoEvent, TheLinkGoingDownIsSeenWhereverItStood)
{
    CorvoEventRig rig;
    EXPECT_EQ(rig.decode({kVolumeUpAndLink}), (Strings{"button 1 0 0", "audio 8 1 0"}));
    // The previous list is {0xB1, 0xA1}; this report carries 0xB1 alone.
    EXPECT_EQ(rig.decode({kVolumeUp}), Strings{"audio 8 2 0"});
    EXPECT_EQ(rig.command->audioState(), 2);
}

TEST(CorvoEvent, AReportWithNoUsageOnReleasesEveryUsage)
{
    CorvoEventRig rig;
    EXPECT_EQ(rig.decode({kLink, kNothing}), (Strings{"audio 8 1 0", "audio 8 2 0"}));
    EXPECT_EQ(rig.command->audioState(), 2);
    // Pressed again after the empty report: a new press.
    EXPECT_EQ(rig.decode({kVolumeUp, kNothing, kVolumeUp}), (Strings{"button 1 0 0", "button 1 0 0"}));
}

TEST(CorvoEvent, KeysFireTheirButtons)
{
    struct Case {
        Report report;
        Strings fired;
    };
    const Case cases[] = {
        {{0x01, 0x02, 0x00, 0x00}, {"button 2 0 0"}},                  // volume down
        {{0x01, 0x04, 0x00, 0x00}, {"button 3 0 0"}},                  // volume up held
        {{0x01, 0x08, 0x00, 0x00}, {"button 4 0 0"}},                  // volume down held
        {{0x01, 0x20, 0x00, 0x00}, {"button 6 0 0"}},                  // mute held
        {{0x01, 0x40, 0x00, 0x00}, {"talk 7 0 0", "button 7 0 0"}},    // talk
        {{0x01, 0x00, 0x01, 0x00}, {"button 9 0 0"}},                  // play
        {{0x01, 0x00, 0x02, 0x00}, {"button 10 0 0"}},                 // pause
        {{0x01, 0x00, 0x04, 0x00}, {"button 13 0 0"}},                 // fast forward
        {{0x01, 0x00, 0x08, 0x00}, {"button 14 0 0"}},                 // rewind
        {{0x01, 0x00, 0x10, 0x00}, {"button 11 0 0"}},                 // next
        {{0x01, 0x00, 0x20, 0x00}, {"button 12 0 0"}},                 // previous
        {{0x01, 0x00, 0x40, 0x00}, {"button 15 0 0"}},                 // stop
        {{0x01, 0x00, 0x00, 0x02}, {}},                                // mobile presence
        {{0x01, 0x00, 0x00, 0x04}, {"button 0 0 0"}},                  // 0xC0, unknown
        {{0x01, 0x48, 0x41, 0x00}, {"button 4 0 0", "talk 7 0 0", "button 7 0 0", "button 9 0 0", "button 15 0 0"}},
    };
    CorvoEventRig rig;
    for (const auto& c : cases) {
        EXPECT_EQ(rig.decode({c.report, kNothing}), c.fired) << int(c.report[1]) << "/" << int(c.report[2]) << "/"
                                                             << int(c.report[3]);
    }
}

TEST(CorvoEvent, MuteReadsTheCommand)
{
    CorvoEventRig rig;
    const Report mute = {0x01, 0x10, 0x00, 0x00};
    rig.dongle->setFeature(0xB5, 1);
    EXPECT_EQ(rig.decode({mute, kNothing}), (Strings{"mute 5 0 1", "button 5 0 1"}));
    rig.dongle->setFeature(0xB5, 0);
    EXPECT_EQ(rig.decode({mute, kNothing}), (Strings{"mute 5 0 0", "button 5 0 0"}));

    // A state that cannot be read is not reported as "unmuted".
    rig.model->failReport(sim::Operation::GetFeature, 3, 31, 1);
    krvtest::LogCapture log;
    EXPECT_EQ(rig.decode({mute, kNothing}), Strings{});
    EXPECT_TRUE(log.contains("mute change not reported"));
}

TEST(CorvoEvent, VolumeKeysStepTheSpeakerAndFireWithoutOne)
{
    {
        CorvoEventRig rig;
        EXPECT_EQ(rig.decode({kVolumeUp, kNothing}), Strings{"button 1 0 0"});
        ASSERT_EQ(rig.speaker->levelHistory().size(), 1u);
        EXPECT_GT(rig.speaker->levelHistory()[0], -20.0f);
        EXPECT_EQ(rig.decode({{0x01, 0x02, 0x00, 0x00}, kNothing}), Strings{"button 2 0 0"});
        ASSERT_EQ(rig.speaker->levelHistory().size(), 2u);
        EXPECT_LT(rig.speaker->levelHistory()[1], rig.speaker->levelHistory()[0]);
    }
    CorvoEventRig rig(Command::Corvo, false);
    EXPECT_EQ(rig.decode({kVolumeUp, kNothing}), Strings{"button 1 0 0"});
}

TEST(CorvoEvent, WithoutACorvoCommand)
{
    // Another family's command: the link event fires, nothing is recorded.
    CorvoEventRig other(Command::Other);
    EXPECT_EQ(other.decode({kLink, kNothing}), (Strings{"audio 8 1 0", "audio 8 2 0"}));
    EXPECT_EQ(other.decode({{0x01, 0x10, 0x00, 0x00}, kNothing}), (Strings{"mute 5 0 1", "button 5 0 1"}));
    // No command: neither the link nor the mute key fire.
    CorvoEventRig none(Command::None);
    EXPECT_EQ(none.decode({kLink, {0x01, 0x10, 0x00, 0x01}, kNothing}), Strings{});
}

TEST(CorvoEvent, ReportsThatCannotBeReadAreIgnored)
{
    CorvoEventRig rig;
    EXPECT_EQ(rig.decode({kLink}), Strings{"audio 8 1 0"});
    // Another report id and a report cut short say nothing about the usages.
    EXPECT_EQ(rig.decode({{0x05, 0x00, 0x00, 0x00}, {0x01}}), Strings{});
    EXPECT_EQ(rig.decode({kLink}), Strings{}) << "the link is still up";
    EXPECT_EQ(rig.events->setInputReport(nullptr, 4), DM_RESULT_ERROR);
    EXPECT_EQ(rig.events->setInputReport(kLink.data(), 0), DM_RESULT_ERROR);
}

// A subscriber's exception stays with the callback list: the report goes on.
TEST(CorvoEvent, ASubscriberThatThrowsDoesNotStopTheReport)
{
    CorvoEventRig rig;
    rig.recorder.throwOn = "button";
    EXPECT_EQ(rig.decode({kVolumeUpAndLink}), (Strings{"button 1 0 0", "audio 8 1 0"}));
    EXPECT_EQ(rig.command->audioState(), 1);
}

// The decoder's lines, whole and in order: its trace scopes, its list's
// deliveries and the Corvo command calls it makes, for each kind of report.
TEST(CorvoEvent, EveryReportKindWritesExactlyItsLines)
{
    using Lines = krvtest::LogLines;
    using krvtest::operator+;
    auto event = [](const std::string& op, const Lines& inner = {}) {
        return krvtest::scopeLines("<>", "KRVDeviceCore::CorvoEvent::" + op, inner);
    };
    auto command = [](const std::string& op, const Lines& inner = {}) {
        return krvtest::scopeLines("<>", "KRVDeviceCore::CorvoCommand::" + op, inner);
    };
    const Lines fired = krvtest::delivery("IDeviceEventsCallback", "DeviceManager");
    auto report = [&](const Lines& inner) { return event("setInputReport", inner); };
    struct Row {
        const char* name;
        std::vector<Report> before; // decoded before the capture
        Report report;
        int result;
        Lines expected;
    };
    const Row rows[] = {
        {"radio link up", {}, kLink, 0, report(event("RFLinkChanged", command("SetRFLinkState") + fired))},
        {"radio link down beside another usage", {kLink}, {0x01, 0x00, 0x01, 0x00}, 0,
         report(fired + event("RFLinkChanged", command("SetRFLinkState") + fired))},
        {"volume up", {}, kVolumeUp, 0, report(event("VolumeUp", event("Init")) + fired)},
        {"volume down", {}, {0x01, 0x02, 0x00, 0x00}, 0, report(event("VolumeDown", event("Init")) + fired)},
        {"mute", {}, {0x01, 0x10, 0x00, 0x00}, 0,
         report(event("MuteChanged",
                      command("getMute", command("GetMuted", command("GetFeatureUsage"))) + fired + fired))},
        {"talk", {}, {0x01, 0x40, 0x00, 0x00}, 0, report(fired + fired)},
        {"play", {}, {0x01, 0x00, 0x01, 0x00}, 0, report(fired)},
        {"mobile presence", {}, {0x01, 0x00, 0x00, 0x02}, 0, report({})},
        {"an unknown usage", {}, {0x01, 0x00, 0x00, 0x04}, 0, report(fired)},
        {"an unchanged report", {kVolumeUp}, kVolumeUp, 0, report({})},
        {"a report that cannot be read", {}, {0x05, 0x00, 0x00, 0x00}, 0,
         report(krvtest::line(log4cplus::DEBUG_LOG_LEVEL, "<>",
                              "KRVDeviceCore::CorvoEvent::setInputReport - Input report of id 5 and length 4 not "
                              "parsed (3); ignored"))},
        {"an empty report", {}, {}, 1, report({})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CorvoEventRig rig;
        for (const Report& r : row.before)
            rig.events->setInputReport(r.data(), static_cast<int32_t>(r.size()));
        krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
        krvtest::LogCapture log;
        EXPECT_EQ(int(rig.events->setInputReport(row.report.data(), static_cast<int32_t>(row.report.size()))),
                  row.result);
        EXPECT_EQ(log.componentLines({{"<>", "DeviceManager"}, {"KRVDeviceCore::CorvoEvent::", "KRVDeviceCore::CorvoCommand::",
                                         krvtest::observerList("IDeviceEventsCallback")}}),
                  row.expected);
    }
    // The decoder and the command trace their construction and destruction.
    krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
    krvtest::LogCapture log;
    {
        CorvoEventRig rig;
    }
    EXPECT_EQ(log.componentLines({{"<>", "DeviceManager"}, {"KRVDeviceCore::CorvoEvent::CorvoEvent", "KRVDeviceCore::CorvoEvent::~",
                                          "KRVDeviceCore::CorvoCommand::CorvoCommand",
                                          "KRVDeviceCore::CorvoCommand::~"}}),
              krvtest::scopeLines("<>", "KRVDeviceCore::CorvoCommand::CorvoCommand") +
                  event("CorvoEvent") + event("~CorvoEvent") +
                  krvtest::scopeLines("<>", "KRVDeviceCore::CorvoCommand::~CorvoCommand"));
}

TEST(CorvoEvent, SubscriptionsAndQuery)
{
    CorvoEventRig rig;
    Recorder second;
    EXPECT_EQ(rig.events->regCbDeviceEvents(&rig.recorder), 1);
    EXPECT_EQ(rig.events->regCbDeviceEvents(nullptr), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(rig.events->unregCbDeviceEvents(&second), DM_RESULT_NOT_FOUND);
    EXPECT_EQ(rig.events->unregCbDeviceEvents(nullptr), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(rig.events->regCbDeviceEvents(&second), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.decode({kLink}), Strings{"audio 8 1 0"});
    EXPECT_EQ(second.take(), Strings{"audio 8 1 0"});
    EXPECT_EQ(rig.events->unregCbDeviceEvents(&second), DM_RESULT_SUCCESS);
    IDeviceEvents* queried = nullptr;
    ASSERT_TRUE(rig.events->getInterfaceQuery()->query(&queried));
    EXPECT_EQ(queried, static_cast<IDeviceEvents*>(rig.events));
    IMOCEvents* moc = nullptr;
    EXPECT_FALSE(rig.events->getInterfaceQuery()->query(&moc));
}

// --- the dongle's own reports, through the device's reader thread ---

TEST(CorvoEventEndToEnd, TheDonglesKeysAndLinkReachTheSubscriber)
{
    CorvoEventRig rig;
    ASSERT_TRUE(rig.attach());
    rig.dongle->setLink(true);
    EXPECT_EQ(rig.recorder.take(1), Strings{"audio 8 1 0"});
    rig.dongle->press(0xB5); // the dongle toggles its mute
    EXPECT_EQ(rig.recorder.take(2), (Strings{"mute 5 0 1", "button 5 0 1"}));
    rig.dongle->press(0xBD);
    EXPECT_EQ(rig.recorder.take(1), Strings{"button 11 0 0"});
    rig.dongle->sendState({});
    EXPECT_EQ(rig.recorder.take(1), Strings{"audio 8 2 0"});
    EXPECT_EQ(rig.command->audioState(), 2);

    // The host switching the audio on brings the link up; the dongle reports
    // it, and the command then knows the state without asking.
    ASSERT_EQ(rig.command->setAudioState(1), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.recorder.take(1), Strings{"audio 8 1 0"});
    EXPECT_EQ(rig.command->audioState(), 1);
    rig.model->waitIdle();
    rig.model->clearWrites();
    EXPECT_EQ(rig.command->setAudioState(1), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    EXPECT_TRUE(rig.model->writes().empty());
}

// The link state is written by the reader thread and read and written by the
// application's thread at once.
TEST(CorvoEventEndToEnd, TheRememberedStateIsSharedWithTheReader)
{
    CorvoEventRig rig;
    ASSERT_TRUE(rig.attach());
    std::atomic<bool> stop{false};
    std::thread application([&] {
        int32_t state = 0;
        for (int i = 0; !stop.load() && i < 200; ++i) {
            rig.command->getAudioState(&state);
            rig.command->setAudioState(i % 2 ? 1 : 2);
        }
    });
    for (int i = 0; i < 20; ++i)
        rig.dongle->setLink(i % 2 == 0);
    stop = true;
    application.join();
    rig.model->waitIdle(); // the dongle's answers to the last writes are out
    // With the application quiet: down, up, then a key as a marker that
    // every report before it was decoded.
    rig.dongle->setLink(false);
    rig.dongle->setLink(true);
    rig.dongle->press(0xC0);
    const Strings before = rig.recorder.takeUntil("button 0 0 0");
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.back(), "audio 8 1 0");
    EXPECT_EQ(rig.command->audioState(), 1);
}

// The same without the device in between: the decoder's thread records the
// link while the application's thread compares with it.
TEST(CorvoEventEndToEnd, TheRememberedStateNeedsNoDeviceToBeShared)
{
    KRVDeviceCore::CorvoCommand command(nullptr);
    std::thread reader([&] {
        for (int i = 0; i < 200; ++i)
            command.SetRFLinkState(i % 2 == 0);
    });
    for (int i = 0; i < 200; ++i)
        EXPECT_NE(command.setAudioState(3), DM_RESULT_SUCCESS) << "no device: nothing is written";
    reader.join();
    EXPECT_EQ(command.audioState(), 2);
}

} // namespace
