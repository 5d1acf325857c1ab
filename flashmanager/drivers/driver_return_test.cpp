// Drivers that tell a device to leave (a reset) and wait for it to come back
// under the same product id, with the device manager's notifier thread held
// from the moment the device leaves until the driver has polled for it three
// times: the device object the manager handed out before the device left is
// never taken for the one that came back, and what the driver checks on the
// returned device is that device's answer.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flashmanager/drivers/driver_test_kit.h"
#include "flashmanager/drivers/sim_driver_rig.h"
#include "flashmanager/manager/update_test_support.h"
#include "sim/gantry/gantry_device.h"
#include "sim/ti/ti_device.h"

namespace {

using krvtest::drivers::NotifierGate;
using krvtest::drivers::SimDriverRig;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kTiPid = 0xAC70;
constexpr uint16_t kGantryPid = 0x01A0;
constexpr uint16_t kGantryDfuPid = 0xA1A0;

// The one rig of the program.
SimDriverRig& rig()
{
    return SimDriverRig::sharedWithDevicesConfig(R"({ "devices": [
      { "Name": "TI Headset", "ProductID": "AC70", "usagePage": "0xFFA2",
        "HostCommandHandler": "BaseHostCommand2", "DeviceEventHandler": "BaseDeviceEvents2" },
      { "Name": "Driver Device", "ProductID": "01A0", "usagePage": "0xFFA0" },
      { "Name": "Driver Device", "ProductID": "A1A0", "usagePage": "0xFFA0" } ] })");
}

Bytes firmware(size_t size)
{
    Bytes file(size);
    for (size_t i = 0; i < size; ++i)
        file[i] = static_cast<uint8_t>(i * 7 + 3);
    return file;
}

struct Row {
    const char* name;
    std::string driver;
    flashmanager::DFUComponent component;
    flashmanager::DFUConfiguration configuration;
    // Plugs the device model (kept for the run).
    std::function<std::shared_ptr<void>(SimDriverRig&)> plug;
    std::string error; // empty: the update succeeds
};

flashmanager::DFUComponent component(uint16_t pid, const std::string& type, const std::string& version,
                                     const std::string& filename)
{
    flashmanager::DFUComponent c{};
    c.pid = pid;
    c.type = type;
    c.version = version;
    c.filename = filename;
    return c;
}

// A TI headset that answers the "usb" component version over Wirepath: 0x0099
// before the reset, `after` once back.
std::function<std::shared_ptr<void>(SimDriverRig&)> tiHeadset(uint16_t after)
{
    return [after](SimDriverRig& rig) {
        sim::ti::TiSwitches sw;
        sw.pid = kTiPid;
        sw.versionSelector = 1;
        sw.versionBefore = 0x0099;
        sw.versionAfter = after;
        auto device = std::make_shared<sim::ti::TiDevice>(rig.bus(), sw);
        device->plug();
        return std::shared_ptr<void>(device);
    };
}

// A Gantry base station in operational mode: the TM4C target is written there
// and the reset brings it back under its product id.
std::shared_ptr<void> gantryStation(SimDriverRig& rig)
{
    sim::gantry::GantrySwitches sw;
    sw.normalPid = kGantryPid;
    sw.dfuPid = kGantryDfuPid;
    auto device = std::make_shared<sim::gantry::GantryDevice>(rig.bus(), sw);
    device->plug(false);
    return device;
}

flashmanager::DFUConfiguration gantryConfiguration()
{
    flashmanager::DFUConfiguration c;
    c.pid = kGantryPid;
    c.corrupt = {0x047F, kGantryDfuPid, 0xFFA0};
    return c;
}

// One update behind the gate, which counts the driver's sleeps from the
// device's leaving; the rig is left empty whatever fails.
struct GateRun {
    explicit GateRun(const Row& row) : row(row), rig(::rig())
    {
        model = row.plug(rig);
        EXPECT_TRUE(rig.waitDevice(row.component.pid));
        krvtest::update::takeLog();
        // The rig's settling would wait out the gate in the driver's sleeps.
        rig.settleOnSleep(std::nullopt);
        gate = std::make_unique<NotifierGate>(rig, std::vector<uint16_t>{row.component.pid});
        gate->open();
        gate->markWhenLeaving(row.component.pid);
        gate->close(NotifierGate::Count::FromMark);
    }
    ~GateRun()
    {
        gate->runEnded();
        rig.settleOnSleep(std::nullopt);
        rig.unplugAll();
        EXPECT_TRUE(rig.waitDeviceGone(row.component.pid)) << row.name;
        gate.reset();
        krvtest::drivers::printLogOnFailure(log);
    }
    bool run()
    {
        std::ofstream(rig.root() / "extract" / row.component.filename, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        const bool result = krvtest::drivers::runAsManager(row.driver, row.component, row.configuration,
                                                           (rig.root() / "extract").string(), sink);
        gate->runEnded();
        log = krvtest::update::takeLog();
        return result;
    }

    const Row& row;
    SimDriverRig& rig;
    Bytes file = firmware(72);
    std::shared_ptr<void> model;
    std::unique_ptr<NotifierGate> gate;
    krvtest::update::RecordingSink sink;
    std::vector<krvtest::update::LogLine> log;
};

// A device that left for good ends the rig's waits for it at once, and with
// them the settle step of a driver's sleep: nothing under way can bring it
// back. (A wait that sits out the rig's hang bound fails the test.)
TEST(DeviceReturn, TheRigsWaitsEndOnceTheDeviceLeftForGood)
{
    SimDriverRig& rig = ::rig();
    auto model = gantryStation(rig);
    ASSERT_TRUE(rig.waitDevice(kGantryPid));
    rig.bus()->unplugAll();
    EXPECT_FALSE(rig.departedForGood(kGantryPid, 0));
    EXPECT_TRUE(rig.departedForGood(kGantryPid, 1));
    EXPECT_FALSE(rig.waitDevice(kGantryPid));
    EXPECT_FALSE(rig.waitDevices(kGantryPid, 1));
    EXPECT_TRUE(rig.waitDeviceGone(kGantryPid));
    rig.unplugAll();
}

TEST(DeviceReturn, TheDeviceSentAwayIsNotTakenForTheOneThatCameBack)
{
    const std::vector<Row> rows = {
        {"TIDFU, the returned headset runs another version", "TIDFU", component(kTiPid, "usb", "123", "ti.dfu"), {},
         tiHeadset(0x0124), "Version check failed"},
        {"TIDFU, the returned headset runs the archive's version", "TIDFU",
         component(kTiPid, "usb", "123", "ti.dfu"), {}, tiHeadset(0x0123), ""},
        {"GantryTM4CDFU, reset in operational mode", "GantryTM4CDFU",
         component(kGantryPid, "firmware", "1", "firmware.bin"), gantryConfiguration(), gantryStation, ""},
    };
    for (const Row& row : rows) {
        GateRun run(row);
        ASSERT_TRUE(run.gate->waitHolding()) << row.name;
        const bool updated = run.run();
        EXPECT_TRUE(run.gate->held) << row.name << ": the driver did not wait for the device that came back";
        EXPECT_EQ(updated, row.error.empty()) << row.name;
        EXPECT_EQ(krvtest::update::errorMessages(run.sink.reports()),
                  row.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.error})
            << row.name;
    }
}

} // namespace
