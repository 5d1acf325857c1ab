// The KA70 decoder on the simulated KA70 adapter: keys, the volume repeat on
// a timer the test ticks itself, mute and version hand-over to the command,
// and the repeat's thread racing reports.

#include "devicecore/legacyhandlers/ka70_event.h"

#include "devicecore/legacyhandlers/ka70_command.h"
#include "devicecore/legacyhandlers/vardel_event_test_rig.h"
#include "sim/families/ka70_model.h"
#include "testsupport/log_capture.h"
#include "testsupport/trace_lines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using krvtest::familyevents::Bytes;
using krvtest::familyevents::Strings;
using KRVDeviceCore::KA70Command;
using KRVDeviceCore::KA70Event;
using KRVDeviceCore::VolumeRepeatTimer;
using namespace std::chrono_literals;

// Timers that tick only when the test says so (virtual time).
struct ManualTimers {
    struct Timer final : VolumeRepeatTimer {
        explicit Timer(ManualTimers& owner) : owner(owner) {}
        void start(std::function<void()> t, std::chrono::milliseconds p) override
        {
            tick = std::move(t);
            owner.periods.push_back(p);
            running = true;
        }
        void stop() override { running = false; }
        ~Timer() override
        {
            stop();
            if (owner.current == this)
                owner.current = nullptr;
            if (owner.onEnd)
                owner.onEnd();
        }
        ManualTimers& owner;
        std::function<void()> tick;
        bool running = false;
    };

    KRVDeviceCore::VolumeRepeatTimers factory()
    {
        return [this](const std::string& name) {
            names.push_back(name);
            auto timer = std::make_unique<Timer>(*this);
            current = timer.get();
            return timer;
        };
    }
    // Ticks the live timer n times (30 ms each); nothing when there is none.
    void tick(int n)
    {
        for (int i = 0; i < n && current && current->running; ++i)
            current->tick();
    }

    Timer* current = nullptr;
    // Called as a timer is destroyed: a real timer joins its thread then,
    // which may be waiting for the decoder's lock.
    std::function<void()> onEnd;
    std::vector<std::string> names;
    std::vector<std::chrono::milliseconds> periods;
};

// Input report 3, byte 1: B7 A1 B1 B2 B5 A5. Version report 5: E7 | pid | version.
// Every input report is six bytes long.
Bytes keys(uint8_t bits) { return {0x03, bits, 0x00, 0x00, 0x00, 0x00}; }

class Ka70Rig : public krvtest::familyevents::FamilyEventsRig<sim::families::Ka70Model> {
public:
    explicit Ka70Rig(bool manual = true) : FamilyEventsRig(sim::families::ka70Config("ka70"))
    {
        command = new KA70Command(device);
        setCommand(command);
        decoder = setEvents(manual ? new KA70Event(device, timers.factory()) : new KA70Event(device));
    }
    size_t steps() { return audio.steps(); }
    float level()
    {
        audio.system->waitIdle();
        return audio.speaker->level();
    }

    ManualTimers timers;
    KA70Command* command = nullptr;
    KA70Event* decoder = nullptr;
};

TEST(KA70Event, KeysPressedAndReleased)
{
    Ka70Rig rig;
    EXPECT_EQ(rig.send(keys(0x01)), 0);
    EXPECT_EQ(rig.send(keys(0x00)), 0);
    EXPECT_EQ(rig.recorder.take(), (Strings{"button 7 0 0", "talk 7 0 0", "button 7 0 0", "talk 7 0 0"}));
    EXPECT_EQ(rig.send(keys(0x22)), 0); // the link and an unnamed key
    EXPECT_EQ(rig.send(keys(0x22)), 0);
    EXPECT_EQ(rig.send(keys(0x00)), 0);
    EXPECT_EQ(rig.recorder.take(), (Strings{"audio 8 2 0", "button 0 0 0"}));
    // Another report id leaves the keys alone: the next key report compares with the last one.
    EXPECT_EQ(rig.send({0x07, 0x01, 0x00, 0x00, 0x00, 0x00}), 0);
    EXPECT_EQ(rig.send(keys(0x00)), 0);
    EXPECT_TRUE(rig.recorder.take().empty());
}

TEST(KA70Event, HoldingVolumeUpStepsAtOnceThenEveryTickAfterTen)
{
    Ka70Rig rig;
    EXPECT_EQ(rig.send(keys(0x04)), 0);
    EXPECT_EQ(rig.recorder.take(), (Strings{"button 1 0 0"}));
    EXPECT_EQ(rig.steps(), 1u);
    EXPECT_EQ(rig.timers.names, (std::vector<std::string>{"Timer_KA70Event_VolumeTimer"}));
    EXPECT_EQ(rig.timers.periods, (std::vector<std::chrono::milliseconds>{30ms}));
    rig.timers.tick(10);
    EXPECT_EQ(rig.steps(), 1u);
    rig.timers.tick(1);
    EXPECT_EQ(rig.steps(), 2u);
    rig.timers.tick(3);
    EXPECT_EQ(rig.steps(), 5u);
    EXPECT_EQ(rig.send(keys(0x00)), 0);
    EXPECT_EQ(rig.timers.current, nullptr);
    EXPECT_TRUE(rig.recorder.take().empty());
}

TEST(KA70Event, VolumeDownWhileUpIsHeldTurnsTheStepsAndEitherReleaseEndsThem)
{
    for (Bytes release : {keys(0x08), keys(0x04)}) {
        Ka70Rig rig;
        EXPECT_EQ(rig.send(keys(0x04)), 0);
        rig.timers.tick(15);
        EXPECT_EQ(rig.steps(), 6u);
        const float top = rig.level();
        EXPECT_EQ(rig.send(keys(0x0C)), 0);
        EXPECT_EQ(rig.steps(), 7u);
        EXPECT_LT(rig.level(), top);
        EXPECT_EQ(rig.timers.names.size(), 1u) << "the running timer goes on";
        rig.timers.tick(10);
        EXPECT_EQ(rig.steps(), 7u) << "the delay starts again";
        rig.timers.tick(2);
        EXPECT_EQ(rig.steps(), 9u);
        EXPECT_LT(rig.level(), top - 0.5f);
        EXPECT_EQ(rig.send(release), 0);
        rig.timers.tick(20);
        EXPECT_EQ(rig.steps(), 9u);
        EXPECT_EQ(rig.recorder.take(), (Strings{"button 1 0 0", "button 2 0 0"}));
    }
}

// Both volume keys let go in one report retire the one repeat timer once;
// it ends after the report, outside the decoder's lock, never while a later
// key of the report is still being handled.
TEST(KA70Event, BothVolumeKeysLetGoInOneReportEndTheTimerAfterTheReport)
{
    Ka70Rig rig;
    rig.timers.onEnd = [&] { rig.recorder.add("timer ended"); };
    EXPECT_EQ(rig.send(keys(0x1C)), 0); // volume up, volume down and mute
    rig.recorder.take();
    EXPECT_EQ(rig.send(keys(0x00)), 0);
    EXPECT_EQ(rig.recorder.take(), (Strings{"button 8 2 0", "mute 8 2 0", "timer ended"}));
    EXPECT_EQ(rig.timers.names.size(), 1u);
}

TEST(KA70Event, MuteGoesToTheCommandAndItsReleaseUnmutesTheMicrophone)
{
    Ka70Rig rig;
    rig.audio.microphone->setMute(true, {});
    bool muted = false;
    EXPECT_EQ(rig.send(keys(0x10)), 0);
    ASSERT_EQ(rig.command->getMute(&muted), DM_RESULT_SUCCESS);
    EXPECT_TRUE(muted);
    rig.audio.system->waitIdle();
    EXPECT_TRUE(rig.audio.microphone->muted());
    EXPECT_EQ(rig.send(keys(0x00)), 0);
    ASSERT_EQ(rig.command->getMute(&muted), DM_RESULT_SUCCESS);
    EXPECT_FALSE(muted);
    rig.audio.system->waitIdle();
    EXPECT_FALSE(rig.audio.microphone->muted());
    EXPECT_EQ(rig.recorder.take(), (Strings{"button 5 0 1", "mute 5 0 1", "button 8 2 0", "mute 8 2 0"}));
}

TEST(KA70Event, WithoutAMixerKeysStillFire)
{
    Ka70Rig rig;
    rig.audio.system->failInitialize(platform::audio::kFail);
    EXPECT_EQ(rig.send(keys(0x04)), 0);
    rig.timers.tick(12);
    EXPECT_EQ(rig.recorder.take(), (Strings{"button 1 0 0"}));
    rig.audio.system->failInitialize(platform::audio::kOk);
    rig.timers.tick(1);
    EXPECT_EQ(rig.steps(), 1u) << "the next step makes the mixer";
}

// The version report's lines and what it gives the command: a short report,
// or one for another family's command, is dropped.
TEST(KA70Event, VersionReportSetsProductIdAndVersionAndAShortOneIsDropped)
{
    struct Row {
        const char* name;
        bool ka70Command;
        Bytes report;
        uint32_t productId;
        uint32_t version;
        Strings lines; // "level message" under setInputReport, traces aside
    };
    const std::string received = "10000 Lisk Version report received";
    const Row rows[] = {
        {"whole", true, {0x05, 0x00, 0x70, 0xAB, 0x34, 0x12}, 0xAB70, 0x1234, {received}},
        {"five bytes", true, {0x05, 0x00, 0x71, 0xAB, 0x35}, 0, 0,
         {received, "30000 Lisk version report too short (length=5) dropped"}},
        {"another family's command", false, {0x05, 0x00, 0x70, 0xAB, 0x34, 0x12}, 0, 0, {received}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        krvtest::familyevents::FamilyEventsRig<sim::families::Ka70Model> rig(sim::families::ka70Config("ka70"));
        ManualTimers timers;
        KA70Command* command = row.ka70Command ? new KA70Command(rig.device) : nullptr;
        rig.setCommand(command ? static_cast<IHostCommandDisposable*>(command)
                               : new krvtest::familyevents::BareCommand);
        rig.setEvents(new KA70Event(rig.device, timers.factory()));
        krvtest::LogCapture log;
        EXPECT_EQ(rig.send(row.report), 0);
        Strings lines;
        const std::string prefix = "KRVDeviceCore::KA70Event::setInputReport - ";
        for (const auto& record : log.records())
            if (record.level > 0 && record.text.rfind(prefix, 0) == 0)
                lines.push_back(std::to_string(record.level) + " " + record.text.substr(prefix.size()));
        EXPECT_EQ(lines, row.lines);
        if (command) {
            EXPECT_EQ(command->getProductId(), row.productId);
            EXPECT_EQ(command->getVersionNumber(), row.version);
        }
        EXPECT_TRUE(rig.recorder.take().empty());
    }
}

// The decoder's lines, whole and in order, for each key pressed and released
// and each report id: its trace, its key lines, its list's deliveries and the
// KA70 command calls it makes.
TEST(KA70Event, EveryReportKindWritesExactlyItsLines)
{
    using Lines = krvtest::LogLines;
    using krvtest::operator+;
    const std::string fn = "KRVDeviceCore::KA70Event::setInputReport";
    auto report = [&](const Lines& inner) { return krvtest::scopeLines("<>", fn, inner); };
    auto key = [&](const std::string& text) {
        return krvtest::line(log4cplus::DEBUG_LOG_LEVEL, "<>", fn + " - " + fn + text);
    };
    auto command = [](const std::string& op) { return krvtest::scopeLines("<>", "KRVDeviceCore::KA70Command::" + op); };
    const Lines fired = krvtest::delivery("IDeviceEventsCallback", "DeviceManager");
    const std::vector<krvtest::familyevents::ReportLines> rows = {
        {"talk pressed", {}, keys(0x01), 0, report(key(" Talk") + fired + fired)},
        {"talk released", keys(0x01), keys(0x00), 0, report(key(" Talk") + fired + fired)},
        {"radio link pressed", {}, keys(0x02), 0, report(key(" RFLink") + fired)},
        {"radio link released", keys(0x02), keys(0x00), 0, report({})},
        {"volume up pressed", {}, keys(0x04), 0, report(key(" Volume Up") + fired)},
        {"volume up released", keys(0x04), keys(0x00), 0, report(key(" Volume Up"))},
        {"volume down pressed", {}, keys(0x08), 0, report(key(" Volume Down") + fired)},
        {"mute pressed", {}, keys(0x10), 0, report(key(" Mute") + command("setMute") + fired + fired)},
        {"mute released", keys(0x10), keys(0x00), 0, report(key(" Mute") + command("setMute") + fired + fired)},
        {"an unnamed key", {}, keys(0x20), 0, report(fired)},
        {"version report", {}, {0x05, 0x00, 0x70, 0xAB, 0x34, 0x12}, 0,
         report(krvtest::line(log4cplus::DEBUG_LOG_LEVEL, "<>", fn + " - Lisk Version report received") +
                command("setProductId") + command("setVersionNumber"))},
        {"another report id", {}, {0x07, 0x01, 0x00, 0x00, 0x00, 0x00}, 0, report({})},
    };
    krvtest::familyevents::expectReportLines<Ka70Rig>(
        rows, {"KRVDeviceCore::KA70Event::", "KRVDeviceCore::KA70Command::",
               krvtest::observerList("IDeviceEventsCallback")});
    // Construction traces; destruction writes nothing.
    EXPECT_EQ((krvtest::familyevents::linesOfMakingAndReleasing<Ka70Rig, KA70Event>({"KRVDeviceCore::KA70Event::"})),
              krvtest::scopeLines("<>", "KRVDeviceCore::KA70Event::KA70Event"));
}

TEST(KA70Event, TheAdaptersReportsArriveThroughTheReader)
{
    Ka70Rig rig;
    ASSERT_TRUE(rig.device->attach());
    rig.device_model->sendVersionReport(0xAB71, 0x0205);
    // Talk held for 60 ms of the model's own (virtual) time.
    std::vector<std::chrono::milliseconds> held;
    rig.device_model->setSleep([&](std::chrono::milliseconds d) { held.push_back(d); });
    rig.device_model->holdKey(0xB7, 60ms);
    EXPECT_EQ(held, (std::vector<std::chrono::milliseconds>{60ms}));
    EXPECT_EQ(rig.recorder.waitFor(4), (Strings{"button 7 0 0", "talk 7 0 0", "button 7 0 0", "talk 7 0 0"}));
    EXPECT_EQ(rig.command->getProductId(), 0xAB71u);
    EXPECT_EQ(rig.command->getVersionNumber(), 0x0205u);
    rig.device->detach();
}

// Reports and real 30 ms ticks race over the key, the countdown and the
// mixer; destroying the decoder while a key is held ends its timer.
TEST(KA70Event, TicksAndReportsShareOneLockAndDestructionWhileHeldEnds)
{
    Ka70Rig rig(false);
    std::atomic<bool> done{false};
    std::thread reports([&] {
        for (int i = 0; !done; ++i) {
            const uint8_t keys = (i % 3 == 0) ? 0x04 : (i % 3 == 1) ? 0x0C : 0x08;
            const uint8_t report[] = {0x03, keys, 0x00, 0x00, 0x00, 0x00};
            rig.events->setInputReport(report, 6);
            std::this_thread::sleep_for(1ms);
        }
    });
    std::this_thread::sleep_for(200ms);
    done = true;
    reports.join();

    auto* held = new KA70Event(rig.device);
    const uint8_t up[] = {0x03, 0x04, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(held->setInputReport(up, 6), 0);
    std::this_thread::sleep_for(50ms);
    held->Release();
}

} // namespace
