// Call control of the newer command: the reports each operation writes on a
// device whose usages are a table, what it does without a usage or without
// attributes, and the same operations on a simulated call-control device,
// byte for byte, with the dial-pad key kept out of the write log.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_lines.h"
#include "devicecore/commands/host_command_test_fakes.h"
#include "devicecore/hid/hidal_access.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_attributes.h"
#include "platform/hid/sim_backend.h"
#include "sim/device_model.h"
#include "testsupport/log_capture.h"
#include "testsupport/sim_device.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using KRVDeviceCore::BaseHostCommand2;
using krvtest::hostcommand::FakeAttributes;
using krvtest::hostcommand::FakeDevice;
using Log = std::vector<std::string>;
using Op = std::function<DMResult(BaseHostCommand2&)>;

// Report types as the fake's tables take them. They also form the second half of the key into its
// data map.
constexpr int kOutput = 1, kFeature = 2;
// The part shared by the error lines of all operations, so that its count also proves that an
// operation logged none of them.
constexpr const char* kNoAttributes = "DeviceAttributes are not initialized";

using CommandPtr = std::unique_ptr<BaseHostCommand2, IDisposableDeleter>;

// Every output usage of call control, and the six MOC flags in the feature report.
FakeAttributes callControlDevice()
{
    FakeAttributes a;
    // Hook, headset mute and dial-pad key are values, the four usages after them buttons. The kind
    // matters, because the command asks hasValue for the first group and hasButton for the second.
    a.value(0xD2, kOutput).value(0xB5, kOutput).value(0x9C, kOutput);
    a.button(0xD3, kOutput).button(0xDB, kOutput).button(0xDC, kOutput).button(0xDD, kOutput);
    // 0x3F has a getter only; the other six flags have a getter and a setter and are run through
    // both further down.
    for (uint16_t flag : {0x09, 0x17, 0x18, 0x1E, 0x20, 0x2A, 0x3F})
        a.button(flag, kFeature);
    return a;
}

// One operation with the code it must return and the exact, ordered access log it must leave
// behind.
struct WriteCase {
    const char* name;
    Op op;
    DMResult result;
    Log writes;
};

// Covers the operations that go through callControlValue. They write one value and send one
// report, with no release afterwards.
TEST(NewerCommandCallControl, ValueWritesCarryTheDeviceCodes)
{
    // The fake logs the usage in hex without a prefix and the value in decimal: value("D2", 1)
    // yields "output: set D2=1" followed by "output: write".
    auto value = [](const char* usage, int code) {
        return Log{std::string("output: set ") + usage + "=" + std::to_string(code), "output: write"};
    };
    // A secret write differs in its second line only. The fake's own log still shows the code,
    // which lets the test check the key translation.
    auto secret = [](int code) { return Log{"output: set 9C=" + std::to_string(code), "output: write secret"}; };
    // Hook sends 1 for off hook and 2 for on hook, so on hook is not a plain zero. Mute is 2 and
    // unmute 1. Of the keys, 7 and 11 go out unchanged, while 0 becomes 10, 10 becomes 12 and 25
    // becomes 17.
    const WriteCase cases[] = {
        {"Hook off hook", [](BaseHostCommand2& c) { return c.Hook(true); }, DM_RESULT_SUCCESS, value("D2", 1)},
        {"Hook on hook", [](BaseHostCommand2& c) { return c.Hook(false); }, DM_RESULT_SUCCESS, value("D2", 2)},
        {"ForceHook off hook", [](BaseHostCommand2& c) { return c.ForceHook(true); }, DM_RESULT_SUCCESS,
         value("D2", 1)},
        {"ForceHook on hook", [](BaseHostCommand2& c) { return c.ForceHook(false); }, DM_RESULT_SUCCESS,
         value("D2", 2)},
        {"mute", [](BaseHostCommand2& c) { return c.SetHeadsetMute(true); }, DM_RESULT_SUCCESS, value("B5", 2)},
        {"unmute", [](BaseHostCommand2& c) { return c.SetHeadsetMute(false); }, DM_RESULT_SUCCESS, value("B5", 1)},
        {"key 0", [](BaseHostCommand2& c) { return c.SendDTMFKey(0); }, DM_RESULT_SUCCESS, secret(10)},
        {"key 10", [](BaseHostCommand2& c) { return c.SendDTMFKey(10); }, DM_RESULT_SUCCESS, secret(12)},
        {"key 25", [](BaseHostCommand2& c) { return c.SendDTMFKey(25); }, DM_RESULT_SUCCESS, secret(17)},
        {"key 7", [](BaseHostCommand2& c) { return c.SendDTMFKey(7); }, DM_RESULT_SUCCESS, secret(7)},
        {"key 11", [](BaseHostCommand2& c) { return c.SendDTMFKey(11); }, DM_RESULT_SUCCESS, secret(11)},
    };
    // Each row gets its own attributes, device and command, so no row depends on what an earlier
    // one wrote.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAttributes attributes = callControlDevice();
        FakeDevice device(&attributes);
        CommandPtr command(new BaseHostCommand2(&device, nullptr));
        // Drops whatever the constructor left in the access log; the comparison below is exact and
        // would trip over extra entries.
        attributes.log.clear();
        EXPECT_EQ(c.op(*command), c.result);
        EXPECT_EQ(attributes.log, c.writes);
    }
}

// Runs each momentary key twice on the same command: first with a device that takes everything,
// then with one that refuses the usage.
TEST(NewerCommandCallControl, PressIsTwoReportsAndAFailedPressIsNotReleased)
{
    // press("D3") yields four entries: set to 1, write, set to 0, write. The order is part of the
    // check, since a release ahead of the press would leave the button down.
    auto press = [](const char* usage) {
        const std::string u(usage);
        return Log{"output: set " + u + "=1", "output: write", "output: set " + u + "=0", "output: write"};
    };
    const WriteCase cases[] = {
        {"Flash", [](BaseHostCommand2& c) { return c.Flash(); }, DM_RESULT_SUCCESS, press("D3")},
        {"Reject", [](BaseHostCommand2& c) { return c.Reject(); }, DM_RESULT_SUCCESS, press("DD")},
        {"CallRedial", [](BaseHostCommand2& c) { return c.CallRedial(); }, DM_RESULT_SUCCESS, press("DB")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAttributes attributes = callControlDevice();
        FakeDevice device(&attributes);
        CommandPtr command(new BaseHostCommand2(&device, nullptr));
        attributes.log.clear();
        EXPECT_EQ(c.op(*command), c.result);
        EXPECT_EQ(attributes.log, c.writes);

        // The device refuses the press: its code comes back, no release follows.
        attributes.failingWrites[0xD3] = attributes.failingWrites[0xDD] = attributes.failingWrites[0xDB] =
            DM_RESULT_NOT_FOUND;
        // The entries of the successful run must go, or the shortened expectation below would be
        // compared with both runs together.
        attributes.log.clear();
        EXPECT_EQ(c.op(*command), DM_RESULT_NOT_FOUND);
        // The first two entries are the set to 1 and its write. The fake logs the attempt even
        // though it refuses it, so the missing second pair is what proves that no release
        // followed.
        EXPECT_EQ(attributes.log, Log(c.writes.begin(), c.writes.begin() + 2));
    }
}

// Each operation runs on a device that lacks the usage in the form it needs, and then on one that
// has no attributes at all.
TEST(NewerCommandCallControl, MissingUsageOrAttributesSendNothing)
{
    // Two expected codes per operation, because several tell the two situations apart while others
    // answer the same for both.
    struct Case {
        const char* name;
        Op op;
        DMResult withoutUsage;
        DMResult withoutAttributes;
        const char* errorLine; // logged without attributes, or null
    };
    // Flash and Reject answer DM_RESULT_ERROR in both columns, setMOCHold DM_RESULT_NOT_SUPPORTED
    // in both. The rest give "not supported" for a missing usage and an error for missing
    // attributes. Only SetHeadsetMute and setVOIPCallActive log a line about it.
    const Case cases[] = {
        {"Hook", [](BaseHostCommand2& c) { return c.Hook(true); }, DM_RESULT_NOT_SUPPORTED, DM_RESULT_ERROR, nullptr},
        {"ForceHook", [](BaseHostCommand2& c) { return c.ForceHook(false); }, DM_RESULT_NOT_SUPPORTED,
         DM_RESULT_ERROR, nullptr},
        {"SetHeadsetMute", [](BaseHostCommand2& c) { return c.SetHeadsetMute(true); }, DM_RESULT_NOT_SUPPORTED,
         DM_RESULT_ERROR, "KRVDeviceCore::BaseHostCommand2::SetHeadsetMute - DeviceAttributes are not initialized"},
        {"SendDTMFKey", [](BaseHostCommand2& c) { return c.SendDTMFKey(3); }, DM_RESULT_NOT_SUPPORTED,
         DM_RESULT_ERROR, nullptr},
        {"Flash", [](BaseHostCommand2& c) { return c.Flash(); }, DM_RESULT_ERROR, DM_RESULT_ERROR, nullptr},
        {"Reject", [](BaseHostCommand2& c) { return c.Reject(); }, DM_RESULT_ERROR, DM_RESULT_ERROR, nullptr},
        {"CallRedial", [](BaseHostCommand2& c) { return c.CallRedial(); }, DM_RESULT_NOT_SUPPORTED,
         DM_RESULT_ERROR, nullptr},
        {"setVOIPCallActive", [](BaseHostCommand2& c) { return c.setVOIPCallActive(true); }, DM_RESULT_NOT_SUPPORTED,
         DM_RESULT_ERROR,
         "KRVDeviceCore::BaseHostCommand2::setVOIPCallActive - DeviceAttributes are not initialized"},
        {"setMOCHold", [](BaseHostCommand2& c) { return c.setMOCHold(true); }, DM_RESULT_NOT_SUPPORTED,
         DM_RESULT_NOT_SUPPORTED, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The usages exist in the other report types only.
        FakeAttributes other;
        // The three values sit in the feature report and the hold button in the output report, so
        // a lookup that ignored the report type would wrongly find them.
        other.value(0xD2, kFeature).value(0xB5, kFeature).value(0x9C, kFeature).button(0x20, kOutput);
        // These four are in the right report but as values instead of buttons, so a lookup that
        // ignored the kind would fail the test as well.
        for (uint16_t u : {0xD3, 0xDB, 0xDC, 0xDD})
            other.value(u, kOutput);
        FakeDevice device(&other);
        CommandPtr command(new BaseHostCommand2(&device, nullptr));
        // From here on an empty log means that the operation itself touched no report.
        other.log.clear();
        krvtest::LogCapture log;
        EXPECT_EQ(c.op(*command), c.withoutUsage);
        EXPECT_TRUE(other.log.empty());
        // The debug line belongs to one operation: the comparison is true for the SetHeadsetMute
        // row and false for every other, so it checks presence and absence at once. The row's name
        // is therefore more than a label.
        EXPECT_EQ(log.contains("Mute Output usage not found!"), std::string(c.name) == "SetHeadsetMute");

        // The null makes a device without attributes, which leads the command into its
        // m_attributes tests.
        FakeDevice bare(nullptr);
        CommandPtr unattributed(new BaseHostCommand2(&bare, nullptr));
        // Separates the two halves, so the count below sees only lines from the command without
        // attributes.
        log.clear();
        EXPECT_EQ(c.op(*unattributed), c.withoutAttributes);
        // Exactly one line for the rows that carry an error text and none for the others; a
        // doubled line would fail too.
        EXPECT_EQ(log.count(kNoAttributes), c.errorLine ? 1u : 0u);
        if (c.errorLine) {
            EXPECT_TRUE(log.contains(c.errorLine));
        }
    }
}

// Every operation of IMOCCommand, IMOCCommandExt and IVOIPCall on a device with
// all the call-control usages: its result and the whole ordered sequence of
// the command's lines (logger "DeviceManager"). Only the operations that
// answer without the device and the flag reads have no scope of their own,
// and neither has SendDTMFKey, which has its barrier only; ForceHook does not
// pass through Hook's scope.
TEST(NewerCommandCallControl, EveryOperationsResultAndTraceLinesAsATable)
{
    using krvtest::hostcommand::Lines;
    using krvtest::hostcommand::newer;
    using Case = krvtest::hostcommand::LineCase<BaseHostCommand2>;
    // Building blocks for the expected lines: the inner lines of one button write, one value
    // write, one flag read and one flag write. scope(name, inner) puts an operation's own lines
    // around them, and "button + button" is a press with its release.
    const Lines button = newer.buttonWrite();
    const Lines value = newer.scope("setOutputValue");
    const Lines read = newer.scope("getFeatureUsage");
    const Lines write = newer.scope("setFeatureUsage");
    // Three shapes appear in the last column. A scope around a block means the operation traces
    // itself, a bare block means only the inner access logs, and {} means that nothing is logged.
    // Results are cast to int so that bool getters and DMResult setters fit in one table.
    const std::vector<Case> cases = {
        {"Hook", [](BaseHostCommand2& c) { return int(c.Hook(true)); }, DM_RESULT_SUCCESS, newer.scope("Hook", value)},
        {"Flash", [](BaseHostCommand2& c) { return int(c.Flash()); }, DM_RESULT_SUCCESS,
         newer.scope("Flash", button + button)},
        {"SetHeadsetMute", [](BaseHostCommand2& c) { return int(c.SetHeadsetMute(true)); }, DM_RESULT_SUCCESS,
         newer.scope("SetHeadsetMute", value)},
        {"getMOCHook", [](BaseHostCommand2& c) { return int(c.getMOCHook()); }, false, newer.scope("getMOCHook", read)},
        {"setMOCHook", [](BaseHostCommand2& c) { return int(c.setMOCHook(true)); }, DM_RESULT_SUCCESS,
         newer.scope("setMOCHook", write)},
        {"getMOCMute", [](BaseHostCommand2& c) { return int(c.getMOCMute()); }, false, read},
        {"setMOCMute", [](BaseHostCommand2& c) { return int(c.setMOCMute(true)); }, DM_RESULT_SUCCESS,
         newer.scope("setMOCMute", write)},
        {"getMOCRing", [](BaseHostCommand2& c) { return int(c.getMOCRing()); }, false, read},
        {"setMOCRing", [](BaseHostCommand2& c) { return int(c.setMOCRing(true)); }, DM_RESULT_SUCCESS,
         newer.scope("setMOCRing", write)},
        {"getMOCSpeaker", [](BaseHostCommand2& c) { return int(c.getMOCSpeaker()); }, false, read},
        {"setMOCSpeaker", [](BaseHostCommand2& c) { return int(c.setMOCSpeaker(true)); }, DM_RESULT_SUCCESS,
         newer.scope("setMOCSpeaker", write)},
        {"getMOCOnLine", [](BaseHostCommand2& c) { return int(c.getMOCOnLine()); }, false, read},
        {"setMOCOnLine", [](BaseHostCommand2& c) { return int(c.setMOCOnLine(true)); }, DM_RESULT_SUCCESS,
         newer.scope("setMOCOnLine", write)},
        {"getMOCHookDropped", [](BaseHostCommand2& c) { return int(c.getMOCHookDropped()); }, false, {}},
        {"setMOCHookDropped", [](BaseHostCommand2& c) { return int(c.setMOCHookDropped(true)); },
         DM_RESULT_NOT_SUPPORTED, {}},
        {"getMOCHookPending", [](BaseHostCommand2& c) { return int(c.getMOCHookPending()); }, false, {}},
        {"setMOCHookPending", [](BaseHostCommand2& c) { return int(c.setMOCHookPending(true)); },
         DM_RESULT_NOT_SUPPORTED, {}},
        {"ForceHook", [](BaseHostCommand2& c) { return int(c.ForceHook(false)); }, DM_RESULT_SUCCESS,
         newer.scope("ForceHook", value)},
        {"SendDTMFKey", [](BaseHostCommand2& c) { return int(c.SendDTMFKey(4)); }, DM_RESULT_SUCCESS, value},
        {"Reject", [](BaseHostCommand2& c) { return int(c.Reject()); }, DM_RESULT_SUCCESS,
         newer.scope("Reject", button + button)},
        {"CallRedial", [](BaseHostCommand2& c) { return int(c.CallRedial()); }, DM_RESULT_SUCCESS,
         newer.scope("CallRedial", button + button)},
        {"getMOCState3F", [](BaseHostCommand2& c) { return int(c.getMOCState3F()); }, false, read},
        {"getMOCHold", [](BaseHostCommand2& c) { return int(c.getMOCHold()); }, false, read},
        {"setMOCHold", [](BaseHostCommand2& c) { return int(c.setMOCHold(true)); }, DM_RESULT_SUCCESS,
         newer.scope("setMOCHold", write)},
        {"getMOCStateF6", [](BaseHostCommand2& c) { return int(c.getMOCStateF6()); }, false, {}},
        {"getMOCStateF2", [](BaseHostCommand2& c) { return int(c.getMOCStateF2()); }, false, {}},
        {"getMOCStateF5", [](BaseHostCommand2& c) { return int(c.getMOCStateF5()); }, false, {}},
        {"setVOIPCallActive", [](BaseHostCommand2& c) { return int(c.setVOIPCallActive(true)); }, DM_RESULT_SUCCESS,
         newer.scope("setVOIPCallActive", button)},
    };
    // The flags start out unset for each row, because the device is built anew. That is why the
    // getters are expected to return false although setters of the same flags stand between them.
    krvtest::hostcommand::expectEachCase(cases, [&](const auto& check) {
        FakeAttributes attributes = callControlDevice();
        FakeDevice device(&attributes);
        CommandPtr command(new BaseHostCommand2(&device, nullptr));
        command->registerCommand(13);
        check(*command);
    });
}

// Checks each flag in both directions: the getter against data planted in the fake, the setter
// against the access log.
TEST(NewerCommandCallControl, MocFlagsAreFeatureButtons)
{
    using Get = bool (BaseHostCommand2::*)();
    using Set = DMResult (BaseHostCommand2::*)(bool);
    // Member pointers tie a getter and its setter to one usage, so a pair that used different
    // usages would fail. The text form is kept separately because the log prints 0x09 as "9",
    // without a leading zero.
    const struct {
        const char* name;
        Get get;
        Set set;
        uint16_t usage;
        const char* hex;
    } flags[] = {
        {"hook", &BaseHostCommand2::getMOCHook, &BaseHostCommand2::setMOCHook, 0x17, "17"},
        {"mute", &BaseHostCommand2::getMOCMute, &BaseHostCommand2::setMOCMute, 0x09, "9"},
        {"ring", &BaseHostCommand2::getMOCRing, &BaseHostCommand2::setMOCRing, 0x18, "18"},
        {"speaker", &BaseHostCommand2::getMOCSpeaker, &BaseHostCommand2::setMOCSpeaker, 0x1E, "1E"},
        {"on line", &BaseHostCommand2::getMOCOnLine, &BaseHostCommand2::setMOCOnLine, 0x2A, "2A"},
        {"hold", &BaseHostCommand2::getMOCHold, &BaseHostCommand2::setMOCHold, 0x20, "20"},
    };
    for (const auto& f : flags) {
        SCOPED_TRACE(f.name);
        FakeAttributes attributes = callControlDevice();
        FakeDevice device(&attributes);
        CommandPtr command(new BaseHostCommand2(&device, nullptr));
        // Plants the flag in the feature report data directly, so the getter is tested without
        // relying on the setter.
        attributes.data[{f.usage, kFeature}] = 1;
        EXPECT_TRUE((command.get()->*f.get)());
        attributes.data[{f.usage, kFeature}] = 0;
        EXPECT_FALSE((command.get()->*f.get)());
        // A failed read is "off".
        attributes.data[{f.usage, kFeature}] = 1;
        // The data still says 1 while the read fails, so the false below can come only from the
        // failed read and not from the flag's value.
        attributes.readResult = DM_RESULT_NO_RESPONSE;
        EXPECT_FALSE((command.get()->*f.get)());
        // Must be restored before the setter runs, since a flag write begins with a read of the
        // feature report.
        attributes.readResult = DM_RESULT_SUCCESS;

        attributes.log.clear();
        EXPECT_EQ((command.get()->*f.set)(true), DM_RESULT_SUCCESS);
        const std::string usage(f.hex);
        // The read comes first because the flags share one feature report: the setter changes a
        // single button and sends the others back as they were.
        EXPECT_EQ(attributes.log, (Log{"feature: read feature " + usage, "feature: set " + usage + "=1",
                                       "feature: write"}));
        attributes.log.clear();
        EXPECT_EQ((command.get()->*f.set)(false), DM_RESULT_SUCCESS);
        // Entry 0 is the read and entry 2 the write, so entry 1 holds the value that was set.
        EXPECT_EQ(attributes.log.at(1), "feature: set " + usage + "=0");
    }
}

// Compares the getters that test for their button first with the ones whose answer is fixed.
TEST(NewerCommandCallControl, TestedFlagsAndFixedAnswers)
{
    FakeAttributes attributes = callControlDevice();
    // 0x3F has no setter in the command, so planting the data is the only way to see its getter
    // return true.
    attributes.data[{0x3F, kFeature}] = 1;
    attributes.data[{0x20, kFeature}] = 1;
    FakeDevice device(&attributes);
    CommandPtr command(new BaseHostCommand2(&device, nullptr));
    EXPECT_TRUE(command->getMOCState3F());
    EXPECT_TRUE(command->getMOCHold());

    // Without the button the tested reads do not read at all.
    FakeAttributes plain;
    // 0x3F and 0x20 are present and hold 1, but as values. A getter that skipped the button test
    // would show up as an entry in the access log. The one real button, 0x18, is not used by the
    // three calls that follow.
    plain.value(0x3F, kFeature, 1).value(0x20, kFeature, 1).button(0x18, kFeature, 1);
    FakeDevice plainDevice(&plain);
    CommandPtr lacking(new BaseHostCommand2(&plainDevice, nullptr));
    plain.log.clear();
    EXPECT_FALSE(lacking->getMOCState3F());
    EXPECT_FALSE(lacking->getMOCHold());
    EXPECT_EQ(lacking->setMOCHold(true), DM_RESULT_NOT_SUPPORTED);
    // The answers alone would not prove it, since a failed read is also false; the empty log shows
    // that neither a read nor a write was tried.
    EXPECT_TRUE(plain.log.empty());

    FakeDevice bare(nullptr);
    CommandPtr unattributed(new BaseHostCommand2(&bare, nullptr));
    // All usages, wrong kind of usage and no attributes: the fixed answers must be the same for
    // the three commands.
    for (BaseHostCommand2* c : {command.get(), lacking.get(), unattributed.get()}) {
        EXPECT_FALSE(c->getMOCHookDropped());
        EXPECT_FALSE(c->getMOCHookPending());
        EXPECT_EQ(c->setMOCHookDropped(true), DM_RESULT_NOT_SUPPORTED);
        EXPECT_EQ(c->setMOCHookPending(false), DM_RESULT_NOT_SUPPORTED);
        EXPECT_FALSE(c->getMOCStateF6());
        EXPECT_FALSE(c->getMOCStateF2());
        EXPECT_FALSE(c->getMOCStateF5());
    }
    // These two reach false by different ways. getMOCRing asks for the read and keeps its initial
    // false, while getMOCHold stops at the attributes test.
    EXPECT_FALSE(unattributed->getMOCRing());
    EXPECT_FALSE(unattributed->getMOCHold());
    EXPECT_EQ(unattributed->setMOCRing(true), DM_RESULT_ERROR) << "the report access answers";
}

// Walks the remembered flag through accepted and refused writes in both directions, reading it
// with checkCallActive.
TEST(NewerCommandCallControl, VoipCallFlagFollowsOnlyWritesTheDeviceTook)
{
    FakeAttributes attributes = callControlDevice();
    FakeDevice device(&attributes);
    CommandPtr command(new BaseHostCommand2(&device, nullptr));
    // A new command has no call active, and the first accepted write is what changes that.
    EXPECT_FALSE(command->checkCallActive());
    attributes.log.clear();
    EXPECT_EQ(command->setVOIPCallActive(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(attributes.log, (Log{"output: set DC=1", "output: write"}));
    EXPECT_TRUE(command->checkCallActive());

    // Refuses the switch to off while the flag is on. Had the flag been assigned before the result
    // was known, it would read false here.
    attributes.failingWrites[0xDC] = DM_RESULT_NO_RESPONSE;
    EXPECT_EQ(command->setVOIPCallActive(false), DM_RESULT_NO_RESPONSE);
    EXPECT_TRUE(command->checkCallActive()) << "a refused write changes nothing";
    attributes.failingWrites.clear();
    EXPECT_EQ(command->setVOIPCallActive(false), DM_RESULT_SUCCESS);
    EXPECT_FALSE(command->checkCallActive());
    // The mirror case: switching on is refused while the flag is off, so it must stay off.
    attributes.failingWrites[0xDC] = DM_RESULT_NO_RESPONSE;
    EXPECT_EQ(command->setVOIPCallActive(true), DM_RESULT_NO_RESPONSE);
    EXPECT_FALSE(command->checkCallActive());
}

// An exception thrown below the command must come back as an ordinary result, DM_RESULT_ERROR from
// the writes and false from the getters.
TEST(NewerCommandCallControl, ExceptionsStopAtTheBarrier)
{
    FakeAttributes attributes = callControlDevice();
    FakeDevice device(&attributes);
    CommandPtr command(new BaseHostCommand2(&device, nullptr));
    // Throws as soon as a usage object is asked for, that is, in the middle of an operation and
    // after its usage test.
    attributes.onGetDeviceUsage = [] { throw std::runtime_error("usage object"); };
    EXPECT_EQ(command->Hook(true), DM_RESULT_ERROR);
    // The rows cover the different ways in: traced writes, SendDTMFKey with its barrier but no
    // scope, getMOCHook with a scope around the read, and getMOCSpeaker without one.
    EXPECT_EQ(command->SendDTMFKey(1), DM_RESULT_ERROR);
    EXPECT_FALSE(command->getMOCHook());
    EXPECT_FALSE(command->getMOCSpeaker());
    EXPECT_EQ(command->setMOCOnLine(true), DM_RESULT_ERROR);
}

// Callers in other libraries reach these operations by slot, through the
// interface they cast the command to.
TEST(NewerCommandCallControl, ReachedThroughTheirInterfaces)
{
    FakeAttributes attributes = callControlDevice();
    // Read at the end of the test as the mobile call state; the 4 is expected back there.
    attributes.value(0x32, kFeature, 4);
    FakeDevice device(&attributes);
    CommandPtr command(new BaseHostCommand2(&device, nullptr));
    // The casts start from the base interface, as a caller elsewhere would. dynamic_cast can cross
    // from one interface to another only because they belong to the same command object.
    IHostCommand* face = command.get();
    auto* moc = dynamic_cast<IMOCCommand*>(face);
    auto* mocExt = dynamic_cast<IMOCCommandExt*>(face);
    auto* voip = dynamic_cast<IVOIPCall*>(face);
    ASSERT_TRUE(moc && mocExt && voip);
    attributes.log.clear();
    EXPECT_EQ(moc->Hook(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(moc->CallRedial(), DM_RESULT_SUCCESS);
    EXPECT_EQ(mocExt->setMOCHold(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(voip->setVOIPCallActive(true), DM_RESULT_SUCCESS);
    // Eleven entries in the order of the four calls: two for the hook, four for the redial's press
    // and release, three for the hold flag with its read first, and two for the VOIP call.
    EXPECT_EQ(attributes.log, (Log{"output: set D2=1", "output: write", "output: set DB=1", "output: write",
                                   "output: set DB=0", "output: write", "feature: read feature 20",
                                   "feature: set 20=1", "feature: write", "output: set DC=1", "output: write"}));

    auto* internal = dynamic_cast<IHostCommandInternal*>(face);
    auto* internal2 = dynamic_cast<IHostCommandInternal2*>(face);
    ASSERT_NE(internal, nullptr);
    ASSERT_NE(internal2, nullptr);
    // True because of the setVOIPCallActive call made through another interface above: the
    // interfaces share the state of one object.
    EXPECT_TRUE(internal->checkCallActive());
    // The key is stored through one interface and fetched through the other, which works only if
    // both lead to the same cache.
    EXPECT_EQ(internal2->cacheDialedKey(5), DM_RESULT_SUCCESS);
    uint32_t key = 0;
    EXPECT_EQ(internal->retrieveDialedKey(&key), DM_RESULT_SUCCESS);
    EXPECT_EQ(key, 5u);
    uint32_t state = 0;
    EXPECT_EQ(internal2->getMobileCallState(&state), DM_RESULT_SUCCESS);
    EXPECT_EQ(state, 4u);
}

// --- on a simulated call-control device ---

// Output report 4: 0xD2, 0xB5, 0x9C as bytes 1-3; buttons 0xD3, 0xDB, 0xDC,
// 0xDD in bits 0-3 of byte 4. Feature report 5: buttons 0x09, 0x13, 0x17,
// 0x18, 0x1E, 0x20, 0x2A, 0x3F in bits 0-7 of byte 1; value 0x32 in byte 2.
const std::vector<uint8_t> kCallControlDescriptor = {
    0x06, 0xA2, 0xFF, 0x09, 0x01, 0xA1, 0x01,       // page 0xFFA2, usage 1, application
    0x85, 0x04, 0x15, 0x00, 0x26, 0xFF, 0x00,       // report 4, logical 0..255
    0x75, 0x08, 0x95, 0x01,                         // 8 bits, 1 field
    0x09, 0xD2, 0x91, 0x02, 0x09, 0xB5, 0x91, 0x02, // hook, headset mute
    0x09, 0x9C, 0x91, 0x02,                         // dial-pad key
    0x25, 0x01, 0x75, 0x01,                         // logical 0..1, 1 bit
    0x09, 0xD3, 0x91, 0x02, 0x09, 0xDB, 0x91, 0x02, // flash, redial
    0x09, 0xDC, 0x91, 0x02, 0x09, 0xDD, 0x91, 0x02, // VOIP call, reject
    0x95, 0x04, 0x91, 0x03,                         // 4 bits of padding
    0x85, 0x05, 0x95, 0x01,                         // report 5
    0x09, 0x09, 0xB1, 0x02, 0x09, 0x13, 0xB1, 0x02, 0x09, 0x17, 0xB1, 0x02, 0x09, 0x18, 0xB1, 0x02,
    0x09, 0x1E, 0xB1, 0x02, 0x09, 0x20, 0xB1, 0x02, 0x09, 0x2A, 0xB1, 0x02, 0x09, 0x3F, 0xB1, 0x02,
    0x26, 0xFF, 0x00, 0x75, 0x08,                   // logical 0..255, 8 bits
    0x09, 0x32, 0xB1, 0x02,                         // mobile call state
    0xC0,
};

// The device side: keeps the feature report as the host last set it.
class CallControlDevice : public sim::Responder {
public:
    // Without this the feature report would keep its starting bytes, and a flag that was set could
    // not be read back.
    void onReport(sim::DeviceModel& device, const sim::WriteRecord& report) override
    {
        // The emptiness test has to precede bytes[0]. The first byte is the report's number, so
        // output report 4 and other operations leave the stored report alone.
        if (report.operation == sim::Operation::SetFeature && !report.bytes.empty() && report.bytes[0] == 5)
            device.setFeatureReport(report.bytes);
    }
};

// Plugs in a simulated device with the descriptor above and puts a real DeviceAttributes between
// it and the command, so these tests see actual report bytes instead of the fake's log.
class CallControlRig {
public:
    CallControlRig()
    {
        sim::DeviceConfig config;
        config.id = "call-control";
        config.productId = 0xAC41;
        config.descriptor = kCallControlDescriptor;
        model = bus->plug(config);
        model->setResponder(std::make_shared<CallControlDevice>());
        // Number 5, no flag set, call state 0: a known start for the tests that read flags back.
        model->setFeatureReport({0x05, 0x00, 0x00});
        const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
        KRVHID::HIDAL_Device* hid = opened.hid;
        device = opened.device;
        device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(hid));
        command = new BaseHostCommand2(device, nullptr);
        // The shared pointer handed to the device disposes of the command through
        // IDisposableDeleter. The rig's own pointer does not own it and must not be deleted.
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter()));
    }
    // The body of a destructor runs before the members are destroyed, so the device is released
    // while the simulated bus and model still exist.
    ~CallControlRig() { device->Release(); }

    std::vector<std::vector<uint8_t>> takeWrites()
    { return krvtest::takeWrites(*model); }

    // Declared first and thus destroyed last, after the rig has let go of the model that was
    // plugged into it.
    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::DeviceModel> model;
    KRVDeviceCore::Device* device = nullptr;
    // Kept as the concrete type, so the tests can call the operations without casting. Not owned
    // by the rig.
    BaseHostCommand2* command = nullptr;
};

using Reports = std::vector<std::vector<uint8_t>>;

// Byte 0 is the report number, bytes 1 to 3 hold hook, mute and key, and byte 4 holds the buttons.
TEST(NewerCommandCallControlOnDevice, ReportsByteForByte)
{
    CallControlRig rig;
    EXPECT_EQ(rig.command->Hook(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->SetHeadsetMute(true), DM_RESULT_SUCCESS);
    // Off hook is 0x01 in byte 1 and mute is 0x02 in byte 2. The second report has byte 1 back at
    // zero: a value that was written is not repeated in the next report.
    EXPECT_EQ(rig.takeWrites(), (Reports{{0x04, 0x01, 0x00, 0x00, 0x00}, {0x04, 0x00, 0x02, 0x00, 0x00}}));

    // The call flag stays set across a press: the release clears the pressed button only.
    EXPECT_EQ(rig.command->setVOIPCallActive(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->Flash(), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->Reject(), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->CallRedial(), DM_RESULT_SUCCESS);
    // Flash is bit 0, redial bit 1, VOIP call bit 2 and reject bit 3. With the call bit 0x04
    // standing, flash gives 0x04 + 0x01 = 0x05, reject 0x04 + 0x08 = 0x0C and redial 0x04 + 0x02 =
    // 0x06; each release returns to 0x04. A release that cleared the whole byte would end the call
    // flag.
    EXPECT_EQ(rig.takeWrites(), (Reports{
                                    {0x04, 0x00, 0x00, 0x00, 0x04}, // call active
                                    {0x04, 0x00, 0x00, 0x00, 0x05}, // flash pressed
                                    {0x04, 0x00, 0x00, 0x00, 0x04}, // released
                                    {0x04, 0x00, 0x00, 0x00, 0x0C}, // reject
                                    {0x04, 0x00, 0x00, 0x00, 0x04},
                                    {0x04, 0x00, 0x00, 0x00, 0x06}, // redial
                                    {0x04, 0x00, 0x00, 0x00, 0x04},
                                }));
    EXPECT_TRUE(rig.command->checkCallActive());

    // A failed press: the device's error, no release.
    rig.model->failOperation(sim::Operation::Write, 31, 1);
    // Only "not a success" is asked for; the exact code for a failed device write is not fixed by
    // this test.
    EXPECT_NE(rig.command->Flash(), DM_RESULT_SUCCESS);
    // The refused press leaves no record, and an entry here would mean that a release was sent
    // after it.
    EXPECT_TRUE(rig.takeWrites().empty());
}

// Checks both ends of a secret write: the device receives the real code, while the log shows only
// that a write took place.
TEST(NewerCommandCallControlOnDevice, DialPadKeysNeverReachTheWriteLog)
{
    CallControlRig rig;
    // Started after the rig, so lines from opening the device cannot disturb the searches for the
    // key codes.
    krvtest::LogCapture log;
    ASSERT_EQ(rig.command->SendDTMFKey(25), DM_RESULT_SUCCESS);
    ASSERT_EQ(rig.command->SendDTMFKey(0), DM_RESULT_SUCCESS);
    // Key 25 becomes code 17, which is 0x11, and key 0 becomes code 10, which is 0x0A; both travel
    // in byte 3.
    EXPECT_EQ(rig.takeWrites(), (Reports{{0x04, 0x00, 0x00, 0x11, 0x00}, {0x04, 0x00, 0x00, 0x0A, 0x00}}));
    // The report number stays readable and each byte after it is masked. Both keys therefore give
    // the same line, hence a count of two.
    EXPECT_EQ(log.count("Wrt(->): 04 ** ** ** **"), 2u);
    EXPECT_FALSE(log.contains("11")) << "the key's code is in no log line";
    // Lower case and spaces on both sides match a byte in the middle of a hex dump, so letters
    // inside ordinary words do not count.
    EXPECT_FALSE(log.contains(" 0a "));

    // Other writes still show their bytes.
    ASSERT_EQ(rig.command->Hook(false), DM_RESULT_SUCCESS);
    // On hook is code 2 in byte 1. It also shows that the log was capturing dumps, which gives the
    // two absence checks above their weight.
    EXPECT_TRUE(log.contains("Wrt(->): 04 02 00 00 00"));
}

// A round trip over the feature report: set by the command, kept by the responder, read again by
// the getter.
TEST(NewerCommandCallControlOnDevice, MocFlagsAreReadBackFromTheFeatureReport)
{
    CallControlRig rig;
    EXPECT_FALSE(rig.command->getMOCMute());
    ASSERT_EQ(rig.command->setMOCMute(true), DM_RESULT_SUCCESS);
    // Lets the simulated device finish storing the report; a read made too early could still see
    // the old flags.
    rig.model->waitIdle();
    EXPECT_TRUE(rig.command->getMOCMute());
    ASSERT_EQ(rig.command->setMOCHold(true), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    EXPECT_TRUE(rig.command->getMOCHold());
    // The hold write sent the whole flag byte again, so this fails if the setter did not start
    // from the report's present contents.
    EXPECT_TRUE(rig.command->getMOCMute()) << "the other flags of the report are kept";
    EXPECT_FALSE(rig.command->getMOCRing());
    Reports sets;
    // The model's record also holds operations of other kinds, so only the feature reports that
    // were set are collected, in their order.
    for (const auto& w : rig.model->writes())
        if (w.operation == sim::Operation::SetFeature)
            sets.push_back(w.bytes);
    // Mute is bit 0 and hold bit 5 of byte 1. The first report carries 0x01 and the second 0x01 +
    // 0x20 = 0x21; without the read beforehand the second would be 0x20 and mute would be lost.
    // The call state in byte 2 stays 0.
    EXPECT_EQ(sets, (Reports{{0x05, 0x01, 0x00}, {0x05, 0x21, 0x00}}));
}

} // namespace
