// End to end: the device manager finds a simulated newer headset on the bus
// and makes the newer command for it; the caller reaches the headset's state
// through the command's interfaces.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/newer_command_end_to_end_rig.h"
#include "devicecore/commands/newer_headset_rig.h"
#include "testsupport/wirepath_bridge_events.h"
#include "devicecore/manager/device_manager.h"
#include "platform/hid/sim_backend.h"
#include "platform/sysinfo/sysinfo.h"
#include "sim/headset/newer_headset.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using krvtest::hostcommand::Arrivals;
using krvtest::hostcommand::Watchdog;

constexpr uint16_t kProductId = 0xAC40;

// A newer headset plugged into the simulated bus while the device manager runs,
// and the command the manager made for it.
class ManagedHeadset {
public:
    ManagedHeadset()
    {
        platform::sysinfo::overrideFoldersForTests(std::nullopt, folder.path().string());
        const std::string table = R"({ "devices": [ { "Name": "Newer Headset", "ProductID": "AC40",
            "usagePage": "0xFFA2", "HostCommandHandler": "BaseHostCommand2",
            "DeviceEventHandler": "WirepathBridgeEvents" } ] })";
        for (const char* config : {"Korvane/Calder/Config/Devices.config", "Korvane/Calder SDK/Config/Devices.config"})
            krvtest::writeFile(folder / config, table);
    }

    ~ManagedHeadset()
    {
        if (device)
            device->Release();
        if (manager) {
            manager->unregisterCallback(&arrivals);
            manager->Release();
        }
        platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
    }

    void plug(const sim::headset::HeadsetState& state)
    {
        ASSERT_EQ(getDeviceManager(&manager), 0);
        static_cast<KRVDeviceCore::DeviceManager*>(manager)->AddBehaveDE(L"WirepathBridgeEvents", [](IDevice* d) {
            return new krvtest::hostcommand::WirepathBridgeEvents(d, sim::headset::report::kPipe,
                                                                  sim::headset::report::kCommand);
        });
        ASSERT_EQ(manager->registerCallback(&arrivals), DM_RESULT_SUCCESS);
        model = bus->create(sim::headset::newerHeadsetConfig("managed-headset", kProductId));
        headset = sim::headset::attachNewerHeadset(model);
        headset->setState(state);
        bus->plug(model);
        const std::wstring id = arrivals.waitAdded();
        ASSERT_FALSE(id.empty()) << "the device manager did not announce the headset";
        ASSERT_EQ(manager->getDevice(id.c_str(), &device), DM_RESULT_SUCCESS);
        ASSERT_EQ(device->getHostCommand(&command), DM_RESULT_SUCCESS);
        ASSERT_NE(dynamic_cast<KRVDeviceCore::BaseHostCommand2*>(command), nullptr);
    }

    krvtest::TempDir folder;
    platform::hid::testhooks::ScopedSimBus bus;
    Arrivals arrivals;
    IDeviceManager* manager = nullptr;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::headset::NewerHeadset> headset;
    IDevice* device = nullptr;
    IHostCommand* command = nullptr;
};

TEST(NewerCommandEndToEnd, BatteryLevelReadsTheHeadsetsBatteryByte)
{
    Watchdog watchdog(std::chrono::seconds(60));
    krvtest::LogCapture log;
    ManagedHeadset managed;
    sim::headset::HeadsetState state;
    state.battery = 3;
    ASSERT_NO_FATAL_FAILURE(managed.plug(state));
    auto* ext = dynamic_cast<IHostCommandExt*>(managed.command);
    ASSERT_NE(ext, nullptr);
    uint32_t level = 77;
    EXPECT_EQ(ext->getBatteryLevel(&level), DM_RESULT_SUCCESS);
    EXPECT_EQ(level, 3u);
    state = managed.headset->state();
    state.battery = 0x4D; // above the scale
    managed.headset->setState(state);
    EXPECT_EQ(ext->getBatteryLevel(&level), DM_RESULT_SUCCESS);
    EXPECT_EQ(level, 5u);
}

TEST(NewerCommandEndToEnd, HookReachesTheHeadsetAs0xD2)
{
    GTEST_SKIP() << "Hook (call control) is built on another branch; this half is finished at the merge";
    Watchdog watchdog(std::chrono::seconds(60));
    ManagedHeadset managed;
    ASSERT_NO_FATAL_FAILURE(managed.plug({}));
    auto* moc = dynamic_cast<IMOCCommand*>(managed.command);
    ASSERT_NE(moc, nullptr);
    managed.model->clearWrites();
    EXPECT_EQ(moc->Hook(true), DM_RESULT_SUCCESS);
    managed.model->waitIdle();
    std::vector<krvtest::hostcommand::Bytes> written;
    for (const auto& write : managed.model->writes())
        written.push_back(write.bytes);
    EXPECT_EQ(written, std::vector<krvtest::hostcommand::Bytes>{
                           krvtest::hostcommand::hex("0B 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00")});
    EXPECT_EQ(managed.headset->state().outputChanges,
              (std::vector<std::pair<uint16_t, uint32_t>>{{0xD2, 1}}));
}

} // namespace
