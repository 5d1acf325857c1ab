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

TEST(OlderCommandEndToEnd, ManagerGivesAnUnlistedOlderHeadsetTheOlderCommand)
{
    krvtest::TempDir folder;
    platform::sysinfo::overrideFoldersForTests(std::nullopt, folder.path().string());
    for (const char* config : {"Korvane/Calder/Config/Devices.config", "Korvane/Calder SDK/Config/Devices.config"})
        krvtest::writeFile(folder / config, R"({ "devices": [] })");
    sim::headset::registerOlderHeadsetModel();
    platform::hid::testhooks::ScopedSimBus bus;
    IDeviceManager* manager = nullptr;
    ASSERT_EQ(getDeviceManager(&manager), 0);
    Application app;
    ASSERT_EQ(manager->registerCallback(&app), DM_RESULT_SUCCESS);
    // 0x5A in the ring value; the version report carries 0x85 = 0x0102.
    sim::loadScenarioText(bus.bus(), R"({"devices": [{"id": "older", "productId": "0xAD99",
        "model": "olderHeadset", "modelOptions": {"rings": 90, "remoteVersion": 258},
        "descriptor": ")" + hexText(sim::headset::olderHeadsetDescriptor()) + R"("}]})");
    const std::wstring id = app.waitAdded();
    ASSERT_FALSE(id.empty());

    IDevice* device = nullptr;
    ASSERT_EQ(manager->getDevice(id.c_str(), &device), DM_RESULT_SUCCESS);
    wchar_t name[32] = {};
    ASSERT_EQ(device->getDeviceName(name, 32), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(name), L"BaseDevice");
    IHostCommand* hostCommand = nullptr;
    ASSERT_EQ(device->getHostCommand(&hostCommand), DM_RESULT_SUCCESS);
    auto* command = dynamic_cast<KRVDeviceCore::BaseHostCommand*>(hostCommand);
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

    auto model = bus->find("older");
    model->clearWrites();
    EXPECT_EQ(command->setVOIPRing(1), DM_RESULT_SUCCESS);
    model->waitIdle();
    const auto writes = model->writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].operation, sim::Operation::SetFeature);
    EXPECT_EQ(writes[0].bytes, (std::vector<uint8_t>{20, 0x56, 0, 0, 0, 0, 0}));

    device->Release();
    bus->unplug(model);
    EXPECT_TRUE(app.waitRemoved());
    manager->unregisterCallback(&app);
    manager->Release();
    platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
}

} // namespace
