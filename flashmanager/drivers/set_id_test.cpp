// SetID: the version text read into four fields, and the write framed by the
// set-ID write mode against the simulated newer headset's set-ID store over
// Wirepath, alone and through FlashManager.

#include <gtest/gtest.h>

#include <typeinfo>

#include "flashmanager/drivers/driver_test_kit.h"
#include "flashmanager/drivers/lisk_dfu_test_rig.h"
#include "flashmanager/drivers/set_id.h"
#include "sim/headset/newer_headset.h"
#include "sim/wirepath/wirepath_device.h"

namespace {

using flashmanager::SetID;
using krvtest::drivers::SimDriverRig;
using namespace krvtest::lisk;
using Bytes = std::vector<uint8_t>;
using Fields = std::array<uint16_t, 4>;

constexpr uint16_t kSetIDSetting = 0x0A1D;
constexpr uint16_t kWriteModeSetting = 0x0A21;
constexpr uint8_t kPerformCommand = 5;

// Parts are counted after the empty ones are dropped, so "1..2.3.4" passes with four while "1234"
// is a single part and gives nothing. The two overflows differ: "12345" fits 32 bits and keeps its
// low 16, 0x2345, but "123456789" does not fit and gives 0, not 0x6789.
TEST(SetIDValue, VersionTextsAndTheirFields)
{
    struct Row {
        const char* version;
        std::optional<Fields> fields;
    };
    const Row rows[] = {
        {"1.2.3.4", Fields{1, 2, 3, 4}},
        {"10.0A.ff.0", Fields{0x10, 0x0A, 0xFF, 0}},
        {"12345.1.1.1", Fields{0x2345, 1, 1, 1}},     // cut to 16 bits
        {"xyz.1.2.3", Fields{0, 1, 2, 3}},            // no digit: 0
        {"1..2.3.4", Fields{1, 2, 3, 4}},             // empty parts dropped
        {".1.2.3.4.", Fields{1, 2, 3, 4}},
        {" 0x1F.0X2. 3z.4", Fields{0x1F, 2, 3, 4}},   // blanks, "0x", stops at the first other character
        {"0x.1.2.3", Fields{0, 1, 2, 3}},
        {"123456789.1.1.1", Fields{0, 1, 1, 1}},      // beyond 32 bits: 0
        {"000012345678.1.1.1", Fields{0x5678, 1, 1, 1}}, // leading zeros count for nothing
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"", std::nullopt},
        {"1234", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SetID::parseSetID(row.version), row.fields) << row.version;
}

// One driver run with a headset of its own on a rig that outlives it. The constructor plugs the
// headset in, run() drives the update, and the destructor empties the bus again, so that the next
// run on the same rig starts without a device.
struct SetIDRun {
    explicit SetIDRun(bool plugged = true) : rig(krvtest::lisk::rig())
    {
        // Without a headset, model and headset stay null: stored() and writes() must not be called
        // on such a run.
        if (!plugged)
            return;
        static int headsets = 0; // a new physical device each time
        model = rig.bus()->create(
            sim::headset::newerHeadsetConfig("setid-headset-" + std::to_string(++headsets), kHeadsetPid));
        headset = sim::headset::attachNewerHeadset(model);
        headset->addParts({"headsetSettings"});
        // The state is copied, changed and set back, so its other fields keep their values. This
        // and the added part come before the plug, so the headset is complete when the device
        // manager first meets it.
        sim::headset::HeadsetState state = headset->state();
        state.battery = 3; // high
        headset->setState(state);
        rig.bus()->plug(model);
        // A fatal assertion cannot be used in a constructor, so a headset that never shows up is
        // recorded as a failure and the test goes on.
        EXPECT_TRUE(rig.waitDevice(kHeadsetPid));
    }
    ~SetIDRun()
    {
        for (const auto& plugged : rig.bus()->devices())
            rig.bus()->unplug(plugged);
        // The next run plugs a headset with the same product id, so the old one must be gone from
        // the device manager too, not just from the bus; otherwise the next wait could be met by
        // the device that is leaving.
        EXPECT_TRUE(rig.waitDeviceGone(kHeadsetPid));
        // Comes last, so that a failed wait for the removal also brings the log out.
        krvtest::drivers::printLogOnFailure();
    }
    bool run(const std::string& version)
    {
        flashmanager::DFUComponent component{};
        component.pid = kHeadsetPid;
        component.version = version;
        component.filename = "setid.bin";
        // Drops the lines logged before this run, such as those of the headset's arrival, so that
        // a test taking the log afterwards gets this run's lines.
        krvtest::update::takeLog();
        return krvtest::drivers::runAsManager("SetID", component, {}, rig.root().string(), sink);
    }
    std::vector<std::pair<int, std::string>> reports()
    {
        // Keeps only status and message, so a test can compare the full list of reports in order.
        std::vector<std::pair<int, std::string>> out;
        for (const auto& r : sink.reports())
            out.emplace_back(r.status, r.message);
        return out;
    }
    Bytes stored(uint16_t id) { return headset->headsetSettings().value(id); }
    size_t writes(uint16_t id) { return headset->wirepath().requestCount(kPerformCommand, id); }

    SimDriverRig& rig;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::headset::NewerHeadset> headset;
    krvtest::update::RecordingSink sink;
};

TEST(SetID, TheFieldsReachTheDeviceBetweenWriteModeOnAndOff)
{
    SetIDRun run;
    ASSERT_TRUE(run.run("10.0A.ff.0"));
    // Each field takes two bytes, high byte first: 0x0A is stored as 00 0A and 0xFF as 00 FF.
    EXPECT_EQ(run.stored(kSetIDSetting), (Bytes{0x00, 0x10, 0x00, 0x0A, 0x00, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(run.stored(kWriteModeSetting), Bytes{0x00});
    // The stored 0 alone would not show that the mode was ever switched on; two writes ending in 0
    // do.
    EXPECT_EQ(run.writes(kWriteModeSetting), 2u);
    EXPECT_EQ(run.reports(), (std::vector<std::pair<int, std::string>>{{1, "Performing SetID update."},
                                                                       {3, "SetID update succeeded."}}));
}

TEST(SetID, EachFailureReportsOnceAndLeavesTheWriteModeAsTheDeviceHasIt)
{
    {
        // Three or five parts: the write mode is never touched.
        for (const char* version : {"1.2.3", "1.2.3.4.5"}) {
            SetIDRun run;
            EXPECT_FALSE(run.run(version)) << version;
            EXPECT_EQ(run.reports().back(), std::make_pair(4, std::string("Failed to get SetID components"))) << version;
            EXPECT_EQ(run.writes(kWriteModeSetting), 0u) << version;
            EXPECT_EQ(run.writes(kSetIDSetting), 0u) << version;
        }
    }
    {
        // The value refused: the device stays in write mode.
        SetIDRun run;
        // Only the value is refused, so switching the mode on still succeeds. The stored 1 and the
        // single mode write below show that the driver stops there and sends no switch-off.
        run.headset->wirepath().setBehaviour(kSetIDSetting, sim::wirepath::Behaviour::Reject);
        EXPECT_FALSE(run.run("1.2.3.4"));
        EXPECT_EQ(run.reports().back(), std::make_pair(4, std::string("Failed to set setID")));
        EXPECT_EQ(run.stored(kWriteModeSetting), Bytes{0x01});
        EXPECT_EQ(run.writes(kWriteModeSetting), 1u);
    }
    {
        SetIDRun run;
        // The refusal meets the first switch, so the driver must stop before it sends the value.
        run.headset->wirepath().setBehaviour(kWriteModeSetting, sim::wirepath::Behaviour::Reject);
        EXPECT_FALSE(run.run("1.2.3.4"));
        EXPECT_EQ(run.reports().back(), std::make_pair(4, std::string("Failed to enable SetID write mode")));
        EXPECT_EQ(run.writes(kSetIDSetting), 0u);
    }
    {
        // With no headset there is no store to look at, so the complete list of reports is
        // compared instead.
        SetIDRun run(false);
        EXPECT_FALSE(run.run("1.2.3.4"));
        EXPECT_EQ(run.reports(), (std::vector<std::pair<int, std::string>>{{1, "Performing SetID update."},
                                                                           {4, "Could not attach to device."}}));
    }
}

// The driver's own lines and the host-command calls it traces, whole and in
// order, for a value set, a value the device refuses and a version of three
// parts: a missing, extra or reordered line fails.
TEST(SetID, EveryStepIsTracedUnderTheDriverLogger)
{
    // Indentation is call depth. The host command sits beside attach_device, whose trace has ended
    // by then, and both sit inside Start.
    const std::string attached = R"(
SetID::SetID
SetID::Start
  SetID::attach_device
  HostCommandInternal::HostCommandInternal
)";
    // The host command is local to the steps, so it is destroyed inside Start on every path; the
    // driver itself is destroyed after Start has returned.
    const std::string released = R"(
  HostCommandInternal::~HostCommandInternal
SetID::~SetID
)";
    struct Row {
        const char* version;
        bool refused;
        std::string tree;
    };
    // The rows differ only in the calls between the two common ends. A refused value has no second
    // setSetIDWriteMode, and three parts leave no setter call at all, though the host command is
    // still made because attaching comes before parsing.
    const Row rows[] = {
        {"10.0A.ff.0", false, attached + R"(
  HostCommandInternal::setSetIDWriteMode
  HostCommandInternal::setSetID
  HostCommandInternal::setSetIDWriteMode
)" + released},
        {"1.2.3.4", true, attached + R"(
  HostCommandInternal::setSetIDWriteMode
  HostCommandInternal::setSetID
)" + released},
        {"1.2.3", false, attached + released},
    };
    for (const Row& row : rows) {
        SetIDRun run;
        if (row.refused)
            run.headset->wirepath().setBehaviour(kSetIDSetting, sim::wirepath::Behaviour::Reject);
        // The result is not looked at: two of the rows are meant to fail, and only the trace
        // counts here.
        run.run(row.version);
        const auto lines = krvtest::drivers::driverLines(krvtest::update::takeLog(), {"SetID::", "HostCommandInternal::"});
        EXPECT_EQ(krvtest::drivers::treeDifference(lines, row.tree), "") << row.version;
    }
}

} // namespace

TEST(SetIDUpdate, AnArchiveSetsTheValueOrEndsInOneFailed)
{
    {
        SetIDRun run;
        run.rig.componentVersion = "1.2.3.4";
        const auto update = run.rig.update("SetID", kHeadsetPid, "usb", {0}, 0);
        // The rig is shared, so the version is set back for the tests that follow. This stands
        // before the assertions because a failing ASSERT leaves the test at once and would skip
        // it.
        run.rig.componentVersion = "1";
        ASSERT_EQ(update.started, 9);
        ASSERT_TRUE(update.ended);
        EXPECT_EQ(update.calls.back(), "Completed");
        EXPECT_EQ(run.stored(kSetIDSetting), (Bytes{0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04}));
    }
    // One version fails in the driver's own parsing, the other is well formed but refused by the
    // device. Both must look the same from outside: a single Failed as the last call and no
    // Completed.
    for (const auto& [version, refuse] : {std::pair{"1.2.3", false}, std::pair{"1.2.3.4", true}}) {
        SetIDRun run;
        if (refuse)
            run.headset->wirepath().setBehaviour(kSetIDSetting, sim::wirepath::Behaviour::Reject);
        run.rig.componentVersion = version;
        const auto update = run.rig.update("SetID", kHeadsetPid, "usb", {0}, 0);
        run.rig.componentVersion = "1";
        ASSERT_EQ(update.started, 9) << version;
        ASSERT_TRUE(update.ended) << version;
        EXPECT_EQ(update.count("Failed"), 1) << version;
        EXPECT_EQ(update.count("Completed"), 0) << version;
        EXPECT_EQ(update.calls.back(), "Failed") << version;
    }
}
