// Peripheral-device queries and advanced settings of the newer command on the
// simulated newer headset: each own setting written byte for byte and read
// back with its encoding, the devices without the usages (Wirepath, 5 or 1),
// the forwarders, and no attributes.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_lines.h"
#include "devicecore/commands/host_command_test_fakes.h"
#include "devicecore/commands/newer_headset_rig.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using KRVDeviceCore::BaseHostCommand2;
using krvtest::hostcommand::Bytes;
using krvtest::hostcommand::HeadsetRig;
using krvtest::hostcommand::hex;
using sim::headset::NewerHeadsetOptions;
using sim::headset::UsageVariant;

using CommandPtr = std::unique_ptr<BaseHostCommand2, IDisposableDeleter>;

// Options for a headset that lacks the listed usages; the others keep what NewerHeadsetOptions
// gives them.
NewerHeadsetOptions without(std::initializer_list<uint16_t> usages)
{
    NewerHeadsetOptions options;
    for (uint16_t usage : usages)
        options.usages[usage] = UsageVariant::Absent;
    return options;
}

// Changes only the listed values. The state is copied, edited and put back as a whole, so values
// set by an earlier call stay in force.
void setValues(sim::headset::NewerHeadset& headset, std::initializer_list<std::pair<const uint16_t, uint32_t>> values)
{
    auto state = headset.state();
    for (const auto& [usage, value] : values)
        state.values[usage] = value;
    headset.setState(state);
}

// --- peripheral-device queries ---

TEST(NewerCommandPeripheral, HostDeviceProductIdAndVersionAreFeatureValues)
{
    HeadsetRig rig;
    rig.attach();
    // The product id is expected from usage 0x3C and the version from 0x3D. Two different numbers
    // are used, so a getter that read the wrong usage would be noticed.
    setValues(*rig.headset, {{0x3C, 0xAC41}, {0x3D, 0x0215}, {0x13, 1}});
    IPeripheralDevice* peripheral = rig.command;
    EXPECT_TRUE(peripheral->isPeripheralDevice());
    uint32_t productId = 0;
    EXPECT_EQ(peripheral->getHostDeviceProductId(&productId), DM_RESULT_SUCCESS);
    EXPECT_EQ(productId, 0xAC41u);
    // Kinds 1 and 2 are answered from the same usage, hence one expected version for both.
    for (uint32_t kind : {1u, 2u}) {
        uint32_t version = 0;
        EXPECT_EQ(peripheral->getHostDeviceVersion(kind, &version), DM_RESULT_SUCCESS);
        EXPECT_EQ(version, 0x0215u);
    }
    // Other kinds are not supported and read nothing: the one read failure
    // set up is still there for the next real read.
    rig.model->failReport(sim::Operation::GetFeature, 0x40, 31, 1);
    // The variable starts at 77 to show that a refused kind does not preset it either.
    for (uint32_t kind : {0u, 3u}) {
        uint32_t version = 77;
        EXPECT_EQ(peripheral->getHostDeviceVersion(kind, &version), DM_RESULT_NOT_SUPPORTED);
        EXPECT_EQ(version, 77u);
    }
    uint32_t version = 77;
    // This is the real read that meets the prepared failure. Had kind 0 or 3 read the device, the
    // failure would have been used up there and this call would succeed.
    EXPECT_NE(peripheral->getHostDeviceVersion(1, &version), DM_RESULT_SUCCESS);
    EXPECT_EQ(version, 77u);
}

TEST(NewerCommandPeripheral, WithoutTheUsagesNothingIsReadOrWritten)
{
    // Removing 0x3C takes away both the product id and the firmware update button, and removing
    // 0x3D takes away the version, so all three operations have to refuse.
    HeadsetRig rig(without({0x3C, 0x3D}));
    rig.attach();
    IPeripheralDevice* peripheral = rig.command;
    uint32_t value = 77;
    EXPECT_EQ(peripheral->getHostDeviceProductId(&value), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(peripheral->getHostDeviceVersion(1, &value), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(value, 77u) << "not preset";
    EXPECT_EQ(peripheral->setHostDeviceDFUMode(), DM_RESULT_NOT_SUPPORTED);
    // The result alone would not show that the refused mode switch sent nothing, so the device's
    // side is checked too.
    EXPECT_TRUE(rig.takeWrites().empty());
}

TEST(NewerCommandPeripheral, FirmwareUpdateModeIsAPressAndARelease)
{
    HeadsetRig rig;
    rig.attach();
    IPeripheralDevice* peripheral = rig.command;
    EXPECT_EQ(peripheral->setHostDeviceDFUMode(), DM_RESULT_SUCCESS);
    // Two separate reports with id 0x40: the byte after the id is 1 for the press and 0 for the
    // release. The order of the vector is the order on the wire.
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{hex("40 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
                                                    hex("40 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")}));
}

// The press decides the result: a failed release is not reported.
class ReleaseFails : public BaseHostCommand2 {
public:
    using BaseHostCommand2::BaseHostCommand2;
    // Results to inject. Success means that the write goes on to the real setOutputUsage.
    DMResult failPress = DM_RESULT_SUCCESS;
    DMResult failRelease = DM_RESULT_SUCCESS;
    // Filled before the injected result is looked at, so it holds the attempted writes, including
    // those that fail.
    std::vector<int> writes;
    DMResult setOutputUsage(uint16_t page, uint16_t usage, uint8_t value) override
    {
        writes.push_back(value);
        // A value other than 0 is the press and 0 is the release, which lets one override fail
        // either half on its own.
        const DMResult fail = value ? failPress : failRelease;
        return fail != DM_RESULT_SUCCESS ? fail : BaseHostCommand2::setOutputUsage(page, usage, value);
    }
};

TEST(NewerCommandPeripheral, AFailedPressIsReportedAndAFailedReleaseIsNot)
{
    krvtest::hostcommand::FakeAttributes attributes;
    // The command needs this button in the attributes to get as far as writing; without the usage
    // it would answer that the mode is not supported.
    attributes.button(0x3C, 1);
    krvtest::hostcommand::FakeDevice device(&attributes);
    std::unique_ptr<ReleaseFails, IDisposableDeleter> command(new ReleaseFails(&device, nullptr));
    // First half: only the release fails. The operation still succeeds, and the recorded 1 and 0
    // show that the release was tried.
    command->failRelease = DM_RESULT_NO_RESPONSE;
    EXPECT_EQ(command->setHostDeviceDFUMode(), DM_RESULT_SUCCESS);
    EXPECT_EQ(command->writes, (std::vector<int>{1, 0}));
    // Both the record and the first failure are reset, so the second half sees a failing press
    // alone. Without the clear the record would read 1, 0, 1.
    command->writes.clear();
    command->failRelease = DM_RESULT_SUCCESS;
    command->failPress = DM_RESULT_ERROR;
    EXPECT_EQ(command->setHostDeviceDFUMode(), DM_RESULT_ERROR);
    EXPECT_EQ(command->writes, (std::vector<int>{1})) << "no release after a failed press";
}

// Every peripheral-device query on the headset, and the same without device
// attributes: the result and the whole ordered sequence of the command's
// lines.
TEST(NewerCommandPeripheral, LinesAsATable)
{
    using krvtest::hostcommand::Lines;
    using krvtest::hostcommand::newer;
    using Case = krvtest::hostcommand::LineCase<BaseHostCommand2>;
    // Shared by the lambdas as a place to store into. The table compares results and log lines,
    // not the number that was read.
    uint32_t value = 0;
    // The expected lines are built by nesting: scope(name, inner) stands for the lines of an
    // operation around those of the calls it makes. A product id query is therefore its own scope
    // around one getFeatureValue scope.
    const Lines read = newer.scope("getFeatureValue");
    const Lines press = newer.buttonWrite();
    // Kind 3 has an empty scope, which shows that it is refused before any read. The mode switch
    // has two button writes inside its scope, the press and the release.
    const std::vector<Case> onDevice = {
        {"isPeripheralDevice", [](BaseHostCommand2& c) { return int(c.isPeripheralDevice()); }, true,
         newer.scope("isPeripheralDevice", newer.scope("isSecondaryDevice", newer.scope("getFeatureUsage")))},
        {"getHostDeviceProductId", [&](BaseHostCommand2& c) { return int(c.getHostDeviceProductId(&value)); },
         DM_RESULT_SUCCESS, newer.scope("getHostDeviceProductId", read)},
        {"getHostDeviceVersion 2", [&](BaseHostCommand2& c) { return int(c.getHostDeviceVersion(2, &value)); },
         DM_RESULT_SUCCESS, newer.scope("getHostDeviceVersion", read)},
        {"getHostDeviceVersion 3", [&](BaseHostCommand2& c) { return int(c.getHostDeviceVersion(3, &value)); },
         DM_RESULT_NOT_SUPPORTED, newer.scope("getHostDeviceVersion")},
        {"setHostDeviceDFUMode", [](BaseHostCommand2& c) { return int(c.setHostDeviceDFUMode()); },
         DM_RESULT_SUCCESS, newer.scope("setHostDeviceDFUMode", press + press)},
    };
    // Each case gets a newly attached headset, so no case depends on the reads or writes of the
    // one before it.
    krvtest::hostcommand::expectEachCase(onDevice, [&](const auto& check) {
        HeadsetRig rig;
        rig.attach();
        setValues(*rig.headset, {{0x3C, 0xAC41}, {0x3D, 0x0215}, {0x13, 1}});
        check(*rig.command);
    });
    // Expected as the refusal text of each operation that needs the attributes.
    const std::string missing = "DeviceAttributes are not initialized";
    const std::vector<Case> withoutAttributes = {
        {"getHostDeviceProductId", [&](BaseHostCommand2& c) { return int(c.getHostDeviceProductId(&value)); },
         DM_RESULT_ERROR, newer.refused("getHostDeviceProductId", missing)},
        {"getHostDeviceVersion", [&](BaseHostCommand2& c) { return int(c.getHostDeviceVersion(1, &value)); },
         DM_RESULT_ERROR, newer.refused("getHostDeviceVersion", missing)},
        {"setHostDeviceDFUMode", [](BaseHostCommand2& c) { return int(c.setHostDeviceDFUMode()); }, DM_RESULT_ERROR,
         newer.refused("setHostDeviceDFUMode", missing)},
    };
    // The fake device is built with a null attributes pointer, so these cases run without a
    // simulated headset. The command is declared after the device and is thus destroyed before it.
    krvtest::hostcommand::expectEachCase(withoutAttributes, [&](const auto& check) {
        krvtest::hostcommand::FakeDevice device(nullptr);
        CommandPtr command(new BaseHostCommand2(&device, nullptr));
        check(*command);
    });
}

TEST(NewerCommandPeripheral, WithoutAttributesEachSays1)
{
    krvtest::hostcommand::FakeDevice device(nullptr);
    CommandPtr command(new BaseHostCommand2(&device, nullptr));
    // The capture starts after the command has been built, so the count below concerns the three
    // calls.
    krvtest::LogCapture log;
    uint32_t value = 0;
    EXPECT_EQ(command->getHostDeviceProductId(&value), DM_RESULT_ERROR);
    EXPECT_EQ(command->getHostDeviceVersion(1, &value), DM_RESULT_ERROR);
    EXPECT_EQ(command->setHostDeviceDFUMode(), DM_RESULT_ERROR);
    EXPECT_TRUE(log.contains(
        "KRVDeviceCore::BaseHostCommand2::setHostDeviceDFUMode - DeviceAttributes are not initialized"));
    // Three refused operations, three messages: each call logs the reason exactly once.
    EXPECT_EQ(log.count("DeviceAttributes are not initialized"), 3u);
}

// --- advanced settings over HID ---

// Output report 0x41: 0xE2, 0xE0, 0x4E, 0x69, 0x4F (16 bits), 0x53, 0x5E, 0x87, 0x55, 0x38, 0x51.
struct WriteCase {
    // Shown by SCOPED_TRACE when a case fails, since several cases call the same operation.
    const char* name;
    DMResult (*set)(BaseHostCommand2&);
    // The whole report, id included. A field that is not being set is 0, and the two-byte interval
    // is little-endian: 0x0123 appears as 23 01.
    const char* written;
    // The text of the call, arguments included. The test cuts it at the parenthesis to get the
    // operation's name for the expected lines, so setDialTone(true) gives setDialTone.
    const char* call; // the operation, as called
};

// `call` is used twice, once as code and once as text, so the two cannot drift apart. The lambda
// captures nothing and therefore converts to the plain function pointer in WriteCase.
#define WRITE(name, call, bytes) \
    WriteCase { name, [](BaseHostCommand2& c) { return c.call; }, bytes, #call }

// clang-format off
const WriteCase kWrites[] = {
    WRITE("dial tone on",       setDialTone(true),             "41 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
    WRITE("dial tone off",      setDialTone(false),            "41 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
    WRITE("audio sensing off",  setAudioSensing(false),        "41 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00"),
    WRITE("mute tone 0",        setMuteTone(int32_t{0}),       "41 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00"),
    WRITE("mute tone 2",        setMuteTone(int32_t{2}),       "41 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00"),
    WRITE("mute tone 7",        setMuteTone(int32_t{7}),       "41 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
    WRITE("volume tone 2",      setVolumeTone(2),              "41 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00"),
    WRITE("interval 0",         setMuteReminderInterval(0),    "41 00 00 00 00 1F 00 00 00 00 00 00 00 00 00 00"),
    WRITE("interval 0x0123",    setMuteReminderInterval(0x0123), "41 00 00 00 00 23 01 00 00 00 00 00 00 00 00 00"),
    WRITE("expander 5",         setMultiBandExpander(5),       "41 00 00 00 00 00 00 05 00 00 00 00 00 00 00 00"),
    WRITE("density 6",          setDECTDensity(6),             "41 00 00 00 00 00 00 00 06 00 00 00 00 00 00 00"),
    WRITE("noise block on",     setNoiseBlock(true),           "41 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00"),
    WRITE("rx to PSTN off",     setVOIPRxToPSTNMix(false),     "41 00 00 00 00 00 00 00 00 00 02 00 00 00 00 00"),
    WRITE("soft mute on",       setVOIPSoftMute(true),         "41 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00"),
    WRITE("audio to PSTN on",   setVOIPAudioToPSTNMix(true),   "41 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00"),
};
// clang-format on
#undef WRITE

// Each own setting over HID: the report written and the whole sequence of the
// command's lines.
TEST(NewerCommandAdvanced, EachOwnSettingWritesItsOutputValue)
{
    // One headset serves all the cases. Because the expected reports have zeros in the other
    // fields, the run also shows that a value written earlier is not carried into a later report.
    HeadsetRig rig;
    rig.attach();
    // Count of Wirepath messages before the loop. Attaching may already have caused some, so only
    // the difference matters.
    const size_t messages = rig.headset->wirepath().hostMessages().size();
    for (const WriteCase& c : kWrites) {
        SCOPED_TRACE(c.name);
        using krvtest::hostcommand::newer;
        const std::string call = c.call;
        krvtest::hostcommand::CommandLines log;
        EXPECT_EQ(c.set(*rig.command), DM_RESULT_SUCCESS);
        // Comparing with a one-element vector also excludes a second write, and since the writes
        // are taken in each round, none is left for the next case.
        EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{hex(c.written)});
        // The whole sequence of the command's lines: the operation's scope around one value write.
        EXPECT_EQ(log.lines(), newer.scope(call.substr(0, call.find('(')), newer.scope("setOutputValue")));
    }
    EXPECT_EQ(rig.headset->wirepath().hostMessages().size(), messages) << "nothing over Wirepath";
}

// What each getter reports for a device value (buttons: 0 off, 1 on).
TEST(NewerCommandAdvanced, GettersDecodeTheDeviceValue)
{
    HeadsetRig rig;
    rig.attach();
    const size_t messages = rig.headset->wirepath().hostMessages().size();
    // `get` returns int32_t for every type of setting, so bool, int32_t and uint16_t getters fit
    // one table. The lambdas drop the DMResult; this test is about the decoded value.
    const struct {
        uint16_t usage;
        uint32_t device;
        int32_t (*get)(BaseHostCommand2&);
        // The bool variables start at the opposite of the expected answer. The numeric ones start
        // at 9, so an expected 9 means that the caller's value was left alone, as for mute tone 0
        // and 4.
        int32_t expected;
    } cases[] = {
        {0xE2, 0, [](BaseHostCommand2& c) { bool b = true; c.getDialTone(&b); return int32_t(b); }, 0},
        {0xE2, 1, [](BaseHostCommand2& c) { bool b = false; c.getDialTone(&b); return int32_t(b); }, 1},
        {0xE2, 2, [](BaseHostCommand2& c) { bool b = true; c.getDialTone(&b); return int32_t(b); }, 0},
        {0xE0, 1, [](BaseHostCommand2& c) { bool b = false; c.getAudioSensing(&b); return int32_t(b); }, 1},
        {0xE0, 2, [](BaseHostCommand2& c) { bool b = false; c.getAudioSensing(&b); return int32_t(b); }, 1},
        {0xE0, 7, [](BaseHostCommand2& c) { bool b = false; c.getAudioSensing(&b); return int32_t(b); }, 1},
        {0xE0, 0, [](BaseHostCommand2& c) { bool b = true; c.getAudioSensing(&b); return int32_t(b); }, 0},
        {0x4E, 1, [](BaseHostCommand2& c) { int32_t v = 9; c.getMuteTone(&v); return v; }, 2},
        {0x4E, 3, [](BaseHostCommand2& c) { int32_t v = 9; c.getMuteTone(&v); return v; }, 0},
        {0x4E, 0, [](BaseHostCommand2& c) { int32_t v = 9; c.getMuteTone(&v); return v; }, 9},
        {0x4E, 4, [](BaseHostCommand2& c) { int32_t v = 9; c.getMuteTone(&v); return v; }, 9},
        {0x69, 1, [](BaseHostCommand2& c) { int32_t v = 9; c.getVolumeTone(&v); return v; }, 1},
        {0x69, 0, [](BaseHostCommand2& c) { int32_t v = 9; c.getVolumeTone(&v); return v; }, 2},
        {0x4F, 0x1F, [](BaseHostCommand2& c) { uint16_t v = 9; c.getMuteReminderInterval(&v); return int32_t(v); }, 0},
        {0x4F, 0x12345, [](BaseHostCommand2& c) { uint16_t v = 9; c.getMuteReminderInterval(&v); return int32_t(v); }, 0x2345},
        {0x53, 4, [](BaseHostCommand2& c) { int32_t v = 9; c.getMultiBandExpander(&v); return v; }, 4},
        {0x5E, 3, [](BaseHostCommand2& c) { int32_t v = 9; c.getDECTDensity(&v); return v; }, 3},
        {0x87, 1, [](BaseHostCommand2& c) { bool b = false; c.getNoiseBlock(&b); return int32_t(b); }, 1},
        {0x55, 1, [](BaseHostCommand2& c) { bool b = false; c.getVOIPRxToPSTNMix(&b); return int32_t(b); }, 1},
        {0x38, 0, [](BaseHostCommand2& c) { bool b = true; c.getVOIPSoftMute(&b); return int32_t(b); }, 0},
        {0x51, 1, [](BaseHostCommand2& c) { bool b = false; c.getVOIPAudioToPSTNMix(&b); return int32_t(b); }, 1},
    };
    // Reading 0x12345 from 0x4F shows the mask: the low 16 bits are 0x2345. Reading 3 from 0x4E
    // gives 3 - 3 = 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "usage 0x" << c.usage << " device 0x" << c.device);
        // Only the usage of this case changes; values from earlier cases remain on the headset and
        // must not influence the result.
        setValues(*rig.headset, {{c.usage, c.device}});
        EXPECT_EQ(c.get(*rig.command), c.expected);
    }
    // Nothing over Wirepath.
    EXPECT_EQ(rig.headset->wirepath().hostMessages().size(), messages);
}

// Each own getter on the headset, a forwarder and the not-supported
// operations: the result and the whole ordered sequence of the command's
// lines. A getter reads its feature value or button; a forwarder and a not-supported
// operation write no line of the command.
TEST(NewerCommandAdvanced, GettersAndForwardersLinesAsATable)
{
    using krvtest::hostcommand::Lines;
    using krvtest::hostcommand::newer;
    using Case = krvtest::hostcommand::LineCase<BaseHostCommand2>;
    // Targets for the getters below, one for each pointer type. They are captured by reference and
    // so have to outlive the table.
    bool flag = false;
    int32_t number = 0;
    uint16_t interval = 0;
    uint32_t reminder = 0;
    // A value getter reads its feature value, a button getter its feature button.
    auto get = [](const char* op, std::function<int(BaseHostCommand2&)> call, const char* read = "getFeatureValue") {
        // Builds a case that expects success and exactly one read inside the operation's scope. A
        // getter that read twice, or read the other kind, would give different lines.
        return Case{op, std::move(call), DM_RESULT_SUCCESS, newer.scope(op, newer.scope(read))};
    };
    // Passed for the rows whose getter tests a button; the remaining getters use the default,
    // getFeatureValue.
    const char* button = "getFeatureUsage";
    // The last two entries expect an empty list of lines, because those operations answer without
    // a trace scope of the command.
    const std::vector<Case> cases = {
        get("getDialTone", [&](BaseHostCommand2& c) { return int(c.getDialTone(&flag)); }),
        get("getAudioSensing", [&](BaseHostCommand2& c) { return int(c.getAudioSensing(&flag)); }),
        get("getMuteTone", [&](BaseHostCommand2& c) { return int(c.getMuteTone(&number)); }),
        get("getVolumeTone", [&](BaseHostCommand2& c) { return int(c.getVolumeTone(&number)); }, button),
        get("getMuteReminderInterval", [&](BaseHostCommand2& c) { return int(c.getMuteReminderInterval(&interval)); }),
        get("getMultiBandExpander", [&](BaseHostCommand2& c) { return int(c.getMultiBandExpander(&number)); }),
        get("getDECTDensity", [&](BaseHostCommand2& c) { return int(c.getDECTDensity(&number)); }),
        get("getNoiseBlock", [&](BaseHostCommand2& c) { return int(c.getNoiseBlock(&flag)); }, button),
        get("getVOIPRxToPSTNMix", [&](BaseHostCommand2& c) { return int(c.getVOIPRxToPSTNMix(&flag)); }, button),
        get("getVOIPSoftMute", [&](BaseHostCommand2& c) { return int(c.getVOIPSoftMute(&flag)); }, button),
        get("getVOIPAudioToPSTNMix", [&](BaseHostCommand2& c) { return int(c.getVOIPAudioToPSTNMix(&flag)); }, button),
        {"getDialToneActive", [&](BaseHostCommand2& c) { return int(c.getDialToneActive(&flag)); },
         DM_RESULT_NOT_SUPPORTED, {}},
        {"getMuteReminder", [&](BaseHostCommand2& c) { return int(c.getMuteReminder(&reminder)); },
         DM_RESULT_NOT_SUPPORTED, {}},
    };
    krvtest::hostcommand::expectEachCase(cases, [&](const auto& check) {
        HeadsetRig rig;
        rig.attach();
        // Every usage has a value its getter can decode, so a failure points to the lines or the
        // result and not to an unusual device value.
        setValues(*rig.headset, {{0xE2, 1}, {0xE0, 1}, {0x4E, 1}, {0x69, 1}, {0x4F, 5}, {0x53, 4}, {0x5E, 3},
                                 {0x87, 1}, {0x55, 1}, {0x38, 1}, {0x51, 1}});
        check(*rig.command);
    });
    // A forwarder gives the engine's answer and no line of the command.
    HeadsetRig rig;
    rig.attach();
    // The expected result is taken from the engine while the table is built, so the test requires
    // agreement with the engine and does not fix a particular code.
    const std::vector<Case> forwarded = {
        {"getAnswerOnDon", [&](BaseHostCommand2& c) { return int(c.getAnswerOnDon(&flag)); },
         int(rig.command->wirepath().getAnswerOnDon(&flag)), {}},
    };
    // Runs on the same headset that gave the expected answer, unlike the cases above, which each
    // get their own.
    krvtest::hostcommand::expectEachCase(forwarded, [&](const auto& check) { check(*rig.command); });
}

// The pair is not inverse: off is written as 2, and the getter reads every
// value but 0 as on, that 2 included.
TEST(NewerCommandAdvanced, AudioSensingOffIsWrittenAsTwoWhichReadsAsOn)
{
    HeadsetRig rig;
    rig.attach();
    ASSERT_EQ(rig.command->setAudioSensing(false), DM_RESULT_SUCCESS);
    // The written report has to reach the simulated headset before its state is inspected.
    rig.model->waitIdle();
    // Confirms the first half of the pair, the encoding of off, on the device itself; the read
    // that follows then decodes this very 2.
    EXPECT_EQ(rig.headset->state().values.at(0xE0), 2u);
    bool on = false;
    ASSERT_EQ(rig.command->getAudioSensing(&on), DM_RESULT_SUCCESS);
    EXPECT_TRUE(on);
}

TEST(NewerCommandAdvanced, AFailedReadKeepsTheDefaultOrTheCallersValue)
{
    HeadsetRig rig;
    rig.attach();
    // Both values would decode to something else if the read worked: dial tone to true and mute
    // tone to 2. The checks below can therefore tell a failed read from a successful one.
    setValues(*rig.headset, {{0xE2, 1}, {0x4E, 1}});
    // No count is given here, in contrast to the peripheral test, and both getters below are
    // expected to fail.
    rig.model->failReport(sim::Operation::GetFeature, 0x41, 31);
    // Starts as true, so that false afterwards can only come from the default stored before the
    // read.
    bool dialTone = true;
    EXPECT_NE(rig.command->getDialTone(&dialTone), DM_RESULT_SUCCESS);
    EXPECT_FALSE(dialTone) << "the default";
    // The mute tone row has no default, so the 9 has to survive the failure.
    int32_t muteTone = 9;
    EXPECT_NE(rig.command->getMuteTone(&muteTone), DM_RESULT_SUCCESS);
    EXPECT_EQ(muteTone, 9) << "no default: the caller's value";
}

// Without the usages: the Wirepath fallbacks, and the HID-only settings'
// fixed answers with nothing sent.
TEST(NewerCommandAdvanced, WithoutTheUsages)
{
    // All eleven usages of the settings table are removed, so each getter and setter below takes
    // the path for a missing usage.
    HeadsetRig rig(without({0xE2, 0xE0, 0x4E, 0x69, 0x4F, 0x53, 0x5E, 0x87, 0x55, 0x38, 0x51}));
    rig.attach();
    const size_t messages = rig.headset->wirepath().hostMessages().size();

    // True is the opposite of the default, which makes the default visible even though the call is
    // refused.
    bool flag = true;
    EXPECT_EQ(rig.command->getNoiseBlock(&flag), DM_RESULT_NOT_SUPPORTED);
    EXPECT_FALSE(flag) << "the default";
    EXPECT_EQ(rig.command->setNoiseBlock(true), DM_RESULT_NOT_SUPPORTED);
    // Set again because the noise block getter has just stored its default. The soft mute row has
    // none, so this value has to remain.
    flag = true;
    EXPECT_EQ(rig.command->getVOIPSoftMute(&flag), DM_RESULT_ERROR);
    EXPECT_TRUE(flag) << "untouched";
    EXPECT_EQ(rig.command->setVOIPSoftMute(true), DM_RESULT_ERROR);
    EXPECT_EQ(rig.command->getVOIPRxToPSTNMix(&flag), DM_RESULT_ERROR);
    EXPECT_EQ(rig.command->setVOIPAudioToPSTNMix(false), DM_RESULT_ERROR);
    // The interval passes through an int32_t on its way in and out; a 4 afterwards shows that the
    // copy back keeps the caller's number.
    uint16_t interval = 4;
    EXPECT_EQ(rig.command->getMuteReminderInterval(&interval), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(interval, 4);
    EXPECT_EQ(rig.command->setMuteReminderInterval(0), DM_RESULT_NOT_SUPPORTED);
    int32_t value = 4;
    EXPECT_EQ(rig.command->getMultiBandExpander(&value), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->setDECTDensity(1), DM_RESULT_NOT_SUPPORTED);
    // Has to be checked before the second half, which goes to the engine on purpose and may send
    // messages.
    EXPECT_EQ(rig.headset->wirepath().hostMessages().size(), messages) << "no Wirepath request";
    EXPECT_TRUE(rig.takeWrites().empty());

    // The usage-or-Wirepath settings give the engine's answer.
    KRVDeviceCore::WPDeviceSettings& engine = rig.command->wirepath();
    // Starts as false like the row's default, so the two flags agree even if the engine stores
    // nothing.
    bool expectedFlag = false;
    const DMResult dialTone = engine.getDialTone(&expectedFlag);
    bool dialToneFlag = true;
    EXPECT_EQ(rig.command->getDialTone(&dialToneFlag), dialTone);
    EXPECT_EQ(dialToneFlag, expectedFlag);
    // The setter hands the engine plain false, not the 2 that the output report would carry, hence
    // the same argument on both sides.
    EXPECT_EQ(rig.command->setAudioSensing(false), engine.setAudioSensing(false));
    uint32_t engineTone = 0;
    int32_t tone = 0;
    // Only the results are compared here, not the two tone values.
    EXPECT_EQ(rig.command->getVolumeTone(&tone), engine.getVolumeToneX(&engineTone));
    // Uses the engine's IWPSettings interface, the same route as the table's fallback for this
    // setting, with the tone not encoded.
    EXPECT_EQ(rig.command->setMuteTone(int32_t{1}), static_cast<IWPSettings&>(engine).setMuteTone(1));
}

// Each direction tests its own kind: a device with the switch only as an
// output value is written over HID and read as "not there".
TEST(NewerCommandAdvanced, GetterAndSetterTestTheirOwnReport)
{
    // One setting answers with an error when absent and the other with not supported, so the two
    // getters below show that each row's own answer is used.
    HeadsetRig rig(NewerHeadsetOptions{{{0x38, UsageVariant::OutputOnly}, {0x87, UsageVariant::OutputOnly}}});
    rig.attach();
    EXPECT_EQ(rig.command->setVOIPSoftMute(true), DM_RESULT_SUCCESS);
    // The write goes out over HID although the getter finds no feature button: the setter looks
    // for an output value only. Soft mute sits in the byte with the 01.
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{hex("41 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00")});
    bool flag = false;
    EXPECT_EQ(rig.command->getVOIPSoftMute(&flag), DM_RESULT_ERROR);
    EXPECT_EQ(rig.command->getNoiseBlock(&flag), DM_RESULT_NOT_SUPPORTED);
}

TEST(NewerCommandAdvanced, WithoutAttributesOwnSettingsSay1AndForwardersStillForward)
{
    krvtest::hostcommand::FakeDevice device(nullptr);
    CommandPtr command(new BaseHostCommand2(&device, nullptr));
    krvtest::LogCapture log;
    int32_t value = 7;
    // This row has no default, so the 7 has to stay, in contrast to audio sensing below.
    EXPECT_EQ(command->getMultiBandExpander(&value), DM_RESULT_ERROR);
    EXPECT_EQ(value, 7);
    // Dial tone could fall back to Wirepath, but that is decided only after the attributes have
    // been found, so the answer is the error.
    EXPECT_EQ(command->setDialTone(true), DM_RESULT_ERROR);
    bool flag = true;
    EXPECT_EQ(command->getAudioSensing(&flag), DM_RESULT_ERROR);
    EXPECT_FALSE(flag) << "the default is stored first";
    EXPECT_TRUE(log.contains(
        "KRVDeviceCore::BaseHostCommand2::getMultiBandExpander - DeviceAttributes are not initialized"));
    // One message for each of the three refused calls, setter included.
    EXPECT_EQ(log.count("DeviceAttributes are not initialized"), 3u);

    // Forwarded and not-supported operations add no trace line of the command.
    log.clear();
    bool answer = false;
    // The forwarder does not look at the attributes, so the engine's answer comes through although
    // the command has none.
    EXPECT_EQ(command->getAnswerOnDon(&answer), command->wirepath().getAnswerOnDon(&answer));
    EXPECT_EQ(command->getDialToneActive(&answer), DM_RESULT_NOT_SUPPORTED);
    uint32_t reminder = 7;
    EXPECT_EQ(command->getMuteReminder(&reminder), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(reminder, 7u);
    // Lines from the engine may be present; what must not appear is the command's own class
    // prefix.
    for (const std::string& line : log.texts())
        EXPECT_EQ(line.find("KRVDeviceCore::BaseHostCommand2::"), std::string::npos) << line;
}

// The forwarders reach the engine operation of their table row: each gives
// the engine's own answer on the headset, and sends what the engine sends.
TEST(NewerCommandAdvanced, ForwardersGiveTheEnginesAnswer)
{
    HeadsetRig rig;
    rig.headset->addParts({"headsetSettings"});
    rig.attach();
    BaseHostCommand2& c = *rig.command;
    // The engine object that belongs to this very command. Direct calls and forwarded calls thus
    // share one engine and one headset, and their traffic can be compared.
    KRVDeviceCore::WPDeviceSettings& e = c.wirepath();
    auto& wire = rig.headset->wirepath();
    const struct {
        const char* name;
        DMResult (*viaCommand)(BaseHostCommand2&);
        // Spelled out for each row because the names can differ: setSidetoneVolume, for example,
        // has to arrive at setSidetoneVolumeX.
        DMResult (*viaEngine)(KRVDeviceCore::WPDeviceSettings&);
    } cases[] = {
        {"getAnswerOnDon", [](BaseHostCommand2& x) { bool b; return x.getAnswerOnDon(&b); },
         [](KRVDeviceCore::WPDeviceSettings& x) { bool b; return x.getAnswerOnDon(&b); }},
        {"setAutoTransfer", [](BaseHostCommand2& x) { return x.setAutoTransfer(1); },
         [](KRVDeviceCore::WPDeviceSettings& x) { return x.setAutoTransfer(1); }},
        {"getLockHookswitch", [](BaseHostCommand2& x) { uint32_t v; return x.getLockHookswitch(&v); },
         [](KRVDeviceCore::WPDeviceSettings& x) { uint32_t v; return x.getLockHookswitch(&v); }},
        {"setVoicePrompt", [](BaseHostCommand2& x) { return x.setVoicePrompt(1); },
         [](KRVDeviceCore::WPDeviceSettings& x) { return x.setVoicePrompt(1); }},
        {"getAutoReject", [](BaseHostCommand2& x) { uint32_t v; return x.getAutoReject(&v); },
         [](KRVDeviceCore::WPDeviceSettings& x) { uint32_t v; return x.getAutoReject(&v); }},
        {"getMuteToneType", [](BaseHostCommand2& x) { uint32_t v; return x.getMuteToneType(&v); },
         [](KRVDeviceCore::WPDeviceSettings& x) { uint32_t v; return x.getMuteToneType(&v); }},
        {"setSidetoneVolume", [](BaseHostCommand2& x) { return x.setSidetoneVolume(3); },
         [](KRVDeviceCore::WPDeviceSettings& x) { return x.setSidetoneVolumeX(3); }},
        {"getActiveCallAudioOnDoff", [](BaseHostCommand2& x) { uint32_t v; return x.getActiveCallAudioOnDoff(&v); },
         [](KRVDeviceCore::WPDeviceSettings& x) { uint32_t v; return x.getActiveCallAudioOnDoffX(&v); }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Messages already on the wire, from attaching and from earlier rows, are skipped by
        // position.
        const size_t before = wire.hostMessages().size();
        const DMResult engineResult = row.viaEngine(e);
        // A copy of the full list, taken between the two calls; its length marks where the
        // command's messages begin.
        const std::vector<Bytes> afterEngine = wire.hostMessages();
        EXPECT_EQ(row.viaCommand(c), engineResult);
        const std::vector<Bytes> afterCommand = wire.hostMessages();
        // With 4 messages before the row and one sent by the engine, this slice is index 4, and
        // the command's slice starts at index 5.
        const std::vector<Bytes> engineSent(afterEngine.begin() + before, afterEngine.end());
        const std::vector<Bytes> commandSent(afterCommand.begin() + afterEngine.size(), afterCommand.end());
        // Compares bytes and order, so a forwarder that reached a different operation with the
        // same result would still be caught if the messages differ. Two empty slices are equal as
        // well.
        EXPECT_EQ(commandSent, engineSent);
    }
}

} // namespace
