// End to end: a simulated base station with a headset docked on port 2, found
// by the device manager. The headset becomes a second device whose identity is
// read over Wirepath through the base; taking it off the base removes it, and
// unplugging the base while a request waits on the headset does not hang.

#include "devicecore/commands/base_host_command2.h"
#include "devicecore/manager/device_id.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_manager.h"
#include "platform/hid/sim_backend.h"
#include "platform/sysinfo/sysinfo.h"
#include "sim/headset/newer_headset.h"
#include "sim/wirepath/connected_headset.h"
#include "testsupport/temp_dir.h"
#include "testsupport/eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace {

using namespace std::chrono_literals;

// Must agree with the "ProductID" text in the device table that BaseWithHeadset writes, since that
// entry names the handlers for this base.
constexpr uint16_t kBaseProductId = 0xAC45;

// Records ids in sets, so a device that comes back under the same id does not raise the count of
// arrivals. Manager callbacks write the sets and the test thread reads them, all under one mutex.
class Arrivals : public IDeviceManagerCallback {
public:
    void onDeviceAdded(IDevice* device, const wchar_t*, const wchar_t* deviceId) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            added_.insert(deviceId);
        }
        // Gives back the reference that came with the announcement; the tests later take their own
        // with getDevice().
        device->Release();
        changed_.notify_all();
    }
    void onDeviceRemoved(const wchar_t*, const wchar_t* deviceId) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            removed_.insert(deviceId);
        }
        changed_.notify_all();
    }
    void onSystemSuspending() override {}
    void onSystemResuming() override {}

    // Counts the distinct ids seen since the start, not new ones since the call, and returns false
    // once kHangBound has passed.
    bool waitAdded(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, krvtest::kHangBound, [&] { return added_.size() >= count; });
    }
    // Removals are remembered, so this also succeeds when the device went before the wait began.
    bool waitRemoved(const std::wstring& id)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, krvtest::kHangBound, [&] { return removed_.count(id) != 0; });
    }
    std::set<std::wstring> added()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return added_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::wstring> added_;
    std::set<std::wstring> removed_;
};

// Remembers every event type received while registered. A test can therefore trigger an event
// first and wait for it afterwards without missing it.
class BaseEvents : public IBaseEventsCallback {
public:
    void onBaseEventReceived(const BaseEventArgs& args) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        types_.insert(args.eventType);
        changed_.notify_all();
    }
    bool waitFor(uint32_t type)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, krvtest::kHangBound, [&] { return types_.count(type) != 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<uint32_t> types_;
};

// Takes the getter as a member pointer so that one helper serves all the text getters. A failure
// and an empty text both return an empty string; pass `result` to tell them apart.
std::wstring textOf(IDevice* device, DMResult (IDevice::*getter)(wchar_t*, int), DMResult* result = nullptr)
{
    wchar_t buffer[260] = {};
    const DMResult answer = (device->*getter)(buffer, 260);
    if (result)
        *result = answer;
    return answer == DM_RESULT_SUCCESS ? std::wstring(buffer) : std::wstring();
}

// The device manager over a simulated bus holding a base with a headset on port 2.
class BaseWithHeadset {
public:
    BaseWithHeadset()
    {
        // The folder override and the table files come before getDeviceManager(), and the
        // simulated bus before that call too, so the manager starts with all of them in place.
        platform::sysinfo::overrideFoldersForTests(std::nullopt, folder.path().string());
        const std::string table = R"({ "devices": [ { "Name": "Tova Base", "ProductID": "AC45",
            "usagePage": "0xFFA2", "HostCommandHandler": "BaseHostCommand2",
            "DeviceEventHandler": "BaseDeviceEvents2", "DeviceListenerHandler": "BaseDeviceListener2" } ] })";
        for (const char* config :
             {"Korvane/Calder/Config/Devices.config", "Korvane/Calder SDK/Config/Devices.config"})
            krvtest::writeFile(folder / config, table);
        bus.emplace();
        getDeviceManager(&manager);
        // Registered before anything is plugged in, so no arrival can be missed. The headset is
        // likewise docked before the plug, so the base already carries it when it appears on the
        // bus.
        manager->registerCallback(&arrivals);
        model = (*bus)->create(sim::headset::newerHeadsetConfig("e2e-base", kBaseProductId));
        base = sim::headset::attachNewerHeadset(model);
        sim::wirepath::ConnectedHeadsetOptions headset;
        headset.port = 2;
        headset.productId = 0xC057;
        headset.name = "Tova 60 Headset";
        headset.productName = "Tova 60";
        headset.manufacturer = "Korvane Audio";
        sim::wirepath::connectHeadset(base->wirepath(), headset, false);
        (*bus)->plug(model);
    }
    // Undoes the setup in reverse: device references, callback, manager, bus, and last the folder
    // override. The callback must be unregistered here because `arrivals` is a member and ends
    // with the rig.
    ~BaseWithHeadset()
    {
        for (IDevice* device : {baseDevice, child})
            if (device)
                device->Release();
        manager->unregisterCallback(&arrivals);
        manager->Release();
        bus.reset();
        platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
    }

    // Both devices announced; the base and the child found by their ids.
    bool findBoth()
    {
        // Two arrivals are expected, the base and the headset, in either order; getParent() tells
        // them apart below, as only the headset has a parent.
        if (!arrivals.waitAdded(2))
            return false;
        for (const std::wstring& id : arrivals.added()) {
            IDevice* device = nullptr;
            if (manager->getDevice(id.c_str(), &device) != DM_RESULT_SUCCESS || !device)
                return false;
            (device->getParent() ? child : baseDevice) = device;
            (device->getParent() ? childId : baseId) = id;
        }
        return baseDevice && child;
    }

    krvtest::TempDir folder;
    std::optional<platform::hid::testhooks::ScopedSimBus> bus;
    IDeviceManager* manager = nullptr;
    Arrivals arrivals;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::headset::NewerHeadset> base;
    // Both hold the references from getDevice(), which the destructor releases; they stay null
    // until findBoth() fills them.
    IDevice* baseDevice = nullptr;
    IDevice* child = nullptr;
    std::wstring baseId;
    std::wstring childId;
};

TEST(ConnectedDeviceEndToEnd, AHeadsetOnTheBaseIsADeviceOfItsOwn)
{
    BaseWithHeadset rig;
    ASSERT_TRUE(rig.findBoth());
    EXPECT_EQ(rig.child->getParent(), rig.baseDevice);
    // Port 2 behind the base: route 20 00 00 00.
    EXPECT_EQ(rig.childId, KRVDeviceCore::makeDeviceId(rig.baseId + L"32000"));
    // These values are the ones set in ConnectedHeadsetOptions. The product id 0xC057 differs from
    // the base's 0xAC45, which shows that the headset answered and not the base.
    EXPECT_EQ(textOf(rig.child, &IDevice::getDeviceName), L"Tova 60 Headset");
    EXPECT_EQ(textOf(rig.child, &IDevice::getProductName), L"Tova 60");
    EXPECT_EQ(textOf(rig.child, &IDevice::getManufacturerName), L"Korvane Audio");
    EXPECT_EQ(rig.child->getProductID(), 0xC057);
    EXPECT_EQ(rig.child->getVendorID(), 0x047F);
    EXPECT_EQ(textOf(rig.child, &IDevice::getDevicePath), L"");

    // The serial number, setting 0x0A15 of the headset, read through the base.
    EXPECT_EQ(textOf(rig.child, &IDevice::getSerialNumber), L"1032547698badcfe0123456789abcdef");
}

TEST(ConnectedDeviceEndToEnd, TheBaseReportsTheConnectionAndADisconnectRemovesTheHeadset)
{
    BaseWithHeadset rig;
    ASSERT_TRUE(rig.findBoth());
    IDeviceEvents* events = nullptr;
    ASSERT_EQ(rig.baseDevice->getDeviceEvents(&events), DM_RESULT_SUCCESS);
    BaseEvents baseEvents;
    auto* base = dynamic_cast<IBaseEvents*>(events);
    ASSERT_NE(base, nullptr);
    // Registered before the disconnect, so event 36 cannot slip by.
    base->regCbBaseEvents(&baseEvents);

    rig.base->wirepath().disconnectChild(2);
    EXPECT_TRUE(baseEvents.waitFor(36));
    EXPECT_TRUE(rig.arrivals.waitRemoved(rig.childId));
    IDevice* gone = nullptr;
    // The rig still holds its reference to the old headset, so the object lives on, but the
    // manager must no longer find it by id.
    EXPECT_NE(rig.manager->getDevice(rig.childId.c_str(), &gone), DM_RESULT_SUCCESS);

    // Docked again: a new device under the same id, and base event 35.
    sim::wirepath::ConnectedHeadsetOptions again;
    again.port = 2;
    sim::wirepath::connectHeadset(rig.base->wirepath(), again);
    EXPECT_TRUE(baseEvents.waitFor(35));
    // baseEvents is declared after the rig and ends before it, so the base must let go of the
    // pointer here.
    base->unregCbBaseEvents(&baseEvents);
}

TEST(ConnectedDeviceEndToEnd, UnpluggingTheBaseMidRequestDoesNotHang)
{
    BaseWithHeadset rig;
    ASSERT_TRUE(rig.findBoth());
    auto headset = rig.base->wirepath().child(2);
    ASSERT_NE(headset, nullptr);
    // The headset now leaves setting 0x0A00 unanswered, the one getDeviceName() asks for, so the
    // request below stays waiting until the unplug.
    headset->setBehaviour(0x0A00, sim::wirepath::Behaviour::Silent);
    // Taken before the request starts, so that any change in the count means this request has
    // reached the headset. Unplugging earlier would test a request that never got out.
    const size_t before = headset->requestCount(sim::wirepath::kGetSetting, 0x0A00);
    IDevice* child = rig.child;
    auto request = std::async(std::launch::async, [child] {
        // Starts as success, so the final check passes only if the getter really reported a
        // failure.
        DMResult result = DM_RESULT_SUCCESS;
        textOf(child, &IDevice::getDeviceName, &result);
        return result;
    });
    // Unplugged once the request is with the device, however late.
    EXPECT_TRUE(
        krvtest::eventually([&] { return headset->requestCount(sim::wirepath::kGetSetting, 0x0A00) != before; }));
    (*rig.bus)->unplug(rig.model);
    // The request must come back by itself once the base is gone, because the headset never
    // answers it.
    ASSERT_EQ(request.wait_for(krvtest::kHangBound), std::future_status::ready);
    EXPECT_NE(request.get(), DM_RESULT_SUCCESS);
    EXPECT_TRUE(rig.arrivals.waitRemoved(rig.childId));
}

} // namespace
