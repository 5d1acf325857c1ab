// End to end: a simulated newer headset found by the device manager gets the
// newer decoder; an application's subscribers receive its button events and
// Wirepath messages, a reply reaches the settings engine before the Quillon
// subscribers, metadata from a device behind the headset announces it again,
// and unplugging it while events stream neither hangs nor touches freed memory.

#include "devicecore/events/base_device_events2_test_rig.h"

#include "devicecore/manager/device_manager.h"
#include "devicecore/wirepath/wp_engine_clock.h"
#include "platform/sysinfo/sysinfo.h"
#include "testsupport/joining_thread.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"
#include "testsupport/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace {

using namespace krvtest::events2;
using namespace std::chrono_literals;

constexpr uint16_t kProductId = 0xAC41;

class Arrivals : public IDeviceManagerCallback {
public:
    void onDeviceAdded(IDevice* device, const wchar_t*, const wchar_t* deviceId) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            id_ = deviceId;
            ++added_;
        }
        device->Release();
        changed_.notify_all();
    }
    void onDeviceRemoved(const wchar_t*, const wchar_t*) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            removed_ = true;
        }
        changed_.notify_all();
    }
    void onSystemSuspending() override {}
    void onSystemResuming() override {}

    // The device id once `count` arrivals were announced; empty at the limit.
    std::wstring waitAdded(int count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, krvtest::kHangBound, [&] { return added_ >= count; });
        return added_ >= count ? id_ : std::wstring();
    }
    int added()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return added_;
    }
    bool waitRemoved()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, krvtest::kHangBound, [&] { return removed_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::wstring id_;
    int added_ = 0;
    bool removed_ = false;
};

// A Quillon subscriber that notes whether the settings engine had been
// handed the message when it arrived.
class EngineFirst : public IQuillonEventsCallback {
public:
    explicit EngineFirst(krvtest::LogCapture& log) : log_(log) {}
    void onQuillonReceived(const QuillonEventArgs&) override
    {
        if (!seen.exchange(true))
            engineHadIt = log_.contains("WP Data Notified mutex.");
    }
    std::atomic<bool> seen{false};
    std::atomic<bool> engineHadIt{false};

private:
    krvtest::LogCapture& log_;
};

// The device manager over a simulated bus, the headset's table entry naming
// the newer classes.
class ManagedHeadset {
public:
    ManagedHeadset()
    {
        platform::sysinfo::overrideFoldersForTests(std::nullopt, folder.path().string());
        const std::string table = R"({ "devices": [ { "Name": "Newer Headset", "ProductID": "AC41",
            "usagePage": "0xFFA2", "HostCommandHandler": "BaseHostCommand2",
            "DeviceEventHandler": "BaseDeviceEvents2" } ] })";
        for (const char* config :
             {"Korvane/Calder/Config/Devices.config", "Korvane/Calder SDK/Config/Devices.config"})
            krvtest::writeFile(folder / config, table);
        bus.emplace();
        getDeviceManager(&manager);
        manager->registerCallback(&arrivals);
        // The ring setting lives on the Wirepath side only.
        sim::headset::NewerEventsOptions options;
        options.headset.usages[0xE4] = sim::headset::UsageVariant::Absent;
        model = (*bus)->create(sim::headset::newerEventsHeadsetConfig("e2e-events", kProductId, options));
        headset = sim::headset::attachNewerEventsHeadset(model, options);
        reports = std::make_unique<sim::headset::NewerHeadsetReports>(model);
        (*bus)->plug(model);
        id = arrivals.waitAdded(1);
        if (!id.empty())
            manager->getDevice(id.c_str(), &device);
    }
    ~ManagedHeadset()
    {
        if (device)
            device->Release();
        manager->unregisterCallback(&arrivals);
        manager->Release();
        bus.reset();
        platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
    }

    IDeviceEvents* events()
    {
        IDeviceEvents* events = nullptr;
        device->getDeviceEvents(&events);
        return events;
    }

    krvtest::TempDir folder;
    std::optional<platform::hid::testhooks::ScopedSimBus> bus;
    IDeviceManager* manager = nullptr;
    Arrivals arrivals;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::headset::NewerHeadset> headset;
    std::unique_ptr<sim::headset::NewerHeadsetReports> reports;
    std::wstring id;
    IDevice* device = nullptr;
};

TEST(NewerDecoderEndToEnd, AnApplicationHearsTheHeadset)
{
    ManagedHeadset rig;
    ASSERT_NE(rig.device, nullptr) << "the device manager did not announce the headset";
    IDeviceEvents* events = rig.events();
    ASSERT_NE(dynamic_cast<KRVDeviceCore::BaseDeviceEvents2*>(events), nullptr);
    Recorder app;
    ASSERT_EQ(events->regCbDeviceEvents(&app), DM_RESULT_SUCCESS);
    ASSERT_EQ(dynamic_cast<IBaseEvents*>(events)->regCbBaseEvents(&app), DM_RESULT_SUCCESS);
    ASSERT_EQ(dynamic_cast<IQuillonEvents*>(events)->regCbQuillonEvents(&app), DM_RESULT_SUCCESS);

    rig.reports->press({0xB7});
    rig.reports->press({0xD1});
    EXPECT_EQ(app.takeUntil("base 17"), (Strings{"talk 7 0 0", "button 7 0 0"}));

    // A reply: the settings engine has it before the Quillon subscribers.
    krvtest::LogCapture log;
    EngineFirst first(log);
    ASSERT_EQ(dynamic_cast<IQuillonEvents*>(events)->regCbQuillonEvents(&first), DM_RESULT_SUCCESS);
    IHostCommand* command = nullptr;
    ASSERT_EQ(rig.device->getHostCommand(&command), DM_RESULT_SUCCESS);
    rig.headset->callRouting().set(sim::wirepath::CallRoutingSettings::kRing, 1, 3);
    uint32_t ring = 0;
    EXPECT_EQ(dynamic_cast<IDeviceSettings*>(command)->getVOIPRing(&ring), DM_RESULT_SUCCESS);
    EXPECT_EQ(ring, 3u);
    rig.headset->wirepath().sendEvent(0x0C00, {});
    app.takeUntil("base 35");
    EXPECT_TRUE(first.seen);
    EXPECT_TRUE(first.engineHadIt);
    EXPECT_EQ(dynamic_cast<IQuillonEvents*>(events)->unregCbQuillonEvents(&first), DM_RESULT_SUCCESS);

    // Metadata from the headset's own address announces nothing; from a
    // device behind it, this device once more.
    rig.headset->wirepath().sendRaw({0x10, 0x04, 0x00, 0x00, 0x00, 0x09});
    rig.headset->wirepath().sendRaw({0x10, 0x04, 0x10, 0x00, 0x00, 0x09});
    EXPECT_EQ(rig.arrivals.waitAdded(2), rig.id);
    rig.headset->wirepath().sendEvent(0x0C02, {});
    app.takeUntil("base 36");
    EXPECT_EQ(rig.arrivals.added(), 2);

    events->unregCbDeviceEvents(&app);
    dynamic_cast<IBaseEvents*>(events)->unregCbBaseEvents(&app);
    dynamic_cast<IQuillonEvents*>(events)->unregCbQuillonEvents(&app);
}

// The engines a test makes wait on the steady clock, as a real host's do.
struct SteadyEngineClock {
    SteadyEngineClock() { KRVDeviceCore::testhooks::setEngineWaitClock(KRVDeviceCore::steadyWaitClock()); }
    ~SteadyEngineClock() { KRVDeviceCore::testhooks::setEngineWaitClock(nullptr); }
    SteadyEngineClock(const SteadyEngineClock&) = delete;
    SteadyEngineClock& operator=(const SteadyEngineClock&) = delete;
};

TEST(NewerDecoderEndToEnd, UnplugWhileEventsStream)
{
    // The headset streams without a pause, so the bus never settles and no
    // wait on its clock would run out; the protocol negotiation with a device
    // the stream announces behind the headset, which never answers, must.
    const SteadyEngineClock steady;
    ManagedHeadset rig;
    ASSERT_NE(rig.device, nullptr);
    Recorder app;
    IDeviceEvents* events = rig.events();
    events->regCbDeviceEvents(&app);
    dynamic_cast<IQuillonEvents*>(events)->regCbQuillonEvents(&app);
    dynamic_cast<IBaseEvents*>(events)->regCbBaseEvents(&app);
    rig.device->Release(); // the application lets go; the manager still holds it
    rig.device = nullptr;

    std::atomic<bool> stop{false};
    krvtest::JoiningThread pump(
        [&] {
            for (unsigned i = 0; !stop; ++i) {
                rig.reports->press(i % 2 ? std::vector<uint16_t>{0xB7, 0xD1} : std::vector<uint16_t>{});
                rig.headset->wirepath().sendEvent(i % 3 ? 0x0E99 : 0x0C00, {0x01, 0x02});
                std::this_thread::sleep_for(100us);
            }
        },
        [&] { stop = true; });
    const Strings before = app.takeUntil("base 35");
    ASSERT_TRUE(before.empty() || before.front().find("timed out") == std::string::npos);
    (*rig.bus)->unplug(rig.model);
    EXPECT_TRUE(rig.arrivals.waitRemoved());
    pump.join();
}

} // namespace
