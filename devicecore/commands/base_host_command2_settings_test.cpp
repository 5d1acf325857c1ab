// The value settings of the newer command on the simulated newer headset: each
// of the 17 rows over HID (with its adjustment) and over Wirepath (the
// caller's value), the departures of bandwidth and tone control, failed
// reads, a usage the device has only as an output, and no attributes.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_lines.h"
#include "devicecore/commands/host_command_test_fakes.h"
#include "devicecore/commands/newer_headset_rig.h"
#include "sim/scenario.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using krvtest::hostcommand::Bytes;
using krvtest::hostcommand::HeadsetRig;
using krvtest::hostcommand::hex;
using sim::headset::NewerHeadsetOptions;
using sim::headset::UsageVariant;
using Routing = sim::wirepath::CallRoutingSettings;

using Getter = DMResult (IDeviceSettings::*)(uint32_t*);
using Setter = DMResult (IDeviceSettings::*)(uint32_t);

// What one setting must do when the caller sets 4 and then reads back. The table restates the
// production values by hand instead of sharing them, so a changed adjustment, default or usage
// there fails a test here until both tables agree.
struct Row {
    // Also the suffix of the method names expected in the log, and the key that pairs a row with
    // its Wirepath case.
    const char* name;
    Getter get;
    Setter set;
    // Only withoutSettings() reads this, to take the usage out of the descriptor. The HID
    // expectations rest on the bytes in written.
    uint16_t usage;
    const char* written;  // the output report setX(4) writes over HID; empty: none
    DMResult hidResult;   // of both directions over HID
    uint32_t readBack;    // what getX reports after that write (tone control: the default)
    // What the getter leaves in the caller's variable when it fails before a value arrives.
    uint32_t getDefault;
};

// The name is turned into text and also pasted into both member pointers, so a row can't pair the
// getter of one setting with the setter of another.
#define ROW(name, usage, written, result, readBack, dflt) \
    Row { #name, &IDeviceSettings::get##name, &IDeviceSettings::set##name, usage, written, result, readBack, dflt }

// Repeated here because the production constant sits in an unnamed namespace and can't be reached
// from this file.
const DMResult kTone = static_cast<DMResult>(9);

// clang-format off
const Row kRows[] = {
    ROW(VOIPRing,         0xE4, "0A 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00", DM_RESULT_SUCCESS, 4, 0),
    ROW(VOIPBandwidth,    0x59, "0A 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00", DM_RESULT_SUCCESS, 4, 1),
    ROW(VOIPRingVolume,   0x93, "0A 00 00 05 00 00 00 00 00 00 00 00 00 00 00 00", DM_RESULT_SUCCESS, 4, 0),
    ROW(VOIPToneControl,  0xA8, "",                                                 kTone,             3, 3),
    ROW(PSTNRing,         0xE3, "0A 00 00 00 00 05 00 00 00 00 00 00 00 00 00 00", DM_RESULT_SUCCESS, 4, 0),
    ROW(PSTNBandwidth,    0x58, "0A 00 00 00 00 00 04 00 00 00 00 00 00 00 00 00", DM_RESULT_SUCCESS, 4, 1),
    ROW(PSTNRingVolume,   0x92, "0A 00 00 00 00 00 00 05 00 00 00 00 00 00 00 00", DM_RESULT_SUCCESS, 4, 0),
    ROW(PSTNToneControl,  0xA7, "",                                                 kTone,             3, 3),
    ROW(MobileRing,       0xE5, "0A 00 00 00 00 00 00 00 00 05 00 00 00 00 00 00", DM_RESULT_SUCCESS, 4, 0),
    ROW(MobileBandwidth,  0x5A, "0A 00 00 00 00 00 00 00 00 00 04 00 00 00 00 00", DM_RESULT_SUCCESS, 4, 1),
    ROW(MobileRingVolume, 0x99, "0A 00 00 00 00 00 00 00 00 00 00 05 00 00 00 00", DM_RESULT_SUCCESS, 4, 0),
    ROW(MuteTone,         0xE6, "0A 00 00 00 00 00 00 00 00 00 00 00 05 00 00 00", DM_RESULT_SUCCESS, 4, 0),
    ROW(ToneVolume,       0x91, "0A 00 00 00 00 00 00 00 00 00 00 00 00 05 00 00", DM_RESULT_SUCCESS, 4, 0),
    ROW(MuteToneVolume,   0x94, "0A 00 00 00 00 00 00 00 00 00 00 00 00 00 05 00", DM_RESULT_SUCCESS, 4, 0),
    ROW(ActiveCallRing,   0x9F, "0A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05", DM_RESULT_SUCCESS, 4, 0),
    ROW(PowerMode,        0xA6, "0B 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00", DM_RESULT_SUCCESS, 4, 0),
    ROW(PhoneLine,        0xC3, "0B 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00", DM_RESULT_SUCCESS, 4, 3),
};
// clang-format on
#undef ROW

// The list of reports a setter is expected to send.
std::vector<Bytes> expectedWrites(const char* written)
{
    // An empty text means no report at all. Passing it on to hex() would expect a list of one
    // report instead of an empty list.
    if (*written == '\0')
        return {};
    return {hex(written)};
}

// A headset with none of the 17 usages. With the usage absent in both directions, getter and
// setter both fail their hasValue test and turn to the Wirepath engine.
NewerHeadsetOptions withoutSettings()
{
    NewerHeadsetOptions options;
    // Driven by kRows, so a setting added to that table is taken out here as well.
    for (const Row& row : kRows)
        options.usages[row.usage] = UsageVariant::Absent;
    return options;
}

// Each row over HID: the report written, the value read back, and each
// direction's whole sequence of the command's lines (a setter that writes
// nothing, as tone control does, has its own scope only).
TEST(NewerCommandSettings, EveryRowOverHidWithItsAdjustment)
{
    using krvtest::hostcommand::newer;
    HeadsetRig rig;
    rig.attach();
    // The table holds pointers to members of the interface, so the calls go through it and reach
    // the command by virtual dispatch.
    IDeviceSettings* settings = rig.command;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const std::string name = row.name;
        // Counted anew for each row, so that only messages caused by this row's two calls can
        // break the check at the end of the loop.
        const size_t messages = rig.headset->wirepath().hostMessages().size();
        krvtest::hostcommand::CommandLines log;
        // The set must come before the get: the value read back is the one this call left in the
        // simulated device. For VOIPRing, 4 goes out as 4 + 1 = 5 and comes back as 5 - 1 = 4; for
        // VOIPBandwidth both adjustments are 0 and 4 stays 4.
        EXPECT_EQ((settings->*row.set)(4), row.hidResult);
        // Each expected report carries this row's field alone. The fields set by earlier rows are
        // 0 in it, although the rows share one rig.
        EXPECT_EQ(rig.takeWrites(), expectedWrites(row.written));
        EXPECT_EQ(log.lines(),
                  newer.scope("set" + name, *row.written ? newer.scope("setOutputValue") : krvtest::hostcommand::Lines{}));
        // Drops the setter's lines so that the getter's can be compared as a whole sequence.
        log.clear();
        // 77 is neither a default nor a read-back value of any row, so a getter that left the
        // variable untouched would show.
        uint32_t value = 77;
        EXPECT_EQ((settings->*row.get)(&value), row.hidResult);
        EXPECT_EQ(value, row.readBack);
        // Tone control has the nested read too: its getter fetches the usage first and only then
        // answers 9, while its setter returns before any write.
        EXPECT_EQ(log.lines(), newer.scope("get" + name, newer.scope("getFeatureValue")));
        EXPECT_EQ(rig.headset->wirepath().hostMessages().size(), messages) << "nothing went over Wirepath";
    }

    // The device counts from 1: 0 is written as 1, and a device value 0 reads as -1.
    EXPECT_EQ(rig.command->setVOIPRing(0), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{hex("0A 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00")});
    auto state = rig.headset->state();
    // The state is a copy, so these edits reach the device only with setState() below.
    state.values[0xE4] = 0;
    state.values[0xA7] = 5;
    rig.headset->setState(state);
    uint32_t value = 0;
    EXPECT_EQ(rig.command->getVOIPRing(&value), DM_RESULT_SUCCESS);
    // The getter adds -1 to the 0 it read and doesn't clamp the result. The caller's unsigned
    // variable then holds 0xFFFFFFFF, hence the cast.
    EXPECT_EQ(static_cast<int32_t>(value), -1);
    // Tone control reads the usage but reports the default, whatever the device holds.
    EXPECT_EQ(rig.command->getPSTNToneControl(&value), kTone);
    // The device holds 5, yet the default 3 stays, because the getter returns 9 before it stores
    // what it read.
    EXPECT_EQ(value, 3u);
    // Bandwidth writes the caller's value over HID, 0 included.
    EXPECT_EQ(rig.command->setPSTNBandwidth(0), DM_RESULT_SUCCESS);
    // The change from 0 to 1 belongs to the Wirepath branch of the setter, so here only the report
    // id is non-zero.
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{hex("0A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")});
}

// The same 17 settings with no usage to use: what the caller gives must reach the engine without
// the adjustment of the HID path. The loop covers a set and a get per row, and the steps after it
// cover the request bytes and the value 0.
TEST(NewerCommandSettings, EveryRowOverWirepathWithTheCallersValue)
{
    HeadsetRig rig(withoutSettings());
    rig.attach();
    Routing& routing = rig.headset->callRouting();
    IDeviceSettings* settings = rig.command;
    // Rows the engine carries: the call-routing settings; the others still answer 5.
    const struct {
        const char* name;
        DMResult setResult;
        DMResult getResult;
        // This and the line are read only for rows whose getter succeeds; in the rows that answer
        // 5 they have no effect.
        Routing::Setting setting;
        // Which phone line the setting belongs to: in the rows below 0 is PSTN, 1 VOIP and 2
        // mobile.
        uint8_t line;
    } cases[] = {
        {"VOIPRing", DM_RESULT_SUCCESS, DM_RESULT_SUCCESS, Routing::kRing, 1},
        {"VOIPBandwidth", DM_RESULT_ERROR, DM_RESULT_SUCCESS, Routing::kBandwidth, 1},
        {"VOIPRingVolume", DM_RESULT_SUCCESS, DM_RESULT_SUCCESS, Routing::kRingVolume, 1},
        {"VOIPToneControl", DM_RESULT_SUCCESS, DM_RESULT_SUCCESS, Routing::kToneControl, 1},
        {"PSTNRing", DM_RESULT_SUCCESS, DM_RESULT_SUCCESS, Routing::kRing, 0},
        {"PSTNBandwidth", DM_RESULT_SUCCESS, DM_RESULT_SUCCESS, Routing::kBandwidth, 0},
        {"PSTNRingVolume", DM_RESULT_SUCCESS, DM_RESULT_SUCCESS, Routing::kRingVolume, 0},
        {"PSTNToneControl", DM_RESULT_SUCCESS, DM_RESULT_SUCCESS, Routing::kToneControl, 0},
        {"MobileRing", DM_RESULT_SUCCESS, DM_RESULT_SUCCESS, Routing::kRing, 2},
        {"MobileBandwidth", DM_RESULT_SUCCESS, DM_RESULT_SUCCESS, Routing::kBandwidth, 2},
        {"MobileRingVolume", DM_RESULT_SUCCESS, DM_RESULT_SUCCESS, Routing::kRingVolume, 2},
        {"MuteTone", DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED, Routing::kRing, 0},
        {"ToneVolume", DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED, Routing::kRing, 0},
        {"MuteToneVolume", DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED, Routing::kRing, 0},
        {"ActiveCallRing", DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED, Routing::kRing, 0},
        {"PowerMode", DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED, Routing::kRing, 0},
        {"PhoneLine", DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED, Routing::kRing, 0},
    };
    // The two tables are walked with one index, so they must have equal length and order. The name
    // check in the loop stops the test at the first pair that doesn't match.
    ASSERT_EQ(std::size(cases), std::size(kRows));
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const Row& row = kRows[i];
        const auto& c = cases[i];
        SCOPED_TRACE(row.name);
        ASSERT_STREQ(c.name, row.name);
        // Taken from the getter's result, since VOIPBandwidth can be read over Wirepath although
        // its setter answers 1.
        const bool carried = c.getResult == DM_RESULT_SUCCESS;
        // Starts from 1 so that the 2 written next can be told from a value that never changed.
        if (carried)
            routing.set(c.setting, c.line, 1);
        const size_t messages = rig.headset->wirepath().hostMessages().size();
        EXPECT_EQ((settings->*row.set)(2), c.setResult);
        if (c.setResult == DM_RESULT_SUCCESS) {
            EXPECT_EQ(routing.get(c.setting, c.line), 2) << "the caller's value, unadjusted";
        } else if (carried) {
            // Reached by VOIPBandwidth alone: its setter refuses without calling the engine, so
            // the starting 1 must still be there.
            EXPECT_EQ(routing.get(c.setting, c.line), 1);
        }
        uint32_t value = 77;
        // Reads back 2 for the carried rows, but 1 for VOIPBandwidth, whose set was refused.
        EXPECT_EQ((settings->*row.get)(&value), c.getResult);
        if (carried)
            EXPECT_EQ(value, routing.get(c.setting, c.line));
        else
            EXPECT_EQ(rig.headset->wirepath().hostMessages().size(), messages) << "no request for a 5";
        EXPECT_TRUE(rig.takeWrites(sim::Operation::SetFeature).empty());
    }
    // Only the pipe carried reports: no vendor usage was written.
    for (const Bytes& report : rig.takeWrites())
        EXPECT_EQ(report.at(0), sim::headset::report::kPipe);

    // The request of getVOIPRing: a get of setting 0x0F16.
    uint32_t value = 0;
    EXPECT_EQ(rig.command->getVOIPRing(&value), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.headset->wirepath().hostMessages().back(), hex("10 06 00 00 00 02 0F 16"));

    // PSTN and mobile bandwidth ask Wirepath for 1 when the caller gives 0; VOIP
    // bandwidth has no Wirepath path at all.
    const size_t before = rig.headset->wirepath().hostMessages().size();
    // The refusal doesn't depend on the value: the setter returns for WirepathSet::None before any
    // engine call, so the message count stays put.
    EXPECT_EQ(rig.command->setVOIPBandwidth(0), DM_RESULT_ERROR);
    EXPECT_EQ(rig.headset->wirepath().hostMessages().size(), before);
    EXPECT_EQ(rig.command->setPSTNBandwidth(0), DM_RESULT_SUCCESS);
    // The loop above left 2 here, so finding 1 shows that this call wrote it.
    EXPECT_EQ(routing.get(Routing::kBandwidth, 0), 1);
    EXPECT_EQ(rig.command->setMobileBandwidth(0), DM_RESULT_SUCCESS);
    EXPECT_EQ(routing.get(Routing::kBandwidth, 2), 1);
}

// A failed feature read gives its code and leaves the row's default.
TEST(NewerCommandSettings, FailedReadKeepsTheDefault)
{
    HeadsetRig rig;
    rig.attach();
    // Report 7 holds 0xE4, 0x59, 0x93 and 0xA8, report 9 0xC3.
    for (uint8_t reportId : {uint8_t(7), uint8_t(9)})
        rig.model->failReport(sim::Operation::GetFeature, reportId, 31);
    // The cases cover each default in use (0, 1 and 3), and with VOIPToneControl the row that has
    // a special answer over HID.
    const struct {
        Getter get;
        uint32_t getDefault;
    } cases[] = {{&IDeviceSettings::getVOIPRing, 0},
                 {&IDeviceSettings::getVOIPBandwidth, 1},
                 {&IDeviceSettings::getVOIPToneControl, 3},
                 {&IDeviceSettings::getPhoneLine, 3}};
    IDeviceSettings* settings = rig.command;
    for (const auto& c : cases) {
        uint32_t value = 77;
        const DMResult result = (settings->*c.get)(&value);
        EXPECT_NE(result, DM_RESULT_SUCCESS);
        // A failed read must win over tone control's fixed 9: the getter checks the read's result
        // first.
        EXPECT_NE(result, kTone);
        // The getter stores the default before it tries to read, so 77 is gone even though the
        // call failed.
        EXPECT_EQ(value, c.getDefault);
    }
    rig.model->clearFailures();
    uint32_t value = 77;
    EXPECT_EQ(rig.command->getPSTNRing(&value), DM_RESULT_SUCCESS) << "report 8 never failed";
}

// A usage the device has only in its output report is written over HID and
// read over Wirepath.
TEST(NewerCommandSettings, OutputOnlyUsageIsWrittenOverHidAndReadOverWirepath)
{
    // hasValue is asked for one direction at a time, so for this usage the setter finds an output
    // value while the getter finds no feature value.
    HeadsetRig rig(NewerHeadsetOptions{{{0xE4, UsageVariant::OutputOnly}}});
    rig.attach();
    // 3 differs from both the 6 the caller sets and the 7 that goes over HID, so the checks below
    // can tell where each value came from.
    rig.headset->callRouting().set(Routing::kRing, 1, 3);
    EXPECT_EQ(rig.command->setVOIPRing(6), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{hex("0A 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00")});
    EXPECT_EQ(rig.headset->callRouting().get(Routing::kRing, 1), 3) << "not over Wirepath";
    uint32_t value = 0;
    EXPECT_EQ(rig.command->getVOIPRing(&value), DM_RESULT_SUCCESS);
    // The engine's 3 is reported as it is. The -1 of this row applies only to values read over
    // HID, and would have given 2.
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(rig.headset->wirepath().hostMessages().back(), hex("10 06 00 00 00 02 0F 16"));
}

// With no attributes neither path is tried: getter and setter log and answer 1, and the getter has
// stored its default by then.
TEST(NewerCommandSettings, WithoutAttributesEveryRowAnswers1AndSaysSo)
{
    krvtest::hostcommand::FakeDevice device(nullptr);
    // Declared after the device, so it is destroyed first and its pointer to the device stays
    // valid to the end. The deleter takes the place of a plain delete.
    std::unique_ptr<KRVDeviceCore::BaseHostCommand2, IDisposableDeleter> command(
        new KRVDeviceCore::BaseHostCommand2(&device, nullptr));
    // Opened after the command is built, so the count below covers only the calls in the loop.
    krvtest::LogCapture log;
    IDeviceSettings* settings = command.get();
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        uint32_t value = 77;
        EXPECT_EQ((settings->*row.get)(&value), DM_RESULT_ERROR);
        EXPECT_EQ(value, row.getDefault);
        EXPECT_EQ((settings->*row.set)(1), DM_RESULT_ERROR);
    }
    // One line per call, a get and a set for each row: 2 * 17 = 34.
    EXPECT_EQ(log.count("DeviceAttributes are not initialized"), 2 * std::size(kRows));
    // The prefix comes from the row's setName, so this also checks that the last row carries its
    // own method's name.
    EXPECT_TRUE(log.contains("KRVDeviceCore::BaseHostCommand2::setPhoneLine - DeviceAttributes are not initialized"));
}

// A scenario chooses the headset's descriptor variant through its model options.
TEST(NewerHeadsetModel, ModelOptionsChooseTheDescriptorVariant)
{
    // The scenario text names its model, so the model has to be registered before the text is
    // loaded.
    sim::headset::registerNewerHeadsetModel();
    platform::hid::testhooks::ScopedSimBus bus;
    sim::loadScenarioText(bus.bus(), R"({"devices": [{"id": "variant-headset", "productId": "0xAC40",
        "model": "newerHeadset", "descriptor": "06 a2 ff 09 01 a1 01 c0",
        "modelOptions": {"usages": {"0xE4": "absent", "0x59": "outputOnly", "0xC7": "constant"}}}]})");
    auto model = bus->find("variant-headset");
    // Stops here if the device wasn't created, as the next lines use the pointer.
    ASSERT_NE(model, nullptr);
    const NewerHeadsetOptions options{
        {{0xE4, UsageVariant::Absent}, {0x59, UsageVariant::OutputOnly}, {0xC7, UsageVariant::Constant}}};
    // The short descriptor in the scenario text doesn't survive: the model's configuration must
    // hold the one built from the options.
    EXPECT_EQ(model->config().descriptor, sim::headset::newerHeadsetDescriptor(options));
    // Guards the comparison above, which would prove nothing if these options gave the same bytes
    // as the default headset.
    EXPECT_NE(model->config().descriptor, sim::headset::newerHeadsetDescriptor());

    // In turn: an unknown variant word, a usage above 0xFF (cut to one byte, 0x1E4 would pass for
    // 0xE4), a list where an object is needed, and an unknown option name. Each must be refused
    // with an error, not ignored.
    for (const char* bad : {R"({"usages": {"0xE4": "missing"}})", R"({"usages": {"0x1E4": "absent"}})",
                            R"({"usages": ["0xE4"]})", R"({"colour": 1})"}) {
        SCOPED_TRACE(bad);
        // A bus of its own for each bad text, so no case meets devices from another.
        platform::hid::testhooks::ScopedSimBus other;
        EXPECT_THROW(sim::loadScenarioText(other.bus(), std::string(R"({"devices": [{"productId": "0xAC40",
            "model": "newerHeadset", "descriptor": "06 a2 ff 09 01 a1 01 c0", "modelOptions": )") +
                                                            bad + "}]}"),
                     sim::ScenarioError);
    }
}

} // namespace
