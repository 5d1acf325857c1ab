// End to end on the simulated bus: the device manager finds a newer headset
// whose Wirepath side carries the headset settings; the caller casts the
// device's host command to the newer command, as the update manager's client
// does, and writes the SetID and reads a component version through the
// Wirepath engine the command owns.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/newer_command_end_to_end_rig.h"
#include "platform/hid/sim_backend.h"
#include "platform/sysinfo/sysinfo.h"
#include "sim/headset/newer_headset.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <tuple>

namespace {

using krvtest::hostcommand::Arrivals;
using krvtest::hostcommand::Watchdog;
using sim::wirepath::Bytes;

constexpr uint16_t kProductId = 0xAC40;

class IdentityEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::sysinfo::overrideFoldersForTests(std::nullopt, folder_.path().string());
        const std::string table = R"({ "devices": [ { "Name": "Newer Headset", "ProductID": "AC40",
            "usagePage": "0xFFA2", "HostCommandHandler": "BaseHostCommand2",
            "DeviceEventHandler": "BaseDeviceEvents2" } ] })";
        for (const char* config : {"Korvane/Calder/Config/Devices.config", "Korvane/Calder SDK/Config/Devices.config"})
            krvtest::writeFile(folder_ / config, table);

        ASSERT_EQ(getDeviceManager(&manager_), 0);
        ASSERT_EQ(manager_->registerCallback(&arrivals_), DM_RESULT_SUCCESS);
        auto model = bus_->create(sim::headset::newerHeadsetConfig("identity-headset", kProductId));
        headset_ = sim::headset::attachNewerHeadset(model);
        headset_->addParts({"headsetSettings"});
        bus_->plug(model);
        const std::wstring id = arrivals_.waitAdded();
        ASSERT_FALSE(id.empty()) << "the device manager did not announce the headset";
        ASSERT_EQ(manager_->getDevice(id.c_str(), &device_), DM_RESULT_SUCCESS);
        IHostCommand* command = nullptr;
        ASSERT_EQ(device_->getHostCommand(&command), DM_RESULT_SUCCESS);
        newer_ = dynamic_cast<KRVDeviceCore::BaseHostCommand2*>(command);
        ASSERT_NE(newer_, nullptr);
    }

    void TearDown() override
    {
        if (device_)
            device_->Release();
        if (manager_) {
            manager_->unregisterCallback(&arrivals_);
            manager_->Release();
        }
        platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
    }

    sim::wirepath::HeadsetSettings& settings() { return headset_->headsetSettings(); }

    Watchdog watchdog_{std::chrono::seconds(60)};
    krvtest::TempDir folder_;
    platform::hid::testhooks::ScopedSimBus bus_;
    Arrivals arrivals_;
    IDeviceManager* manager_ = nullptr;
    std::shared_ptr<sim::headset::NewerHeadset> headset_;
    IDevice* device_ = nullptr;
    KRVDeviceCore::BaseHostCommand2* newer_ = nullptr;
};

// The update manager's SetID driver: write mode on, the four components, write mode off.
TEST_F(IdentityEndToEnd, SetIDDriverLeavesTheSetIDAndWriteModeOff)
{
    // Through the command's forwarders, as the update manager's client calls them.
    IDeviceExtendedInfo& engine = *newer_;
    ASSERT_EQ(engine.setSetIDWriteMode(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(settings().value(0x0A21), Bytes{0x01});
    ASSERT_EQ(engine.setSetID(1, 2, 3, -1), DM_RESULT_SUCCESS);
    ASSERT_EQ(engine.setSetIDWriteMode(false), DM_RESULT_SUCCESS);

    EXPECT_EQ(settings().value(0x0A1D), (Bytes{0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0xFF, 0xFF}));
    EXPECT_EQ(settings().value(0x0A21), Bytes{0x00});
    bool writeMode = true;
    EXPECT_EQ(engine.getSetIDWriteMode(&writeMode), DM_RESULT_SUCCESS);
    EXPECT_FALSE(writeMode);
    uint16_t a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(engine.getSetID(&a, &b, &c, &d), DM_RESULT_SUCCESS);
    EXPECT_EQ((std::array<uint16_t, 4>{a, b, c, d}), (std::array<uint16_t, 4>{1, 2, 3, 0xFFFF}));
}

// A version check: the device answers per selector; a selector it has no
// version for leaves the caller's values.
TEST_F(IdentityEndToEnd, ComponentVersionReadsTheDevicesVersion)
{
    settings().setComponentVersion(1, 1, 2, 34);
    settings().setComponentVersion(2, 2, 1, 7);
    IDeviceExtendedInfo& engine = *newer_;
    for (const auto& [selector, major, minor] : {std::tuple<uint8_t, uint16_t, uint16_t>{1, 2, 34}, {2, 1, 7}}) {
        uint8_t component = selector;
        uint16_t outMajor = 0, outMinor = 0;
        ASSERT_EQ(engine.getComponentVersion(component, &outMajor, &outMinor), DM_RESULT_SUCCESS);
        EXPECT_EQ(component, selector);
        EXPECT_EQ(outMajor, major);
        EXPECT_EQ(outMinor, minor);
    }
    uint8_t component = 6;
    uint16_t outMajor = 99, outMinor = 99;
    EXPECT_EQ(engine.getComponentVersion(component, &outMajor, &outMinor), DM_RESULT_ERROR);
    EXPECT_EQ(component, 6);
    EXPECT_EQ(outMajor, 99);
}

// The engine's setData hands raw data to its device's host command and gives
// that command's result: a Wirepath packet is filed (0); a negative size is
// the command's own refusal (3).
TEST_F(IdentityEndToEnd, SetDataGivesTheHostCommandsResult)
{
    IDeviceSettings& engine = newer_->wirepath();
    // An event of the device: type 10 from route 00 00 00 00, id 0x0A1A.
    const uint8_t packet[] = {0x10, 0x06, 0x00, 0x00, 0x00, 0x0A, 0x0A, 0x1A};
    EXPECT_EQ(engine.setData(10, packet, sizeof packet), DM_RESULT_SUCCESS);
    EXPECT_EQ(engine.setData(10, packet, -1), DM_RESULT_INVALID_ARGUMENT);
}

} // namespace
