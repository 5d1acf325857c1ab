// The Zephan command against the simulated Zephan headset.

#include "devicecore/legacyhandlers/zephan_command.h"

#include "devicecore/legacyhandlers/family_trace_lines.h"
#include "devicecore/legacyhandlers/host_family_test_rig.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using KRVDeviceCore::ZephanCommand;
using ZephanRig = krvtest::families::HostFamilyRig<ZephanCommand>;
using krvtest::families::Bytes;


// Feature report 3: bit 0 wearing sensor off 0x72, bit 1 0xC1, bit 2 0x26;
// reports 4, 5, 6: 0x27, 0x45, 0x25 as 16 bits; every feature report 3 bytes.
TEST(ZephanCommand, WearingSensorIsInvertedOnTheDevice)
{
    ZephanRig rig(sim::families::zephanUsageRows(), 0xAD55);
    ASSERT_EQ(rig.command->setWearingSensorEnabled(true), DM_RESULT_SUCCESS);
    // Usage 0x72 means "sensor off", so enabling clears bit 0: the value 0x00 follows report id 3,
    // and a zero byte fills the report up to its 3 bytes.
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{{0x03, 0x00, 0x00}}));
    ASSERT_EQ(rig.command->setWearingSensorEnabled(false), DM_RESULT_SUCCESS);
    // Disabling sets bit 0. takeWrites hands back what was sent since its previous call, so the
    // first report does not show up again here.
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{{0x03, 0x01, 0x00}}));
    // Starts as the opposite of the expected answer, so a getter that leaves the variable
    // untouched fails the test.
    bool enabled = true;
    ASSERT_EQ(rig.command->getWearingSensorEnabled(&enabled), DM_RESULT_SUCCESS);
    EXPECT_FALSE(enabled) << "usage 0x72 on";

    ASSERT_EQ(rig.command->setSCOTone(true), DM_RESULT_SUCCESS);
    ASSERT_EQ(rig.command->setMuteOffVoicePrompt(true), DM_RESULT_SUCCESS);
    // One report carries all three flags, so a setter has to keep its neighbours. Bit 0 is still
    // set from the disabling above: the SCO tone adds bit 2 (0x01 + 0x04 = 0x05), then the voice
    // prompt adds bit 1 (0x05 + 0x02 = 0x07).
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{{0x03, 0x05, 0x00}, {0x03, 0x07, 0x00}}));
    bool on = false;
    ASSERT_EQ(rig.command->getMuteOffVoicePrompt(&on), DM_RESULT_SUCCESS);
    EXPECT_TRUE(on);
}

TEST(ZephanCommand, MutePromptIntervalIsSecondsOutsideAndMinutesOnTheDevice)
{
    ZephanRig rig(sim::families::zephanUsageRows(), 0xAD55);
    struct Write {
        uint16_t seconds;
        uint32_t minutes;
    };
    // Seconds are divided by 60 and the rest is dropped: 59 gives 0, 90 gives 1, and the largest
    // 16-bit value, 65535, gives 1092.
    for (const Write& w : {Write{59, 0}, Write{60, 1}, Write{90, 1}, Write{65535, 1092}}) {
        ASSERT_EQ(rig.command->setMutePromptInterval(w.seconds), DM_RESULT_SUCCESS) << w.seconds;
        EXPECT_EQ(rig.feature(0x27), w.minutes) << w.seconds;
    }
    struct Read {
        uint32_t stored;
        DMResult result;
        uint16_t seconds;
    };
    // Above 1092 minutes the seconds would wrap: 1, nothing written.
    for (const Read& r : {Read{3, DM_RESULT_SUCCESS, 180}, Read{1092, DM_RESULT_SUCCESS, 65520},
                          Read{1093, DM_RESULT_ERROR, 7}, Read{0xFFFF, DM_RESULT_ERROR, 7}}) {
        rig.device_model->setFeature(0x27, r.stored);
        // 7 is a marker that no row converts to. The error rows expect it back, so a failed read
        // must leave the caller's variable alone. 1092 * 60 = 65520 still fits in 16 bits, 1093 *
        // 60 = 65580 does not.
        uint16_t seconds = 7;
        EXPECT_EQ(rig.command->getMutePromptInterval(&seconds), r.result) << r.stored;
        EXPECT_EQ(seconds, r.seconds) << r.stored;
    }
    // The language is handed on as stored, with no conversion like the interval's.
    rig.device_model->setFeature(0x45, 0x0409);
    uint16_t language = 0;
    ASSERT_EQ(rig.command->getLanguage(&language), DM_RESULT_SUCCESS);
    EXPECT_EQ(language, 0x0409);
}

TEST(ZephanCommand, AutoPauseIsBitsEightAndNine)
{
    ZephanRig rig(sim::families::zephanUsageRows(), 0xAD55);
    struct Get {
        uint32_t value;
        uint32_t mode;
    };
    // The mode is the two bits moved down by eight, so 0x0200 reads as 2. With both bits clear the
    // answer is 1, not 0.
    for (const Get& g : {Get{0x0100, 1}, Get{0x0200, 2}, Get{0x0300, 3}, Get{0x0000, 1}}) {
        rig.device_model->setFeature(0x25, g.value);
        // No row expects 0, so a mode that was never filled in is noticed.
        uint32_t mode = 0;
        ASSERT_EQ(rig.command->getAutoPause(&mode), DM_RESULT_SUCCESS);
        EXPECT_EQ(mode, g.mode) << std::hex << g.value;
    }
    struct Set {
        uint32_t before;
        uint32_t mode;
        uint32_t after;
    };
    // The bits outside 8 and 9 have to survive a write: 0x0001 with mode 3 becomes 0x0301, bit 0
    // still set.
    for (const Set& s : {Set{0x0301, 1, 0x0201}, Set{0x0001, 3, 0x0301}, Set{0x0300, 2, 0x0200}}) {
        rig.device_model->setFeature(0x25, s.before);
        ASSERT_EQ(rig.command->setAutoPause(s.mode), DM_RESULT_SUCCESS);
        EXPECT_EQ(rig.feature(0x25), s.after) << std::hex << s.before << " mode " << s.mode;
    }
    // Drops the reports the loop has written, so the check below sees the failing call alone.
    rig.takeWrites();
    // Usage 0x25 lies in report 6. The setter reads it first to keep the other bits; when that
    // read fails it has no value to merge the mode into and must stop.
    rig.model->failReport(sim::Operation::GetFeature, 6, 31, 1);
    EXPECT_NE(rig.command->setAutoPause(3), DM_RESULT_SUCCESS);
    EXPECT_TRUE(rig.takeWrites().empty()) << "a failed read writes nothing";
}

TEST(ZephanCommand, SettersOnADeviceWithoutTheUsageAnswerFiveAndWriteNothing)
{
    // The rows of a different device, which lack the usages these setters need. The setters must
    // find that out before they send a report.
    ZephanRig rig(sim::families::q7HostUsageRows(), 0xAD55);
    EXPECT_EQ(rig.command->setWearingSensorEnabled(true), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->setMuteOffVoicePrompt(true), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->setSCOTone(true), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->setMutePromptInterval(60), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(rig.takeWrites().empty());
    bool on = false;
    // The getter is not held back by the missing usage as the setters are, so the test asks for
    // some failure and not for a particular code.
    EXPECT_NE(rig.command->getSCOTone(&on), DM_RESULT_SUCCESS) << "the getter still reads";
}

TEST(ZephanCommand, OtherExtendedSettingsAreNotSupported)
{
    ZephanRig rig(sim::families::zephanUsageRows(), 0xAD55);
    // The calls go through the interface, so they reach whatever the command overrides there.
    IDeviceSettingsExt& ext = *rig.command;
    bool on = false;
    uint32_t value = 0;
    EXPECT_EQ(ext.setLanguage(1), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(ext.getCallerNameAnnouncement(&on), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(ext.getHTopSelector(&value), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(ext.setVibrateOnRing(true), DM_RESULT_NOT_SUPPORTED);
    // A null argument shows that the answer is given without using the pointer.
    EXPECT_EQ(ext.reserved20(nullptr), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(rig.takeWrites().empty());
}

TEST(ZephanCommand, SetterWithoutDeviceAnswersOne)
{
    // A missing device has to be survived by the constructor too, and it is told apart from a
    // missing usage: an error here, "not supported" above.
    ZephanCommand command(nullptr);
    EXPECT_EQ(command.setSCOTone(true), DM_RESULT_ERROR);
}

// Every operation on the simulated Zephan writes exactly its lines, in
// order: its trace under "<>" with the older command's feature reads and
// writes inside, the unsupported ones too; construction is not traced.
TEST(ZephanCommand, EveryOperationWritesItsLinesInOrder)
{
    using namespace krvtest::families;
    using C = ZephanCommand;
    const std::string older = "KRVDeviceCore::BaseHostCommand::";
    // Expected lines of one Zephan operation: its own scope under "<>", with the lines of the
    // calls it makes placed inside. Without `inside` it stands for an operation that answers
    // without touching the device.
    const auto z = [](const char* op, const Lines& inside = {}) {
        return krvtest::scopeLines("<>", std::string("KRVDeviceCore::ZephanCommand::") + op, inside);
    };
    // The same for an operation of the base command, which is logged under "DeviceManager".
    const auto base = [&](const char* op) { return krvtest::scopeLines("DeviceManager", older + op); };
    // Numbers go through the value calls and on/off settings through the usage calls. setAutoPause
    // needs both value calls, read before write, because it merges its mode into the stored
    // number.
    const Lines read = base("getFeatureValue"), write = base("setFeatureValue");
    const Lines flagRead = base("getFeatureUsage"), flagWrite = base("setFeatureUsage");
    // Shared targets for the getters in the table. The lambdas hold them by reference, so they
    // must outlive it; their values are not checked.
    bool flag = false;
    uint16_t word = 0;
    uint32_t number = 0;
    const struct {
        const char* name;
        std::function<int(C&)> call;
        Lines lines;
    } kCases[] = {
        {"setWearingSensorEnabled", [](C& c) { return c.setWearingSensorEnabled(true); },
         z("setWearingSensorEnabled", flagWrite)},
        {"getWearingSensorEnabled", [&](C& c) { return c.getWearingSensorEnabled(&flag); },
         z("getWearingSensorEnabled", flagRead)},
        {"setMuteOffVoicePrompt", [](C& c) { return c.setMuteOffVoicePrompt(true); },
         z("setMuteOffVoicePrompt", flagWrite)},
        {"getMuteOffVoicePrompt", [&](C& c) { return c.getMuteOffVoicePrompt(&flag); },
         z("getMuteOffVoicePrompt", flagRead)},
        {"setSCOTone", [](C& c) { return c.setSCOTone(true); }, z("setSCOTone", flagWrite)},
        {"getSCOTone", [&](C& c) { return c.getSCOTone(&flag); }, z("getSCOTone", flagRead)},
        {"setMutePromptInterval", [](C& c) { return c.setMutePromptInterval(120); },
         z("setMutePromptInterval", write)},
        {"getMutePromptInterval", [&](C& c) { return c.getMutePromptInterval(&word); },
         z("getMutePromptInterval", read)},
        {"getLanguage", [&](C& c) { return c.getLanguage(&word); }, z("getLanguage", read)},
        {"getAutoPause", [&](C& c) { return c.getAutoPause(&number); }, z("getAutoPause", read)},
        {"setAutoPause", [](C& c) { return c.setAutoPause(3); }, z("setAutoPause", krvtest::joinLines({read, write}))},
        {"setLanguage", [](C& c) { return c.setLanguage(1); }, z("setLanguage")},
        {"getCallerNameAnnouncement", [&](C& c) { return c.getCallerNameAnnouncement(&flag); },
         z("getCallerNameAnnouncement")},
        {"setExtendedRangeModeEnabled", [](C& c) { return c.setExtendedRangeModeEnabled(true); },
         z("setExtendedRangeModeEnabled")},
        {"getANCTimeout", [&](C& c) { return c.getANCTimeout(&number); }, z("getANCTimeout")},
        {"setANCTimeout", [](C& c) { return c.setANCTimeout(1); }, z("setANCTimeout")},
        {"getSupportedLanguages", [&](C& c) { return c.getSupportedLanguages(&word, &number); },
         z("getSupportedLanguages")},
        {"setVibrateOnRing", [](C& c) { return c.setVibrateOnRing(true); }, z("setVibrateOnRing")},
        {"getHeadsetConnectedState", [&](C& c) { return c.getHeadsetConnectedState(&flag); },
         z("getHeadsetConnectedState")},
        {"reserved0", [](C& c) { return c.reserved0(nullptr, nullptr); }, z("reserved0")},
    };
    // Built before the capture starts, so the lines of this construction are not among those of
    // the first case.
    ZephanRig rig(sim::families::zephanUsageRows(), 0xAD55);
    krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
    krvtest::LogCapture log;
    expectEachCaseLines(log, kCases, *rig.command);
    log.clear();
    // A second command on the same device, with the log emptied first, shows what construction
    // alone writes: the base constructor's lines and nothing under "<>".
    auto* command = new C(rig.device);
    // Compared before the delete, so lines from destruction could not mix in.
    EXPECT_EQ(loggedLines(log), krvtest::scopeLines("DeviceManager", older + "BaseHostCommand", base("initOutputReportBuffers")));
    delete command;
}

} // namespace
