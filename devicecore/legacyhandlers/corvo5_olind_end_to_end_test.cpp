// The device manager builds the Corvo5 and Olind classes by the names the
// sample Devices.config gives them, over simulated devices: a Corvo5 button
// reaches an application's callback, and an Olind phone's presence set
// through its listener reaches the phone.

#include "devicecore/events/base_display_device_listener.h"
#include "devicecore/legacyhandlers/corvo5_command.h"
#include "devicecore/legacyhandlers/corvo5_event.h"
#include "devicecore/legacyhandlers/olind_command.h"
#include "devicecore/manager/testing/scenario_manager_rig.h"
#include "sim/families/corvo5_model.h"
#include "sim/families/olind_model.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class ButtonApplication : public krvtest::ManagerApplication, public IDeviceEventsCallback {
public:
    void onTalkButtonPressed(const ButtonEventArgs&) override {}
    void onButtonPressed(const ButtonEventArgs& a) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        buttons_.push_back(a.buttonId);
        changed_.notify_all();
    }
    void onMuteStateChanged(const ButtonEventArgs&) override {}
    void onAudioStateChanged(const ButtonEventArgs&) override {}
    void onFlashButtonPressed(const ButtonEventArgs&) override {}
    void onSmartButtonPressed(const ButtonEventArgs&) override {}

    std::vector<uint32_t> waitButtons(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return buttons_.size() >= count; });
        return buttons_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint32_t> buttons_;
};

// The sample device table in the configuration folders, and one simulated
// device plugged in through a scenario while the manager runs.
class ManagerRig : public krvtest::ScenarioManagerRig<ButtonApplication> {
public:
    ManagerRig(const char* model, uint16_t productId, const Bytes& descriptor)
        : ScenarioManagerRig(sampleTable())
    {
        char pid[8];
        std::snprintf(pid, sizeof pid, "0x%04X", productId);
        plug(std::string(R"({"devices": [{"id": "family", "productId": ")") + pid + R"(", "model": ")" + model +
             R"(", "descriptor": ")" + krvtest::scenarioHex(descriptor) + R"("}]})");
    }

private:
    static std::string sampleTable()
    {
        std::ifstream sample(std::filesystem::path(KRV_TESTDATA_DIR) / "Devices.config", std::ios::binary);
        return {std::istreambuf_iterator<char>(sample), {}};
    }
};

TEST(FamilyFactory, ACorvo5ButtonReachesTheApplication)
{
    sim::families::registerCorvo5Model();
    ManagerRig rig("corvo5", 0xAD80, sim::headset::UsageTable(sim::families::corvo5UsageRows()).descriptor());
    ASSERT_NE(rig.device, nullptr);
    IHostCommand* command = nullptr;
    IDeviceEvents* events = nullptr;
    ASSERT_EQ(rig.device->getHostCommand(&command), DM_RESULT_SUCCESS);
    ASSERT_EQ(rig.device->getDeviceEvents(&events), DM_RESULT_SUCCESS);
    EXPECT_EQ(typeid(*command), typeid(KRVDeviceCore::Corvo5Command));
    EXPECT_EQ(typeid(*events), typeid(KRVDeviceCore::Corvo5Event));
    ASSERT_EQ(events->regCbDeviceEvents(&rig.app), DM_RESULT_SUCCESS);
    // Report 3, buttons 0xA1 0xB1 0xB2 0xB5 0xB7 0xB9 0xBA 0xBB | 0xBC 0xBD ...: next (0xBD) down, then up.
    auto model = rig.bus->find("family");
    model->pushInput({0x03, 0x00, 0x02, 0x00, 0x00, 0x00});
    model->pushInput({0x03, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(rig.app.waitButtons(1), std::vector<uint32_t>{11});
    events->unregCbDeviceEvents(&rig.app);
}

TEST(FamilyFactory, AnOlindPhonesPresenceReachesThePhone)
{
    sim::families::registerOlindModel();
    ManagerRig rig("olind", 0xAD81, sim::hidpipe::displayPhoneDescriptor(true));
    ASSERT_NE(rig.device, nullptr);
    IHostCommand* command = nullptr;
    IDeviceListener* listener = nullptr;
    ASSERT_EQ(rig.device->getHostCommand(&command), DM_RESULT_SUCCESS);
    ASSERT_EQ(rig.device->getDeviceListener(&listener), DM_RESULT_SUCCESS);
    EXPECT_EQ(typeid(*command), typeid(KRVDeviceCore::OlindCommand));
    EXPECT_NE(dynamic_cast<KRVDeviceCore::OlindDeviceListener*>(listener), nullptr);
    IDisplayDeviceListener* display = nullptr;
    ASSERT_TRUE(listener->getInterfaceQuery()->query(&display));
    EXPECT_EQ(display->SetPresence(5, 0), DM_RESULT_SUCCESS);
    auto model = rig.bus->find("family");
    model->waitIdle();
    std::vector<Bytes> pipe;
    for (const auto& write : model->writes())
        if (!write.bytes.empty() && write.bytes[0] == sim::hidpipe::kPipeReport)
            pipe.push_back(write.bytes);
    // Message 8 of two bytes: the presence 5 and its zero value sent as 1.
    Bytes expected{0x02, 0xFF, 0x01, 0x08, 0x01, 0x02, 0x00, 0x02, 0x00, 0x05, 0x01};
    expected.resize(64, 0);
    EXPECT_EQ(pipe, std::vector<Bytes>{expected});
}

} // namespace
