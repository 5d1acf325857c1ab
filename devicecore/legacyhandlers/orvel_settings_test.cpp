// The Orvel command's settings and vendor reports against the simulated Orvel
// device: feature report 6 holds the values (eight bits each), report 5 the
// flags; the output report is 9 bytes long (report 0x03: id and eight bytes).

#include "devicecore/legacyhandlers/family_trace_lines.h"
#include "devicecore/legacyhandlers/orvel_test_rig.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using krvtest::Bytes;
using krvtest::OrvelRig;
using KRVDeviceCore::OrvelCommand;

// These tests drive an OrvelCommand against a simulated device and check both sides: the code and
// value handed to the caller, and what reached the device. The usual path is to seed a usage with
// setFeature, call the command, let the model go idle, then compare the stored feature or the list
// of writes and output reports. Tables hold the cases where many operations share one shape, and
// the two value tables build a new OrvelRig for each row so that nothing carries over. Later tests
// cover the log lines, raw reports, the interface query and the device state reads.
struct GetterCase {
    const char* name;
    // Holds a pointer to a member function; std::function passes its first argument as the object,
    // so the call site writes get(command, &value).
    std::function<DMResult(OrvelCommand&, uint32_t*)> get;
    uint16_t usage;
    // The whole value of the usage, which may pack several settings; the getter under test has to
    // pick out its own bits.
    uint32_t stored;
    DMResult result;
    uint32_t delivered; // 0xDEAD: the variable is untouched
};

// A getter shifts and masks its field out of the stored value and then tests the range. A value
// out of range mostly gives an error and no delivery, but the TWA period answers success with 0
// instead.
TEST(OrvelSettings, GettersReadTheirFieldAndRange)
{
    // Usage 0xC2 packs four two-bit volumes: tone in bits 0-1, PSTN ring in 2-3, VOIP ring in 4-5,
    // mute tone in 6-7. So 0x20 gives VOIP ring 2, 0xFD gives tone 1, and 0x30 gives 3, which is
    // refused. In 0xA2, bit 1 belongs to VOIP and bit 0 to PSTN, a clear bit reading as 1 and a
    // set bit as 2; thus 0x01 is VOIP 1 but PSTN 2. In 0xAA the audio limit sits in bits 2-3 and
    // the TWA period from bit 4 up, so 0x50 is period 5 and is delivered as 0.
    const GetterCase cases[] = {
        {"VOIPRing 4", &OrvelCommand::getVOIPRing, 0xC7, 4, DM_RESULT_ERROR, 0xDEAD},
        {"VOIPRing 3", &OrvelCommand::getVOIPRing, 0xC7, 3, DM_RESULT_SUCCESS, 3},
        {"VOIPRingVolume 0x20", &OrvelCommand::getVOIPRingVolume, 0xC2, 0x20, DM_RESULT_SUCCESS, 2},
        {"VOIPRingVolume 0x30", &OrvelCommand::getVOIPRingVolume, 0xC2, 0x30, DM_RESULT_ERROR, 0xDEAD},
        {"PSTNRingVolume 0x08", &OrvelCommand::getPSTNRingVolume, 0xC2, 0x08, DM_RESULT_SUCCESS, 2},
        {"ToneVolume 0xFD", &OrvelCommand::getToneVolume, 0xC2, 0xFD, DM_RESULT_SUCCESS, 1},
        {"MuteToneVolume 0x40", &OrvelCommand::getMuteToneVolume, 0xC2, 0x40, DM_RESULT_SUCCESS, 1},
        {"VOIPToneControl 7", &OrvelCommand::getVOIPToneControl, 0xA8, 7, DM_RESULT_ERROR, 0xDEAD},
        {"PSTNToneControl 6", &OrvelCommand::getPSTNToneControl, 0xA7, 6, DM_RESULT_SUCCESS, 6},
        {"ActiveCallRing 3", &OrvelCommand::getActiveCallRing, 0x9F, 3, DM_RESULT_ERROR, 0xDEAD},
        {"PowerMode 2", &OrvelCommand::getPowerMode, 0xA6, 2, DM_RESULT_SUCCESS, 2},
        {"VOIPBandwidth 0x02", &OrvelCommand::getVOIPBandwidth, 0xA2, 0x02, DM_RESULT_SUCCESS, 2},
        {"VOIPBandwidth 0x01", &OrvelCommand::getVOIPBandwidth, 0xA2, 0x01, DM_RESULT_SUCCESS, 1},
        {"PSTNBandwidth 0x01", &OrvelCommand::getPSTNBandwidth, 0xA2, 0x01, DM_RESULT_SUCCESS, 2},
        {"AudioLimit 0x0C", &OrvelCommand::getAudioLimit, 0xAA, 0x0C, DM_RESULT_ERROR, 0xDEAD},
        {"TWAPeriod 0x30", &OrvelCommand::getTWAPeriod, 0xAA, 0x30, DM_RESULT_SUCCESS, 3},
        {"TWAPeriod 0x50", &OrvelCommand::getTWAPeriod, 0xAA, 0x50, DM_RESULT_SUCCESS, 0},
        {"TWAPeriod 0x00", &OrvelCommand::getTWAPeriod, 0xAA, 0x00, DM_RESULT_SUCCESS, 0},
        {"PhoneLine 1", &OrvelCommand::getPhoneLine, 0xC3, 1, DM_RESULT_SUCCESS, 1},
    };
    for (const GetterCase& c : cases) {
        OrvelRig rig;
        rig.orvel->setFeature(c.usage, c.stored);
        // The marker is wider than eight bits, so no value read from a field can be mistaken for
        // it.
        uint32_t value = 0xDEAD;
        EXPECT_EQ(c.get(*rig.command, &value), c.result) << c.name;
        // Checked on failures too: a range error must leave the caller's variable alone, which
        // differs from a failed device read, where 0 is delivered.
        EXPECT_EQ(value, c.delivered) << c.name;
    }
}

// Covers settings that are one bit of the shared usage 0xAA, and flags that have a usage to
// themselves.
TEST(OrvelSettings, FlagSettingsAndFlagFields)
{
    OrvelRig rig;
    rig.orvel->setFeature(0xAA, 0x02); // G616 on, anti-startle off
    // Starts as the opposite of the expected answer, so the check fails if the getter does not
    // write the variable. The same trick is used before the later flag reads.
    bool on = true;
    EXPECT_EQ(rig.command->getAntiStartleEnabled(&on), DM_RESULT_SUCCESS);
    EXPECT_FALSE(on);
    EXPECT_EQ(rig.command->getG616Enabled(&on), DM_RESULT_SUCCESS);
    EXPECT_TRUE(on);
    // The two setters share usage 0xAA, so the second must build on the first: 0x02 becomes 0x03
    // when bit 0 is set, then 0x01 when bit 1 is cleared. A setter working from a stale value
    // would lose its neighbour's change.
    EXPECT_EQ(rig.command->setAntiStartleEnabled(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->setG616Enabled(false), DM_RESULT_SUCCESS);
    // The model has to finish its pending work before its stored value is compared.
    rig.model->waitIdle();
    EXPECT_EQ(rig.orvel->feature(0xAA), 0x01u);

    // These two flags fill their own usages, 0xD8 and 0xA4, so the stored value is simply 1.
    EXPECT_EQ(rig.command->setDialTone(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->setOTAEnabled(true), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    EXPECT_EQ(rig.orvel->feature(0xD8), 1u);
    EXPECT_EQ(rig.orvel->feature(0xA4), 1u);
    rig.orvel->setFeature(0x66, 1);
    on = false;
    EXPECT_EQ(rig.command->isPasswordProtected(&on), DM_RESULT_SUCCESS);
    EXPECT_TRUE(on);
    on = true;
    // The dial tone setting was switched on above, yet this answers false: whether the tone is
    // active is read separately from the setting.
    EXPECT_EQ(rig.command->getDialToneActive(&on), DM_RESULT_SUCCESS);
    EXPECT_FALSE(on);
}

struct SetterCase {
    const char* name;
    // The argument is fixed inside the lambda, so setters of differing parameter types fit one
    // table.
    std::function<DMResult(OrvelCommand&)> set;
    uint16_t usage;
    uint32_t before;
    DMResult result;
    // The whole usage after the call, neighbouring fields included, so a setter that disturbs
    // other bits fails. For a refused argument it equals `before`.
    uint32_t after;
};

// Setters for packed fields read the usage, replace their bits and write the whole value back. The
// starting values are chosen with the neighbouring bits set, so a wrong mask shows up in the
// result.
TEST(OrvelSettings, SettersChangeOnlyTheirField)
{
    // Worked through: VOIP ring volume 2 on 0xFF clears bits 4-5 to give 0xCF, then adds 0x20 for
    // 0xEF. Mute tone volume 2 on 0x15 adds 0x80 for 0x95. Audio limit 2 on 0xF3 adds 0x08 for
    // 0xFB, while 4 needs a third bit and is refused. TWA period 3 on 0x8F keeps the low four bits
    // and adds 0x30 for 0x3F. Bandwidth accepts 1 and 2; choosing 2 sets the line's bit and keeps
    // the rest, so PSTN 2 on 0xF2 gives 0xF3.
    const SetterCase cases[] = {
        {"VOIPRingVolume(2) on 0xFF", [](OrvelCommand& c) { return c.setVOIPRingVolume(2); }, 0xC2, 0xFF,
         DM_RESULT_SUCCESS, 0xEF},
        {"ToneVolume(1) on 0x00", [](OrvelCommand& c) { return c.setToneVolume(1); }, 0xC2, 0x00, DM_RESULT_SUCCESS,
         0x01},
        {"MuteToneVolume(2) on 0x15", [](OrvelCommand& c) { return c.setMuteToneVolume(2); }, 0xC2, 0x15,
         DM_RESULT_SUCCESS, 0x95},
        {"PSTNRingVolume(1) on 0xFF", [](OrvelCommand& c) { return c.setPSTNRingVolume(1); }, 0xC2, 0xFF,
         DM_RESULT_SUCCESS, 0xF7},
        {"VOIPBandwidth(1) on 0x03", [](OrvelCommand& c) { return c.setVOIPBandwidth(1); }, 0xA2, 0x03,
         DM_RESULT_SUCCESS, 0x01},
        {"PSTNBandwidth(1) on 0x03", [](OrvelCommand& c) { return c.setPSTNBandwidth(1); }, 0xA2, 0x03,
         DM_RESULT_SUCCESS, 0x02},
        {"VOIPBandwidth(2) on 0x01", [](OrvelCommand& c) { return c.setVOIPBandwidth(2); }, 0xA2, 0x01,
         DM_RESULT_SUCCESS, 0x03},
        {"PSTNBandwidth(3)", [](OrvelCommand& c) { return c.setPSTNBandwidth(3); }, 0xA2, 0x02,
         DM_RESULT_INVALID_ARGUMENT, 0x02},
        {"PSTNBandwidth(0)", [](OrvelCommand& c) { return c.setPSTNBandwidth(0); }, 0xA2, 0x02,
         DM_RESULT_INVALID_ARGUMENT, 0x02},
        {"VOIPBandwidth(0)", [](OrvelCommand& c) { return c.setVOIPBandwidth(0); }, 0xA2, 0x03,
         DM_RESULT_INVALID_ARGUMENT, 0x03},
        {"VOIPBandwidth(3)", [](OrvelCommand& c) { return c.setVOIPBandwidth(3); }, 0xA2, 0x01,
         DM_RESULT_INVALID_ARGUMENT, 0x01},
        {"AudioLimit(2) on 0xF3", [](OrvelCommand& c) { return c.setAudioLimit(2); }, 0xAA, 0xF3, DM_RESULT_SUCCESS,
         0xFB},
        {"AudioLimit(4) too wide", [](OrvelCommand& c) { return c.setAudioLimit(4); }, 0xAA, 0x00,
         DM_RESULT_INVALID_ARGUMENT, 0x00},
        // The TWA period's write replaces every bit from bit 4 up.
        {"TWAPeriod(3) on 0x8F", [](OrvelCommand& c) { return c.setTWAPeriod(3); }, 0xAA, 0x8F, DM_RESULT_SUCCESS,
         0x3F},
        // The narrow bandwidths keep only the other line's bit.
        {"VOIPBandwidth(1) on 0xF3", [](OrvelCommand& c) { return c.setVOIPBandwidth(1); }, 0xA2, 0xF3,
         DM_RESULT_SUCCESS, 0x01},
        {"PSTNBandwidth(1) on 0xF3", [](OrvelCommand& c) { return c.setPSTNBandwidth(1); }, 0xA2, 0xF3,
         DM_RESULT_SUCCESS, 0x02},
        {"PSTNBandwidth(2) on 0xF2", [](OrvelCommand& c) { return c.setPSTNBandwidth(2); }, 0xA2, 0xF2,
         DM_RESULT_SUCCESS, 0xF3},
        {"G616Enabled(false) on 0xFF", [](OrvelCommand& c) { return c.setG616Enabled(false); }, 0xAA, 0xFF,
         DM_RESULT_SUCCESS, 0xFD},
        {"AntiStartleEnabled(true) on 0xF0", [](OrvelCommand& c) { return c.setAntiStartleEnabled(true); }, 0xAA, 0xF0,
         DM_RESULT_SUCCESS, 0xF1},
        {"VOIPRing(5) whole, no range test", [](OrvelCommand& c) { return c.setVOIPRing(5); }, 0xC7, 0,
         DM_RESULT_SUCCESS, 5},
        {"PhoneLine(2)", [](OrvelCommand& c) { return c.setPhoneLine(2); }, 0xC3, 0, DM_RESULT_SUCCESS, 2},
    };
    for (const SetterCase& c : cases) {
        // A new rig for each row keeps the write list checked below limited to this one call.
        OrvelRig rig;
        rig.orvel->setFeature(c.usage, c.before);
        EXPECT_EQ(c.set(*rig.command), c.result) << c.name;
        rig.model->waitIdle();
        EXPECT_EQ(rig.orvel->feature(c.usage), c.after) << c.name;
        // Comparing the value is not enough for a refusal, since writing the old value back would
        // look the same. The write list shows that nothing was sent.
        if (c.result != DM_RESULT_SUCCESS)
            EXPECT_TRUE(rig.orvel->featureWrites().empty()) << c.name;
    }
}

TEST(OrvelSettings, PhoneLineRefusesThreeAndResetsUnknownLines)
{
    OrvelRig rig;
    // The capture has to exist before the call, because the refusal is logged while setPhoneLine
    // runs.
    krvtest::LogCapture log;
    EXPECT_EQ(rig.command->setPhoneLine(3), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_TRUE(
        log.contains("KRVDeviceCore::OrvelCommand::setPhoneLine - Unknown value is not supported for phone line"));
    rig.model->waitIdle();
    EXPECT_TRUE(rig.orvel->featureWrites().empty());

    // A stored 2 counts as unknown when read, although the setter table shows that setPhoneLine(2)
    // is accepted and stored.
    rig.orvel->setFeature(0xC3, 2);
    uint32_t line = 7;
    // This getter has a side effect: it answers success with 0 and also writes 0 to the device,
    // which is why the test waits for idle before looking at 0xC3.
    EXPECT_EQ(rig.command->getPhoneLine(&line), DM_RESULT_SUCCESS);
    EXPECT_EQ(line, 0u);
    rig.model->waitIdle();
    EXPECT_EQ(rig.orvel->feature(0xC3), 0u);
}

// A read that fails must stop a read-change-write setter before its write, and its code must reach
// the caller.
TEST(OrvelSettings, FailedReadsPassTheirCodeAndWriteNothing)
{
    OrvelRig rig;
    // 0x15 holds tone 1, PSTN ring 1 and VOIP ring 1. If the setter took the failed read as 0 and
    // went on, it would write 0x10 and wipe the first two.
    rig.orvel->setFeature(0xC2, 0x15);
    rig.model->failReport(sim::Operation::GetFeature, 6, 1);
    EXPECT_EQ(rig.command->setVOIPRingVolume(1), DM_RESULT_ERROR);
    uint32_t value = 0xDEAD;
    EXPECT_EQ(rig.command->getVOIPRing(&value), DM_RESULT_ERROR);
    EXPECT_EQ(value, 0u) << "a failed read delivers 0 with its code";
    rig.model->waitIdle();
    EXPECT_TRUE(rig.orvel->featureWrites().empty());

    // A command without a device still answers with an error code for reads, writes and vendor
    // requests.
    OrvelCommand detached(nullptr);
    EXPECT_EQ(detached.getVOIPRing(&value), DM_RESULT_ERROR);
    EXPECT_EQ(detached.setToneVolume(1), DM_RESULT_ERROR);
    EXPECT_EQ(detached.getData(1), DM_RESULT_ERROR);
    // The pointer check comes before the device check, so a null out-pointer gives the argument
    // error even when there is no device.
    EXPECT_EQ(detached.getVOIPRing(nullptr), DM_RESULT_INVALID_ARGUMENT);
}

// A null out-pointer or a null buffer with a length is the caller's mistake:
// 3, and the device hears nothing of it.
TEST(OrvelSettings, NullPointersGiveThreeAndTouchNothing)
{
    // The null buffers here come with a length above zero. Null with length 0 is a different case:
    // setData(6, nullptr, 0) succeeds in the raw report test.
    const struct {
        const char* name;
        std::function<DMResult(OrvelCommand&)> call;
    } cases[] = {
        {"getVOIPRing", [](OrvelCommand& c) { return c.getVOIPRing(nullptr); }},
        {"getG616Enabled", [](OrvelCommand& c) { return c.getG616Enabled(nullptr); }},
        {"getPhoneLine", [](OrvelCommand& c) { return c.getPhoneLine(nullptr); }},
        {"getBatteryLevel", [](OrvelCommand& c) { return c.getBatteryLevel(nullptr); }},
        {"getHeadsetType", [](OrvelCommand& c) { return c.getHeadsetType(nullptr); }},
        {"GetInputReport", [](OrvelCommand& c) { return c.GetInputReport(nullptr, 9); }},
        {"SetOutputReport", [](OrvelCommand& c) { return c.SetOutputReport(nullptr, 9); }},
        {"setData password", [](OrvelCommand& c) { return c.setData(1, nullptr, 6); }},
        {"setData feature lock", [](OrvelCommand& c) { return c.setData(2, nullptr, 4); }},
    };
    for (const auto& c : cases) {
        OrvelRig rig;
        rig.orvel->setFeature(0xC3, 7); // an unknown phone line a read would put back to 0
        EXPECT_EQ(c.call(*rig.command), DM_RESULT_INVALID_ARGUMENT) << c.name;
        // outputs() waits for the model to go idle before it returns, so the feature write check
        // after it also sees settled state. Keep the two in this order.
        EXPECT_TRUE(rig.outputs().empty()) << c.name;
        EXPECT_TRUE(rig.orvel->featureWrites().empty()) << c.name;
    }
}

// Operations the Orvel does not offer answer DM_RESULT_NOT_SUPPORTED without writing the
// out-variable or reaching the device.
TEST(OrvelSettings, UnsupportedSlotsAnswerFiveUntouched)
{
    OrvelRig rig;
    OrvelCommand& c = *rig.command;
    uint32_t value = 0xDEAD;
    bool on = true;
    // Elements of a braced list are evaluated from left to right, so the calls run in the order
    // written and the index in a failure message finds its call: operation 12 is
    // restoreDefaultSettings.
    const DMResult results[] = {
        c.getMobileRing(&value),        c.setMobileRing(1),          c.getMobileBandwidth(&value),
        c.setMobileBandwidth(1),        c.getMobileRingVolume(&value), c.setMobileRingVolume(1),
        c.getMuteTone(&value),          c.setMuteTone(1),            c.getBTInterfaceEnabled(&on),
        c.setBTInterfaceEnabled(true),  c.getBTAutoConnectEnabled(&on), c.setBTAutoConnectEnabled(true),
        c.restoreDefaultSettings(),     c.getACLPollingEnabled(&on), c.setACLPollingEnabled(true),
        c.getBTVoiceCommandEnabled(&on), c.setBTVoiceCommandEnabled(true), c.getVolumeControlOrientation(&value),
        c.setVolumeControlOrientation(1), c.getA2DPEnabled(&on),     c.setA2DPEnabled(true),
        c.getAnswerOnDon(&on),          c.setAnswerOnDon(true),      c.getAutoTransfer(&value),
        c.setAutoTransfer(1),           c.getAutoDisconnect(&value), c.setAutoDisconnect(1),
        c.getAutoReject(&value),        c.setAutoReject(1),          c.getLockHookswitch(&value),
        c.setLockHookswitch(1),         c.getAutoPause(&value),      c.setAutoPause(1),
        c.getVoicePrompt(&value),       c.setVoicePrompt(1),
    };
    for (size_t i = 0; i < std::size(results); ++i)
        EXPECT_EQ(results[i], DM_RESULT_NOT_SUPPORTED) << "operation " << i;
    // One variable serves all the number getters and one all the flag getters, so a single check
    // after the calls shows that none of them stored anything.
    EXPECT_EQ(value, 0xDEADu);
    EXPECT_TRUE(on);
    rig.model->waitIdle();
    EXPECT_TRUE(rig.orvel->featureWrites().empty());
    EXPECT_TRUE(rig.outputs().empty());
}

// Checks the bytes of the password and feature lock reports, the length limit, and that their
// payload stays out of the log while other reports are dumped.
TEST(OrvelSettings, PasswordReportsAreExactAndNeverLogged)
{
    OrvelRig rig;
    krvtest::LogCapture log;
    // An assertion that ends the test, since the limits and the expected reports below rest on
    // this size: id, command byte and length byte leave 9 - 3 = 6 bytes for data.
    ASSERT_EQ(rig.command->GetOutputReportSize(), 9);
    const uint8_t password[] = {0x31, 0x39, 0x37, 0x33, 0x38, 0x32, 0x35};
    // Seven bytes are one too many for the six free places. The call fails as a whole and sends
    // nothing; the data is not cut short.
    EXPECT_EQ(rig.command->setData(1, password, 7), DM_RESULT_ERROR) << "n - 2 bytes do not fit";
    EXPECT_TRUE(rig.outputs().empty());
    EXPECT_EQ(rig.command->setData(1, password, 6), DM_RESULT_SUCCESS);
    // Starting one byte in gives 0x39, 0x37 as the feature lock, so its dump would differ from the
    // password's and can be searched for on its own.
    EXPECT_EQ(rig.command->setData(2, password + 1, 2), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->getData(1), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->getData(2), DM_RESULT_SUCCESS);
    // The list is in call order: setData(1) sends command 0x10, setData(2) 0x15, getData(1) 0x11
    // and getData(2) 0x16. The third byte is the data length, and unused places are zero, so no
    // leftover bytes travel along. The refused seven-byte call has no entry.
    EXPECT_EQ(rig.outputs(), (std::vector<Bytes>{{0x03, 0x10, 0x06, 0x31, 0x39, 0x37, 0x33, 0x38, 0x32},
                                                 {0x03, 0x15, 0x02, 0x39, 0x37, 0x00, 0x00, 0x00, 0x00},
                                                 {0x03, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                                                 {0x03, 0x16, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}));
    // This must hold for the two checks below to mean anything; with dumping off, they would pass
    // on an empty log.
    EXPECT_TRUE(log.contains("Wrt(->): 03 11 00")) << "ordinary reports are dumped";
    EXPECT_FALSE(log.contains("31 39 37")) << "the password";
    EXPECT_FALSE(log.contains("39 37 00")) << "the feature lock";
    // The step is still traced by name, so the log shows that a password was set but not its
    // bytes.
    EXPECT_TRUE(log.contains("KRVDeviceCore::OrvelCommand::SetPassword"));
    // getData knows 1 and 2, and setData knows 1 to 6; other selectors are argument errors.
    EXPECT_EQ(rig.command->getData(3), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(rig.command->setData(7, password, 1), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(rig.command->setData(1, nullptr, 3), DM_RESULT_INVALID_ARGUMENT);
}

// Every settings operation on the simulated Orvel writes exactly its lines,
// in order: its trace under "<>", the report steps of getData and setData
// inside theirs, and the phone line's refusal.
TEST(OrvelSettings, EveryOperationWritesItsLinesInOrder)
{
    using namespace krvtest::families;
    using C = OrvelCommand;
    const std::string orvel = "KRVDeviceCore::OrvelCommand::";
    // Builds the scope lines of one operation under component "<>", with the lines of any nested
    // step placed inside. Nesting calls gives the two-level traces, such as GetPassword inside
    // getData.
    const auto o = [&](const char* op, const Lines& inside = {}) { return krvtest::scopeLines("<>", orvel + op, inside); };
    uint32_t number = 0;
    bool flag = false;
    // The same two bytes serve as password, feature lock and raw report, as this test compares log
    // lines and not payloads.
    const uint8_t bytes[] = {0x02, 0x05};
    // A row holds no expected result, only the lines. Unsupported operations still write their
    // scope. The selector picks the inner step of setData, and an unknown one (getData 3, setData
    // 7) leaves the outer scope empty. Of these rows, setPhoneLine(3) is the one with an error
    // line inside. A new trace line in an operation needs its row changed here.
    const struct {
        const char* name;
        std::function<DMResult(C&)> call;
        Lines lines;
    } kCases[] = {
        {"getVOIPRing", [&](C& c) { return c.getVOIPRing(&number); }, o("getVOIPRing")},
        {"setVOIPRing", [](C& c) { return c.setVOIPRing(1); }, o("setVOIPRing")},
        {"getVOIPBandwidth", [&](C& c) { return c.getVOIPBandwidth(&number); }, o("getVOIPBandwidth")},
        {"setVOIPBandwidth", [](C& c) { return c.setVOIPBandwidth(2); }, o("setVOIPBandwidth")},
        {"getVOIPRingVolume", [&](C& c) { return c.getVOIPRingVolume(&number); }, o("getVOIPRingVolume")},
        {"setVOIPRingVolume", [](C& c) { return c.setVOIPRingVolume(1); }, o("setVOIPRingVolume")},
        {"getVOIPToneControl", [&](C& c) { return c.getVOIPToneControl(&number); }, o("getVOIPToneControl")},
        {"setVOIPToneControl", [](C& c) { return c.setVOIPToneControl(1); }, o("setVOIPToneControl")},
        {"getPSTNRing", [&](C& c) { return c.getPSTNRing(&number); }, o("getPSTNRing")},
        {"setPSTNRing", [](C& c) { return c.setPSTNRing(1); }, o("setPSTNRing")},
        {"getPSTNBandwidth", [&](C& c) { return c.getPSTNBandwidth(&number); }, o("getPSTNBandwidth")},
        {"setPSTNBandwidth", [](C& c) { return c.setPSTNBandwidth(2); }, o("setPSTNBandwidth")},
        {"getPSTNRingVolume", [&](C& c) { return c.getPSTNRingVolume(&number); }, o("getPSTNRingVolume")},
        {"setPSTNRingVolume", [](C& c) { return c.setPSTNRingVolume(1); }, o("setPSTNRingVolume")},
        {"getPSTNToneControl", [&](C& c) { return c.getPSTNToneControl(&number); }, o("getPSTNToneControl")},
        {"setPSTNToneControl", [](C& c) { return c.setPSTNToneControl(1); }, o("setPSTNToneControl")},
        {"getMobileRing", [&](C& c) { return c.getMobileRing(&number); }, o("getMobileRing")},
        {"setMobileRing", [](C& c) { return c.setMobileRing(1); }, o("setMobileRing")},
        {"getMobileBandwidth", [&](C& c) { return c.getMobileBandwidth(&number); }, o("getMobileBandwidth")},
        {"setMobileBandwidth", [](C& c) { return c.setMobileBandwidth(2); }, o("setMobileBandwidth")},
        {"getMobileRingVolume", [&](C& c) { return c.getMobileRingVolume(&number); }, o("getMobileRingVolume")},
        {"setMobileRingVolume", [](C& c) { return c.setMobileRingVolume(1); }, o("setMobileRingVolume")},
        {"getMuteTone", [&](C& c) { return c.getMuteTone(&number); }, o("getMuteTone")},
        {"setMuteTone", [](C& c) { return c.setMuteTone(1); }, o("setMuteTone")},
        {"getToneVolume", [&](C& c) { return c.getToneVolume(&number); }, o("getToneVolume")},
        {"setToneVolume", [](C& c) { return c.setToneVolume(1); }, o("setToneVolume")},
        {"getMuteToneVolume", [&](C& c) { return c.getMuteToneVolume(&number); }, o("getMuteToneVolume")},
        {"setMuteToneVolume", [](C& c) { return c.setMuteToneVolume(1); }, o("setMuteToneVolume")},
        {"getActiveCallRing", [&](C& c) { return c.getActiveCallRing(&number); }, o("getActiveCallRing")},
        {"setActiveCallRing", [](C& c) { return c.setActiveCallRing(1); }, o("setActiveCallRing")},
        {"getAntiStartleEnabled", [&](C& c) { return c.getAntiStartleEnabled(&flag); }, o("getAntiStartleEnabled")},
        {"setAntiStartleEnabled", [](C& c) { return c.setAntiStartleEnabled(true); }, o("setAntiStartleEnabled")},
        {"getG616Enabled", [&](C& c) { return c.getG616Enabled(&flag); }, o("getG616Enabled")},
        {"setG616Enabled", [](C& c) { return c.setG616Enabled(true); }, o("setG616Enabled")},
        {"getOTAEnabled", [&](C& c) { return c.getOTAEnabled(&flag); }, o("getOTAEnabled")},
        {"setOTAEnabled", [](C& c) { return c.setOTAEnabled(true); }, o("setOTAEnabled")},
        {"getDocksenseEnabled", [&](C& c) { return c.getDocksenseEnabled(&flag); }, o("getDocksenseEnabled")},
        {"setDocksenseEnabled", [](C& c) { return c.setDocksenseEnabled(true); }, o("setDocksenseEnabled")},
        {"getAudioLimit", [&](C& c) { return c.getAudioLimit(&number); }, o("getAudioLimit")},
        {"setAudioLimit", [](C& c) { return c.setAudioLimit(1); }, o("setAudioLimit")},
        {"getPowerMode", [&](C& c) { return c.getPowerMode(&number); }, o("getPowerMode")},
        {"setPowerMode", [](C& c) { return c.setPowerMode(1); }, o("setPowerMode")},
        {"getTWAPeriod", [&](C& c) { return c.getTWAPeriod(&number); }, o("getTWAPeriod")},
        {"setTWAPeriod", [](C& c) { return c.setTWAPeriod(1); }, o("setTWAPeriod")},
        {"isPasswordProtected", [&](C& c) { return c.isPasswordProtected(&flag); }, o("isPasswordProtected")},
        {"getDECTMode", [&](C& c) { return c.getDECTMode(&flag); }, o("getDECTMode")},
        {"getPhoneLine", [&](C& c) { return c.getPhoneLine(&number); }, o("getPhoneLine")},
        {"setPhoneLine", [](C& c) { return c.setPhoneLine(1); }, o("setPhoneLine")},
        {"setPhoneLine(3)", [](C& c) { return c.setPhoneLine(3); }, o("setPhoneLine", {logged("<>", kError, orvel + "setPhoneLine", "Unknown value is not supported for phone line")})},
        {"getData(1)", [](C& c) { return c.getData(1); }, o("getData", o("GetPassword"))},
        {"getData(2)", [](C& c) { return c.getData(2); }, o("getData", o("GetFeatureLock"))},
        {"getData(3)", [](C& c) { return c.getData(3); }, o("getData")},
        {"setData(1)", [&](C& c) { return c.setData(1, bytes, 2); }, o("setData", o("SetPassword"))},
        {"setData(2)", [&](C& c) { return c.setData(2, bytes, 2); }, o("setData", o("SetFeatureLock"))},
        {"setData(3)", [&](C& c) { return c.setData(3, bytes, 2); }, o("setData", o("WriteRawData"))},
        {"setData(4)", [&](C& c) { return c.setData(4, bytes, 2); }, o("setData", o("ReadRawData"))},
        {"setData(5)", [&](C& c) { return c.setData(5, bytes, 2); }, o("setData", o("WriteRawOutput"))},
        // The first output write signs on exclusively.
        {"setData(6)", [&](C& c) { return c.setData(6, bytes, 2); }, o("setData", o("InitSignOnExclusive"))},
        {"setData(7)", [&](C& c) { return c.setData(7, bytes, 2); }, o("setData")},
        {"getBTInterfaceEnabled", [&](C& c) { return c.getBTInterfaceEnabled(&flag); }, o("getBTInterfaceEnabled")},
        {"setBTInterfaceEnabled", [](C& c) { return c.setBTInterfaceEnabled(true); }, o("setBTInterfaceEnabled")},
        {"getBTAutoConnectEnabled", [&](C& c) { return c.getBTAutoConnectEnabled(&flag); }, o("getBTAutoConnectEnabled")},
        {"setBTAutoConnectEnabled", [](C& c) { return c.setBTAutoConnectEnabled(true); }, o("setBTAutoConnectEnabled")},
        {"getACLPollingEnabled", [&](C& c) { return c.getACLPollingEnabled(&flag); }, o("getACLPollingEnabled")},
        {"setACLPollingEnabled", [](C& c) { return c.setACLPollingEnabled(true); }, o("setACLPollingEnabled")},
        {"getBTVoiceCommandEnabled", [&](C& c) { return c.getBTVoiceCommandEnabled(&flag); }, o("getBTVoiceCommandEnabled")},
        {"setBTVoiceCommandEnabled", [](C& c) { return c.setBTVoiceCommandEnabled(true); }, o("setBTVoiceCommandEnabled")},
        {"getA2DPEnabled", [&](C& c) { return c.getA2DPEnabled(&flag); }, o("getA2DPEnabled")},
        {"setA2DPEnabled", [](C& c) { return c.setA2DPEnabled(true); }, o("setA2DPEnabled")},
        {"restoreDefaultSettings", [](C& c) { return c.restoreDefaultSettings(); }, o("restoreDefaultSettings")},
        {"getVolumeControlOrientation", [&](C& c) { return c.getVolumeControlOrientation(&number); }, o("getVolumeControlOrientation")},
        {"setVolumeControlOrientation", [](C& c) { return c.setVolumeControlOrientation(1); }, o("setVolumeControlOrientation")},
        {"getDialTone", [&](C& c) { return c.getDialTone(&flag); }, o("getDialTone")},
        {"setDialTone", [](C& c) { return c.setDialTone(true); }, o("setDialTone")},
        {"getAudioSensing", [&](C& c) { return c.getAudioSensing(&flag); }, o("getAudioSensing")},
        {"setAudioSensing", [](C& c) { return c.setAudioSensing(true); }, o("setAudioSensing")},
        {"getDialToneActive", [&](C& c) { return c.getDialToneActive(&flag); }, o("getDialToneActive")},
        {"getAnswerOnDon", [&](C& c) { return c.getAnswerOnDon(&flag); }, o("getAnswerOnDon")},
        {"setAnswerOnDon", [](C& c) { return c.setAnswerOnDon(true); }, o("setAnswerOnDon")},
        {"getAutoTransfer", [&](C& c) { return c.getAutoTransfer(&number); }, o("getAutoTransfer")},
        {"setAutoTransfer", [](C& c) { return c.setAutoTransfer(1); }, o("setAutoTransfer")},
        {"getAutoDisconnect", [&](C& c) { return c.getAutoDisconnect(&number); }, o("getAutoDisconnect")},
        {"setAutoDisconnect", [](C& c) { return c.setAutoDisconnect(1); }, o("setAutoDisconnect")},
        {"getAutoReject", [&](C& c) { return c.getAutoReject(&number); }, o("getAutoReject")},
        {"setAutoReject", [](C& c) { return c.setAutoReject(1); }, o("setAutoReject")},
        {"getLockHookswitch", [&](C& c) { return c.getLockHookswitch(&number); }, o("getLockHookswitch")},
        {"setLockHookswitch", [](C& c) { return c.setLockHookswitch(1); }, o("setLockHookswitch")},
        {"getAutoPause", [&](C& c) { return c.getAutoPause(&number); }, o("getAutoPause")},
        {"setAutoPause", [](C& c) { return c.setAutoPause(1); }, o("setAutoPause")},
        {"getVoicePrompt", [&](C& c) { return c.getVoicePrompt(&number); }, o("getVoicePrompt")},
        {"setVoicePrompt", [](C& c) { return c.setVoicePrompt(1); }, o("setVoicePrompt")},
    };
    // Unlike the value tables, the rows share one device, so what an earlier setter stored is
    // still there for the rows after it.
    OrvelRig rig;
    krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
    // Declared last, so it is destroyed first and the capture ends before the loggers and the rig
    // are torn down.
    krvtest::LogCapture log;
    expectEachCaseLines(log, kCases, *rig.command);
}

// Covers the setData selectors that pass caller-built reports: 3 writes one, 4 reads one, and 6
// does the exclusive sign-on.
TEST(OrvelSettings, RawReports)
{
    OrvelRig rig;
    // The first byte is the report id; the write pads the rest with zeros to the nine bytes of an
    // output report.
    const uint8_t raw[] = {0x0A, 0x01, 0x02};
    EXPECT_EQ(rig.command->setData(3, raw, 3), DM_RESULT_SUCCESS);
    // Ten bytes exceed the nine of an output report, so the write is refused, not shortened.
    const uint8_t tooLong[10] = {0x0A};
    EXPECT_EQ(rig.command->setData(3, tooLong, 10), DM_RESULT_ERROR);
    // Selector 6 takes no data, so a null pointer with length 0 is valid here.
    EXPECT_EQ(rig.command->setData(6, nullptr, 0), DM_RESULT_SUCCESS);
    const auto out = rig.outputs();
    // A lower bound, because the sign-on may add reports after the raw one. It also guards the
    // access to out[0].
    ASSERT_GE(out.size(), 1u);
    EXPECT_EQ(out[0], (Bytes{0x0A, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    // The sign-on raises 0xF3 and lowers it again. Just the last two values are compared, so
    // earlier entries do not matter, and the size check keeps end() - 2 inside the vector.
    const std::vector<uint32_t> pulse = rig.orvel->outputHistory(0xF3);
    ASSERT_GE(pulse.size(), 2u);
    EXPECT_EQ((std::vector<uint32_t>(pulse.end() - 2, pulse.end())), (std::vector<uint32_t>{1, 0})) << "0xF3 pulsed";

    // ReadRawData: report id and length in, the report read back out; through
    // setData the request is read-only and nothing is written back, even into
    // read-only memory.
    rig.orvel->setInput(0x60, 0x01); // the first key of the button array, report 4
    // Static and const, so writing the answer back into this request would be a write to a
    // constant object.
    static const uint8_t kRequest[] = {0x04, 0x02};
    EXPECT_EQ(rig.command->setData(4, kRequest, 2), DM_RESULT_SUCCESS);
    EXPECT_EQ((Bytes(kRequest, kRequest + 2)), (Bytes{0x04, 0x02}));
    // Byte 0 is the report id and byte 1 the length wanted. The 0xEE bytes lie beyond that length
    // and show whether a read runs past it.
    uint8_t buffer[4] = {0x04, 0x02, 0xEE, 0xEE};
    EXPECT_EQ(rig.command->setData(4, buffer, 4), DM_RESULT_SUCCESS);
    EXPECT_EQ((Bytes(buffer, buffer + 4)), (Bytes{0x04, 0x02, 0xEE, 0xEE}));
    // Called directly, ReadRawData does use the buffer for its answer: two bytes are replaced, id
    // 0x04 and 0x01 for the pressed key, so the length byte is overwritten. A caller must set it
    // again before reusing the buffer.
    EXPECT_EQ(rig.command->ReadRawData(buffer, 4), DM_RESULT_SUCCESS);
    EXPECT_EQ((Bytes(buffer, buffer + 4)), (Bytes{0x04, 0x01, 0xEE, 0xEE}));
    // A requested length of 0 is an error, even though the buffer itself holds two bytes.
    uint8_t noLength[2] = {0x07, 0x00};
    EXPECT_EQ(rig.command->setData(4, noLength, 2), DM_RESULT_ERROR);
}

// Callers can reach the command through interfaces handed out by its query object; the pointer
// type passed to query() selects which one.
TEST(OrvelSettings, ReachedThroughTheInterfaceQuery)
{
    OrvelRig rig;
    IHostCommandQuery* query = rig.command->getInterfaceQuery();
    IDeviceSettings* settings = nullptr;
    IAdvanceSettings* advance = nullptr;
    IHostCommandExt* ext = nullptr;
    IAudioSense* sense = nullptr;
    IExtendedVersion* version = nullptr;
    // Stands for an interface the Orvel does not provide; query must answer false for it.
    IDeviceSettingsExt* notOrvel = nullptr;
    EXPECT_TRUE(query->query(&settings));
    EXPECT_TRUE(query->query(&advance));
    EXPECT_TRUE(query->query(&ext));
    EXPECT_TRUE(query->query(&sense));
    EXPECT_TRUE(query->query(&version));
    EXPECT_FALSE(query->query(&notOrvel));
    rig.orvel->setFeature(0xC7, 2);
    uint32_t value = 0;
    // Ends the test on a null pointer, as the next lines call through it.
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->getVOIPRing(&value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 2u);
    // Set on the command and read through the interface, which shows that both work on the same
    // state.
    rig.command->setProductId(0xAE30);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->getProductId(), 0xAE30u);
}

// Covers reads of device state, which mix feature values, input values and plain bool answers.
TEST(OrvelHostCommandExt, DeviceStateReads)
{
    OrvelRig rig;
    uint32_t level = 9;
    rig.orvel->setFeature(0x80, 5);
    // A level of 5 is out of range. Here the variable is set to 0 along with the error, unlike the
    // settings getters, which leave it untouched on a range error.
    EXPECT_EQ(rig.command->getBatteryLevel(&level), DM_RESULT_ERROR);
    EXPECT_EQ(level, 0u);
    rig.orvel->setFeature(0x80, 3);
    EXPECT_EQ(rig.command->getBatteryLevel(&level), DM_RESULT_SUCCESS);
    EXPECT_EQ(level, 3u);

    bool active = false;
    rig.orvel->setFeature(0xD4, 1);
    EXPECT_EQ(rig.command->isLineActive(1, &active), DM_RESULT_SUCCESS);
    EXPECT_TRUE(active);
    EXPECT_EQ(rig.command->isLineActive(2, &active), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->isLineActive(3, &active), DM_RESULT_INVALID_ARGUMENT);

    bool docked = false;
    // The sense is inverted: input 0xD0 at 0 means docked and at 1 means undocked. Both values are
    // tested so that a lost inversion is caught.
    rig.orvel->setInput(0xD0, 0);
    EXPECT_EQ(rig.command->isHeadsetDocked(&docked), DM_RESULT_SUCCESS);
    EXPECT_TRUE(docked);
    rig.orvel->setInput(0xD0, 1);
    EXPECT_EQ(rig.command->isHeadsetDocked(&docked), DM_RESULT_SUCCESS);
    EXPECT_FALSE(docked);

    rig.orvel->setFeature(0xF9, 1);
    // These two return the state itself and no result code. Setting 0xF9 turns on the microphone
    // answer and leaves the speaker's false, so the two do not share a flag.
    EXPECT_TRUE(rig.command->getWindowsMicrophone());
    EXPECT_FALSE(rig.command->getWindowsSpeaker());
    uint32_t name = 0;
    EXPECT_EQ(rig.command->getAudioLocation(&name), DM_RESULT_NOT_SUPPORTED);
}

} // namespace
