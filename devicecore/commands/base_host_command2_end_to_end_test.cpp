// End to end: a simulated newer headset plugged into the bus becomes a device
// of the device manager whose host command is the newer command; it signs on,
// negotiates Wirepath, reads and writes a call-routing setting over Wirepath
// through IDeviceSettings, and is released when the headset is unplugged.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/newer_command_end_to_end_rig.h"
#include "devicecore/wirepath/endless_wait_clock.h"
#include "devicecore/wirepath/wp_exchange_end.h"
#include "devicecore/manager/device_manager.h"
#include "devicecore/manager/testing/scenario_manager_rig.h"
#include "krvdevicecore/icall_control.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idisposable.h"
#include "platform/hid/sim_backend.h"
#include "platform/sysinfo/sysinfo.h"
#include "sim/headset/newer_headset.h"
#include "testsupport/joining_thread.h"
#include "testsupport/log_capture.h"
#include "testsupport/secret_in_log.h"
#include "testsupport/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using KRVDeviceCore::BaseHostCommand2;

constexpr uint16_t kProductId = 0xAC40;
using krvtest::hostcommand::Arrivals;
using krvtest::hostcommand::eventually;
using krvtest::hostcommand::Watchdog;

// The device manager with the newer headset in its device table, on a bus of
// the test's own; it announces arrivals and removals with their ids.
using NewerHeadsetManager = krvtest::ScenarioManagerRig<Arrivals>;
const std::string kNewerHeadsetTable = R"({ "devices": [ { "Name": "Newer Headset", "ProductID": "AC40",
    "usagePage": "0xFFA2", "HostCommandHandler": "BaseHostCommand2",
    "DeviceEventHandler": "BaseDeviceEvents2" } ] })";

TEST(NewerCommandEndToEnd, PlugReadWriteSettingUnplug)
{
    Watchdog watchdog(std::chrono::seconds(60));
    krvtest::LogCapture log;
    NewerHeadsetManager rig(kNewerHeadsetTable);
    auto* impl = static_cast<KRVDeviceCore::DeviceManager*>(rig.manager);
    ASSERT_EQ(impl->hostCommandCreatorMap().count(L"BaseHostCommand2"), 1u);

    const sim::headset::NewerHeadsetOptions options{{{0xE4, sim::headset::UsageVariant::Absent}}};
    auto model = rig.bus->create(sim::headset::newerHeadsetConfig("e2e-headset", kProductId, options));
    auto headset = sim::headset::attachNewerHeadset(model, options);
    rig.bus->plug(model);
    const std::wstring id = rig.app.waitAdded();
    ASSERT_FALSE(id.empty()) << "the device manager did not announce the headset";

    IDevice* device = nullptr;
    ASSERT_EQ(rig.manager->getDevice(id.c_str(), &device), DM_RESULT_SUCCESS);
    IHostCommand* command = nullptr;
    ASSERT_EQ(device->getHostCommand(&command), DM_RESULT_SUCCESS);
    auto* newer = dynamic_cast<BaseHostCommand2*>(command);
    ASSERT_NE(newer, nullptr);
    EXPECT_TRUE(newer->isExclusive());
    EXPECT_EQ(headset->state().signOn, 1);
    EXPECT_EQ(newer->wirepath().getNegotiatedVersion(), 2);

    // This headset keeps its VOIP ring behind Wirepath (no usage 0xE4).
    auto* settings = dynamic_cast<IDeviceSettings*>(command);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->setVOIPRing(2), DM_RESULT_SUCCESS);
    EXPECT_EQ(headset->callRouting().get(sim::wirepath::CallRoutingSettings::kRing, 1), 2);
    headset->callRouting().set(sim::wirepath::CallRoutingSettings::kRing, 1, 3);
    uint32_t ring = 0;
    EXPECT_EQ(settings->getVOIPRing(&ring), DM_RESULT_SUCCESS);
    EXPECT_EQ(ring, 3u);
    device->Release();

    rig.bus->unplug(model);
    EXPECT_EQ(rig.app.waitRemoved(), id);
    // The command goes with its device: its Wirepath engine is destroyed.
    EXPECT_TRUE(eventually([&] { return log.contains("KRVDeviceCore::WPDeviceSettings::~WPDeviceSettings - entry"); }));
    EXPECT_TRUE(eventually([&] { return model->openReaders() == 0; })) << "the report reader stopped";

}

// A newer headset without the 0xE4 usage, plugged into a manager of its own,
// and its newer command, whose exchanges have no time-out: only an answer or
// a departure ends one. `newer` stays null when any step failed.
struct PluggedNewerHeadset {
    explicit PluggedNewerHeadset(const char* name)
        : rig(kNewerHeadsetTable),
          model(rig.bus->create(sim::headset::newerHeadsetConfig(name, kProductId, options()))),
          headset(sim::headset::attachNewerHeadset(model, options()))
    {
        rig.bus->plug(model);
        id = rig.app.waitAdded();
        IDevice* found = nullptr;
        if (id.empty() || rig.manager->getDevice(id.c_str(), &found) != DM_RESULT_SUCCESS)
            return;
        device.reset(found);
        IHostCommand* command = nullptr;
        if (found->getHostCommand(&command) != DM_RESULT_SUCCESS)
            return;
        newer = dynamic_cast<BaseHostCommand2*>(command);
        if (newer)
            newer->wirepath().setWaitClock(std::make_shared<krvtest::EndlessWaitClock>());
    }
    static sim::headset::NewerHeadsetOptions options()
    {
        return {{{0xE4, sim::headset::UsageVariant::Absent}}};
    }

    NewerHeadsetManager rig;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::headset::NewerHeadset> headset;
    std::wstring id;
    std::unique_ptr<IDevice, IDisposableDeleter> device;
    BaseHostCommand2* newer = nullptr;
};

// Unplugging the headset ends a Wirepath exchange that waits on it at once
// with 1, not after its time-out.
TEST(NewerCommandEndToEnd, UnplugEndsAnExchangeWaitingOnTheHeadset)
{
    Watchdog watchdog(std::chrono::seconds(60));
    krvtest::LogCapture log;
    PluggedNewerHeadset plugged("unplugged-headset");
    ASSERT_NE(plugged.newer, nullptr);
    plugged.headset->wirepath().setDefaultBehaviour(sim::wirepath::Behaviour::Silent);

    const size_t sentBefore = plugged.headset->wirepath().hostMessages().size();
    std::atomic<DMResult> result{DM_RESULT_SUCCESS};
    uint32_t ring = 9;
    krvtest::JoiningThread caller(
        [&] { result = plugged.newer->getVOIPRing(&ring); },
        [&] { plugged.rig.bus->unplug(plugged.model); });
    ASSERT_TRUE(eventually([&] { return plugged.headset->wirepath().hostMessages().size() > sentBefore; }));
    caller.join();
    EXPECT_EQ(result.load(), DM_RESULT_ERROR);
    EXPECT_TRUE(log.contains("Device removed while waiting for the answer to id"));
}

// How an exchange ended is told apart from its result code: an answer the
// headset gave (a success or its refusal) is an answer; a headset that left
// while the host waited, or was gone before the request could leave, is a
// departure, never a refusal.
TEST(NewerCommandEndToEnd, AnExchangeTellsADepartureFromTheHeadsetsAnswer)
{
    using KRVDeviceCore::WPExchangeEnd;
    using sim::wirepath::Behaviour;
    enum class Leaves { Never, WhileWaiting, BeforeTheRequest };
    const struct {
        const char* name;
        Behaviour behaviour;
        Leaves leaves;
        DMResult result;
        WPExchangeEnd end;
    } rows[] = {
        {"answered", Behaviour::Answer, Leaves::Never, DM_RESULT_SUCCESS, WPExchangeEnd::Answered},
        {"refused", Behaviour::Reject, Leaves::Never, DM_RESULT_ERROR, WPExchangeEnd::Answered},
        {"left while waiting", Behaviour::Silent, Leaves::WhileWaiting, DM_RESULT_ERROR, WPExchangeEnd::Departed},
        {"gone before the request", Behaviour::Answer, Leaves::BeforeTheRequest, DM_RESULT_ERROR,
         WPExchangeEnd::Departed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Watchdog watchdog(std::chrono::seconds(60));
        PluggedNewerHeadset plugged("leaving-headset");
        ASSERT_NE(plugged.newer, nullptr);
        plugged.headset->wirepath().setDefaultBehaviour(row.behaviour);
        if (row.leaves == Leaves::BeforeTheRequest) {
            plugged.rig.bus->unplug(plugged.model);
            ASSERT_EQ(plugged.rig.app.waitRemoved(), plugged.id);
        }

        const size_t sentBefore = plugged.headset->wirepath().hostMessages().size();
        DMResult result = DM_RESULT_SUCCESS;
        WPExchangeEnd end = WPExchangeEnd::None;
        uint32_t ring = 9;
        // The end is kept for the thread that ran the exchange.
        krvtest::JoiningThread caller(
            [&] {
                plugged.newer->takeWirepathExchangeEnd();
                result = plugged.newer->getVOIPRing(&ring);
                end = plugged.newer->takeWirepathExchangeEnd();
            },
            // The headset that leaves while the host waits leaves once the request is out.
            row.leaves == Leaves::WhileWaiting
                ? std::function<void()>([&] { plugged.rig.bus->unplug(plugged.model); })
                : std::function<void()>());
        if (row.leaves == Leaves::WhileWaiting)
            ASSERT_TRUE(eventually([&] { return plugged.headset->wirepath().hostMessages().size() > sentBefore; }));
        caller.join();
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(static_cast<int>(end), static_cast<int>(row.end));
    }
}

} // namespace

namespace {

// A dialled number reaches the headset and no log line, in any encoding: not
// the engine's packet line, not the HID layer's dump of the written reports.
TEST(NewerCommandEndToEnd, DialledNumberReachesTheHeadsetAndNoLogLine)
{
    Watchdog watchdog(std::chrono::seconds(60));
    NewerHeadsetManager rig(kNewerHeadsetTable);

    auto model = rig.bus->create(sim::headset::newerHeadsetConfig("dialling-headset", kProductId));
    auto headset = sim::headset::attachNewerHeadset(model);
    headset->addParts({"headsetSettings"});
    rig.bus->plug(model);
    const std::wstring id = rig.app.waitAdded();
    ASSERT_FALSE(id.empty()) << "the device manager did not announce the headset";
    IDevice* device = nullptr;
    ASSERT_EQ(rig.manager->getDevice(id.c_str(), &device), DM_RESULT_SUCCESS);
    std::unique_ptr<IDevice, IDisposableDeleter> held(device);
    IHostCommand* command = nullptr;
    ASSERT_EQ(device->getHostCommand(&command), DM_RESULT_SUCCESS);
    auto* calls = dynamic_cast<IATDCommand*>(command);
    ASSERT_NE(calls, nullptr);

    krvtest::LogCapture log;
    EXPECT_EQ(calls->MakeMobileCall(L"5550100", 7), DM_RESULT_SUCCESS);
    const auto dialled = headset->headsetSettings().calls();
    ASSERT_EQ(dialled.size(), 1u);
    EXPECT_EQ(dialled[0].number, "5550100");
    EXPECT_TRUE(log.contains("Wrt(->): ")) << "the HID layer logged the written reports";
    // Any three digits of it, in case the number is split across reports.
    EXPECT_THAT(krvtest::linesCarrying(log, "5550100", 3), ::testing::IsEmpty());

    held.reset();
    rig.bus->unplug(model);
    EXPECT_EQ(rig.app.waitRemoved(), id);
}

} // namespace
