// The Ferrow command against the simulated Ferrow headset.

#include "devicecore/legacyhandlers/ferrow_host_command.h"

#include "devicecore/commands/base_host_command_test_rig.h"
#include "devicecore/legacyhandlers/family_trace_lines.h"
#include "sim/families/ferrow_model.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using KRVDeviceCore::FerrowHostCommand;
using krvtest::older::RecordingClock;
using sim::families::FerrowModel;

// Runs the Ferrow command against a simulated headset and pins its results, the reports it writes
// and its trace lines. The rig plugs a model into a scoped bus, attaches a responder, opens the
// device and hands it the command; tests then call the command directly and read the outcome back
// from the model. Because the model is read separately from the call, tests wait for it to go idle
// before looking at values, texts or writes. The later tests compare whole sequences of log lines,
// so the order of nested calls matters as much as the answers.
class FerrowRig {
public:
    // Without protection the headset is the Ravik's, which has no 0xAA.
    explicit FerrowRig(uint16_t release, bool protection = true)
    {
        sim::DeviceConfig config = sim::families::ferrowConfig("ferrow", 0xAD70, release);
        // Only the descriptor is swapped; the release and the rest of the Ferrow configuration
        // stay, so a refusal seen with this rig comes from the lacking usage and not from another
        // release.
        if (!protection)
            config.descriptor = sim::families::ravikDescriptor(false);
        model = bus->plug(config);
        if (protection)
            ferrow = std::make_shared<FerrowModel>(*model);
        else
            ferrow = std::make_shared<sim::families::RavikModel>(*model);
        // The responder is attached before the device is opened, so any exchange during opening
        // already meets the family's model.
        model->setResponder(ferrow);
        const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
        device = opened.device;
        device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(opened.hid));
        command = new FerrowHostCommand(device);
        command->setWaitClock(clock);
        // From here the device shares ownership of the command, and the last owner disposes of it
        // through IDisposableDeleter instead of a plain delete. The rig's raw pointer is only for
        // making calls.
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter()));
        ferrow->setFeatureButton(0xCF, true); // the HID pipe is there
    }
    // A destructor body runs before the members are destroyed, so the bus, the model and the clock
    // still exist while the device is released.
    ~FerrowRig() { device->Release(); }

    // Declared first and therefore destroyed last: the model and its responder go before the bus
    // they were plugged into.
    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::DeviceModel> model;
    // Held as the Ravik type so that one member serves both variants; the constructor puts a
    // FerrowModel here when protection is on.
    std::shared_ptr<sim::families::RavikModel> ferrow;
    std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
    KRVDeviceCore::Device* device = nullptr;
    FerrowHostCommand* command = nullptr;
};

TEST(FerrowHostCommand, CreationAndSupportTable)
{
    // Capture has to start before the first rig, because the creation line is written while the
    // rig builds its command.
    krvtest::LogCapture log;
    FerrowRig early(44);
    EXPECT_TRUE(log.contains("Creating Ferrow host command entity"));
    FerrowRig later(45);
    const struct {
        int32_t feature;
        bool at44;
        bool at45;
    } kCases[] = {{2, false, true}, {1, true, true}, {14, true, true}, {13, false, false}, {15, false, false},
                  {0, false, false}};
    for (const auto& c : kCases) {
        EXPECT_EQ(early.command->isSupported(c.feature), c.at44) << c.feature;
        EXPECT_EQ(later.command->isSupported(c.feature), c.at45) << c.feature;
    }
    // Starts as true so that the later check proves the getter cleared it. At release 44 the
    // switch is refused, yet the caller's flag still ends up false.
    bool on = true;
    EXPECT_EQ(early.command->getG616Enabled(&on), DM_RESULT_NOT_SUPPORTED);
    EXPECT_FALSE(on);
}

TEST(FerrowHostCommand, VersionTextMustFit)
{
    // The release is printed as hexadecimal digits, so 0x1234 becomes the four characters 1234.
    // With the terminator that needs five places: length 4 is refused and length 5 is just enough.
    FerrowRig rig(0x1234);
    const struct {
        int32_t kind;
        int32_t length;
        DMResult result;
        std::wstring text;
    } kCases[] = {
        {1, 3, DM_RESULT_BUFFER_TOO_SMALL, L"untouched"},
        {1, 4, DM_RESULT_BUFFER_TOO_SMALL, L"untouched"},
        {1, 5, DM_RESULT_SUCCESS, L"1234"},
        {1, 8, DM_RESULT_SUCCESS, L"1234"},
        {2, 8, DM_RESULT_NOT_SUPPORTED, L"untouched"},
    };
    for (const auto& c : kCases) {
        // The array is larger than the lengths passed in, and the marker text shows whether a
        // refused call wrote to it.
        wchar_t buffer[16] = L"untouched";
        EXPECT_EQ(rig.command->getVersion(c.kind, buffer, c.length), c.result) << c.length;
        EXPECT_EQ(std::wstring(buffer), c.text) << c.length;
        // For length 8 this looks at places 4 to 7, which covers the terminator and the padding
        // behind it.
        if (c.result == DM_RESULT_SUCCESS) // the rest of the length is zeros
            for (int32_t i = static_cast<int32_t>(c.text.size()); i < c.length; ++i)
                EXPECT_EQ(buffer[i], L'\0') << i;
    }
}

TEST(FerrowHostCommand, MuteToneVolumeHasTwoSteps)
{
    FerrowRig rig(45);
    // Starting from zero means that whatever appears in the volume bits was put there by the call.
    rig.ferrow->setFeatureValue(0xC2, 0x0000);
    EXPECT_EQ(rig.command->setMuteToneVolume(2), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    // The mute tone volume sits in bits 6 and 7. Level 2 is stored as 1, so the value holds 0x40
    // there, and shifting by 6 and masking with 3 gives 1.
    EXPECT_EQ((rig.ferrow->featureValue(0xC2) >> 6) & 0x3u, 1u);
    uint32_t level = 0;
    EXPECT_EQ(rig.command->getToneVolume(&level), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->hold(0, true), DM_RESULT_NOT_SUPPORTED);
}

TEST(FerrowHostCommand, RegistrationHandsOverTheTextOnlyAfterSuccess)
{
    FerrowRig failed(45);
    // Mode 7 makes registration fail. The empty list of texts afterwards shows that the hand-over
    // depends on the earlier steps succeeding.
    EXPECT_EQ(failed.command->registerCommand(7), DM_RESULT_ERROR);
    failed.model->waitIdle();
    EXPECT_TRUE(failed.ferrow->texts().empty());

    FerrowRig rig(45);
    EXPECT_EQ(rig.command->registerCommand(1), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    const auto texts = rig.ferrow->texts();
    ASSERT_FALSE(texts.empty());
    // Only the last text is compared, so the check holds whether or not earlier steps sent texts
    // of their own.
    EXPECT_EQ(texts.back(), "ODP,01,0000,002,1");
    // The 17 characters without a terminator, zero-padded to the pipe report.
    const auto writes = rig.model->writes();
    // Nineteen bytes: one in front of the text, the 17 characters, and the first zero of the
    // padding.
    const std::vector<uint8_t> expected = {0x05, 'O', 'D', 'P', ',', '0', '1', ',', '0', '0', '0', '0', ',', '0', '0',
                                           '2', ',', '1', 0x00};
    ASSERT_FALSE(writes.empty());
    const auto& last = writes.back().bytes;
    // Guards the range copy below, which would read past the end of a shorter report.
    ASSERT_GE(last.size(), expected.size());
    EXPECT_EQ(std::vector<uint8_t>(last.begin(), last.begin() + expected.size()), expected);
}

// Each operation on the simulated Ferrow answers its code, leaves 0xAA as the
// masks make it and writes exactly its lines, in order: its own trace under
// "<>" (the audio limit the older command's under "DeviceManager"), with the
// lines of what it calls inside; registerCommand has no trace of its own.
TEST(FerrowHostCommand, EveryOperationWritesItsLinesInOrder)
{
    using namespace krvtest::families;
    // Plain integers, so that one column of the table can hold both result codes and the 1 or 0
    // that isSupported gives.
    constexpr int kOk = DM_RESULT_SUCCESS, kNo = DM_RESULT_NOT_SUPPORTED, kTooWide = DM_RESULT_INVALID_ARGUMENT;
    // Negative, so it can't collide with a feature value, which is unsigned and 32 bits wide. The
    // columns using it are 64 bits wide for that reason.
    constexpr int64_t kNone = -1;
    const std::string ferrow = "KRVDeviceCore::FerrowHostCommand::";
    const std::string older = "KRVDeviceCore::BaseHostCommand::";
    // Builds the expected lines of one traced Ferrow call, with the lines of the calls it makes
    // nested between its own.
    const auto own = [&](const char* op, const Lines& inside = {}) { return krvtest::scopeLines("<>", ferrow + op, inside); };
    const auto base = [&](const char* op, const Lines& inside = {}) {
        return krvtest::scopeLines("DeviceManager", older + op, inside);
    };
    // Nearly every setting comes down to these two inner calls. A setter expects read and then
    // write, since it changes a few bits of a value it must first fetch.
    const Lines read = base("getFeatureValue");
    const Lines write = base("setFeatureValue");
    struct Case {
        const char* name;
        uint16_t release;
        int64_t before; // 0xAA before the call, kNone: the device has no 0xAA
        // The common int return type lets methods returning bool and methods returning DMResult
        // share one table.
        std::function<int(FerrowHostCommand&)> call;
        int expected;
        Lines lines;
        int64_t after; // 0xAA after the call, kNone: not looked at
    };
    // Targets for the getters' output. The table checks codes, lines and 0xAA, not what lands in
    // these variables.
    bool flag = false;
    uint32_t number = 0;
    wchar_t text[8] = {};
    // Clearing works with a mask one byte wide, so 0x1FF with the anti-startle bit cleared becomes
    // 0xFE, while setting that bit in 0x1F0 keeps the upper bit and gives 0x1F1. The audio limit
    // fills bits 2 and 3: limit 2 over 0x1F is 0x1F & 0xF3 = 0x13, then | 0x08 = 0x1B. A limit of
    // 4 needs a third bit and is refused before any read.
    const Case cases[] = {
        {"getVersion", 45, 0, [&](auto& c) { return c.getVersion(1, text, 8); }, kOk, own("getVersion"), kNone},
        {"getVersion(2)", 45, 0, [&](auto& c) { return c.getVersion(2, text, 8); }, kNo, own("getVersion"), kNone},
        {"isSupported", 45, 0, [](auto& c) { return c.isSupported(1); }, 1, own("isSupported"), kNone},
        {"isSupported(2)", 44, 0, [](auto& c) { return c.isSupported(2); }, 0, own("isSupported"), kNone},
        {"hold", 45, 0, [](auto& c) { return c.hold(0, true); }, kNo, own("hold"), kNone},
        {"getHoldState", 45, 0, [&](auto& c) { return c.getHoldState(0, &flag); }, kNo, own("getHoldState"), kNone},
        {"getHeadsetProductName", 45, 0, [&](auto& c) { return c.getHeadsetProductName(text, 8); }, kNo,
         own("getHeadsetProductName"), kNone},
        {"getBatteryInfo", 45, 0, [&](auto& c) { return c.getBatteryInfo(&number, &number, &number); }, kNo,
         own("getBatteryInfo"), kNone},
        {"getVOIPRingVolume", 45, 0, [&](auto& c) { return c.getVOIPRingVolume(&number); }, kNo,
         own("getVOIPRingVolume"), kNone},
        {"setVOIPRingVolume", 45, 0, [](auto& c) { return c.setVOIPRingVolume(1); }, kNo, own("setVOIPRingVolume"),
         kNone},
        {"getPSTNRingVolume", 45, 0, [&](auto& c) { return c.getPSTNRingVolume(&number); }, kNo,
         own("getPSTNRingVolume"), kNone},
        {"setPSTNRingVolume", 45, 0, [](auto& c) { return c.setPSTNRingVolume(1); }, kNo, own("setPSTNRingVolume"),
         kNone},
        {"getMobileRingVolume", 45, 0, [&](auto& c) { return c.getMobileRingVolume(&number); }, kNo,
         own("getMobileRingVolume"), kNone},
        {"setMobileRingVolume", 45, 0, [](auto& c) { return c.setMobileRingVolume(1); }, kNo,
         own("setMobileRingVolume"), kNone},
        {"getToneVolume", 45, 0, [&](auto& c) { return c.getToneVolume(&number); }, kNo, own("getToneVolume"), kNone},
        {"setToneVolume", 45, 0, [](auto& c) { return c.setToneVolume(1); }, kNo, own("setToneVolume"), kNone},
        {"getActiveCallRing", 45, 0, [&](auto& c) { return c.getActiveCallRing(&number); }, kNo,
         own("getActiveCallRing"), kNone},
        {"setActiveCallRing", 45, 0, [](auto& c) { return c.setActiveCallRing(1); }, kNo, own("setActiveCallRing"),
         kNone},
        {"setMuteToneVolume", 45, 0, [](auto& c) { return c.setMuteToneVolume(2); }, kOk,
         own("setMuteToneVolume", base("setMuteToneVolume", krvtest::joinLines({read, write}))), kNone},
        // The protection switches: bits 0 and 1 of 0xAA, whose write masks are
        // one byte wide.
        {"getAntiStartleEnabled", 45, 0x0D, [&](auto& c) { return c.getAntiStartleEnabled(&flag); }, kOk,
         own("getAntiStartleEnabled", krvtest::joinLines({own("isSupported"), read})), 0x0D},
        {"getAntiStartleEnabled without 0xAA", 45, kNone, [&](auto& c) { return c.getAntiStartleEnabled(&flag); },
         kNo, own("getAntiStartleEnabled", own("isSupported")), kNone},
        {"getG616Enabled at release 44", 44, 0x0E, [&](auto& c) { return c.getG616Enabled(&flag); }, kNo,
         own("getG616Enabled", own("isSupported")), 0x0E},
        {"setAntiStartleEnabled(false)", 45, 0x0D, [](auto& c) { return c.setAntiStartleEnabled(false); }, kOk,
         own("setAntiStartleEnabled", krvtest::joinLines({read, write})), 0x0C},
        {"setAntiStartleEnabled(false) over 0x1FF", 45, 0x1FF,
         [](auto& c) { return c.setAntiStartleEnabled(false); }, kOk,
         own("setAntiStartleEnabled", krvtest::joinLines({read, write})), 0xFE},
        {"setAntiStartleEnabled(true) over 0x1F0", 45, 0x1F0, [](auto& c) { return c.setAntiStartleEnabled(true); },
         kOk, own("setAntiStartleEnabled", krvtest::joinLines({read, write})), 0x1F1},
        {"setG616Enabled(true)", 45, 0x0C, [](auto& c) { return c.setG616Enabled(true); }, kOk,
         own("setG616Enabled", krvtest::joinLines({read, write})), 0x0E},
        {"setG616Enabled(false) over 0x1F2", 45, 0x1F2, [](auto& c) { return c.setG616Enabled(false); }, kOk,
         own("setG616Enabled", krvtest::joinLines({read, write})), 0xF0},
        {"setG616Enabled without 0xAA", 45, kNone, [](auto& c) { return c.setG616Enabled(true); }, kNo,
         own("setG616Enabled", read), kNone},
        // The audio limit is the older command's: its usage test comes before
        // the feature table.
        {"getAudioLimit", 45, 0x0B, [&](auto& c) { return c.getAudioLimit(&number); }, kOk,
         base("getAudioLimit", krvtest::joinLines({own("isSupported"), read})), 0x0B},
        {"getAudioLimit without 0xAA", 45, kNone, [&](auto& c) { return c.getAudioLimit(&number); }, kNo,
         base("getAudioLimit"), kNone},
        {"setAudioLimit(2) over 0x1F", 45, 0x1F, [](auto& c) { return c.setAudioLimit(2); }, kOk,
         base("setAudioLimit", krvtest::joinLines({read, write})), 0x1B},
        {"setAudioLimit(1) over 0x1FF", 45, 0x1FF, [](auto& c) { return c.setAudioLimit(1); }, kOk,
         base("setAudioLimit", krvtest::joinLines({read, write})), 0xF7},
        {"setAudioLimit(4)", 45, 0x1F, [](auto& c) { return c.setAudioLimit(4); }, kTooWide, base("setAudioLimit"),
         0x1F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh headset, so no value left by one row can reach the next. A row
        // without a starting value also gets the descriptor that lacks 0xAA.
        FerrowRig rig(c.release, c.before != kNone);
        if (c.before != kNone)
            rig.ferrow->setFeatureValue(0xAA, static_cast<uint32_t>(c.before));
        krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
        // Capture begins only after the rig is built and the value is set, which keeps
        // construction lines out of the exact comparison.
        krvtest::LogCapture log;
        EXPECT_EQ(c.call(*rig.command), c.expected);
        EXPECT_EQ(loggedLines(log), c.lines);
        if (c.after != kNone) {
            // The write must have reached the model before its value is compared.
            rig.model->waitIdle();
            EXPECT_EQ(rig.ferrow->featureValue(0xAA), static_cast<uint32_t>(c.after));
        }
    }
}

// Registration writes no line under the family's name; construction writes
// the family's line after the older command's trace, and Release its own
// line inside its own trace and nothing of the older command's.
TEST(FerrowHostCommand, CreationRegistrationAndReleaseWriteTheFamilysLines)
{
    using namespace krvtest::families;
    const std::string ferrow = "KRVDeviceCore::FerrowHostCommand::";
    FerrowRig rig(45);
    krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
    krvtest::LogCapture log;
    EXPECT_EQ(rig.command->registerCommand(1), DM_RESULT_SUCCESS);
    // The base command may log during registration; the check is only that no line carries the
    // family's own name.
    for (const Line& line : loggedLines(log))
        EXPECT_EQ(line.text.find(ferrow), std::string::npos) << line.text;

    log.clear();
    // A second command on the same device, never handed over to it, so the test itself has to end
    // its life through Release.
    auto* command = new FerrowHostCommand(rig.device);
    EXPECT_EQ(loggedLines(log),
              krvtest::joinLines({krvtest::scopeLines("DeviceManager", "KRVDeviceCore::BaseHostCommand::BaseHostCommand",
                           krvtest::scopeLines("DeviceManager", "KRVDeviceCore::BaseHostCommand::initOutputReportBuffers")),
                    {logged("<>", kInfo, ferrow + "FerrowHostCommand", "Creating Ferrow host command entity")}}));
    log.clear();
    // The pointer must not be used after this call; what follows reads only the log.
    command->Release();
    // The older command's destructor lines are its own (pinned with it).
    EXPECT_EQ(releasedLines(log), krvtest::scopeLines("<>", ferrow + "Release",
                               {logged("<>", kInfo, ferrow + "Release", "Releasing Ferrow host command")}));

    // Without attributes a switch answers 5 before asking the feature table.
    FerrowHostCommand detached(nullptr);
    log.clear();
    bool on = true;
    EXPECT_EQ(detached.getG616Enabled(&on), DM_RESULT_NOT_SUPPORTED);
    EXPECT_FALSE(on);
    // The trace holds no nested isSupported line, which is what proves the order: the missing
    // attributes are noticed first.
    EXPECT_EQ(loggedLines(log), krvtest::scopeLines("<>", ferrow + "getG616Enabled"));
}

} // namespace
