// The older command on an opened simulated older headset: the report
// primitives, registration, the stored device state, the IHostCommand
// operations and the bit-field settings, checked by the reports the device
// receives and the values it holds.

#include "devicecore/commands/base_host_command.h"

#include "devicecore/commands/base_host_command_test_rig.h"
#include "devicecore/commands/host_command_lines.h"
#include "devicecore/commands/host_command_test_fakes.h"
#include "devicecore/commands/ring_while_signing_test_helper.h"
#include "devicecore/hid/hidal_access.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_attributes.h"
#include "platform/hid/sim_backend.h"
#include "sim/headset/older_headset.h"
#include "sim/scenario.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using KRVDeviceCore::BaseHostCommand;
using krvtest::older::OlderRig;
using krvtest::older::RecordingClock;
using sim::headset::OlderHeadset;
using sim::headset::OlderHeadsetOptions;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr uint32_t kInvalidParameter = 87; // the device refuses the request
// Length of each expected output report, padding included. The "getOutputReportSize" row of the
// primitives table expects the same number.
constexpr size_t kOutputLength = 33;

// An output report as the device receives it: the given bytes, then zeros.
Bytes out(std::initializer_list<uint8_t> head)
{
    // Growing to the full length fills the tail with zeros, so a comparison also fails when the
    // command leaves stray bytes behind the ones named in the test.
    Bytes bytes(head);
    bytes.resize(kOutputLength, 0);
    return bytes;
}


// ---- report primitives --------------------------------------------------------

TEST(OlderCommandPrimitives, OutputBuffersKeepTheirUsagesUntilUnregistration)
{
    OlderRig rig;
    // The empty list is refused before any buffer is touched; the next line checks that no report
    // went out.
    EXPECT_EQ(rig.command->setOutputUsages({}, 1), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_TRUE(rig.takeWrites().empty()) << "an empty list sends nothing";

    // Ring (bit 0) and the VOIP call (bit 3) share report 0x81: the second write carries both.
    EXPECT_EQ(rig.command->setRing(true), DM_RESULT_SUCCESS);
    // The second report is 0x09 = 0x01 | 0x08: the ring bit set by the call before is still in the
    // buffer and is sent again along with the call bit.
    EXPECT_EQ(rig.command->setVOIPCallActive(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{out({0x81, 0x01}), out({0x81, 0x09})}));

    // A registration appends a second set of buffers; the first keeps serving.
    ASSERT_EQ(rig.command->registerCommand(1), DM_RESULT_SUCCESS);
    // Throws away the reports that the registration sent, so the next comparison sees the VOIP
    // write alone.
    rig.takeWrites();
    EXPECT_EQ(rig.command->setVOIPCallActive(false), DM_RESULT_SUCCESS);
    // The call bit is gone and the ring bit is still there: 0x09 becomes 0x01. Had the
    // registration's fresh buffers taken over, the report would have been 0x00.
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{out({0x81, 0x01})}));

    // Mode 2 signs off: both sign-on bits of report 0x0C go to 0, and afterwards the usages of the
    // output buffers are dropped.
    ASSERT_EQ(rig.command->registerCommand(2), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{out({0x0C, 0x00})}));
    // With the buffers' usages gone, even usages this headset has can no longer be sent. Button
    // and value writes both answer an error, and the last check shows that nothing reached the
    // device.
    EXPECT_EQ(rig.command->setOutputUsage(0x9E, 1), DM_RESULT_ERROR);
    EXPECT_EQ(rig.command->setOutputValue(0x31, 5), DM_RESULT_ERROR);
    EXPECT_TRUE(rig.takeWrites().empty());
}

TEST(OlderCommandPrimitives, RingingWhileSigningOffAndOnIsSafe)
{
    OlderRig rig;
    // The headset is registered in mode 13 before the helper begins, so its run starts from a
    // signed-on state.
    ASSERT_EQ(rig.command->registerCommand(13), DM_RESULT_SUCCESS);
    krvtest::ringWhileSigningOffAndOn(*rig.command);
}

TEST(OlderCommandPrimitives, ValueOfAReportAbove0x80IsWrittenAndLogged)
{
    OlderRig rig;
    // Has to exist before the call, since the lines checked below are written during it.
    krvtest::LogCapture log;
    EXPECT_EQ(rig.command->setOutputValue(0x31, 7), DM_RESULT_SUCCESS);
    // The value goes into the byte after the button bits: 0x81 is the report id, 0x00 the
    // untouched buttons and 0x07 the value.
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{out({0x81, 0x00, 0x07})}));
    EXPECT_TRUE(log.contains("KRVDeviceCore::BaseHostCommand::setOutputValue - value: 7"));
    // The report id is written as a character: a byte that is no UTF-8 reaches the log escaped.
    EXPECT_TRUE(log.contains("KRVDeviceCore::BaseHostCommand::setOutputValue - report ID: \\x81"));
    // Unlike the write after unregistration, which is an error, a usage that the descriptor lacks
    // answers "not supported".
    EXPECT_EQ(rig.command->setOutputValue(0x55, 1), DM_RESULT_NOT_SUPPORTED) << "not an output usage";
}

TEST(OlderCommandPrimitives, ReadFailuresBecomeEachPrimitivesResult)
{
    // One primitive with the failure to provoke and the result it must turn that failure into.
    struct Case {
        const char* what;
        std::function<DMResult(BaseHostCommand&)> call;
        // Filled in for every row because the initialisers are positional, but it has an effect
        // only when fail is true.
        sim::Operation failing; // the request that fails with 87, if any
        bool fail;
        DMResult expected;
    };
    // The lambdas capture these two by reference as targets for the reads. Their contents are not
    // checked here, just the results.
    uint32_t value = 0;
    bool on = false;
    // The same cause gives different results depending on the primitive. A missing usage is "not
    // supported" for the feature reads, while getInputUsage passes the 8 through as it is. A
    // refused request is an error for the input value but an invalid argument for the feature
    // value and the feature write.
    const Case cases[] = {
        // A usage the descriptor lacks makes the usage layer answer 8.
        {"feature value, no usage", [&](BaseHostCommand& c) { return c.getFeatureValue(0x55, &value); },
         sim::Operation::GetFeature, false, DM_RESULT_NOT_SUPPORTED},
        {"feature button, no usage", [&](BaseHostCommand& c) { return c.getFeatureUsage(0x55, &on); },
         sim::Operation::GetFeature, false, DM_RESULT_NOT_SUPPORTED},
        {"input button, no usage", [&](BaseHostCommand& c) { return c.getInputUsage(0x55, &on); },
         sim::Operation::GetInputReport, false, static_cast<DMResult>(8)},
        // A refused read (87) answers 3 from the usage layer.
        {"input value, refused", [&](BaseHostCommand& c) { return c.getInputValue(0x84, &value); },
         sim::Operation::GetInputReport, true, DM_RESULT_ERROR},
        {"feature value, refused", [&](BaseHostCommand& c) { return c.getFeatureValue(0xC8, &value); },
         sim::Operation::GetFeature, true, DM_RESULT_INVALID_ARGUMENT},
        {"feature write, refused", [&](BaseHostCommand& c) { return c.setFeatureUsage(0xB5, true); },
         sim::Operation::SetFeature, true, DM_RESULT_INVALID_ARGUMENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig per row keeps an armed failure and the state of the buffers from reaching the
        // next row.
        OlderRig rig;
        // Must be armed after the rig is built and before the call, so that the failure hits the
        // primitive's own request. The 1 asks for a single failure.
        if (c.fail)
            rig.model->failOperation(c.failing, kInvalidParameter, 1);
        EXPECT_EQ(c.call(*rig.command), c.expected);
    }
}

// Each primitive on the older headset: its result and the whole ordered
// sequence of the command's lines (logger "DeviceManager"), also where an
// operation reaches it with a secret value (SendDTMFKey's dialled key).
TEST(OlderCommandPrimitives, ResultsAndTraceLinesAsATable)
{
    using krvtest::hostcommand::Lines;
    using krvtest::hostcommand::older;
    using Case = krvtest::hostcommand::LineCase<BaseHostCommand>;
    // Targets for the reading primitives, captured by reference and therefore declared before the
    // table that uses them.
    uint32_t value = 0;
    bool on = false;
    uint8_t id = 0;
    // The lines of finding the report id for an output usage. The row for
    // getReportIdForOutputUsage uses them alone, and the output writes contain them as an inner
    // step.
    const Lines lookup = older.scope("getReportIdForOutputUsage");
    // The lines of finding the buffer for that report id; in a successful write they follow the
    // lookup.
    const Lines buffer = older.scope("getDeviceUsageForReportId");
    // The nesting shows the call path: setOutputUsage goes through setOutputUsages, which looks up
    // the report and then its buffer. An empty list stops before the lookup, so its scope is
    // empty. setOutputValue writes its value line before the lookup and its report id line after
    // it, which makes the order part of the expectation.
    const std::vector<Case> cases = {
        {"setOutputUsage", [](BaseHostCommand& c) { return int(c.setOutputUsage(0x9E, 1)); }, DM_RESULT_SUCCESS,
         older.scope("setOutputUsage", older.scope("setOutputUsages", lookup + buffer))},
        {"setOutputUsages", [](BaseHostCommand& c) { return int(c.setOutputUsages({}, 1)); },
         DM_RESULT_INVALID_ARGUMENT, older.scope("setOutputUsages")},
        {"setOutputValue", [](BaseHostCommand& c) { return int(c.setOutputValue(0x31, 2)); }, DM_RESULT_SUCCESS,
         older.scope("setOutputValue", Lines{older.debug("setOutputValue", "value: 2")} + lookup +
                                           older.debug("setOutputValue", "report ID: \\x81") + buffer)},
        {"getFeatureUsage", [&](BaseHostCommand& c) { return int(c.getFeatureUsage(0xB5, &on)); }, DM_RESULT_SUCCESS,
         older.scope("getFeatureUsage")},
        {"setFeatureUsage", [](BaseHostCommand& c) { return int(c.setFeatureUsage(0xB5, true)); }, DM_RESULT_SUCCESS,
         older.scope("setFeatureUsage")},
        {"getFeatureValue", [&](BaseHostCommand& c) { return int(c.getFeatureValue(0x9B, &value)); },
         DM_RESULT_SUCCESS, older.scope("getFeatureValue")},
        {"setFeatureValue", [](BaseHostCommand& c) { return int(c.setFeatureValue(0x9B, 3)); }, DM_RESULT_SUCCESS,
         older.scope("setFeatureValue")},
        {"SendDTMFKey", [](BaseHostCommand& c) { return int(c.SendDTMFKey(3)); }, DM_RESULT_SUCCESS,
         older.scope("SendDTMFKey", older.scope("setDialedKey", older.scope("setFeatureValue")))},
        {"getInputUsage", [&](BaseHostCommand& c) { return int(c.getInputUsage(0x55, &on)); }, 8,
         older.scope("getInputUsage")},
        {"getInputValue", [&](BaseHostCommand& c) { return int(c.getInputValue(0x55, &value)); },
         DM_RESULT_NOT_SUPPORTED, older.scope("getInputValue")},
        {"getReportIdForOutputUsage", [&](BaseHostCommand& c) { return int(c.getReportIdForOutputUsage(0x55, &id)); },
         DM_RESULT_NOT_FOUND, lookup},
        {"getReportIdForUsage", [&](BaseHostCommand& c) { return int(c.getReportIdForUsage(0xFFA0, 0x30, &id)); },
         DM_RESULT_SUCCESS, older.scope("getReportIdForUsage")},
        {"getInputReportIDForUsage", [&](BaseHostCommand& c) { return int(c.getInputReportIDForUsage(0x30, &id)); },
         DM_RESULT_SUCCESS, older.scope("getInputReportIDForUsage")},
        {"getOutputReportSize", [](BaseHostCommand& c) { return int(c.getOutputReportSize()); }, int(kOutputLength),
         older.scope("getOutputReportSize")},
        {"writeOutput", [](BaseHostCommand& c) { return int(c.writeOutput(out({0x91, 0x00}))); }, DM_RESULT_SUCCESS,
         older.scope("writeOutput")},
    };
    krvtest::hostcommand::expectEachCase(cases, [&](const auto& check) {
        // Built before the check runs, because the rows do not list the lines that constructing a
        // command writes.
        OlderRig rig;
        check(*rig.command);
    });
}

TEST(OlderCommandPrimitives, WithoutAttributesEveryPrimitiveFailsQuietly)
{
    // The null stands for the device's attributes, so the command exists but has no descriptor to
    // consult.
    krvtest::hostcommand::FakeDevice device(nullptr);
    BaseHostCommand command(&device);
    // The 9 is a marker: if the failing read wrote anything to the variable, the comparison two
    // lines below would notice.
    uint32_t value = 9;
    EXPECT_EQ(command.getFeatureValue(0xC8, &value), DM_RESULT_ERROR);
    EXPECT_EQ(value, 9u);
    // The results differ by primitive: the feature read is an error, while an output write and a
    // registration are "not supported". The report size falls back to 0.
    EXPECT_EQ(command.setOutputUsage(0x9E, 1), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command.registerCommand(13), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command.getOutputReportSize(), 0);
}

// ---- registration -----------------------------------------------------------------

TEST(OlderCommandRegistration, RegisterSignsOnRequestsInputAndVersionThenSignsOff)
{
    OlderRig rig;
    // Mode 13 runs the full sequence: sign on, request the input report, then request the version
    // by pressing and releasing a button. The comparison below holds the reports in exactly that
    // order.
    ASSERT_EQ(rig.command->registerCommand(13), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{
                                    out({0x0C, 0x03}),       // 0x8D and 0x8F set
                                    out({0x0D, 0x34}),       // the input-report request on 0xE7's report
                                    out({0x81, 0x02}),       // 0xF2 pressed
                                    out({0x81, 0x00}),       // and released
                                }));
    // The clock records the requested waits, which lets the test check the pause. The single 100
    // ms wait belongs to the input-report request: the variant without that request, tested
    // further down, records none.
    EXPECT_EQ(rig.clock->waits, (std::vector<std::chrono::milliseconds>{100ms}));
    // Exclusive because the mode is 13. The flag follows the mode number, with 8 as the lowest
    // exclusive one.
    EXPECT_TRUE(rig.command->isExclusive());
    EXPECT_EQ(rig.headset->versionRequests(), 1u);

    // Signing off clears in one report the two bits that signing on had set together: 0x03 becomes
    // 0x00. The two output checks confirm the same on the headset's side.
    ASSERT_EQ(rig.command->registerCommand(2), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{out({0x0C, 0x00})}));
    EXPECT_EQ(rig.headset->output(0x8D), 0u);
    EXPECT_EQ(rig.headset->output(0x8F), 0u);
}

TEST(OlderCommandRegistration, ModesAndTheirExclusiveFlag)
{
    OlderRig rig;
    // All modes run on one rig in rising order, so each starts from what the previous one left,
    // including the sign-off of mode 2 right after the registration of mode 1.
    for (int32_t mode = 1; mode <= 13; ++mode) {
        SCOPED_TRACE(mode);
        const DMResult result = rig.command->registerCommand(mode);
        // Modes 1, 5 and 13 sign on and 2 signs off. The remaining nine are refused with an error
        // and must not send a report.
        const bool registers = mode == 1 || mode == 5 || mode == 13;
        if (mode == 2 || registers)
            EXPECT_EQ(result, DM_RESULT_SUCCESS);
        else
            EXPECT_EQ(result, DM_RESULT_ERROR);
        // The flag is updated even by a refused mode: registerCommand(8) answers an error, yet
        // isExclusive is true afterwards.
        EXPECT_EQ(rig.command->isExclusive(), mode >= 8);
        if (!registers && mode != 2) {
            EXPECT_TRUE(rig.takeWrites().empty());
        }
        // Empties the record for the next mode; otherwise the reports of mode 1 would still be
        // there when a later mode is checked for silence.
        rig.takeWrites();
    }
}

// Construction, Release, each registration mode and the device commands of
// the primary table: the result and the whole ordered sequence of lines under
// "DeviceManager". The input-report request
// traces its report-id lookup only: the request's write comes after its
// "exit". Destruction writes nothing of its own.
TEST(OlderCommandRegistration, StepsAndTheirTraceLinesAsATable)
{
    using krvtest::hostcommand::older;
    using krvtest::hostcommand::Lines;
    // The action takes the whole rig and not just the command, because the first row constructs
    // another command on the rig's device.
    struct Case {
        const char* name;
        std::function<int(OlderRig&)> act;
        int result;
        Lines lines;
    };
    // The lines of one output button write, with the report lookup and the buffer lookup inside
    // it. Sign-on and sign-off use this sequence directly.
    const Lines setUsages =
        older.scope("setOutputUsages", older.scope("getReportIdForOutputUsage") + older.scope("getDeviceUsageForReportId"));
    // The single-usage form adds one more scope around the list form. A version request contains
    // it twice, once for the press and once for the release.
    const Lines setUsage = older.scope("setOutputUsage", setUsages);
    // The rows pin the order inside a registration: buffers are created before signing on, and the
    // version request comes last. For mode 2 the sign-off write comes before the usages are
    // cleaned up, since the write still needs its buffer. Mode 3 opens its scope and does nothing
    // inside it.
    const Case cases[] = {
        {"constructed and released",
         [](OlderRig& rig) {
             (new BaseHostCommand(rig.device))->Release();
             return 0;
         },
         0, older.scope("BaseHostCommand", older.scope("initOutputReportBuffers")) + older.scope("Release")},
        {"register 13", [](OlderRig& rig) { return int(rig.command->registerCommand(13)); }, DM_RESULT_SUCCESS,
         older.scope("registerCommand",
                     older.scope("initOutputReportBuffers") +
                         older.scope("initSignOnExclusive", setUsages + older.scope("getInputReportIDForOutputUsage") +
                                                                older.scope("getOutputReportSize") +
                                                                older.scope("writeOutput")) +
                         older.scope("sendDevVerReq", setUsage + setUsage))},
        {"register 2", [](OlderRig& rig) { return int(rig.command->registerCommand(2)); }, DM_RESULT_SUCCESS,
         older.scope("registerCommand",
                     older.scope("initSignOnExclusive", setUsages) + older.scope("cleanupOutputReportUsages"))},
        {"register 3", [](OlderRig& rig) { return int(rig.command->registerCommand(3)); }, DM_RESULT_ERROR,
         older.scope("registerCommand")},
        // The one-shot corrupt command is cleared in its buffer without a line of its own.
        {"corruptDevice", [](OlderRig& rig) { return int(rig.command->corruptDevice()); }, DM_RESULT_SUCCESS,
         older.scope("corruptDevice", setUsage)},
        {"setHIDPipeModeBase", [](OlderRig& rig) { return int(rig.command->setHIDPipeModeBase(2)); },
         DM_RESULT_SUCCESS,
         older.scope("setHIDPipeModeBase",
                     older.scope("setOutputValue", Lines{older.debug("setOutputValue", "value: 2")} +
                                                       older.scope("getReportIdForOutputUsage") +
                                                       older.debug("setOutputValue", "report ID: \\x81") +
                                                       older.scope("getDeviceUsageForReportId")))},
        // This headset has no acknowledgement button 0xC9.
        {"setEnableHIDPipeAckBase", [](OlderRig& rig) { return int(rig.command->setEnableHIDPipeAckBase(true)); },
         DM_RESULT_ERROR, {}},
        {"getEnableHIDPipeAckBase",
         [](OlderRig& rig) {
             // Receives no meaningful value in this row: the headset lacks the button, so the
             // result and the lines are what counts.
             bool on = false;
             return int(rig.command->getEnableHIDPipeAckBase(&on));
         },
         DM_RESULT_NOT_SUPPORTED, older.scope("getFeatureUsage")},
        {"getModelID",
         [](OlderRig& rig) {
             int32_t id = 0;
             return int(rig.command->getModelID(&id));
         },
         DM_RESULT_SUCCESS, older.scope("getModelID", older.scope("getFeatureValue"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OlderRig rig;
        // Created after the rig, so the lines of constructing the rig's own command are not part
        // of what is compared. The first row gets its constructor lines from the second command it
        // creates.
        krvtest::hostcommand::CommandLines log;
        EXPECT_EQ(c.act(rig), c.result);
        EXPECT_EQ(log.lines(), c.lines);
    }
}

TEST(OlderCommandRegistration, FailedPressSendsNoRelease)
{
    OlderRig rig;
    // Arms one failing write. If the command went on to send the release after the failed press,
    // that second write would succeed and appear in the record checked below.
    rig.model->failOperation(sim::Operation::Write, 31, 1);
    // Checks just that the failure is reported, without fixing which result the write error 31
    // turns into.
    EXPECT_NE(rig.command->sendDevVerReq(), DM_RESULT_SUCCESS);
    EXPECT_TRUE(rig.takeWrites().empty());
}

TEST(OlderCommandRegistration, DeviceVariants)
{
    {
        SCOPED_TRACE("no sign-on usages");
        // Without the sign-on usages there is no 0x0C report to send, and that result is what
        // registerCommand returns, although the version request after it succeeds.
        OlderRig rig({.signOnUsages = false});
        EXPECT_EQ(rig.command->registerCommand(13), DM_RESULT_NOT_SUPPORTED);
        EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{out({0x81, 0x02}), out({0x81, 0x00})}))
            << "the version request still goes out";
    }
    {
        SCOPED_TRACE("no input-report request");
        // The input-report request is optional: mode 5 still succeeds, its reports are those of a
        // full registration without the 0x0D one, and no wait is recorded.
        OlderRig rig({.inputRequest = false});
        EXPECT_EQ(rig.command->registerCommand(5), DM_RESULT_SUCCESS);
        EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{out({0x0C, 0x03}), out({0x81, 0x02}), out({0x81, 0x00})}));
        EXPECT_TRUE(rig.clock->waits.empty());
    }
}

// An output report too short for the request code sends nothing.
TEST(OlderCommandRegistration, InputRequestNeedsTwoBytes)
{
    // Attributes that report a single value usage, 0xE7 with type 1, so the request gets past its
    // presence test and the report length is what stops it.
    struct ShortReport : krvtest::hostcommand::FakeAttributes {
        bool hasFFA0ValueUsage(uint16_t usage, int type) override { return usage == 0xE7 && type == 1; }
    } attributes;
    attributes.value(0xE7, 1);
    // One byte has room for the report id but not for the request code that follows it.
    attributes.caps.outputReportByteLength = 1;
    krvtest::hostcommand::FakeDevice device(&attributes);
    BaseHostCommand command(&device);
    EXPECT_EQ(command.getInputReportIDForOutputUsage(), DM_RESULT_ERROR);
    // The fake's own log is empty, so the length was tested before anything was sent through the
    // attributes.
    EXPECT_TRUE(attributes.log.empty());
}

// The firmware version text reads two bytes of the device's value array; an
// array too short for them gives no text, so the version falls back to the
// release number instead of being read past the array's end.
TEST(OlderCommandState, AFirmwareVersionArrayUnderTwoBytesGivesNoText)
{
    // Declares the firmware value 0x09 with type 2 and no other value usage, which makes
    // getVersion take the array path for kind 2.
    struct VersionArray : krvtest::hostcommand::FakeAttributes {
        bool hasFFA0ValueUsage(uint16_t usage, int type) override { return usage == 0x09 && type == 2; }
    };
    // The bytes 0x12 and 0x34 give the text "1.2.3", and a third byte changes nothing. With one
    // byte or none the text is "123", taken from the release number 0x0123 that the fake device is
    // built with below.
    const struct {
        std::vector<uint8_t> array;
        const wchar_t* text;
    } cases[] = {
        {{0x12, 0x34}, L"1.2.3"},
        {{0x12, 0x34, 0x56}, L"1.2.3"},
        {{0x12}, L"123"},
        {{}, L"123"},
    };
    for (const auto& c : cases) {
        VersionArray attributes;
        attributes.arrays[{0x09, 2}] = c.array;
        krvtest::hostcommand::FakeDevice device(&attributes, 0x0123);
        BaseHostCommand command(&device);
        // Zero-filled for each case, so the text of the case before cannot make the comparison
        // pass.
        wchar_t text[16] = {};
        EXPECT_EQ(command.getVersion(2, text, 16), DM_RESULT_SUCCESS) << c.array.size();
        EXPECT_STREQ(text, c.text) << c.array.size();
    }
}

TEST(OlderCommandRegistration, CorruptDeviceIsSentOnce)
{
    OlderRig rig;
    EXPECT_EQ(rig.command->corruptDevice(), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->setRing(true), DM_RESULT_SUCCESS);
    // The first report has bit 2 set for the corrupt command. The ring then shares report 0x81 and
    // goes out as 0x01; if the bit had stayed in the buffer, it would have been 0x05 and the
    // command would have been sent a second time.
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{out({0x81, 0x04}), out({0x81, 0x01})}));
}

// ---- stored state ---------------------------------------------------------------------

TEST(OlderCommandState, VersionTextsCopyOnlyWithRoomForTheZero)
{
    using Getter = DMResult (BaseHostCommand::*)(wchar_t*, uint32_t*);
    using Setter = void (BaseHostCommand::*)(const wchar_t*);
    // Pairs a getter with its setter as member pointers, which lets one loop run the same cases
    // over four version texts.
    struct Text {
        const char* name;
        Getter get;
        Setter set;
    };
    const Text texts[] = {
        {"getBaseVersion", &BaseHostCommand::getBaseVersion, &BaseHostCommand::setBaseVersion},
        {"getRemoteVersion", &BaseHostCommand::getRemoteVersion, &BaseHostCommand::setRemoteVersion},
        {"getPICVersion", &BaseHostCommand::getPICVersion, &BaseHostCommand::setPICVersion},
        {"getBTFWVersion", &BaseHostCommand::getBTFWVersion, &BaseHostCommand::setBTFWVersion},
    };
    // The length is both input and output: it gives the buffer's size in characters and after a
    // successful copy holds the number used, terminating zero included.
    struct Case {
        const wchar_t* stored; // null: no text yet
        bool buffer;           // false: a null buffer
        bool hasLength;        // false: a null length
        uint32_t length;
        DMResult expected;
        uint32_t lengthAfter;
        const wchar_t* copied;
    };
    // "01.02" has five characters and needs six. A length of 5 is refused and stays 5; 6 is just
    // enough; 8 succeeds and is lowered to 6. A null buffer is refused whether or not a text is
    // stored, but a null length matters only once there is a text.
    const Case cases[] = {
        {nullptr, true, true, 8, DM_RESULT_NO_RESPONSE, 8, L""},
        {nullptr, false, true, 8, DM_RESULT_INVALID_ARGUMENT, 8, L""}, // the buffer is tested first
        {nullptr, true, false, 0, DM_RESULT_NO_RESPONSE, 0, L""},      // then the text
        {L"01.02", true, true, 5, DM_RESULT_INVALID_ARGUMENT, 5, L""}, // no room for the zero
        {L"01.02", true, true, 6, DM_RESULT_SUCCESS, 6, L"01.02"},
        {L"01.02", true, true, 8, DM_RESULT_SUCCESS, 6, L"01.02"},
        {L"01.02", false, true, 8, DM_RESULT_INVALID_ARGUMENT, 8, L""},
        {L"01.02", true, false, 0, DM_RESULT_INVALID_ARGUMENT, 0, L""},
    };
    // The cases without a text come first: a text once stored stays.
    for (const auto& text : texts) {
        // One rig per text and not per case, because the stored text has to carry over from row to
        // row. This is why the order of the rows matters.
        OlderRig rig;
        for (const auto& c : cases) {
            // A null here means that the setter is not called at all, which leaves the text in its
            // initial, unset state.
            if (c.stored)
                (rig.command->*text.set)(c.stored);
            // Starts as zeros, so a refused copy reads as an empty string, and the expected L""
            // shows that the getter wrote nothing.
            wchar_t buffer[8] = {};
            uint32_t length = c.length;
            krvtest::LogCapture log;
            EXPECT_EQ((rig.command->*text.get)(c.buffer ? buffer : nullptr, c.hasLength ? &length : nullptr),
                      c.expected)
                << text.name << " length " << c.length;
            EXPECT_EQ(length, c.lengthAfter) << text.name;
            EXPECT_EQ(std::wstring(buffer), c.copied) << text.name;
            const std::string prefix = std::string("KRVDeviceCore::BaseHostCommand::") + text.name;
            // The trace must hold exactly one entry and one exit on every path, refusals included.
            EXPECT_EQ(log.count(prefix + " - entry"), 1u) << text.name;
            EXPECT_EQ(log.count(prefix + " - exit "), 1u) << text.name;
        }
    }
    OlderRig rig;
    wchar_t buffer[8] = {};
    uint32_t length = 8;
    rig.command->setBaseVersion(L"01.02");
    // The setter ignores a null pointer, so the read that follows still finds the text from the
    // line above.
    rig.command->setBaseVersion(nullptr);
    EXPECT_EQ(rig.command->getBaseVersion(buffer, &length), DM_RESULT_SUCCESS) << "a null text keeps the old one";
}

TEST(OlderCommandState, FeatureSupportPollsTenTimes)
{
    OlderRig rig;
    // With no value stored the getter keeps asking and finally answers 0. The recorded waits show
    // ten pauses of 50 ms, half a second in real time.
    EXPECT_EQ(rig.command->getFeatureSupported(), 0u);
    EXPECT_EQ(rig.clock->waits, std::vector<std::chrono::milliseconds>(10, 50ms));

    // Removes the ten waits of the first call so that the count at the end covers the second call
    // alone.
    rig.clock->waits.clear();
    // Plays the part of a device whose answer arrives late: the value is stored during the third
    // wait, from inside the running getFeatureSupported. The getter then returns 0x05 without
    // waiting again.
    rig.clock->onWait = [&](size_t count) {
        if (count == 3)
            rig.command->setFeatureSupported(0x05);
    };
    EXPECT_EQ(rig.command->getFeatureSupported(), 0x05u);
    EXPECT_EQ(rig.clock->waits.size(), 3u);
}

// Every IHostCommandInternal operation and the placeholders of
// IPeripheralDevice: the result and the whole ordered sequence of the
// command's lines (logger "DeviceManager"). The dialled key is masked.
TEST(OlderCommandState, EveryOperationsResultAndLinesAsATable)
{
    using krvtest::hostcommand::Lines;
    using krvtest::hostcommand::older;
    // Every operation is reduced to an int, so that booleans, results, plain values and void calls
    // fit the same table.
    struct Case {
        const char* name;
        std::function<int(BaseHostCommand&)> call;
        int result;
        Lines lines;
    };
    // Shared by the version getters. Each row has a fresh rig with no stored text, so they answer
    // "no response" and the length stays 8 for the next row.
    wchar_t text[8] = {};
    uint32_t length = 8;
    uint32_t key = 0;
    uint32_t id = 0;
    // Builds a row for an operation that returns nothing: the result is a fixed 0 and the expected
    // lines are one empty scope under the operation's name.
    auto set = [](const char* op, auto body) {
        return Case{op, [body](BaseHostCommand& c) { body(c); return 0; }, 0, older.scope(op)};
    };
    // Empty line lists are expectations as well: setTuningFileVersion and the three host device
    // placeholders must not trace anything. isPeripheralDevice shows its path to the device,
    // through isSecondaryDevice to a feature read.
    const Case cases[] = {
        {"isExclusive", [](BaseHostCommand& c) { return int(c.isExclusive()); }, false, older.scope("isExclusive")},
        {"checkCallActive", [](BaseHostCommand& c) { return int(c.checkCallActive()); }, false,
         older.scope("checkCallActive", {older.debug("checkCallActive", "m_voipCallActive=0")})},
        {"getMuteState", [](BaseHostCommand& c) { return int(c.getMuteState()); }, false, older.scope("getMuteState")},
        set("setMuteState", [](BaseHostCommand& c) { c.setMuteState(true); }),
        {"getBaseVersion", [&](BaseHostCommand& c) { return int(c.getBaseVersion(text, &length)); },
         DM_RESULT_NO_RESPONSE, older.scope("getBaseVersion")},
        set("setBaseVersion", [](BaseHostCommand& c) { c.setBaseVersion(L"1"); }),
        {"getRemoteVersion", [&](BaseHostCommand& c) { return int(c.getRemoteVersion(text, &length)); },
         DM_RESULT_NO_RESPONSE, older.scope("getRemoteVersion")},
        set("setRemoteVersion", [](BaseHostCommand& c) { c.setRemoteVersion(L"1"); }),
        {"getPICVersion", [&](BaseHostCommand& c) { return int(c.getPICVersion(text, &length)); },
         DM_RESULT_NO_RESPONSE, older.scope("getPICVersion")},
        set("setPICVersion", [](BaseHostCommand& c) { c.setPICVersion(L"1"); }),
        {"getBTFWVersion", [&](BaseHostCommand& c) { return int(c.getBTFWVersion(text, &length)); },
         DM_RESULT_NO_RESPONSE, older.scope("getBTFWVersion")},
        set("setBTFWVersion", [](BaseHostCommand& c) { c.setBTFWVersion(L"1"); }),
        {"setTuningFileVersion", [](BaseHostCommand& c) { c.setTuningFileVersion(L"1"); return 0; }, 0, {}},
        set("setHeadsetID", [](BaseHostCommand& c) { c.setHeadsetID(3); }),
        {"getFeatureSupported", [](BaseHostCommand& c) { return int(c.getFeatureSupported()); }, 0,
         older.scope("getFeatureSupported")},
        set("setFeatureSupported", [](BaseHostCommand& c) { c.setFeatureSupported(1); }),
        set("setCallerId", [](BaseHostCommand& c) { c.setCallerId(L"1"); }),
        set("setProductId", [](BaseHostCommand& c) { c.setProductId(1); }),
        set("setVersionNumber", [](BaseHostCommand& c) { c.setVersionNumber(1); }),
        {"isPeripheralDevice", [](BaseHostCommand& c) { return int(c.isPeripheralDevice()); }, false,
         older.scope("isPeripheralDevice", older.scope("isSecondaryDevice", older.scope("getFeatureUsage")))},
        {"retrieveDialedKey", [&](BaseHostCommand& c) { return int(c.retrieveDialedKey(&key)); }, DM_RESULT_SUCCESS,
         older.scope("retrieveDialedKey", older.scope("getFeatureValue") +
                                              older.debug("retrieveDialedKey", "DialPadKey returned key: *"))},
        {"getHostDeviceProductId", [&](BaseHostCommand& c) { return int(c.getHostDeviceProductId(&id)); },
         DM_RESULT_NOT_SUPPORTED, {}},
        {"getHostDeviceVersion", [&](BaseHostCommand& c) { return int(c.getHostDeviceVersion(1, &id)); },
         DM_RESULT_NOT_SUPPORTED, {}},
        {"setHostDeviceDFUMode", [](BaseHostCommand& c) { return int(c.setHostDeviceDFUMode()); },
         DM_RESULT_NOT_SUPPORTED, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OlderRig rig;
        krvtest::hostcommand::CommandLines log;
        EXPECT_EQ(c.call(*rig.command), c.result);
        // Works on a copy because the address at the end of the key line differs from run to run
        // and has to be cut before comparing. The rest of the line, with the masked key, is still
        // compared in full.
        Lines lines = log.lines();
        // The key line ends with the command's address.
        for (auto& line : lines)
            if (line.text.find("DialPadKey returned key: * object: ") != std::string::npos)
                line.text.erase(line.text.find(" object: "));
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(OlderCommandState, DialledKeyIsReadButNotLogged)
{
    {
        // A headset without the dial key: the 9 turns into 0, so the getter clears the caller's
        // variable although it refuses the call.
        OlderRig rig({.dialKey = false});
        uint32_t key = 9;
        EXPECT_EQ(rig.command->retrieveDialedKey(&key), DM_RESULT_NOT_SUPPORTED);
        EXPECT_EQ(key, 0u);
    }
    OlderRig rig;
    // Puts a real key into the headset, so the two log checks below have a digit that could leak.
    rig.headset->setFeatureValue(0x9B, 7);
    krvtest::LogCapture log;
    uint32_t key = 0;
    EXPECT_EQ(rig.command->retrieveDialedKey(&key), DM_RESULT_SUCCESS);
    EXPECT_EQ(key, 7u);
    EXPECT_TRUE(log.contains("DialPadKey returned key: *"));
    // The caller receives the 7, but the log line must carry the star in its place.
    EXPECT_FALSE(log.contains("DialPadKey returned key: 7"));
}

TEST(OlderCommandState, SingleValuesAndCallerIdAreSafeBesideTheDecoder)
{
    OlderRig rig;
    // Stands in for the thread that stores decoded device reports while the main thread uses the
    // command. The caller id switches between a long and a short text, so the stored string keeps
    // changing its length.
    std::thread decoder([&] {
        for (uint32_t i = 0; i < 200; ++i) {
            rig.command->setProductId(i);
            rig.command->setMuteState(i % 2 == 0);
            rig.command->setCallerId(i % 2 ? L"a caller with a long name" : L"x");
        }
    });
    // The values returned here depend on the timing of the two threads and are therefore not
    // compared.
    for (int i = 0; i < 200; ++i) {
        rig.command->getProductId();
        rig.command->getMuteState();
        rig.command->checkCallActive();
    }
    decoder.join();
    // Checked after the join, when the last pass of the loop, i = 199, has stored its product id.
    EXPECT_EQ(rig.command->getProductId(), 199u);
}

// ---- IHostCommand -------------------------------------------------------------------------

TEST(OlderCommandHostCommand, AudioStateAndMute)
{
    {
        SCOPED_TRACE("a corded product is never read");
        OlderRig rig({}, 0xAA10);
        // Every feature read is set to fail, so the success and the state 1 below can come only
        // from an answer given without reading the device.
        rig.model->failOperation(sim::Operation::GetFeature, kInvalidParameter);
        int32_t state = 0;
        EXPECT_EQ(rig.command->getAudioState(&state), DM_RESULT_SUCCESS);
        EXPECT_EQ(state, 1);
    }
    // This rig has the default product, which is not corded, so the state now comes from button
    // 0xA1: clear gives 2, set gives 1.
    OlderRig rig;
    int32_t state = 0;
    EXPECT_EQ(rig.command->getAudioState(&state), DM_RESULT_SUCCESS);
    EXPECT_EQ(state, 2);
    rig.headset->setFeatureButton(0xA1, true);
    EXPECT_EQ(rig.command->getAudioState(&state), DM_RESULT_SUCCESS);
    EXPECT_EQ(state, 1);
    // Arms one failed read. The getter has to pass the failure on; treating it as a clear button
    // would report state 2.
    rig.model->failOperation(sim::Operation::GetFeature, kInvalidParameter, 1);
    EXPECT_EQ(rig.command->getAudioState(&state), DM_RESULT_INVALID_ARGUMENT) << "an unread device is not 'off'";

    bool muted = false;
    rig.headset->setFeatureButton(0xB5, true);
    EXPECT_EQ(rig.command->getMute(&muted), DM_RESULT_SUCCESS);
    EXPECT_TRUE(muted);
    rig.model->failOperation(sim::Operation::GetFeature, kInvalidParameter, 1);
    EXPECT_EQ(rig.command->getMute(&muted), DM_RESULT_INVALID_ARGUMENT);
    // The variable was true after the read before, so the failed getMute has reset it to false.
    EXPECT_FALSE(muted);

    // The states 1 and 2 are what the getter reports; 3 is refused as a value, not as a failed
    // write.
    EXPECT_EQ(rig.command->setAudioState(3), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->setAudioState(2), DM_RESULT_SUCCESS);
    // Lets the simulated device finish its pending work before its record of reports is taken.
    rig.model->waitIdle();
    // Feature report 22 carries several buttons in one byte. The 0x02 is the mute button set on
    // the headset earlier, so switching the audio off must not clear its neighbour.
    EXPECT_EQ(rig.takeWrites().back(), (Bytes{22, 0x02, 0, 0, 0, 0, 0})) << "0xA1 cleared, 0xB5 kept";
}

TEST(OlderCommandHostCommand, VersionKinds)
{
    OlderRig rig;
    wchar_t buffer[8];
    // Kind 1 is the release number as text. "123" and its zero fill the four characters exactly,
    // and the next call with room for three is refused as too small.
    EXPECT_EQ(rig.command->getVersion(1, buffer, 4), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(buffer), L"123");
    EXPECT_EQ(rig.command->getVersion(1, buffer, 3), DM_RESULT_BUFFER_TOO_SMALL);
    // Kind 2 reads these two bytes from the device: 0x12 and 0x34 become "1.2.3".
    rig.headset->setFirmwareBytes(0x12, 0x34);
    EXPECT_EQ(rig.command->getVersion(2, buffer, 8), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(buffer), L"1.2.3");
    EXPECT_EQ(rig.command->getVersion(3, buffer, 8), DM_RESULT_NO_RESPONSE) << "wireless, no report yet";
    // Kind 3 reads no version from the device: it returns the remote version stored by this
    // setter, which explains the "no response" just before.
    rig.command->setRemoteVersion(L"01.02");
    EXPECT_EQ(rig.command->getVersion(3, buffer, 8), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(buffer), L"01.02");
    EXPECT_EQ(rig.command->getVersion(9, buffer, 8), DM_RESULT_NOT_SUPPORTED);

    // The headset's firmware array has a single byte here, too few for a version text, so kind 2
    // gives the same text as kind 1.
    OlderRig shortArray({.shortFirmware = true});
    EXPECT_EQ(shortArray.command->getVersion(2, buffer, 8), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(buffer), L"123") << "a one-byte array falls back to the release number";
}

TEST(OlderCommandHostCommand, NumberedFeatures)
{
    struct Case {
        int32_t feature;
        uint16_t productId;
        bool expected;
    };
    // Pairs of product ids show which answers depend on the product: feature 4 is supported on
    // 0xAD99 but not on 0xC003, 9 on 0xAB11 but not on 0xAD99, and 15 on 0x0107 but not on 0xAD99.
    const Case cases[] = {
        {4, 0xAD99, true}, {4, 0xC003, false}, {5, 0xAD99, true},  {7, 0xAD99, false}, {9, 0xAD99, false},
        {9, 0xAB11, true}, {13, 0xAD99, true}, {14, 0xAD99, true}, {15, 0xAD99, false}, {15, 0x0107, true},
        {18, 0xAD99, false},
    };
    for (const auto& c : cases) {
        // std::to_string prints decimal, so a failure on 0xAD99 is reported as product 44441.
        SCOPED_TRACE(std::to_string(c.feature) + " on " + std::to_string(c.productId));
        // The product id is fixed when the rig is built, so each row needs a rig of its own.
        OlderRig rig({}, c.productId);
        EXPECT_EQ(rig.command->isSupported(c.feature), c.expected);
    }
}

// Every IHostCommand, IExtendedVersion and IVOIPCall operation and each
// traced check of isSupported: the result and the whole ordered sequence of
// the command's lines (logger "DeviceManager").
TEST(OlderCommandHostCommand, EveryOperationsResultAndLinesAsATable)
{
    using krvtest::hostcommand::Lines;
    using krvtest::hostcommand::older;
    using Case = krvtest::hostcommand::LineCase<BaseHostCommand>;
    int32_t state = 0;
    bool muted = false;
    wchar_t text[8] = {};
    // The lines of one output button write, shared by setRing and setVOIPCallActive.
    const Lines button = older.buttonWrite();
    // isCorded asks isWireless inside its own scope, so the pair appears together wherever the
    // audio or version code tests for a corded product.
    const Lines corded = older.scope("isCorded", older.scope("isWireless"));
    const Lines peripheral =
        older.scope("isPeripheralDevice", older.scope("isSecondaryDevice", older.scope("getFeatureUsage")));
    // Builds the expected lines of isSupported. A named check gets a scope of its own around the
    // inner lines; with an empty name the inner lines stand directly inside isSupported, and with
    // no inner lines either, the scope stays empty as for feature 7.
    auto supported = [](const std::string& check, const Lines& inner = {}) {
        return older.scope("isSupported", check.empty() ? inner : older.scope(check, inner));
    };
    // The lines show where an operation stops. setAudioState(3) is refused before the corded test,
    // and getVersion 1 needs no inner step, whereas kind 2 goes through getFirmwareVersion.
    // setVOIPCallActive logs the new value before it writes the button.
    const std::vector<Case> cases = {
        {"setRing", [](BaseHostCommand& c) { return int(c.setRing(true)); }, DM_RESULT_SUCCESS,
         older.scope("setRing", button)},
        {"getAudioState", [&](BaseHostCommand& c) { return int(c.getAudioState(&state)); }, DM_RESULT_SUCCESS,
         older.scope("getAudioState", corded + older.scope("getAudioEnabled", older.scope("getFeatureUsage")))},
        {"setAudioState", [](BaseHostCommand& c) { return int(c.setAudioState(2)); }, DM_RESULT_SUCCESS,
         older.scope("setAudioState", older.scope("setAudioEnabled", corded + older.scope("setFeatureUsage")))},
        {"setAudioState 3", [](BaseHostCommand& c) { return int(c.setAudioState(3)); }, DM_RESULT_NOT_SUPPORTED,
         older.scope("setAudioState")},
        {"getMute", [&](BaseHostCommand& c) { return int(c.getMute(&muted)); }, DM_RESULT_SUCCESS,
         older.scope("getMute", older.scope("getFeatureUsage"))},
        {"getVersion 1", [&](BaseHostCommand& c) { return int(c.getVersion(1, text, 8)); }, DM_RESULT_SUCCESS,
         older.scope("getVersion")},
        {"getVersion 2", [&](BaseHostCommand& c) { return int(c.getVersion(2, text, 8)); }, DM_RESULT_SUCCESS,
         older.scope("getVersion", older.scope("getFirmwareVersion"))},
        {"getVersion 3", [&](BaseHostCommand& c) { return int(c.getVersion(3, text, 8)); }, DM_RESULT_NO_RESPONSE,
         older.scope("getVersion", corded)},
        {"isSupported 1", [](BaseHostCommand& c) { return int(c.isSupported(1)); }, false,
         supported("", older.scope("getFeatureSupported"))},
        {"isSupported 4", [](BaseHostCommand& c) { return int(c.isSupported(4)); }, true,
         supported("isDFUSupported", peripheral)},
        {"isSupported 5", [](BaseHostCommand& c) { return int(c.isSupported(5)); }, true,
         supported("isAnswerOnDonSupported")},
        {"isSupported 6", [](BaseHostCommand& c) { return int(c.isSupported(6)); }, false,
         supported("", corded)},
        {"isSupported 7", [](BaseHostCommand& c) { return int(c.isSupported(7)); }, false, supported("")},
        {"isSupported 9", [](BaseHostCommand& c) { return int(c.isSupported(9)); }, false, supported("isDongle")},
        {"isSupported 13", [](BaseHostCommand& c) { return int(c.isSupported(13)); }, true,
         supported("isMultipleInterfaceSupported")},
        {"isSupported 14", [](BaseHostCommand& c) { return int(c.isSupported(14)); }, true,
         supported("isBTDFUSupported")},
        {"isSupported 15", [](BaseHostCommand& c) { return int(c.isSupported(15)); }, false,
         supported("isBTHeadset")},
        {"isSupported 16", [](BaseHostCommand& c) { return int(c.isSupported(16)); }, false,
         supported("", peripheral)},
        {"isSupported 17", [](BaseHostCommand& c) { return int(c.isSupported(17)); }, false,
         supported("isOCMuteLocal")},
        {"getProductId", [](BaseHostCommand& c) { return int(c.getProductId()); }, 0, older.scope("getProductId")},
        {"getVersionNumber", [](BaseHostCommand& c) { return int(c.getVersionNumber()); }, 0,
         older.scope("getVersionNumber")},
        {"setVOIPCallActive", [](BaseHostCommand& c) { return int(c.setVOIPCallActive(true)); }, DM_RESULT_SUCCESS,
         older.scope("setVOIPCallActive",
                     Lines{older.debug("setVOIPCallActive", "setVOIPCallActive value=1")} + button)},
    };
    krvtest::hostcommand::expectEachCase(cases, [&](const auto& check) {
        // A fresh rig per row: the rows that set the ring, the audio state or the call would
        // otherwise change what later rows read.
        OlderRig rig;
        check(*rig.command);
    });
}

TEST(OlderCommandHostCommand, VoipCallActiveIsLoggedAndSet)
{
    OlderRig rig;
    krvtest::LogCapture log;
    EXPECT_EQ(rig.command->setVOIPCallActive(true), DM_RESULT_SUCCESS);
    // The headset's output is examined next, so the report has to have been processed first.
    rig.model->waitIdle();
    EXPECT_EQ(rig.headset->output(0xDC), 1u);
    // The write also updates the command's own call flag, which checkCallActive answers from; it
    // is false on a new command.
    EXPECT_TRUE(rig.command->checkCallActive());
    EXPECT_TRUE(log.contains("setVOIPCallActive value=1"));
}

// ---- bit-field settings ---------------------------------------------------------------------

// The thirty bit-field settings in their slot order: the result and the
// whole ordered sequence of the command's lines (logger "DeviceManager"). A
// field setter reads before it writes; bandwidths and tone controls go through
// their inner steps, each with its own scope.
TEST(OlderCommandSettings, EveryOperationsResultAndLinesAsATable)
{
    using krvtest::hostcommand::Lines;
    using krvtest::hostcommand::older;
    using Get = DMResult (BaseHostCommand::*)(uint32_t*);
    using Set = DMResult (BaseHostCommand::*)(uint32_t);
    // Sorts the settings by the steps of their setters. Field and Bandwidth read the shared value,
    // change their part and write it back. Tone and Whole own their value and write without
    // reading.
    enum Kind { Field, Bandwidth, Tone, Whole };
    // Fifteen getter and setter pairs make up the thirty operations. The pointer types Get and Set
    // also select the uint32_t overloads of getMuteTone and setMuteTone, not the int32_t ones.
    const struct {
        const char* getter;
        Get get;
        const char* setter;
        Set set;
        Kind kind;
    } rows[] = {
        {"getVOIPRing", &BaseHostCommand::getVOIPRing, "setVOIPRing", &BaseHostCommand::setVOIPRing, Field},
        {"getVOIPBandwidth", &BaseHostCommand::getVOIPBandwidth, "setVOIPBandwidth",
         &BaseHostCommand::setVOIPBandwidth, Bandwidth},
        {"getVOIPRingVolume", &BaseHostCommand::getVOIPRingVolume, "setVOIPRingVolume",
         &BaseHostCommand::setVOIPRingVolume, Field},
        {"getVOIPToneControl", &BaseHostCommand::getVOIPToneControl, "setVOIPToneControl",
         &BaseHostCommand::setVOIPToneControl, Tone},
        {"getPSTNRing", &BaseHostCommand::getPSTNRing, "setPSTNRing", &BaseHostCommand::setPSTNRing, Field},
        {"getPSTNBandwidth", &BaseHostCommand::getPSTNBandwidth, "setPSTNBandwidth",
         &BaseHostCommand::setPSTNBandwidth, Bandwidth},
        {"getPSTNRingVolume", &BaseHostCommand::getPSTNRingVolume, "setPSTNRingVolume",
         &BaseHostCommand::setPSTNRingVolume, Field},
        {"getPSTNToneControl", &BaseHostCommand::getPSTNToneControl, "setPSTNToneControl",
         &BaseHostCommand::setPSTNToneControl, Tone},
        {"getMobileRing", &BaseHostCommand::getMobileRing, "setMobileRing", &BaseHostCommand::setMobileRing, Field},
        {"getMobileBandwidth", &BaseHostCommand::getMobileBandwidth, "setMobileBandwidth",
         &BaseHostCommand::setMobileBandwidth, Bandwidth},
        {"getMobileRingVolume", &BaseHostCommand::getMobileRingVolume, "setMobileRingVolume",
         &BaseHostCommand::setMobileRingVolume, Field},
        {"getMuteTone", &BaseHostCommand::getMuteTone, "setMuteTone", &BaseHostCommand::setMuteTone, Field},
        {"getToneVolume", &BaseHostCommand::getToneVolume, "setToneVolume", &BaseHostCommand::setToneVolume, Field},
        {"getMuteToneVolume", &BaseHostCommand::getMuteToneVolume, "setMuteToneVolume",
         &BaseHostCommand::setMuteToneVolume, Field},
        {"getActiveCallRing", &BaseHostCommand::getActiveCallRing, "setActiveCallRing",
         &BaseHostCommand::setActiveCallRing, Whole},
    };
    const Lines read = older.scope("getFeatureValue");
    const Lines write = older.scope("setFeatureValue");
    for (const auto& row : rows) {
        // These defaults are right for a Field row; the branches below replace what differs for
        // the other kinds.
        Lines getLines = read, setLines = read + write;
        if (row.kind == Bandwidth) {
            getLines = older.scope("getAudioBandwidth", read);
            setLines = older.scope("setAudioBandwidth", read + write);
        } else if (row.kind == Tone) {
            // The getter reads and the setter writes, both inside an inner scope. No read is
            // expected before the write.
            getLines = older.scope("getToneControl", read);
            setLines = older.scope("setToneControl", write);
        } else if (row.kind == Whole) {
            setLines = write;
        }
        // Getter and setter of a row share one rig, with the getter first so that it sees the
        // headset's initial value.
        OlderRig rig;
        uint32_t value = 9;
        {
            SCOPED_TRACE(row.getter);
            krvtest::hostcommand::CommandLines log;
            EXPECT_EQ((rig.command->*row.get)(&value), DM_RESULT_SUCCESS);
            EXPECT_EQ(log.lines(), older.scope(row.getter, getLines));
        }
        {
            SCOPED_TRACE(row.setter);
            krvtest::hostcommand::CommandLines log;
            // 1 is accepted by every setter in the table, so one argument serves them all.
            EXPECT_EQ((rig.command->*row.set)(1), DM_RESULT_SUCCESS);
            EXPECT_EQ(log.lines(), older.scope(row.setter, setLines));
        }
    }
}

TEST(OlderCommandSettings, FieldsOfTheRingValue)
{
    OlderRig rig;
    // 0x5A is binary 01 01 10 10, four fields of two bits. From the lowest pair upwards they hold
    // 2, 2, 1 and 1, which is the order compared below.
    rig.headset->setFeatureValue(0xC8, 0x5A);
    uint32_t pstn = 9, voip = 9, mobile = 9, muteTone = 9;
    EXPECT_EQ(rig.command->getPSTNRing(&pstn), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->getVOIPRing(&voip), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->getMobileRing(&mobile), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->getMuteTone(&muteTone), DM_RESULT_SUCCESS);
    EXPECT_EQ((std::vector<uint32_t>{pstn, voip, mobile, muteTone}), (std::vector<uint32_t>{2, 2, 1, 1}));
    EXPECT_EQ(rig.command->setVOIPRing(1), DM_RESULT_SUCCESS);
    // Writing 1 to bits 2-3 turns 0x5A into 0x56: the pair 10 becomes 01 and the other three pairs
    // stay.
    EXPECT_EQ(rig.feature(0xC8), 0x56u);
    // A two-bit field holds at most 3. The 4 must be refused and not masked or carried into the
    // next field, as the unchanged 0x56 confirms.
    EXPECT_EQ(rig.command->setVOIPRing(4), DM_RESULT_INVALID_ARGUMENT) << "does not fit the field";
    EXPECT_EQ(rig.feature(0xC8), 0x56u);
}

TEST(OlderCommandSettings, VolumesAndBandwidths)
{
    OlderRig rig;
    // 0x2E4 is binary 10 11 10 01 00. Bits 4-5 hold the VOIP ring volume 2, bits 6-7 the 3 that
    // the mute tone volume does not accept, and bits 8-9 the mobile ring volume 2.
    rig.headset->setFeatureValue(0xC2, 0x2E4);
    uint32_t value = 9;
    EXPECT_EQ(rig.command->getMuteToneVolume(&value), DM_RESULT_ERROR) << "its field holds 3";
    // A field value outside the allowed range is an error and is not handed out, so the marker 9
    // is still there.
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(rig.command->getVOIPRingVolume(&value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(rig.command->setVOIPRingVolume(1), DM_RESULT_SUCCESS);
    // Only bits 4-5 change, from 10 to 01, so 0x2E4 becomes 0x2D4. The refused 3 in the
    // neighbouring field is written back untouched.
    EXPECT_EQ(rig.feature(0xC2), 0x2D4u);
    // Restores the start value, so the mobile setter is checked against it and not against the
    // result of the VOIP setter.
    rig.headset->setFeatureValue(0xC2, 0x2E4);
    EXPECT_EQ(rig.command->setMobileRingVolume(1), DM_RESULT_SUCCESS);
    // Bits 8-9 go from 10 to 01, which turns 0x2E4 into 0x1E4; a field above the low byte is
    // handled like the others.
    EXPECT_EQ(rig.feature(0xC2), 0x1E4u);

    rig.headset->setFeatureValue(0xA2, 0xC1);
    EXPECT_EQ(rig.command->setVOIPBandwidth(2), DM_RESULT_SUCCESS);
    // Bandwidth 2 is stored by setting bit 2: 0xC1 becomes 0xC5, and the getter translates it back
    // to 2. The number given is thus not the bit pattern stored.
    EXPECT_EQ(rig.feature(0xA2), 0xC5u);
    EXPECT_EQ(rig.command->getVOIPBandwidth(&value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(rig.command->setVOIPBandwidth(1), DM_RESULT_SUCCESS);
    // Bandwidth 1 clears bit 2 and bits 6 and 7 as well: 0xC5 becomes 0x01, with bit 0 kept.
    EXPECT_EQ(rig.feature(0xA2), 0x01u);

    // One above the highest tone control value, which makes the getter answer an error.
    rig.headset->setFeatureValue(0xA8, 7);
    EXPECT_EQ(rig.command->getVOIPToneControl(&value), DM_RESULT_ERROR) << "tone control above 6";
    EXPECT_EQ(rig.command->setPSTNToneControl(4), DM_RESULT_SUCCESS);
    // VOIP and PSTN tone controls are separate values, 0xA8 and 0xA7. The 4 is stored whole,
    // without a shift.
    EXPECT_EQ(rig.feature(0xA7), 4u);
}

TEST(OlderCommandSettings, FailedReadWritesNothing)
{
    OlderRig rig;
    rig.headset->setFeatureValue(0xC8, 0xFF);
    // Fails the read that a field setter starts with. Without the current value the other fields
    // cannot be preserved, so the setter has to give up before writing.
    rig.model->failOperation(sim::Operation::GetFeature, kInvalidParameter, 1);
    EXPECT_EQ(rig.command->setMuteTone(1u), DM_RESULT_INVALID_ARGUMENT); // IDeviceSettings, not the signed twin
    EXPECT_TRUE(rig.takeWrites().empty());
    // The failure armed before was used up by the setter, so it is armed again for the getter, and
    // once more below.
    rig.model->failOperation(sim::Operation::GetFeature, kInvalidParameter, 1);
    uint32_t value = 9;
    EXPECT_EQ(rig.command->getVOIPRing(&value), DM_RESULT_INVALID_ARGUMENT);
    // On a failed read this getter leaves 0 in the caller's variable.
    EXPECT_EQ(value, 0u);
    rig.model->failOperation(sim::Operation::GetFeature, kInvalidParameter, 1);
    value = 9;
    EXPECT_EQ(rig.command->getMuteTone(&value), DM_RESULT_INVALID_ARGUMENT);
    // getMuteTone leaves the variable alone on the same failure, although it reads the same usage
    // 0xC8. Callers can therefore not rely on one common value after an error.
    EXPECT_EQ(value, 9u);
}

TEST(OlderCommandSettings, RingsSetOnTwoThreadsBothLand)
{
    OlderRig rig;
    // Runs one setter twenty times with the values 1, 2, 3 in turn. Each call reads 0xC8, changes
    // its own field and writes the whole value back.
    auto run = [&](DMResult (BaseHostCommand::*set)(uint32_t)) {
        for (uint32_t i = 0; i < 20; ++i)
            EXPECT_EQ((rig.command->*set)(i % 3 + 1), DM_RESULT_SUCCESS);
    };
    // Both threads update different fields of the same value. If the read and write of one setter
    // could be split by the other, the later write would restore an old field.
    std::thread voip(run, &BaseHostCommand::setVOIPRing);
    std::thread pstn(run, &BaseHostCommand::setPSTNRing);
    // Both threads must have finished before the final value is read.
    voip.join();
    pstn.join();
    // The last value of each loop is 19 % 3 + 1 = 2.
    EXPECT_EQ(rig.feature(0xC8), 0x0Au);
}

} // namespace
