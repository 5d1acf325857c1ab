// Product identity and extended settings of the newer command on the
// simulated newer headset: targets, the HID-pipe fallback of the headset's
// serial number and build code, the model id over HID or Wirepath, extended
// range mode, and the forwarders reached by position.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_lines.h"
#include "devicecore/commands/host_command_test_fakes.h"
#include "devicecore/commands/newer_headset_rig.h"
#include "devicecore/wirepath/wp_engine_test_rig.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
using KRVDeviceCore::BaseHostCommand2;
using krvtest::hostcommand::Bytes;
using krvtest::hostcommand::HeadsetRig;
using krvtest::hostcommand::hex;
using sim::headset::NewerHeadsetOptions;
using sim::headset::UsageVariant;

// Bytes 5 and 6 are 0x00 and 0xFF, so a copy that stopped at a zero byte, as a text copy does,
// would fail the comparison.
const std::array<uint8_t, 16> kSerial = {0x53, 0x4E, 0x2D, 0x30, 0x39, 0x00, 0xFF, 0x10,
                                         0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};

// Takes the writes recorded so far and keeps those whose first byte is the vendor command report
// id. Taking empties the record, so two calls in a row each see just the requests made since the
// one before.
std::vector<Bytes> commandReports(HeadsetRig& rig)
{
    std::vector<Bytes> reports;
    for (const Bytes& report : rig.takeWrites())
        if (report.at(0) == sim::headset::report::kCommand)
            reports.push_back(report);
    return reports;
}

// The headset answers at once; the wait ends on its answer (or, should it
// never come, once nothing is on its way from the headset).
void answerSerials(HeadsetRig& rig)
{
    // Set before a request is made, so that a lost answer ends the wait through the simulated bus
    // and not through real time.
    rig.command->wirepath().setWaitClock(krvtest::busSettledClock(rig.bus.bus()));
    // The state is read, changed and written back as a whole; the headset sees the new values once
    // setState runs.
    auto state = rig.headset->state();
    // The keys match the bytes in the requests: 0x0A17 is asked for with "0A 17" and 0x0A19 with
    // "0A 19".
    state.serialNumbers[0x0A17] = kSerial;
    // The build code differs from the serial number in byte 0 alone, so checking that byte is
    // enough to tell which of the two was returned.
    std::array<uint8_t, 16> build = kSerial;
    build[0] = 0xB0;
    state.serialNumbers[0x0A19] = build;
    rig.headset->setState(state);
}

// Every own identity operation on the attached headset (whose Wirepath
// service does not know the headset's serial number and build code, and which
// has the model id usage), a forwarder and a not-supported slot: the result
// and the whole ordered sequence of the command's lines. Extended range mode
// traces under the engine's names, not the command's.
TEST(NewerCommandIdentity, LinesAsATable)
{
    using krvtest::hostcommand::Line;
    using krvtest::hostcommand::Lines;
    using krvtest::hostcommand::newer;
    using Case = krvtest::hostcommand::LineCase<BaseHostCommand2>;
    // The cases capture these by reference and share them, so they must live until the last table
    // has run.
    std::array<uint8_t, 16> buffer{};
    // 16 is the least the pipe accepts, and a successful pipe read writes 16 back, so the build
    // code case can reuse the variable after the serial number case.
    uint32_t length = 16;
    uint32_t model = 0;
    uint16_t language = 0;
    bool flag = false;
    const char* pipe = "getSerialNumberThroughHidPipe";
    auto info = [&](const std::string& text) { return newer.line(pipe, 20000, text); };
    // One expected block serves both headset values, as the pipe kind does not show in these
    // lines. The order is part of the expectation: the interface check, then the request with its
    // three nested steps, then the two messages.
    const Lines throughPipe = newer.scope(
        pipe, newer.scope("isMultipleInterfaceSupported") +
                  newer.scope("requestSerialNumber", newer.scope("getOutputReportSize") +
                                                         newer.scope("getReportIdForUsage") +
                                                         newer.scope("writeOutput")) +
                  info("Serial number request sent through HID pipe. Waiting for response from device...") +
                  info("Serial number received successfully through HID pipe."));
    // A row holds a name, the call, its expected result and its expected lines. Target 3 rows
    // expect the bare scope, which shows that the operation was entered but went no further.
    const std::vector<Case> cases = {
        {"getProductSerialNumber 3",
         [&](BaseHostCommand2& c) { return int(c.getProductSerialNumber(3, buffer.data(), &length)); },
         DM_RESULT_ERROR, newer.scope("getProductSerialNumber")},
        {"getProductSerialNumber 2",
         [&](BaseHostCommand2& c) { return int(c.getProductSerialNumber(2, buffer.data(), &length)); },
         DM_RESULT_SUCCESS, newer.scope("getProductSerialNumber", throughPipe)},
        {"getProductBuildCode 2",
         [&](BaseHostCommand2& c) { return int(c.getProductBuildCode(2, buffer.data(), &length)); },
         DM_RESULT_SUCCESS, newer.scope("getProductBuildCode", throughPipe)},
        {"setProductSerialNumber 3",
         [&](BaseHostCommand2& c) { return int(c.setProductSerialNumber(3, buffer.data(), 16)); }, DM_RESULT_ERROR,
         newer.scope("setProductSerialNumber")},
        {"setProductBuildCode 3",
         [&](BaseHostCommand2& c) { return int(c.setProductBuildCode(3, buffer.data(), 16)); }, DM_RESULT_ERROR,
         newer.scope("setProductBuildCode")},
        {"getModelID 1", [&](BaseHostCommand2& c) { return int(c.getModelID(1, &model)); }, DM_RESULT_SUCCESS,
         newer.scope("getModelID", newer.scope("getFeatureValue"))},
        {"getExtendedRangeModeEnabled",
         [&](BaseHostCommand2& c) {
             // The result is dropped and 0 returned because this row is about the lines: none may
             // appear under the command's name. The getLanguage row works the same way.
             c.getExtendedRangeModeEnabled(&flag);
             return 0;
         },
         0, {}},
        {"getLanguage",
         [&](BaseHostCommand2& c) {
             c.getLanguage(&language);
             return 0;
         },
         0, {}},
        {"getSCOTone", [&](BaseHostCommand2& c) { return int(c.getSCOTone(&flag)); }, DM_RESULT_NOT_SUPPORTED, {}},
    };
    // Whenever this setup runs it builds and attaches a rig of its own, so changes made to a
    // headset by one run do not reach another.
    krvtest::hostcommand::expectEachCase(cases, [&](const auto& check) {
        HeadsetRig rig;
        rig.attach();
        answerSerials(rig);
        // Read after answerSerials, so writing the state back keeps the serial numbers stored
        // there and adds the model id value.
        auto state = rig.headset->state();
        state.values[0x7D] = 0x1234;
        rig.headset->setState(state);
        check(*rig.command);
    });
    // Needs its own table because its setup differs: the command is built without attributes,
    // which an attached rig would supply.
    const std::vector<Case> withoutAttributes = {
        {"getModelID 1", [&](BaseHostCommand2& c) { return int(c.getModelID(1, &model)); }, DM_RESULT_NOT_SUPPORTED,
         newer.refused("getModelID", "DeviceAttributes are not initialized")},
    };
    krvtest::hostcommand::expectEachCase(withoutAttributes, [&](const auto& check) {
        // Declared before the command that points to it, so it is destroyed after the command.
        krvtest::hostcommand::FakeDevice device(nullptr);
        std::unique_ptr<BaseHostCommand2, IDisposableDeleter> bare(new BaseHostCommand2(&device, nullptr));
        check(*bare);
    });
}

// Buffer and length are valid throughout, which leaves the target as the only reason for a
// refusal.
TEST(NewerCommandIdentity, TargetsOtherThanOneAndTwoAreRefused)
{
    HeadsetRig rig;
    rig.attach();
    IDeviceExtendedInfo* info = rig.command;
    // Counted after attach, so messages exchanged while attaching do not enter the comparison at
    // the end.
    const size_t messages = rig.headset->wirepath().hostMessages().size();
    std::array<uint8_t, 16> buffer{};
    uint32_t length = 16;
    // The values directly below and above the accepted range of 1 to 2.
    for (uint32_t target : {0u, 3u}) {
        EXPECT_EQ(info->getProductSerialNumber(target, buffer.data(), &length), DM_RESULT_ERROR);
        EXPECT_EQ(info->getProductBuildCode(target, buffer.data(), &length), DM_RESULT_ERROR);
        EXPECT_EQ(info->setProductSerialNumber(target, buffer.data(), 16), DM_RESULT_ERROR);
        EXPECT_EQ(info->setProductBuildCode(target, buffer.data(), 16), DM_RESULT_ERROR);
    }
    // Both ways to the device must stay quiet: no HID write here, and no additional Wirepath
    // message below.
    EXPECT_TRUE(rig.takeWrites().empty());
    EXPECT_EQ(rig.headset->wirepath().hostMessages().size(), messages);
}

// The headset's Wirepath service does not know the value (5): the HID pipe asks
// for it on the vendor command report and the 16 bytes of the answer land in
// the buffer.
TEST(NewerCommandIdentity, HeadsetValuesFallBackToTheHidPipe)
{
    HeadsetRig rig;
    rig.attach();
    answerSerials(rig);
    IDeviceExtendedInfo* info = rig.command;
    uint32_t probe = 16;
    std::array<uint8_t, 16> scratch{};
    // Establishes the precondition of the whole test. If the service knew the value,
    // getProductSerialNumber would return it without using the pipe, and the checks below would
    // say nothing about the fallback; hence ASSERT, which stops the test.
    ASSERT_EQ(rig.command->wirepath().getHeadsetVellumSerialNumber(scratch.data(), &probe), DM_RESULT_NOT_SUPPORTED)
        << "the headset's Wirepath service does not know it";
    // Drops what was written so far, so the next check sees the requests of the call under test
    // alone.
    rig.takeWrites();

    // Deliberately four bytes longer than the answer: length has to come back as 16 instead of 20,
    // and byte 16 has to keep its initial 0.
    std::array<uint8_t, 20> buffer{};
    uint32_t length = 20;
    EXPECT_EQ(info->getProductSerialNumber(2, buffer.data(), &length), DM_RESULT_SUCCESS);
    // Exactly one request is expected. Reading it also clears the record, so the build code check
    // further down does not meet it again.
    EXPECT_EQ(commandReports(rig), std::vector<Bytes>{hex("0C DE 0A 17 00 00 00 00 00 00 00 00 00 00 00 00")});
    EXPECT_EQ(length, 16u);
    EXPECT_TRUE(std::equal(kSerial.begin(), kSerial.end(), buffer.begin()));
    EXPECT_EQ(buffer[16], 0) << "nothing past the 16 bytes";

    length = 16;
    EXPECT_EQ(info->getProductBuildCode(2, buffer.data(), &length), DM_RESULT_SUCCESS);
    EXPECT_EQ(commandReports(rig), std::vector<Bytes>{hex("0C DE 0A 19 00 00 00 00 00 00 00 00 00 00 00 00")});
    // The same buffer still held the serial number, whose first byte is 0x53, so 0xB0 proves that
    // the second call wrote the build code.
    EXPECT_EQ(buffer[0], 0xB0);
}

// The pipe's answer is 16 bytes: a shorter buffer gets nothing and the size.
TEST(NewerCommandIdentity, AShortBufferGetsTheSizeItNeeds)
{
    HeadsetRig rig;
    rig.attach();
    answerSerials(rig);
    std::array<uint8_t, 16> buffer{};
    // A pattern other than zero makes a write into the short buffer visible.
    buffer.fill(0xAA);
    // One below the 16 bytes needed, the nearest length that must be refused.
    uint32_t length = 15;
    EXPECT_EQ(rig.command->getProductSerialNumber(2, buffer.data(), &length), DM_RESULT_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(buffer[0], 0xAA);
    // The size is checked before the pipe is asked, so a refused call costs no request.
    EXPECT_TRUE(commandReports(rig).empty());
    // Without a length there is nowhere to report the needed size, so the answer is an invalid
    // argument instead of a short buffer.
    EXPECT_EQ(rig.command->getProductBuildCode(2, buffer.data(), nullptr), DM_RESULT_INVALID_ARGUMENT);
}

TEST(NewerCommandIdentity, ModelIdOfTheAttachedDevice)
{
    HeadsetRig rig;
    // The part is added before attach, so it is already there when the command first meets the
    // headset.
    rig.headset->addParts({"headsetSettings"});
    rig.attach();
    auto state = rig.headset->state();
    state.values[0x7D] = 0x1234;
    rig.headset->setState(state);
    IDeviceExtendedInfo* info = rig.command;

    auto& wire = rig.headset->wirepath();
    const size_t before = wire.hostMessages().size();
    uint32_t model = 0;
    EXPECT_EQ(info->getModelID(1, &model), DM_RESULT_SUCCESS);
    EXPECT_EQ(model, 0x1234u) << "feature value 0x7D";
    // An unchanged count shows that the value came from the HID feature and that Wirepath was not
    // asked.
    EXPECT_EQ(wire.hostMessages().size(), before);

    // Target 2 goes to the headset's product id over Wirepath even with 0x7D.
    uint32_t engineModel = 0;
    // The engine is asked directly to get a reference for both the answer and the number of
    // messages one such query takes.
    const DMResult engine = rig.command->wirepath().getHeadsetProductId(&engineModel);
    const size_t afterEngine = wire.hostMessages().size();
    // A value that neither source is expected to give, so a call that left the output alone would
    // be noticed.
    model = 77;
    EXPECT_EQ(info->getModelID(2, &model), engine);
    EXPECT_EQ(model, engineModel);
    // The command must cost as many messages as the engine did. If the count was 10 before and 12
    // after the engine's query, it has to be 14 after the command's.
    EXPECT_EQ(wire.hostMessages().size(), afterEngine + (afterEngine - before));
}

TEST(NewerCommandIdentity, ModelIdWithoutTheUsageIsTheHeadsetsProductId)
{
    // The headset is built without usage 0x7D, so getModelID finds attributes but no value and
    // takes its fallback for target 1.
    HeadsetRig rig(NewerHeadsetOptions{{{0x7D, UsageVariant::Absent}}});
    rig.attach();
    uint32_t engineModel = 0;
    const DMResult engine = rig.command->wirepath().getHeadsetProductId(&engineModel);
    uint32_t model = 77;
    // Result and value are compared with the engine's own, so the test holds whether or not the
    // simulated service knows the product id.
    EXPECT_EQ(rig.command->getModelID(1, &model), engine);
    EXPECT_EQ(model, engineModel);

    // Without attributes the attached device's model id is not supported.
    krvtest::hostcommand::FakeDevice device(nullptr);
    std::unique_ptr<BaseHostCommand2, IDisposableDeleter> bare(new BaseHostCommand2(&device, nullptr));
    krvtest::LogCapture log;
    // Set again so that the 0 expected below can only come from getModelID clearing its output
    // before it refuses.
    model = 77;
    EXPECT_EQ(bare->getModelID(1, &model), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(model, 0u);
    EXPECT_TRUE(log.contains("KRVDeviceCore::BaseHostCommand2::getModelID - DeviceAttributes are not initialized"));
}

// Extended range mode is Wirepath setting 0x0F3A: 1 on, 2 off, anything else off and 1.
TEST(NewerCommandIdentity, ExtendedRangeMode)
{
    HeadsetRig rig;
    rig.headset->addParts({"headsetSettings"});
    rig.attach();
    IDeviceSettingsExt* ext = rig.command;
    EXPECT_EQ(ext->setExtendedRangeModeEnabled(true), DM_RESULT_SUCCESS);
    // Looks at the stored setting on the headset's side, which checks the value sent separately
    // from the getter's reading of it.
    EXPECT_EQ(rig.headset->headsetSettings().value(0x0F3A), hex("01"));
    bool enabled = false;
    EXPECT_EQ(ext->getExtendedRangeModeEnabled(&enabled), DM_RESULT_SUCCESS);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(ext->setExtendedRangeModeEnabled(false), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.headset->headsetSettings().value(0x0F3A), hex("02"));
    // Stored directly in the simulated headset, because the setter can only produce 01 or 02.
    rig.headset->headsetSettings().setValue(0x0F3A, hex("03"));
    // Starts as true so that the false expected below proves the output is written even though the
    // call fails.
    enabled = true;
    EXPECT_EQ(ext->getExtendedRangeModeEnabled(&enabled), DM_RESULT_ERROR);
    EXPECT_FALSE(enabled);
}

// The update manager reaches IDeviceExtendedInfo by position: slot 7 is
// setSetIDWriteMode, which the command hands to its engine.
TEST(NewerCommandIdentity, PositionSevenReachesSetIDWriteMode)
{
    // Guards the order of the interface's virtual methods: adding or moving one ahead of this slot
    // would make callers by position reach another operation.
    HeadsetRig rig;
    rig.headset->addParts({"headsetSettings"});
    rig.attach();
    IDeviceExtendedInfo* info = rig.command;
    using Slot = DMResult (*)(IDeviceExtendedInfo*, bool);
    // Relies on the ABI keeping the table pointer at the start of the object. It must be read
    // through the IDeviceExtendedInfo pointer, since the command's other interfaces have tables of
    // their own.
    void** table = *reinterpret_cast<void***>(info);
    // The index counts from 0, so this is the eighth entry. The object is passed explicitly as the
    // first argument, standing in for the hidden this.
    const Slot slot7 = reinterpret_cast<Slot>(table[7]);

    auto& wire = rig.headset->wirepath();
    // Marks where the engine's messages begin; the size of afterEngine marks where they end and
    // the slot's begin.
    const size_t before = wire.hostMessages().size();
    const DMResult engine = rig.command->wirepath().setSetIDWriteMode(true);
    const std::vector<Bytes> afterEngine = wire.hostMessages();
    EXPECT_EQ(slot7(info, true), engine);
    const std::vector<Bytes> afterSlot = wire.hostMessages();
    // Compares the two tails. With 4 messages before and 1 from the engine, entry 4 is compared
    // with what follows from entry 5 on.
    EXPECT_EQ(std::vector<Bytes>(afterSlot.begin() + afterEngine.size(), afterSlot.end()),
              std::vector<Bytes>(afterEngine.begin() + before, afterEngine.end()))
        << "the same request as the engine's own";
}

// The forwarders give the engine's answer and send what the engine sends;
// the not-supported slots answer 5 and leave their argument.
TEST(NewerCommandIdentity, ForwardersAndUnsupportedSlots)
{
    HeadsetRig rig;
    rig.headset->addParts({"headsetSettings"});
    rig.attach();
    BaseHostCommand2& c = *rig.command;
    using Engine = KRVDeviceCore::WPDeviceSettings;
    // Each row pairs a command operation with the engine operation it should reach. The lambdas
    // capture nothing, so they convert to plain function pointers. Results and messages are
    // compared, not the values read.
    const struct {
        const char* name;
        DMResult (*viaCommand)(BaseHostCommand2&);
        DMResult (*viaEngine)(Engine&);
    } cases[] = {
        {"getLanguage", [](BaseHostCommand2& x) { uint16_t v; return x.getLanguage(&v); },
         [](Engine& x) { uint16_t v; return x.getLanguageX(&v); }},
        {"setCallerNameAnnouncement", [](BaseHostCommand2& x) { return x.setCallerNameAnnouncement(true); },
         [](Engine& x) { return x.setCallerNameAnnouncementX(true); }},
        {"getMutePromptInterval", [](BaseHostCommand2& x) { uint16_t v; return x.getMutePromptInterval(&v); },
         [](Engine& x) { uint16_t v; return x.getMutePromptIntervalX(&v); }},
        {"setWearingSensorEnabled", [](BaseHostCommand2& x) { return x.setWearingSensorEnabled(true); },
         [](Engine& x) { bool on = true; return x.setWearingSensorEnabledX(on); }},
        {"getWearingSensorEnabled", [](BaseHostCommand2& x) { bool v; return x.getWearingSensorEnabled(&v); },
         [](Engine& x) { bool v; return x.getWearingSensorEnabledX(&v); }},
        {"setVibrateOnRing", [](BaseHostCommand2& x) { return x.setVibrateOnRing(true); },
         [](Engine& x) { return x.setVibrateOnRing(true); }},
        {"getANCTimeout", [](BaseHostCommand2& x) { uint32_t v; return x.getANCTimeout(&v); },
         [](Engine& x) { uint32_t v; return x.getANCTimeout(&v); }},
        {"getSetID", [](BaseHostCommand2& x) { uint16_t a, b, c2, d; return x.getSetID(&a, &b, &c2, &d); },
         [](Engine& x) { uint16_t a, b, c2, d; return x.getSetID(&a, &b, &c2, &d); }},
        {"getComponentVersion", [](BaseHostCommand2& x) { uint8_t k = 1; uint16_t a, b; return x.getComponentVersion(k, &a, &b); },
         [](Engine& x) { uint8_t k = 1; uint16_t a, b; return x.getComponentVersion(k, &a, &b); }},
    };
    auto& wire = rig.headset->wirepath();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Taken afresh for each row, because the message list keeps growing across the loop.
        const size_t before = wire.hostMessages().size();
        const DMResult engineResult = row.viaEngine(c.wirepath());
        const std::vector<Bytes> afterEngine = wire.hostMessages();
        // Equal results alone could hide a forwarder wired to the wrong engine operation; the
        // message comparison below covers that.
        EXPECT_EQ(row.viaCommand(c), engineResult);
        const std::vector<Bytes> afterCommand = wire.hostMessages();
        EXPECT_EQ(std::vector<Bytes>(afterCommand.begin() + afterEngine.size(), afterCommand.end()),
                  std::vector<Bytes>(afterEngine.begin() + before, afterEngine.end()));
    }

    // Started after the loop, so the engine's trace lines from the forwarders are not captured.
    krvtest::LogCapture log;
    // true, and the 5 used further down, are starting values that a slot clearing its output would
    // change.
    bool flag = true;
    EXPECT_EQ(c.getSCOTone(&flag), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(flag);
    EXPECT_EQ(c.setSCOTone(false), DM_RESULT_NOT_SUPPORTED);
    int argument = 5;
    EXPECT_EQ(c.reserved2(&argument), DM_RESULT_NOT_SUPPORTED);
    // The same variable goes in twice, so the one check below covers both parameters.
    EXPECT_EQ(c.reserved36(&argument, &argument), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(argument, 5);
    EXPECT_TRUE(log.texts().empty()) << "no trace line";
}

} // namespace
