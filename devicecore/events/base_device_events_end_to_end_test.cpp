// End to end: an older headset of a simulated scenario is found by the device
// manager, gets the older decoder, and an application's subscriber receives
// its button event.

#include "devicecore/events/base_device_events.h"

#include "devicecore/manager/testing/scenario_manager_rig.h"
#include "sim/headset/older_headset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Follows one button from a simulated headset to an application callback. The test plugs a
// scenario device, takes the decoder the manager gave it, registers this subscriber and pushes a
// raw input report. The talk callback may come on another thread, so the button id passes through
// talk_ under mutex_, and waitTalk() blocks until it is no longer 0. Registration has to precede
// the pushed report, or the event would have no receiver.
class Application : public krvtest::ManagerApplication, public IDeviceEventsCallback {
public:
    void onTalkButtonPressed(const ButtonEventArgs& a) override { note(a.buttonId); }
    void onButtonPressed(const ButtonEventArgs&) override {}
    void onMuteStateChanged(const ButtonEventArgs&) override {}
    void onAudioStateChanged(const ButtonEventArgs&) override {}
    void onFlashButtonPressed(const ButtonEventArgs&) override {}
    void onSmartButtonPressed(const ButtonEventArgs&) override {}

    uint32_t waitTalk()
    {
        // The predicate covers an event that came before the wait and spurious wake-ups; after 60
        // seconds without one the result is 0.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return talk_ != 0; });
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
    uint32_t talk_ = 0;
};

TEST(OlderDecoderEndToEnd, ScenarioHeadsetDeliversItsButtonToTheApplication)
{
    sim::headset::registerOlderHeadsetModel();
    krvtest::ScenarioManagerRig<Application> rig(R"({ "devices": [] })");
    IDevice* device = rig.plug(R"({"devices": [{"id": "older", "productId": "0xAD99",
        "model": "olderHeadset", "descriptor": ")" + krvtest::scenarioHex(sim::headset::olderHeadsetDescriptor()) + R"("}]})");
    ASSERT_FALSE(rig.id.empty());
    ASSERT_NE(device, nullptr);
    IDeviceEvents* events = nullptr;
    ASSERT_EQ(device->getDeviceEvents(&events), DM_RESULT_SUCCESS);
    // The cast proves which decoder was chosen, since the interface alone would not tell.
    ASSERT_NE(dynamic_cast<KRVDeviceCore::BaseDeviceEvents*>(events), nullptr);
    ASSERT_EQ(events->regCbDeviceEvents(&rig.app), DM_RESULT_SUCCESS);

    // Talk (0xB7) in the button array of report 1.
    const auto usages = sim::headset::olderButtonUsages({});
    // Array slots hold a 1-based index into the usage list; 0 means an empty slot, hence the + 1.
    const auto index = std::find(usages.begin(), usages.end(), 0xB7) - usages.begin() + 1;
    std::vector<uint8_t> report(sim::headset::older::kInputLength, 0);
    report[0] = sim::headset::older::kButtons;
    report[1] = static_cast<uint8_t>(index);
    rig.bus->find("older")->pushInput(report);
    EXPECT_EQ(rig.app.waitTalk(), 7u);

    // The application is taken off the list before the rig that holds it goes away.
    events->unregCbDeviceEvents(&rig.app);
}

} // namespace
