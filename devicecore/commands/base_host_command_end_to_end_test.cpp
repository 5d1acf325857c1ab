// End to end: an older headset of a simulated scenario, with no entry in the
// device table, is given the older command by the device manager; the
// command registers, the older decoder stores the device's versions in it,
// a setting reaches the device and unplugging ends it.

#include "devicecore/commands/base_host_command.h"

#include "devicecore/manager/device_manager.h"
#include "krvdevicecore/idevice.h"
#include "platform/hid/sim_backend.h"
#include "platform/sysinfo/sysinfo.h"
#include "sim/headset/older_headset.h"
#include "sim/scenario.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

class Application : public IDeviceManagerCallback {
public:
    void onDeviceAdded(IDevice* device, const wchar_t*, const wchar_t* deviceId) override
    {
        device->Release();
        std::lock_guard<std::mutex> lock(mutex_);
        added_ = deviceId;
        changed_.notify_all();
    }
    void onDeviceRemoved(const wchar_t*, const wchar_t*) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        removed_ = true;
        changed_.notify_all();
    }
    void onSystemSuspending() override {}
    void onSystemResuming() override {}

    std::wstring waitAdded()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, 5s, [&] { return !added_.empty(); });
        return added_;
    }
    bool waitRemoved()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return removed_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::wstring added_;
    bool removed_ = false;
};

std::string hexText(const std::vector<uint8_t>& bytes)
{
    std::string text;
    for (uint8_t byte : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x ", byte);
        text += pair;
    }
    return text;
}

// An older headset of a scenario, found by the device manager, and its command.
class ManagedOlderHeadset {
public:
    ManagedOlderHeadset(const std::string& modelOptions, const sim::headset::OlderHeadsetOptions& options = {})
    {
        platform::sysinfo::overrideFoldersForTests(std::nullopt, folder.path().string());
        for (const char* config : {"Korvane/Calder/Config/Devices.config", "Korvane/Calder SDK/Config/Devices.config"})
            krvtest::writeFile(folder / config, R"({ "devices": [] })");
        sim::headset::registerOlderHeadsetModel();
        EXPECT_EQ(getDeviceManager(&manager), 0);
        EXPECT_EQ(manager->registerCallback(&app), DM_RESULT_SUCCESS);
        sim::loadScenarioText(bus.bus(), R"({"devices": [{"id": "older", "productId": "0xAD99",
            "model": "olderHeadset", "modelOptions": )" + modelOptions + R"(,
            "descriptor": ")" + hexText(sim::headset::olderHeadsetDescriptor(options)) + R"("}]})");
        id = app.waitAdded();
        model = bus->find("older");
        if (id.empty() || manager->getDevice(id.c_str(), &device) != DM_RESULT_SUCCESS)
            return;
        IHostCommand* hostCommand = nullptr;
        if (device->getHostCommand(&hostCommand) == DM_RESULT_SUCCESS)
            command = dynamic_cast<KRVDeviceCore::BaseHostCommand*>(hostCommand);
    }

    ~ManagedOlderHeadset()
    {
        if (device)
            device->Release();
        bus->unplug(model);
        EXPECT_TRUE(app.waitRemoved());
        manager->unregisterCallback(&app);
        manager->Release();
        platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
    }

    krvtest::TempDir folder;
    platform::hid::testhooks::ScopedSimBus bus;
    IDeviceManager* manager = nullptr;
    Application app;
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
    for (int i = 0; i < 2000 && result == DM_RESULT_NO_RESPONSE; ++i) {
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
