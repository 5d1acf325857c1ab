#include "flashmanager/client/device_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "flashmanager/client/client_test_doubles.h"

namespace {

using krvtest::client::FakeDevice;
using krvtest::client::ManagerWithoutRequestFilters;
using krvtest::client::RecordingManager;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The filter goes with the request; the manager's own setting (the host's)
// is never changed. A manager that takes no filter per request lists only
// under its own setting.
struct FilterRow {
    bool perRequest; // the manager takes the filter with the request
    bool filterBefore;
    bool byIds;
    bool argument; // the filter asked for (getDevices(bool))
    std::vector<std::string> calls;
    size_t listed;
};

TEST(ClientDeviceManager, GetDevicesGivesTheFilterWithTheRequest)
{
    const std::vector<FilterRow> rows = {
        {true, true, false, true, {"getDevicesFiltered(true)", "group.Release"}, 1},
        {true, false, false, true, {"getDevicesFiltered(true)", "group.Release"}, 1},
        {true, true, false, false, {"getDevicesFiltered(false)", "group.Release"}, 1},
        {true, true, true, false, {"getDevicesFiltered(1151,1040,false)", "group.Release"}, 1},
        {true, false, true, false, {"getDevicesFiltered(1151,1040,false)", "group.Release"}, 1},
        {false, true, false, true, {"getDeviceFilterEnabled", "getDevices", "group.Release"}, 1},
        {false, false, true, false, {"getDeviceFilterEnabled", "getDevices(1151,1040)", "group.Release"}, 1},
        {false, false, false, true, {"getDeviceFilterEnabled"}, 0},
        {false, true, true, false, {"getDeviceFilterEnabled"}, 0},
    };
    for (const auto& row : rows) {
        FakeDevice device;
        RecordingManager perRequest;
        ManagerWithoutRequestFilters plain;
        ManagerWithoutRequestFilters& manager = row.perRequest ? perRequest : plain;
        manager.devices = {&device};
        manager.filter = row.filterBefore;
        DeviceManager client(&manager);
        const auto devices = row.byIds ? client.getDevices(0x047F, 0x0410) : client.getDevices(row.argument);
        SCOPED_TRACE(::testing::Message() << "per request " << row.perRequest << " filter " << row.filterBefore
                                          << " ids " << row.byIds << " asked " << row.argument);
        EXPECT_EQ(devices.size(), row.listed);
        EXPECT_EQ(manager.log.take(), row.calls);
        EXPECT_EQ(manager.filter, row.filterBefore);
    }
}

TEST(ClientDeviceManager, ThreeDevicesInListOrderListReleasedOnce)
{
    FakeDevice a(0x0001), b(0x0002), c(0x0003);
    RecordingManager manager;
    manager.devices = {&a, &b, &c};
    DeviceManager client(&manager);
    {
        auto devices = client.getDevices(true);
        ASSERT_EQ(devices.size(), 3u);
        EXPECT_EQ(devices[0].getProductID(), 1);
        EXPECT_EQ(devices[1].getProductID(), 2);
        EXPECT_EQ(devices[2].getProductID(), 3);
        auto calls = manager.log.take();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "group.Release"), 1);
    }
    // Each Device took over the reference the list handed out and released it.
    EXPECT_EQ(a.refs, 0);
    EXPECT_EQ(b.refs, 0);
    EXPECT_EQ(c.refs, 0);
}

TEST(ClientDeviceManager, GetDeviceTakesOverOrGivesEmpty)
{
    FakeDevice device;
    RecordingManager manager;
    DeviceManager client(&manager);
    manager.single = &device;
    {
        Device found = client.getDevice(0x047F, 0x0410);
        EXPECT_EQ(found.getProductID(), 0x0410);
        EXPECT_EQ(device.addRefs, 2); // the DeviceEvents and DeviceListener keep their own
    }
    EXPECT_EQ(device.refs, 0);
    manager.single = nullptr;
    manager.singleResult = DMResult(4);
    Device none = client.getDevice(0x047F, 0x0999);
    EXPECT_EQ(none.getProductID(), -1);
    EXPECT_EQ(none.getVendorID(), -1);
    EXPECT_THAT(none.getDevicePath(), IsEmpty());
    EXPECT_EQ(none.getHostCommand().setAudioState(1), 5);
}

// A wait for a device's return takes only another object than the one sent
// away: while the manager still hands out that object, nothing has come back.
TEST(ClientDeviceManager, TheObjectSentAwayIsNotTakenForTheOneThatCameBack)
{
    FakeDevice sent, back;
    RecordingManager manager;
    DeviceManager client(&manager);
    manager.single = &sent;
    {
        const Device sentAway = client.getDevice(0x047F, 0x0410);
        sent.addRef(); // each hand-out carries a reference of its own
        EXPECT_TRUE(client.getReturnedDevice(0x047F, 0x0410, sentAway).empty());
        manager.single = &back;
        const Device returned = client.getReturnedDevice(0x047F, 0x0410, sentAway);
        EXPECT_EQ(returned.get(), &back);
        back.addRef();
        EXPECT_EQ(client.getReturnedDevice(0x047F, 0x0410, Device()).get(), &back) << "nothing was sent away";
    }
    EXPECT_EQ(sent.refs, 0);
    EXPECT_EQ(back.refs, 0);
}

TEST(ClientDeviceManager, NullManagerIsNeutral)
{
    DeviceManager client(nullptr);
    EXPECT_TRUE(client.getDevices(true).empty());
    EXPECT_TRUE(client.getDevices(0x047F, 0x0410).empty());
    EXPECT_TRUE(client.getDevice(0x047F, 0x0410).empty());
    client.subscribe(nullptr);
    EXPECT_EQ(client.forwarderCount(), 0u);
}

class RecordingClient : public IDMCallback {
public:
    std::vector<std::wstring> added, removed;
    void onDeviceAdded(Device device, const std::wstring& path, const std::wstring& id) override
    {
        added.push_back(path + L"|" + id + L"|" + std::to_wstring(device.getProductID()));
    }
    void onDeviceRemoved(const std::wstring& path, const std::wstring& id) override
    {
        removed.push_back(path + L"|" + id);
    }
    void onSystemSuspending() override {}
    void onSystemResuming() override {}
};

TEST(ClientDeviceManager, SubscribedTwiceHearsTwiceOneUnsubscribeRemovesBoth)
{
    RecordingManager manager;
    DeviceManager client(&manager);
    DeviceManager copy = client;
    RecordingClient listener;
    client.subscribe(&listener);
    copy.subscribe(&listener);
    ASSERT_EQ(manager.registered.size(), 2u);
    EXPECT_EQ(client.forwarderCount(), 2u); // copies share the list

    FakeDevice device;
    for (auto* forwarder : manager.registered) {
        device.addRef(); // the reference the manager hands to each callback
        forwarder->onDeviceAdded(&device, nullptr, L"id-1");
        forwarder->onDeviceRemoved(L"p", nullptr);
    }
    EXPECT_THAT(listener.added, ElementsAre(L"|id-1|1040", L"|id-1|1040"));
    EXPECT_THAT(listener.removed, ElementsAre(L"p|", L"p|"));
    EXPECT_EQ(device.refs, 1);

    client.unsubscribe(&listener);
    EXPECT_TRUE(manager.registered.empty());
    EXPECT_EQ(copy.forwarderCount(), 0u);
    manager.log.take();
    client.unsubscribe(&listener); // never subscribed now: nothing happens
    EXPECT_THAT(manager.log.take(), IsEmpty());

    manager.registerResult = DMResult(1);
    client.subscribe(&listener); // a refused registration keeps nothing
    EXPECT_EQ(client.forwarderCount(), 0u);
}

// A forwarder without a client gives back the reference that came with an
// arrival and builds nothing over it.
TEST(ClientDeviceManager, AnArrivalWithoutAClientGivesTheReferenceBack)
{
    FakeDevice device;
    DevMgrCallback forwarder(nullptr);
    device.addRef(); // the reference the manager hands to the callback
    forwarder.onDeviceAdded(&device, L"p", L"id");
    EXPECT_EQ(device.refs, 1);
}

int failingSource(IDeviceManager**) { return 1; }
RecordingManager* sourceManager = nullptr;
int recordingSource(IDeviceManager** out)
{
    *out = sourceManager;
    return 0;
}

TEST(ClientDeviceManager, GetDeviceManagerSharesOneInstance)
{
    flashmanager::testhooks::setDeviceManagerSource(&failingSource);
    EXPECT_EQ(GetDeviceManager().get(), nullptr);
    RecordingManager first, second;
    sourceManager = &first;
    flashmanager::testhooks::setDeviceManagerSource(&recordingSource);
    DeviceManager a = GetDeviceManager();
    sourceManager = &second; // later answers are not used once the instance exists
    DeviceManager b = GetDeviceManager();
    EXPECT_EQ(a.get(), &first);
    EXPECT_EQ(b.get(), &first);
    RecordingClient listener;
    a.subscribe(&listener);
    EXPECT_EQ(b.forwarderCount(), 1u);
    b.unsubscribe(&listener);
    flashmanager::testhooks::setDeviceManagerSource(nullptr);
}

std::vector<IDeviceManager*> givenBack;
void recordRelease(IDeviceManager* manager) { givenBack.push_back(manager); }

// The instance holds its manager while a copy lives: the last copy gone gives
// it back once, and the next GetDeviceManager takes a new hold.
TEST(ClientDeviceManager, TheLastCopyGivesTheManagerBackOnce)
{
    givenBack.clear();
    RecordingManager first, second;
    sourceManager = &first;
    flashmanager::testhooks::setDeviceManagerSource(&recordingSource, &recordRelease);
    {
        DeviceManager a = GetDeviceManager();
        DeviceManager b = a;
        {
            DeviceManager c = GetDeviceManager();
            EXPECT_EQ(c.get(), &first);
        }
        a = DeviceManager(nullptr);
        EXPECT_TRUE(givenBack.empty());
        EXPECT_EQ(b.get(), &first);
    }
    EXPECT_EQ(givenBack, (std::vector<IDeviceManager*>{&first}));

    sourceManager = &second;
    {
        DeviceManager again = GetDeviceManager();
        EXPECT_EQ(again.get(), &second);
        // A manager over a pointer of the caller's holds nothing.
        DeviceManager plain(&first);
    }
    EXPECT_EQ(givenBack, (std::vector<IDeviceManager*>{&first, &second}));
    EXPECT_THAT(first.log.take(), IsEmpty()) << "the manager is given back through the source, never released here";
    flashmanager::testhooks::setDeviceManagerSource(nullptr);
}

} // namespace
