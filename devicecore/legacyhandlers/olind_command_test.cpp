// The Olind command against the simulated Olind display phone.

#include "devicecore/legacyhandlers/olind_command.h"

#include "devicecore/commands/base_host_command_test_rig.h"
#include "sim/families/olind_model.h"
#include "testsupport/sim_device.h"

#include "testsupport/log_capture.h"
#include "testsupport/trace_lines.h"

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

namespace {

using KRVDeviceCore::OlindCommand;
using sim::hidpipe::DisplayPhone;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

// One phone on its own simulated bus, opened as a device that carries the command under test. The
// bus is declared first and so destroyed last, after the destructor has released the device and
// the model and phone pointers are gone.
class OlindRig {
public:
    explicit OlindRig(uint16_t release = 0x0100)
    {
        sim::DeviceConfig config = sim::families::olindConfig("olind");
        // The release number given here is what getVersion later formats, so a test picks its
        // version text through the constructor.
        config.version = release;
        model = bus->plug(config);
        phone = std::make_shared<DisplayPhone>(*model);
        model->setResponder(phone);
        const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
        device = opened.device;
        device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(opened.hid));
        command = new OlindCommand(device);
        // Installed before the first operation, so the command's waits go to the rig's clock from
        // the start.
        command->setWaitClock(clock);
        // The shared pointer handed to the device owns the command. The rig keeps a borrowed raw
        // pointer, which is why its destructor releases the device alone.
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter()));
    }
    ~OlindRig() { device->Release(); }

    std::vector<Bytes> takeWrites()
    { return krvtest::takeWrites(*model); }

    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<DisplayPhone> phone;
    std::shared_ptr<krvtest::older::RecordingClock> clock = std::make_shared<krvtest::older::RecordingClock>();
    KRVDeviceCore::Device* device = nullptr;
    OlindCommand* command = nullptr;
};

// An output report of the phone: the bytes given, zero padded to its 64.
Bytes output(Bytes prefix)
{
    // Three given bytes become 64 with 61 zeros behind them. A prefix longer than 64 would be cut.
    prefix.resize(64, 0);
    return prefix;
}

TEST(OlindCommand, AudioStateDrivesOutputA1)
{
    OlindRig rig;
    // State 3 is refused before anything reaches the wire, which the empty write list shows. State
    // 1 must then give exactly one report.
    EXPECT_EQ(rig.command->setAudioState(3), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(rig.takeWrites().empty());
    EXPECT_EQ(rig.command->setAudioState(1), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{output({0x04, 0x01, 0x00})});
    EXPECT_TRUE(rig.phone->audioOn());
    EXPECT_EQ(rig.command->setAudioState(2), DM_RESULT_SUCCESS);
    EXPECT_FALSE(rig.phone->audioOn());
    EXPECT_EQ(rig.phone->controlSteps(), (Strings{"audio on", "audio off"}));
}

TEST(OlindCommand, RegistrationSwitchesTheDisplayPathOnInOrder)
{
    OlindRig rig;
    // Kind 2 comes first because the phone's step list grows over the whole test: it must still be
    // empty here for the three steps below to belong to kind 1.
    EXPECT_EQ(rig.command->registerCommand(2), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.phone->controlSteps(), Strings{});

    EXPECT_EQ(rig.command->registerCommand(1), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.phone->controlSteps(), (Strings{"mode 2", "ack on", "display on"}));
    bool on = false;
    EXPECT_EQ(rig.command->getEnableDisplay(&on), DM_RESULT_SUCCESS);
    EXPECT_TRUE(on);
    // Cleared again, since the true left by the first getter would hide a second one that writes
    // nothing.
    on = false;
    EXPECT_EQ(rig.command->getEnableHIDPipeAck(&on), DM_RESULT_SUCCESS);
    EXPECT_TRUE(on);
}

TEST(OlindCommand, AFailingDisplayStepDoesNotStopTheOthersNorTheRegistration)
{
    OlindRig rig;
    // The acknowledgement's write fails; the display is still switched on.
    rig.model->failReport(sim::Operation::SetFeature, 3, 31, 1);
    // "ack on" is missing between the two remaining steps, which shows that the sequence went past
    // the failure and that the registration still succeeded.
    EXPECT_EQ(rig.command->registerCommand(5), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.phone->controlSteps(), (Strings{"mode 2", "display on"}));
}

TEST(OlindCommand, AFailedSignOnSwitchesNothing)
{
    OlindRig rig;
    // The failing output write hits the registration itself, so registerCommand returns before its
    // display steps and the phone records none.
    rig.model->failReport(sim::Operation::Write, 4, 31, 1);
    EXPECT_NE(rig.command->registerCommand(1), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.phone->controlSteps(), Strings{});
}

TEST(OlindCommand, VersionIsTheReleaseNumber)
{
    // 0x01A2 must come out as "1A2": upper case, with the leading zero dropped. Kinds 1 and 2 are
    // expected to give the same text.
    OlindRig rig(0x01A2);
    wchar_t text[8] = L"x";
    EXPECT_EQ(rig.command->getVersion(1, text, 8), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(text), L"1A2");
    EXPECT_EQ(rig.command->getVersion(2, text, 8), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(text), L"1A2");
    // One character cannot hold three digits and a terminator. The call must fail and leave the
    // 'z' in place rather than write a shortened text.
    wchar_t one[1] = {L'z'};
    EXPECT_EQ(rig.command->getVersion(1, one, 1), DM_RESULT_ERROR);
    EXPECT_EQ(one[0], L'z');
    EXPECT_EQ(rig.command->getVersion(3, text, 8), DM_RESULT_NOT_SUPPORTED);
}

TEST(OlindCommand, ClaimsFourFeaturesAndAsksTheOlderCommandForTheRest)
{
    OlindRig rig;
    // A plain base command on the same device is the reference, so the second loop compares
    // answers and does not fix what the base supports.
    KRVDeviceCore::BaseHostCommand plain(rig.device);
    plain.setWaitClock(rig.clock);
    for (int32_t feature : {4, 6, 10, 18})
        EXPECT_TRUE(rig.command->isSupported(feature)) << feature;
    for (int32_t feature : {1, 2, 3, 9, 16, 19})
        EXPECT_EQ(rig.command->isSupported(feature), plain.isSupported(feature)) << feature;
}

// Every replaced operation's lines, whole and in order: its trace under the
// family logger, the base command's steps it runs through and the barrier's.
TEST(OlindCommand, EveryOperationWritesExactlyItsLines)
{
    using Lines = krvtest::LogLines;
    using krvtest::operator+;
    // The rows' lambdas capture these two by reference, so they are declared ahead of the table
    // and outlive it.
    bool flag = false;
    wchar_t text[8] = {};
    struct Row {
        const char* name;
        std::function<void(OlindCommand&)> call;
        Lines expected;
    };
    // Builds an operation's own scope around the lines of the steps it runs, so nesting and order
    // are both part of the comparison.
    auto own = [](const std::string& op, const Lines& inner = {}) {
        return krvtest::scopeLines("<>", "KRVDeviceCore::OlindCommand::" + op, inner);
    };
    auto base = [](const std::string& op) {
        return krvtest::scopeLines("DeviceManager", "KRVDeviceCore::BaseHostCommand::" + op);
    };
    const Row rows[] = {
        {"setAudioState on", [](OlindCommand& c) { c.setAudioState(1); }, own("setAudioState")},
        {"setAudioState of another state", [](OlindCommand& c) { c.setAudioState(3); }, own("setAudioState")},
        {"registerCommand", [](OlindCommand& c) { c.registerCommand(1); },
         own("registerCommand", base("registerCommand") + own("setHIDPipeMode", base("setHIDPipeModeBase")) +
                                    own("setEnableHIDPipeAck", base("setFeatureUsage")) +
                                    own("setEnableDisplay", base("setFeatureUsage")))},
        {"registerCommand of another kind", [](OlindCommand& c) { c.registerCommand(2); },
         own("registerCommand", base("registerCommand"))},
        {"getVersion", [&](OlindCommand& c) { c.getVersion(1, text, 8); }, own("getVersion")},
        {"isSupported of its own", [](OlindCommand& c) { c.isSupported(6); }, own("isSupported")},
        {"isSupported of the base", [](OlindCommand& c) { c.isSupported(1); },
         own("isSupported", base("isSupported"))},
        {"getEnableHIDPipeAck", [&](OlindCommand& c) { c.getEnableHIDPipeAck(&flag); },
         own("getEnableHIDPipeAck", base("getFeatureUsage"))},
        {"getEnableDisplay", [&](OlindCommand& c) { c.getEnableDisplay(&flag); },
         own("getEnableDisplay", base("getFeatureUsage"))},
    };
    // The base command's own steps are its Part's; here only the operations
    // this command calls on it.
    std::vector<std::string> functions = {"KRVDeviceCore::OlindCommand::", "DM_xcptnet", "xcptnet"};
    // The closing " - " ends the operation's name, so a longer name with the same beginning is not
    // let through.
    for (const char* op : {"registerCommand", "setHIDPipeModeBase", "setFeatureUsage",
                           "getFeatureUsage", "isSupported"})
        functions.push_back(std::string("KRVDeviceCore::BaseHostCommand::") + op + " - ");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh phone, so no state passes from one operation to the next. The
        // capture starts after the rig is built, which keeps the set-up's lines out of the
        // comparison.
        OlindRig rig;
        krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
        krvtest::LogCapture log;
        row.call(*rig.command);
        EXPECT_EQ(log.componentLines({{"<>", "DeviceManager"}, functions}), row.expected);
    }
}

} // namespace
