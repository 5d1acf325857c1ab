// End to end: the Orvel of the families scenario is found by the device
// manager, gets the Orvel command, decoder and listener that Devices.config
// names, and an application's Orvel subscriber receives the device's
// configuration after asking for the device state.

#include "devicecore/legacyhandlers/orvel_command.h"
#include "devicecore/legacyhandlers/orvel_device_listener.h"
#include "devicecore/legacyhandlers/orvel_event.h"

#include "devicecore/manager/testing/scenario_manager_rig.h"
#include "platform/audio/memory_backend.h"
#include "sim/families/orvel_model.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

namespace {

// Events arrive on the delivering thread while the test's thread waits, so config_ and configs_
// are touched only under mutex_.
class Application : public krvtest::ManagerApplication, public IOrvelEventsCallback {
public:
    void onBaseButtonPressed(const OrvelBaseEventArgs&) override {}
    void onCallMuteChanged(const uint32_t&) override {}
    void onDeviceVersionReceived(const DeviceVersionEventArgs&) override {}
    void onDeviceConfigReceived(const DeviceConfigEventArgs& args) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        config_ = args;
        ++configs_;
        changed_.notify_all();
    }

    bool waitConfig(DeviceConfigEventArgs& out)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The wait tests the count, so a configuration that came before this call is returned at
        // once and a spurious wakeup is ignored. After 60 seconds without one the result is false
        // and `out` is untouched.
        if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return configs_ > 0; }))
            return false;
        out = config_;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    DeviceConfigEventArgs config_;
    int configs_ = 0;
};

// The scenario's "orvel-70" entry, as the demo and krvlist plug it.
nlohmann::json scenarioOrvel()
{
    std::ifstream file(KRV_FAMILIES_SCENARIO);
    const nlohmann::json scenario = nlohmann::json::parse(file);
    for (const auto& device : scenario.at("devices"))
        if (device.value("id", "") == "orvel-70")
            return device;
    // A null value, which fails the is_object() check of the descriptor test when the scenario has
    // no such entry.
    return {};
}

TEST(OrvelEndToEnd, TheScenarioOrvelCarriesTheModelsDescriptor)
{
    const nlohmann::json orvel = scenarioOrvel();
    ASSERT_TRUE(orvel.is_object());
    // The scenario holds the descriptor as hex text while the expected one is built from the usage
    // rows, so changing the rows means changing the scenario too.
    EXPECT_EQ(orvel.value("descriptor", ""),
              krvtest::scenarioHex(sim::headset::UsageTable(sim::families::orvelUsageRows()).descriptor()));
}

TEST(OrvelEndToEnd, DeviceStateReachesAnOrvelSubscriber)
{
    const char* config = R"({ "devices": [ { "Name": "Korvane Orvel 70", "ProductID": "AE30", "usagePage": "FFA0",
        "HostCommandHandler": "OrvelCommand", "DeviceEventHandler": "OrvelEvent",
        "DeviceListenerHandler": "OrvelDeviceListener" } ] })";
    // The audio system outlives the manager and its devices.
    struct AudioSystem {
        AudioSystem() { platform::audio::testhooks::setAudioSystem(std::make_shared<platform::audio::MemoryAudioSystem>()); }
        // Locals are destroyed in reverse order, so this runs after the rig is gone, even when an
        // ASSERT returns early.
        ~AudioSystem() { platform::audio::testhooks::setAudioSystem(nullptr); }
    } audio;
    sim::families::registerOrvelModel();
    krvtest::ScenarioManagerRig<Application> rig(config);
    nlohmann::json scenario;
    scenario["devices"] = nlohmann::json::array({scenarioOrvel()});
    IDevice* device = rig.plug(scenario.dump());
    ASSERT_FALSE(rig.id.empty());
    ASSERT_NE(device, nullptr);

    IDeviceEvents* events = nullptr;
    IHostCommand* command = nullptr;
    IDeviceListener* listener = nullptr;
    ASSERT_EQ(device->getDeviceEvents(&events), DM_RESULT_SUCCESS);
    ASSERT_EQ(device->getHostCommand(&command), DM_RESULT_SUCCESS);
    ASSERT_EQ(device->getDeviceListener(&listener), DM_RESULT_SUCCESS);
    EXPECT_NE(dynamic_cast<KRVDeviceCore::OrvelDeviceListener*>(listener), nullptr);
    // A cast across the bases of one object; it gives null if the configured decoder does not
    // implement the Orvel interface.
    auto* orvelEvents = dynamic_cast<IOrvelEvents*>(events);
    auto* orvelCommand = dynamic_cast<IOrvelCommand*>(command);
    ASSERT_NE(orvelEvents, nullptr);
    ASSERT_NE(orvelCommand, nullptr);
    // Subscribed before the request below, since an answer delivered earlier would miss the
    // application.
    ASSERT_EQ(orvelEvents->regCbOrvelEvents(&rig.app), DM_RESULT_SUCCESS);

    // Docked (0xD0) and line 0 up, nothing on 0xD1; battery 2 on the feature side.
    const auto model = sim::families::orvelModelOf(*rig.bus->find("orvel-70"));
    ASSERT_NE(model, nullptr);
    model->hold(0xD0, true);
    model->hold(0xD3, true);
    model->setFeatureAsValue(0x80, 2);
    // The request comes back as usage 0x89 in an input report, and its pressed row makes the
    // decoder gather the state and deliver it. The model's values are therefore set first.
    orvelCommand->getDeviceState();
    DeviceConfigEventArgs got;
    ASSERT_TRUE(rig.app.waitConfig(got));
    EXPECT_EQ(got.dockState, 4u);
    EXPECT_EQ(got.usageD1State, 1u);
    EXPECT_EQ(got.line0State, 1u);
    EXPECT_EQ(got.line1State, 2u);
    EXPECT_EQ(got.rfLinkState, 2u);
    EXPECT_EQ(got.usage82State, 2u);
    EXPECT_EQ(got.usageA2State, 1u);
    EXPECT_EQ(got.batteryLevel, 2u);
    // The decoder cleared the request on the device.
    rig.bus->find("orvel-70")->waitIdle();
    // Host writes reach the model asynchronously; without the wait above, the request could still
    // read as set.
    EXPECT_EQ(model->output(0x89), 0u);

    orvelEvents->unregCbOrvelEvents(&rig.app);
}

} // namespace
