// The Vardel decoder on the simulated Vardel device: key presses, the radio
// link recorded in the command, the mute read from the command, volume steps
// on the in-memory audio system.

#include "devicecore/legacyhandlers/vardel_event.h"

#include "devicecore/legacyhandlers/ka70_command.h"
#include "devicecore/legacyhandlers/vardel_command.h"
#include "devicecore/legacyhandlers/vardel_event_test_rig.h"
#include "sim/families/host_families_model.h"
#include "sim/families/vardel_model.h"
#include "testsupport/log_capture.h"
#include "testsupport/trace_lines.h"

#include <gtest/gtest.h>

namespace {

using krvtest::familyevents::Bytes;
using krvtest::familyevents::Strings;
using KRVDeviceCore::VardelCommand;
using KRVDeviceCore::VardelEvent;

// The decoder's trace scope and its log lines both carry this exact function name, so the filters
// and the expected lines below are built from it.
constexpr const char* kFn = "KRVDeviceCore::VardelEvent::setInputReport";

// Input report 5, byte 1 bits 0-7: A1 A5 B1 B2 B3 B4 B5 B6; byte 2 bit 0: B7.
class VardelEventsRig : public krvtest::familyevents::FamilyEventsRig<sim::families::VardelModel> {
public:
    // config() is static because the base class needs the result before this class's members
    // exist. The base plugs the model in and opens the device, and only then can the body build a
    // command and a decoder on that device.
    VardelEventsRig() : FamilyEventsRig(config())
    {
        // The device takes ownership through the shared pointer made in setCommand; the raw
        // pointer is kept only so tests can query the command.
        command = new VardelCommand(device);
        setCommand(command);
        decoder = setEvents(new VardelEvent(device));
    }
    static sim::DeviceConfig config()
    {
        // The usage rows give the simulated device its report layout. The product name matters
        // too, as the rig names the audio endpoints after it, here "Headset Earphone (Vardel
        // DA45)".
        auto c = sim::families::familyConfig("vardel", 0xAD12, 0x0042, sim::families::vardelUsageRows());
        c.product = L"Vardel DA45";
        return c;
    }
    // Returns the decoder's key lines without their prefix, in the order written. The offset skips
    // two function names and the three characters of " - ", so the space before the text stays and
    // the expected strings start with one, as in " Talk".
    std::vector<std::string> infoLines(const krvtest::LogCapture& log)
    {
        std::vector<std::string> lines;
        for (const auto& record : log.records())
            // "function - function text" at INFO
            if (record.text.rfind(std::string(kFn) + " - " + kFn + " ", 0) == 0 && record.level == 20000)
                lines.push_back(record.text.substr(2 * std::string(kFn).size() + 3));
        return lines;
    }

    // Both pointers are set in the constructor body and are not owned here.
    VardelCommand* command = nullptr;
    VardelEvent* decoder = nullptr;
};

// One report can hold a press and a lost link, and the press must come first. 0x01 sets bit 0
// (A1), so the link rises; 0x04 sets bit 2 (B1) and leaves bit 0 clear, so volume up fires before
// the link drops.
TEST(VardelEvent, VolumeUpStepsBeforeTheLinkGoesDown)
{
    VardelEventsRig rig;
    krvtest::LogCapture log;
    EXPECT_EQ(rig.send({0x05, 0x01, 0x00}), 0);
    EXPECT_EQ(rig.recorder.take(), (Strings{"audio 8 1 0"}));
    // The command holds 1 for link up and 2 for link down, matching the middle number of the audio
    // event.
    EXPECT_EQ(rig.command->rfLinkStateForTests(), 1u);

    // Adds 0xB1 and removes 0xA1 in one report.
    EXPECT_EQ(rig.send({0x05, 0x04, 0x00}), 0);
    EXPECT_EQ(rig.recorder.take(), (Strings{"button 1 0 0", "audio 8 2 0"}));
    EXPECT_EQ(rig.infoLines(log), (std::vector<std::string>{" RFLink up", " VolumeUp", " RFLink down"}));
    EXPECT_EQ(rig.audio.steps(), 1u);
    EXPECT_GT(rig.audio.speaker->level(), -65.25f);
    EXPECT_EQ(rig.command->rfLinkStateForTests(), 2u);

    // The same report again changes nothing.
    EXPECT_EQ(rig.send({0x05, 0x04, 0x00}), 0);
    // The usages equal those of the previous report, so a key held across reports neither fires
    // nor steps the volume twice.
    EXPECT_TRUE(rig.recorder.take().empty());
    EXPECT_EQ(rig.audio.steps(), 1u);
}

// For B1 to B7 the event number is the last digit of the usage: 0x10 is bit 4, usage B3, button 3.
// A5 has no key meaning of its own and arrives as button 0 with the text " default".
TEST(VardelEvent, EachKeyFiresItsCallbacksAndReleasesFireNothing)
{
    struct Case {
        Bytes pressed;
        Strings events;
        const char* text;
    } cases[] = {
        {{0x05, 0x00, 0x01}, {"button 7 0 0", "talk 7 0 0"}, " Talk"},
        {{0x05, 0x10, 0x00}, {"button 3 0 0", "flash 3 0 0"}, " VolumeUpHeld"},
        {{0x05, 0x20, 0x00}, {"button 4 0 0"}, " VolumeDownHeld"},
        {{0x05, 0x80, 0x00}, {"button 6 0 0", "smart 6 0 0"}, " MuteHeld"},
        {{0x05, 0x02, 0x00}, {"button 0 0 0"}, " default"},
        {{0x05, 0x08, 0x00}, {"button 2 0 0"}, " VolumeDown"},
        // The mute key shows the command's state (feature 0xB5 is off).
        {{0x05, 0x40, 0x00}, {"mute 5 0 0", "button 5 0 0"}, " Mute"},
    };
    for (const auto& c : cases) {
        // A fresh rig for each row starts with no previous usages, so the one pressed bit is the
        // only change the decoder sees.
        VardelEventsRig rig;
        krvtest::LogCapture log;
        EXPECT_EQ(rig.send(c.pressed), 0);
        EXPECT_EQ(rig.recorder.take(), c.events) << c.text;
        EXPECT_EQ(rig.infoLines(log), std::vector<std::string>{c.text});
        // An all-zero report releases the key; it is accepted with 0 but delivers no event.
        EXPECT_EQ(rig.send({0x05, 0x00, 0x00}), 0);
        EXPECT_TRUE(rig.recorder.take().empty()) << c.text;
    }
}

// The decoder's lines, whole and in order, for each key and kind of report:
// its trace, its key lines, its list's deliveries and the Vardel command calls
// it makes.
TEST(VardelEvent, EveryReportKindWritesExactlyItsLines)
{
    using Lines = krvtest::LogLines;
    using krvtest::operator+;
    // Wraps the expected inner lines in the enter and leave lines of setInputReport, which are
    // written even when nothing else is.
    auto report = [](const Lines& inner) { return krvtest::scopeLines("<>", kFn, inner); };
    // The function name stands twice because the message text itself begins with it; callers pass
    // the key text with its leading space.
    auto key = [](const std::string& text) {
        return krvtest::line(log4cplus::INFO_LOG_LEVEL, "<>", std::string(kFn) + " - " + kFn + text);
    };
    // The nested scope of a call into the command. In the table only the mute key needs it, since
    // its state has to be read.
    auto command = [](const std::string& op, const Lines& inner = {}) {
        return krvtest::scopeLines("<>", "KRVDeviceCore::VardelCommand::" + op, inner);
    };
    // One callback delivery; a key with two events, such as talk, expects it twice.
    const Lines fired = krvtest::delivery("IDeviceEventsCallback", "DeviceManager");
    // Each row is name, earlier report, tested report, result and lines. The log is cleared after
    // the earlier report, so only the tested one is compared.
    const std::vector<krvtest::familyevents::ReportLines> rows = {
        {"radio link up", {}, {0x05, 0x01, 0x00}, 0, report(key(" RFLink up") + fired)},
        {"volume up pressed and the link down", {0x05, 0x01, 0x00}, {0x05, 0x04, 0x00}, 0,
         report(key(" VolumeUp") + fired + key(" RFLink down") + fired)},
        {"talk", {}, {0x05, 0x00, 0x01}, 0, report(key(" Talk") + fired + fired)},
        {"volume up held", {}, {0x05, 0x10, 0x00}, 0, report(key(" VolumeUpHeld") + fired + fired)},
        {"volume down held", {}, {0x05, 0x20, 0x00}, 0, report(key(" VolumeDownHeld") + fired)},
        {"mute held", {}, {0x05, 0x80, 0x00}, 0, report(key(" MuteHeld") + fired + fired)},
        {"another usage", {}, {0x05, 0x02, 0x00}, 0, report(key(" default") + fired)},
        {"mute", {}, {0x05, 0x40, 0x00}, 0, report(key(" Mute") + command("getMute") + fired + fired)},
        {"mute released", {0x05, 0x40, 0x00}, {0x05, 0x00, 0x00}, 0, report({})},
        {"the same report again", {0x05, 0x20, 0x00}, {0x05, 0x20, 0x00}, 0, report({})},
        {"a short report", {}, {0x05}, 1,
         report(krvtest::line(log4cplus::WARN_LOG_LEVEL, "<>",
                              std::string(kFn) + " - Input report too short (length=1) dropped"))},
    };
    // The command's functions and the callback list are captured as well, so an extra command call
    // or delivery would fail the row.
    krvtest::familyevents::expectReportLines<VardelEventsRig>(
        rows, {"KRVDeviceCore::VardelEvent::", "KRVDeviceCore::VardelCommand::",
               krvtest::observerList("IDeviceEventsCallback")});
    // Construction and destruction write no line.
    EXPECT_EQ((krvtest::familyevents::linesOfMakingAndReleasing<VardelEventsRig, VardelEvent>(
                  {"KRVDeviceCore::VardelEvent::"})),
              Lines{});
}

// The last number of the mute events is the state read from the command, 1 for muted. A muted
// state leaves the microphone alone; an unmuted one also clears its mute.
TEST(VardelEvent, MuteComesFromTheCommandAndUnmutingFreesTheMicrophone)
{
    VardelEventsRig rig;
    rig.audio.microphone->setMute(true, {});
    rig.device_model->setMuted(true);
    EXPECT_EQ(rig.send({0x05, 0x40, 0x00}), 0);
    EXPECT_EQ(rig.recorder.take(), (Strings{"mute 5 0 1", "button 5 0 1"}));
    rig.audio.system->waitIdle();
    EXPECT_TRUE(rig.audio.microphone->muted());

    rig.device_model->setMuted(false);
    // The key must be released first: a second 0x40 straight after the first would equal the
    // previous usages and fire nothing.
    EXPECT_EQ(rig.send({0x05, 0x00, 0x00}), 0);
    EXPECT_EQ(rig.send({0x05, 0x40, 0x00}), 0);
    EXPECT_EQ(rig.recorder.take(), (Strings{"mute 5 0 0", "button 5 0 0"}));
    rig.audio.system->waitIdle();
    EXPECT_FALSE(rig.audio.microphone->muted());
}

// When the feature read fails, the report still counts as decoded and returns 0, but no event is
// sent and the microphone keeps its mute, as the new state is unknown.
TEST(VardelEvent, AMuteThatCannotBeReadFiresNothing)
{
    VardelEventsRig rig;
    rig.audio.microphone->setMute(true, {});
    krvtest::LogCapture log;
    rig.model->failReport(sim::Operation::GetFeature, 3, 31);
    EXPECT_EQ(rig.send({0x05, 0x40, 0x00}), 0);
    EXPECT_TRUE(rig.recorder.take().empty());
    EXPECT_TRUE(log.contains("Unable to read the mute state; mute change not reported"));
    rig.audio.system->waitIdle();
    EXPECT_TRUE(rig.audio.microphone->muted());
}

// The button event does not depend on the audio system. The final count of one step shows that the
// failed press is not made up for later.
TEST(VardelEvent, VolumeKeysWithoutAMixerStillFireAndTheNextOneTriesAgain)
{
    VardelEventsRig rig;
    rig.audio.system->failInitialize(platform::audio::kFail);
    EXPECT_EQ(rig.send({0x05, 0x04, 0x00}), 0);
    EXPECT_EQ(rig.recorder.take(), (Strings{"button 1 0 0"}));
    EXPECT_EQ(rig.audio.steps(), 0u);
    rig.audio.system->failInitialize(platform::audio::kOk);
    EXPECT_EQ(rig.send({0x05, 0x00, 0x00}), 0);
    EXPECT_EQ(rig.send({0x05, 0x04, 0x00}), 0);
    EXPECT_EQ(rig.recorder.take(), (Strings{"button 1 0 0"}));
    EXPECT_EQ(rig.audio.steps(), 1u);
}

// A rejected report returns 1 and must leave the previous usages untouched. The first one already
// has the A1 bit set; had it been remembered, the complete report at the end would show no change
// and the link event would be lost.
TEST(VardelEvent, ShortOrUnreadableReportsAreDroppedAndSeenAgainLater)
{
    VardelEventsRig rig;
    krvtest::LogCapture log;
    EXPECT_EQ(rig.send({0x05, 0x01}), 1);
    EXPECT_TRUE(log.contains("Input report too short (length=2) dropped"));
    const uint8_t one = 0x05;
    EXPECT_EQ(rig.events->setInputReport(&one, 1), 1);
    EXPECT_EQ(rig.events->setInputReport(nullptr, 3), 1);
    EXPECT_TRUE(rig.recorder.take().empty());
    // A report of an id without keys cannot be read: nothing changes.
    EXPECT_EQ(rig.send({0x04, 0x01, 0x00}), 1);
    EXPECT_EQ(rig.send({0x05, 0x01, 0x00}), 0);
    EXPECT_EQ(rig.recorder.take(), (Strings{"audio 8 1 0"}));
}

// Link changes are reported only through a Vardel command. With another command on the device, A1
// appearing and vanishing are both accepted with 0 and stay silent.
TEST(VardelEvent, WithAnotherFamilysCommandTheLinkIsSilent)
{
    VardelEventsRig rig;
    rig.setCommand(new KRVDeviceCore::KA70Command(rig.device));
    EXPECT_EQ(rig.send({0x05, 0x01, 0x00}), 0);
    EXPECT_EQ(rig.send({0x05, 0x00, 0x00}), 0);
    EXPECT_TRUE(rig.recorder.take().empty());
}

// Unlike the tests that call the decoder directly, this one sends the keys through the attached
// device, so the events arrive on another thread and the test has to wait for them.
TEST(VardelEvent, KeysFromTheDeviceReachTheApplicationOnTheReaderThread)
{
    VardelEventsRig rig;
    ASSERT_TRUE(rig.device->attach());
    rig.device_model->hold(0xB7, true);
    rig.device_model->sendKeys();
    EXPECT_EQ(rig.recorder.waitFor(2), (Strings{"button 7 0 0", "talk 7 0 0"}));
    // B7 goes and A1 appears in one report; only the link event follows, as the release is silent.
    rig.device_model->hold(0xB7, false);
    rig.device_model->hold(0xA1, true);
    rig.device_model->sendKeys();
    EXPECT_EQ(rig.recorder.waitFor(1), (Strings{"audio 8 1 0"}));
    rig.device->detach();
}

} // namespace
