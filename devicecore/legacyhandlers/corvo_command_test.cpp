// The Corvo command against the simulated Corvo dongle.

#include "devicecore/legacyhandlers/corvo_command.h"

#include "devicecore/manager/device.h"
#include "devicecore/manager/device_attributes.h"
#include "devicecore/runtime/dev_mgr_exc.h"
#include "platform/hid/sim_backend.h"
#include "sim/families/corvo_model.h"
#include "sim/model_registry.h"
#include "testsupport/log_capture.h"
#include "testsupport/trace_lines.h"
#include "testsupport/sim_device.h"

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using sim::Operation;
using Bytes = std::vector<uint8_t>;

// Attributes that cannot make a usage object: the device manager's own
// exception, as a failing HID layer raises it.
class RefusingAttributes : public KRVDeviceCore::DeviceAttributes {
public:
    using DeviceAttributes::DeviceAttributes;
    IDeviceUsage* GetDeviceUsage(int) override { throw DevMgrExc(7, "no usage object"); }
};

// One simulated dongle with an opened device and the command under test. Each test builds its own
// rig, so neither the report contents nor the remembered audio state carry over from one test to
// another.
class CorvoRig {
public:
    // `options`: the dongle as a scenario names it, with these options;
    // `refusing`: attributes whose usage objects cannot be made.
    explicit CorvoRig(bool attributes = true, const nlohmann::json* options = nullptr, bool refusing = false)
    {
        model = bus->plug(sim::families::corvoConfig("corvo", 0xAD78, 0x0100));
        if (options) {
            // On this path the model is made by name from the registry and `corvo` stays null, so
            // a test with options must not use settingsReads or other calls through `corvo`.
            sim::families::registerCorvoModel();
            model->setResponder(sim::makeResponder("corvo", *model, *options));
        } else {
            corvo = std::make_shared<sim::families::CorvoModel>(*model);
            model->setResponder(corvo);
        }
        const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
        device = opened.device;
        // `refusing` wins over `attributes`. Either way the attributes must be in place before the
        // command is built below, because its constructor asks the device for them once.
        if (refusing)
            device->setDeviceAttributes(new RefusingAttributes(opened.hid));
        else if (attributes)
            device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(opened.hid));
        command = new KRVDeviceCore::CorvoCommand(device);
        // The shared pointer handed to the device owns the command. The raw pointer stays for the
        // tests to call through and must not be deleted by them.
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter()));
    }
    // The device is released in the destructor's body, so before the members go: the model and the
    // simulated bus are still alive at that moment.
    ~CorvoRig() { device->Release(); }

    // The output and feature reports the dongle received since the last call.
    std::vector<Bytes> takeWrites()
    { return krvtest::takeWrites(*model); }
    // Counts the reads of feature report 3, which holds the audio, mute and registration flags.
    // Waiting for the model to be idle first keeps a request still under way from being missed.
    // Tests compare two counts to show that a call did not read.
    unsigned settingsReads()
    {
        model->waitIdle();
        return corvo->featureReads(3);
    }

    // Declared first so that it is built before the model is plugged into it and destroyed after
    // the model's pointers.
    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::families::CorvoModel> corvo;
    KRVDeviceCore::Device* device = nullptr;
    KRVDeviceCore::CorvoCommand* command = nullptr;
};

// Feature report 3 (as long as the longest feature report, 4 bytes):
// bit 0 audio 0xA1, bit 1 mute 0xB5, bit 2 registration 0x01.
TEST(CorvoCommand, AudioStateIsWrittenOnceAndThenRemembered)
{
    CorvoRig rig;
    // The remembered state starts at 0, so this call goes to the device: report 3 is read as all
    // zero, bit 0 is set and 0x01 is written back.
    ASSERT_EQ(rig.command->setAudioState(1), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{{0x03, 0x01, 0x00, 0x00}}));
    EXPECT_EQ(rig.command->audioState(), 1);
    // The baseline is taken after the first call, whose read-modify-write has already read the
    // report.
    const unsigned reads = rig.settingsReads();
    EXPECT_EQ(rig.command->setAudioState(1), DM_RESULT_SUCCESS);
    EXPECT_TRUE(rig.takeWrites().empty());
    EXPECT_EQ(rig.settingsReads(), reads) << "the second call reads nothing either";

    // The radio link went down: the device is off already.
    rig.command->SetRFLinkState(false);
    // The link change just stores 2 and sends nothing. The following request for 2 then equals the
    // remembered state and returns success without a read or a write.
    EXPECT_EQ(rig.command->audioState(), 2);
    EXPECT_EQ(rig.command->setAudioState(2), DM_RESULT_SUCCESS);
    EXPECT_TRUE(rig.takeWrites().empty());
    EXPECT_EQ(rig.settingsReads(), reads);
}

TEST(CorvoCommand, AnyStateButOneSwitchesTheAudioOffAndIsRemembered)
{
    CorvoRig rig;
    // Audio and mute both on make the flag byte 0x03. Clearing bit 0 for the audio must leave
    // 0x02, which shows that the command writes back what it read and does not build the report
    // from nothing.
    rig.corvo->setFeature(0xA1, 1);
    rig.corvo->setFeature(0xB5, 1);
    ASSERT_EQ(rig.command->setAudioState(7), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{{0x03, 0x02, 0x00, 0x00}})) << "the mute bit stays";
    // The state is remembered as given, 7, and not turned into 2. That is why the same call again
    // is skipped.
    EXPECT_EQ(rig.command->audioState(), 7);
    EXPECT_EQ(rig.command->setAudioState(7), DM_RESULT_SUCCESS);
    EXPECT_TRUE(rig.takeWrites().empty());
}

TEST(CorvoCommand, StateAndMuteAreReadFromTheDevice)
{
    CorvoRig rig;
    // The start values differ from the expected results 2 and false, so a call that left them
    // alone would fail the test.
    int32_t state = 9;
    bool muted = true;
    ASSERT_EQ(rig.command->getAudioState(&state), DM_RESULT_SUCCESS);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(rig.command->audioState(), 2);
    ASSERT_EQ(rig.command->getMute(&muted), DM_RESULT_SUCCESS);
    EXPECT_FALSE(muted);

    // Changed in the model behind the command's back. The remembered state is 2 here, so getting 1
    // proves that getAudioState asks the device and then replaces what was remembered.
    rig.corvo->setFeature(0xA1, 1);
    rig.corvo->setFeature(0xB5, 1);
    ASSERT_EQ(rig.command->getAudioState(&state), DM_RESULT_SUCCESS);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(rig.command->audioState(), 1);
    ASSERT_EQ(rig.command->getMute(&muted), DM_RESULT_SUCCESS);
    EXPECT_TRUE(muted);
    EXPECT_TRUE(rig.takeWrites().empty());
}

// A failed read or write is reported with its code and changes nothing that
// the command remembers, so that a later call tries the device again.
TEST(CorvoCommand, FailuresAreReportedAndNotRemembered)
{
    CorvoRig rig;
    // The failure is limited to one report by the last argument, so the same request succeeds
    // further down. The read before the write still works, and the code checked is therefore the
    // write's.
    rig.model->failReport(Operation::SetFeature, 3, 31, 1);
    const DMResult failed = rig.command->setAudioState(1);
    EXPECT_EQ(failed, DM_RESULT_ERROR) << "the write's code";
    EXPECT_EQ(rig.command->audioState(), 0);
    // Empties the record, so that the next comparison sees just the writes of the second attempt.
    rig.takeWrites();
    // The failed call left 0 remembered. Had it stored 1, this call would be skipped and the
    // dongle would stay off.
    ASSERT_EQ(rig.command->setAudioState(1), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{{0x03, 0x01, 0x00, 0x00}}));
    EXPECT_EQ(rig.command->audioState(), 1);

    rig.model->failReport(Operation::SetFeature, 3, 31, 1);
    EXPECT_EQ(rig.command->registerCommand(1), failed);

    // Reads: the read's code, the remembered state untouched, out values as
    // the operation set them before reading.
    rig.model->failReport(Operation::GetFeature, 3, 31);
    // No count is given here, so the reads keep failing for all the calls that follow. The 9 must
    // become 0, since getAudioState clears its out value before it reads.
    int32_t state = 9;
    bool muted = true;
    const DMResult readFailed = rig.command->getAudioState(&state);
    EXPECT_EQ(readFailed, DM_RESULT_ERROR) << "the read's code";
    EXPECT_EQ(state, 0);
    EXPECT_EQ(rig.command->audioState(), 1);
    EXPECT_EQ(rig.command->getMute(&muted), readFailed);
    EXPECT_FALSE(muted);
    // Asks for 2 because 1 is remembered: a request for 1 would return success without touching
    // the device and hide the read failure.
    EXPECT_EQ(rig.command->setAudioState(2), readFailed);
    EXPECT_EQ(rig.command->registerCommand(1), readFailed);
    EXPECT_EQ(rig.command->audioState(), 1);
    rig.takeWrites();
    EXPECT_TRUE(rig.takeWrites().empty()) << "a failed read writes nothing";
}

TEST(CorvoCommand, RegistrationSetsOrClearsItsFlagOnly)
{
    CorvoRig rig;
    rig.corvo->setFeature(0xB5, 1);
    ASSERT_EQ(rig.command->registerCommand(1), DM_RESULT_SUCCESS);
    ASSERT_EQ(rig.command->registerCommand(2), DM_RESULT_SUCCESS);
    ASSERT_EQ(rig.command->registerCommand(13), DM_RESULT_SUCCESS);
    // With mute on, kind 1 adds bit 2 to 0x02 and gives 0x06; kinds 2 and 13 both clear it again.
    // The third write repeats the second, because the registration is not remembered and so not
    // skipped.
    EXPECT_EQ(rig.takeWrites(),
              (std::vector<Bytes>{{0x03, 0x06, 0x00, 0x00}, {0x03, 0x02, 0x00, 0x00}, {0x03, 0x02, 0x00, 0x00}}));
    for (int32_t feature = 0; feature <= 20; ++feature)
        EXPECT_EQ(rig.command->isSupported(feature), feature == 9) << feature;
}

TEST(CorvoCommand, RingerGoesOutOnTheTelephonyPage)
{
    CorvoRig rig;
    EXPECT_EQ(rig.command->setRing(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->setRing(false), DM_RESULT_SUCCESS);
    // Output report 2 is its id and one byte, whose bit 0 is the ringer. The history check below
    // also names page 0x000B, which the bytes alone do not show.
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{{0x02, 0x01}, {0x02, 0x00}}));
    EXPECT_EQ(rig.corvo->outputHistory(0x9E, 0x000B), (std::vector<uint32_t>{1, 0}));
    // Both output operations are made to fail, so the expected error does not depend on which of
    // them carries the ringer.
    rig.model->failReport(Operation::Write, 2, 31);
    rig.model->failReport(Operation::SetOutputReport, 2, 31);
    EXPECT_EQ(rig.command->setRing(true), DM_RESULT_ERROR);
}

TEST(CorvoCommand, VersionTexts)
{
    struct Case {
        Bytes firmware;
        int32_t kind;
        int32_t capacity;
        DMResult result;
        std::wstring text; // "xxxx": the buffer untouched
    };
    // Each firmware number is one nibble printed in decimal: 0xAF 0x0C starts with the nibbles 10,
    // 15 and 0. That text, "10.15.0", has seven characters and needs a capacity of 8 with its
    // terminator, so 8 passes and 7 is refused.
    const Case cases[] = {
        {{0x12, 0x34, 0x56}, 2, 16, DM_RESULT_SUCCESS, L"1.2.3"},
        {{0x12, 0x34, 0x56}, 3, 16, DM_RESULT_SUCCESS, L"4.5.6"},
        {{0xAF, 0x0C, 0x00}, 2, 16, DM_RESULT_SUCCESS, L"10.15.0"},
        {{0xAF, 0x0C, 0x00}, 2, 8, DM_RESULT_SUCCESS, L"10.15.0"},
        {{0xAF, 0x0C, 0x00}, 2, 7, DM_RESULT_BUFFER_TOO_SMALL, L"xxxx"},
        {{0x12, 0x34, 0x56}, 3, 0, DM_RESULT_BUFFER_TOO_SMALL, L"xxxx"},
        {{0x12, 0x34, 0x56}, 1, 16, DM_RESULT_NOT_SUPPORTED, L"xxxx"},
        {{0x12, 0x34, 0x56}, 4, 16, DM_RESULT_NOT_SUPPORTED, L"xxxx"},
    };
    CorvoRig rig;
    for (const auto& c : cases) {
        rig.corvo->setFeatureArray(0x09, c.firmware);
        const unsigned reads = rig.corvo->featureReads(4);
        // Filled anew for each case, so that "xxxx" afterwards proves a refused call wrote
        // nothing, not even a terminator.
        wchar_t buffer[16] = {L'x', L'x', L'x', L'x', 0};
        EXPECT_EQ(rig.command->getVersion(c.kind, buffer, c.capacity), c.result) << c.kind << "/" << c.capacity;
        EXPECT_EQ(std::wstring(buffer), c.text) << c.kind << "/" << c.capacity;
        rig.model->waitIdle();
        // The version bytes are in feature report 4. One more read is expected for kinds 1 and 4
        // too, since getVersion tests the kind after reading.
        EXPECT_EQ(rig.corvo->featureReads(4), reads + 1) << "every kind reads the device";
    }
    // A null buffer holds no text: 2, whatever size is given.
    rig.corvo->setFeatureArray(0x09, {0x12, 0x34, 0x56});
    EXPECT_EQ(rig.command->getVersion(2, nullptr, 16), DM_RESULT_BUFFER_TOO_SMALL);
    rig.model->failReport(Operation::GetFeature, 4, 31, 1);
    wchar_t buffer[16] = {L'x', 0};
    EXPECT_NE(rig.command->getVersion(2, buffer, 16), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(buffer), L"x");
}

TEST(CorvoCommand, WithoutAttributesEveryDeviceOperationGivesOne)
{
    // The device gets no attributes, so the command cannot make a usage object and each operation
    // stops before any report is sent.
    CorvoRig rig(false);
    int32_t state = 9;
    bool muted = true;
    wchar_t buffer[8] = {L'x', 0};
    EXPECT_EQ(rig.command->setRing(true), DM_RESULT_ERROR);
    EXPECT_EQ(rig.command->getAudioState(&state), DM_RESULT_ERROR);
    EXPECT_EQ(rig.command->getMute(&muted), DM_RESULT_ERROR);
    EXPECT_EQ(rig.command->setAudioState(1), DM_RESULT_ERROR);
    EXPECT_EQ(rig.command->registerCommand(1), DM_RESULT_ERROR);
    EXPECT_EQ(rig.command->getVersion(2, buffer, 8), DM_RESULT_ERROR);
    EXPECT_EQ(std::wstring(buffer), L"x");
    // Null out pointers are tested before the device is used, so they give the argument error even
    // here, where a valid pointer gives DM_RESULT_ERROR.
    EXPECT_EQ(rig.command->getAudioState(nullptr), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(rig.command->getMute(nullptr), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_TRUE(rig.takeWrites().empty());
}

TEST(CorvoCommand, AnExceptionInABodyGivesItsCodeAndIsLoggedUnderTheFamilyLogger)
{
    // The third argument installs RefusingAttributes, whose GetDeviceUsage throws with code 7.
    CorvoRig rig(true, nullptr, true);
    krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
    krvtest::LogCapture log;
    int32_t state = 0;
    bool muted = false;
    const struct {
        const char* name;
        std::function<DMResult()> call;
    } cases[] = {
        {"setRing", [&] { return rig.command->setRing(true); }},
        {"getAudioState", [&] { return rig.command->getAudioState(&state); }},
        {"setAudioState", [&] { return rig.command->setAudioState(1); }},
        {"getMute", [&] { return rig.command->getMute(&muted); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each call, so that the single record expected below belongs to this
        // operation alone.
        log.clear();
        // The barrier passes the exception's own code through and does not replace it with a
        // general error.
        EXPECT_EQ(c.call(), static_cast<DMResult>(7));
        const auto records = log.componentRecords("DM_xcptnet - DM exception 7: no usage object");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].logger, "<>");
        EXPECT_EQ(records[0].level, log4cplus::DEBUG_LOG_LEVEL);
    }
    EXPECT_TRUE(rig.takeWrites().empty());
}

// Every operation's lines, whole and in order: its trace scope, the own steps
// it runs through and the barrier's line when a body throws.
TEST(CorvoCommand, EveryOperationWritesExactlyItsLines)
{
    using Lines = krvtest::LogLines;
    using krvtest::operator+;
    // Wraps the inner lines in the lines of one trace scope. Nested calls of this helper therefore
    // mirror the call chain, as in getAudioState, GetAudioEnabled, GetFeatureUsage.
    auto op = [](const std::string& name, const Lines& inner = {}) {
        return krvtest::scopeLines("<>", "KRVDeviceCore::CorvoCommand::" + name, inner);
    };
    // For a scope that an exception leaves. GetFeatureUsage and SetFeatureUsage have no barrier,
    // so they unwind and their caller's barrier logs afterwards. SetOutputUsage catches inside its
    // own scope, so there the logged line stands between ordinary scope lines.
    auto unwound = [](const std::string& name) {
        return krvtest::unwoundScopeLines("<>", "KRVDeviceCore::CorvoCommand::" + name);
    };
    const Lines thrown =
        krvtest::line(log4cplus::DEBUG_LOG_LEVEL, "<>", "DM_xcptnet - DM exception 7: no usage object");
    int32_t state = 0;
    bool muted = false;
    wchar_t text[16] = {};
    struct Row {
        const char* name;
        bool refusing; // usage objects cannot be made
        std::function<void(KRVDeviceCore::CorvoCommand&)> call;
        Lines expected;
    };
    const Row rows[] = {
        {"setRing", false, [](auto& c) { c.setRing(true); }, op("setRing", op("SetOutputUsage"))},
        {"getAudioState", false, [&](auto& c) { c.getAudioState(&state); },
         op("getAudioState", op("GetAudioEnabled", op("GetFeatureUsage")))},
        {"setAudioState", false, [](auto& c) { c.setAudioState(1); },
         op("setAudioState", op("SetAudioEnabled", op("SetFeatureUsage")))},
        {"setAudioState to the state the link gave", false,
         [](auto& c) {
             // Makes 2 the remembered state, so the expected lines end at SetAudioEnabled with no
             // SetFeatureUsage scope inside.
             c.SetRFLinkState(false);
             c.setAudioState(2);
         },
         op("SetRFLinkState") + op("setAudioState", op("SetAudioEnabled"))},
        {"getMute", false, [&](auto& c) { c.getMute(&muted); }, op("getMute", op("GetMuted", op("GetFeatureUsage")))},
        {"registerCommand", false, [](auto& c) { c.registerCommand(1); }, op("registerCommand", op("SetFeatureUsage"))},
        {"getVersion", false, [&](auto& c) { c.getVersion(2, text, 16); }, op("getVersion")},
        {"isSupported", false, [](auto& c) { c.isSupported(9); }, {}},
        {"setRing throwing", true, [](auto& c) { c.setRing(true); }, op("setRing", op("SetOutputUsage", thrown))},
        {"getAudioState throwing", true, [&](auto& c) { c.getAudioState(&state); },
         op("getAudioState", op("GetAudioEnabled", unwound("GetFeatureUsage") + thrown))},
        {"registerCommand throwing", true, [](auto& c) { c.registerCommand(1); },
         op("registerCommand", unwound("SetFeatureUsage") + thrown)},
        {"getVersion throwing", true, [&](auto& c) { c.getVersion(2, text, 16); }, op("getVersion", thrown)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new rig for each row keeps a state remembered in one row from shortening the next. It
        // is built before the log capture starts, so the constructor's lines are not among those
        // compared.
        CorvoRig rig(true, nullptr, row.refusing);
        krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
        krvtest::LogCapture log;
        row.call(*rig.command);
        EXPECT_EQ(
            log.componentLines({{"<>", "DeviceManager"}, {"KRVDeviceCore::CorvoCommand::", "DM_xcptnet"}}),
            row.expected);
    }
}

TEST(CorvoCommand, TheScenarioDongleStartsWithItsFirmwareAndLink)
{
    const nlohmann::json options = {{"firmware", {0x12, 0x34, 0x56}}, {"link", true}};
    // The dongle is built from the options as a scenario would do it, so firmware and link must
    // come from them: kind 3 reads the last three nibbles as 4.5.6, and the link option shows as
    // audio state 1.
    CorvoRig rig(true, &options);
    wchar_t buffer[16] = {};
    ASSERT_EQ(rig.command->getVersion(3, buffer, 16), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(buffer), L"4.5.6");
    int32_t state = 0;
    ASSERT_EQ(rig.command->getAudioState(&state), DM_RESULT_SUCCESS);
    EXPECT_EQ(state, 1);
}

} // namespace
