// End to end: an older headset of a simulated scenario is found by the device
// manager, gets the older decoder, and an application's subscriber receives
// its button event.

#include "devicecore/events/base_device_events.h"

#include "devicecore/manager/device_manager.h"
#include "platform/hid/sim_backend.h"
#include "platform/sysinfo/sysinfo.h"
#include "sim/headset/older_headset.h"
#include "sim/scenario.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

class Application : public IDeviceManagerCallback, public IDeviceEventsCallback {
public:
    void onDeviceAdded(IDevice* device, const wchar_t*, const wchar_t* deviceId) override
    {
        device->Release();
        std::lock_guard<std::mutex> lock(mutex_);
        added_ = deviceId;
        changed_.notify_all();
    }
    void onDeviceRemoved(const wchar_t*, const wchar_t*) override {}
    void onSystemSuspending() override {}
    void onSystemResuming() override {}
    void onTalkButtonPressed(const ButtonEventArgs& a) override { note(a.buttonId); }
    void onButtonPressed(const ButtonEventArgs&) override {}
    void onMuteStateChanged(const ButtonEventArgs&) override {}
    void onAudioStateChanged(const ButtonEventArgs&) override {}
    void onFlashButtonPressed(const ButtonEventArgs&) override {}
    void onSmartButtonPressed(const ButtonEventArgs&) override {}

    std::wstring waitAdded()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return !added_.empty(); });
        return added_;
    }
    uint32_t waitTalk()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(2), [&] { return talk_ != 0; });
        return talk_;
    }

private:
    void note(uint32_t button)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        talk_ = button;
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::wstring added_;
    uint32_t talk_ = 0;
};

TEST(OlderDecoderEndToEnd, ScenarioHeadsetDeliversItsButtonToTheApplication)
{
    krvtest::TempDir folder;
    platform::sysinfo::overrideFoldersForTests(std::nullopt, folder.path().string());
    for (const char* config : {"Korvane/Calder/Config/Devices.config", "Korvane/Calder SDK/Config/Devices.config"})
        krvtest::writeFile(folder / config, R"({ "devices": [] })");
    sim::headset::registerOlderHeadsetModel();
    std::string descriptor;
    for (uint8_t byte : sim::headset::olderHeadsetDescriptor()) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x ", byte);
        descriptor += pair;
    }
    platform::hid::testhooks::ScopedSimBus bus;
    IDeviceManager* manager = nullptr;
    ASSERT_EQ(getDeviceManager(&manager), 0);
    Application app;
    ASSERT_EQ(manager->registerCallback(&app), DM_RESULT_SUCCESS);
    sim::loadScenarioText(bus.bus(), R"({"devices": [{"id": "older", "productId": "0xAD99",
        "model": "olderHeadset", "descriptor": ")" + descriptor + R"("}]})");
    const std::wstring id = app.waitAdded();
    ASSERT_FALSE(id.empty());

    IDevice* device = nullptr;
    ASSERT_EQ(manager->getDevice(id.c_str(), &device), DM_RESULT_SUCCESS);
    IDeviceEvents* events = nullptr;
    ASSERT_EQ(device->getDeviceEvents(&events), DM_RESULT_SUCCESS);
    ASSERT_NE(dynamic_cast<KRVDeviceCore::BaseDeviceEvents*>(events), nullptr);
    ASSERT_EQ(events->regCbDeviceEvents(&app), DM_RESULT_SUCCESS);

    // Talk (0xB7) in the button array of report 1.
    const auto usages = sim::headset::olderButtonUsages({});
    const auto index = std::find(usages.begin(), usages.end(), 0xB7) - usages.begin() + 1;
    std::vector<uint8_t> report(sim::headset::older::kInputLength, 0);
    report[0] = sim::headset::older::kButtons;
    report[1] = static_cast<uint8_t>(index);
    bus->find("older")->pushInput(report);
    EXPECT_EQ(app.waitTalk(), 7u);

    events->unregCbDeviceEvents(&app);
    device->Release();
    manager->unregisterCallback(&app);
    manager->Release();
    platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
}

} // namespace
