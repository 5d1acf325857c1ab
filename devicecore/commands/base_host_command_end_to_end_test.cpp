// End to end: an older headset of a simulated scenario, with no entry in the
// device table, is given the older command by the device manager; the
// command registers, the older decoder stores the device's versions in it,
// a setting reaches the device and unplugging ends it.

#include "devicecore/commands/base_host_command.h"

#include "devicecore/manager/testing/scenario_manager_rig.h"
#include "krvdevicecore/idevice.h"
#include "sim/headset/older_headset.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// An older headset of a scenario, found by the device manager, and its command.
class ManagedOlderHeadset {
public:
    ManagedOlderHeadset(const std::string& modelOptions, const sim::headset::OlderHeadsetOptions& options = {})
    {
        sim::headset::registerOlderHeadsetModel();
        rig.plug(R"({"devices": [{"id": "older", "productId": "0xAD99",
            "model": "olderHeadset", "modelOptions": )" + modelOptions + R"(,
            "descriptor": ")" + krvtest::scenarioHex(sim::headset::olderHeadsetDescriptor(options)) + R"("}]})");
        id = rig.id;
        model = rig.bus->find("older");
        device = rig.device;
        if (!device)
            return;
        IHostCommand* hostCommand = nullptr;
        if (device->getHostCommand(&hostCommand) == DM_RESULT_SUCCESS)
            command = dynamic_cast<KRVDeviceCore::BaseHostCommand*>(hostCommand);
    }

    ~ManagedOlderHeadset()
    {
        if (rig.device)
            rig.device->Release();
        rig.device = nullptr;
        rig.bus->unplug(model);
        EXPECT_TRUE(rig.app.waitRemoved());
    }

    krvtest::ScenarioManagerRig<> rig{R"({ "devices": [] })"};
    std::wstring id;
    std::shared_ptr<sim::DeviceModel> model;
    IDevice* device = nullptr;
    KRVDeviceCore::BaseHostCommand* command = nullptr;
};

TEST(OlderCommandEndToEnd, ManagerGivesAnUnlistedOlderHeadsetTheOlderCommand)
{
    // 0x5A in the ring value; the version report carries 0x85 = 0x0102.
    ManagedOlderHeadset headset(R"({"rings": 90, "remoteVersion": 258})");
    ASSERT_FALSE(headset.id.empty());
    ASSERT_NE(headset.device, nullptr);
    wchar_t name[32] = {};
    ASSERT_EQ(headset.device->getDeviceName(name, 32), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(name), L"BaseDevice");
    auto* command = headset.command;
    ASSERT_NE(command, nullptr);
    EXPECT_TRUE(command->isExclusive()) << "registered with mode 13";

    // The decoder stores the version report that the registration asked for.
    wchar_t version[16] = {};
    DMResult result = DM_RESULT_NO_RESPONSE;
    const auto hung = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (result == DM_RESULT_NO_RESPONSE && std::chrono::steady_clock::now() < hung) {
        result = command->getVersion(3, version, 16);
        if (result == DM_RESULT_NO_RESPONSE)
            std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(result, DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(version), L"01.02");

    auto& model = headset.model;
    model->clearWrites();
    EXPECT_EQ(command->setVOIPRing(1), DM_RESULT_SUCCESS);
    model->waitIdle();
    const auto writes = model->writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].operation, sim::Operation::SetFeature);
    EXPECT_EQ(writes[0].bytes, (std::vector<uint8_t>{20, 0x56, 0, 0, 0, 0, 0}));
}

TEST(OlderCommandEndToEnd, SerialNumberComesBackThroughTheDecoderAndHookPresses)
{
    sim::headset::OlderHeadsetOptions options;
    options.vendorCommandLength = 64;
    options.mocMute = true;
    ManagedOlderHeadset headset(R"({"vendorCommandLength": 64, "mocMute": true,
        "headsetSerial": [83, 78, 45, 48, 48, 48, 49, 45, 72, 83, 45, 65, 66, 67, 68, 69]})",
                                options);
    auto* command = headset.command;
    ASSERT_NE(command, nullptr);
    auto& model = headset.model;
    model->waitIdle();
    model->clearWrites();

    uint8_t serial[16] = {};
    uint32_t length = 16;
    ASSERT_EQ(command->getSerialNumber(2, serial, &length), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::string(serial, serial + 16), "SN-0001-HS-ABCDE");
    model->waitIdle();
    auto writes = model->writes();
    ASSERT_EQ(writes.size(), 1u);
    std::vector<uint8_t> request(64, 0);
    request[0] = 14;
    request[1] = 0x52;
    EXPECT_EQ(writes[0].bytes, request);

    // The hook state in feature report 24, then a press of 0xD2 in output report 15.
    model->clearWrites();
    EXPECT_EQ(command->Hook(true), DM_RESULT_SUCCESS);
    model->waitIdle();
    writes = model->writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].operation, sim::Operation::SetFeature);
    EXPECT_EQ(writes[0].bytes, (std::vector<uint8_t>{24, 0x01, 0, 0, 0, 0, 0}));
    std::vector<uint8_t> press(64, 0);
    press[0] = 15;
    press[1] = 0x01;
    EXPECT_EQ(writes[1].bytes, press);
    press[1] = 0x00;
    EXPECT_EQ(writes[2].bytes, press);
}

} // namespace
