/*
 * Drives a device manager over a simulated bus to pin down callback registration, held-back
 * arrivals, call control and the dropping of devices. A test plugs in device models, and the
 * manager's worker thread delivers the news to the fixture's recorders, events and generic, and to
 * callbacks the test adds. Because delivery is asynchronous, a test waits for a count when
 * something must arrive and flushes the queue before it asserts that something did not. Reference
 * counts and open readers are checked as well, so a reference kept too long shows up as a failure.
 */
#include "devicecore/manager/device_id.h"
#include "devicecore/manager/device_manager.h"
#include "devicecore/manager/manager_test_support.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace {

using namespace krvtest::manager;
using KRVDeviceCore::makeDeviceId;

class CallbackTest : public ManagerTest {
protected:
    // Built from the model's config and not from the bus, so it still works after the model is
    // unplugged.
    static std::wstring idOf(const std::shared_ptr<sim::DeviceModel>& model)
    {
        return makeDeviceId(hidPath(model->config()));
    }
};

TEST_F(CallbackTest, RegistrationResults)
{
    startManager();
    RecordingCallback callback;
    RecordingGenericCallback genericCallback;
    EXPECT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&callback));
    EXPECT_EQ(DM_RESULT_ERROR, manager->registerCallback(&callback));
    EXPECT_EQ(DM_RESULT_SUCCESS, manager->unregisterCallback(&callback));
    EXPECT_EQ(DM_RESULT_ERROR, manager->unregisterCallback(&callback));
    EXPECT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&genericCallback));
    EXPECT_EQ(DM_RESULT_ERROR, manager->registerCallback(&genericCallback));
    EXPECT_EQ(DM_RESULT_SUCCESS, manager->unregisterCallback(&genericCallback));
    EXPECT_EQ(DM_RESULT_ERROR, manager->unregisterCallback(&genericCallback));
    // The casts choose the overload; a bare nullptr would fit both and not compile.
    EXPECT_EQ(DM_RESULT_ERROR, manager->registerCallback(static_cast<IDeviceManagerCallback*>(nullptr)));
    EXPECT_EQ(DM_RESULT_ERROR, manager->registerCallback(static_cast<IGenericDeviceCallback*>(nullptr)));
    EXPECT_EQ(DM_RESULT_ERROR, manager->unregisterCallback(static_cast<IDeviceManagerCallback*>(nullptr)));
    EXPECT_EQ(DM_RESULT_ERROR, manager->unregisterCallback(static_cast<IGenericDeviceCallback*>(nullptr)));
    // Comes from the second unregister of callback; the generic overload writes no such line.
    EXPECT_TRUE(log.contains("found: 0"));
}

// late subscribes after events, so the worker is held inside events before it gets to late.
// Neither that arrival nor anything queued behind it may reach late once it is unregistered.
TEST_F(CallbackTest, CallbackUnregisteredWhileNotificationsAreQueuedHearsNoMore)
{
    startManager();
    RecordingCallback late;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&late));
    std::promise<void> inside, proceed;
    auto proceedFuture = proceed.get_future().share();
    bool blocked = false;
    events.onAdded = [&](IDevice*, const std::wstring&) {
        // Only the first arrival blocks; a second set_value on the same promise would throw.
        if (!blocked) {
            blocked = true;
            inside.set_value();
            proceedFuture.wait();
        }
    };
    auto first = plug(device("first", 0xC056, kNewerInterface));
    ASSERT_EQ(std::future_status::ready, inside.get_future().wait_for(kWatchdog));
    // The worker is inside the first arrival; queue more behind it.
    auto second = plug(device("second", 0xC057, kNewerInterface));
    bus->unplug(first);
    impl().notifyDeviceRemoved(L"", L"marker");
    // Must return while the worker is still blocked, as it waits for callers of late only. Waiting
    // for the whole worker would hang, because proceed is set on the next line.
    EXPECT_EQ(DM_RESULT_SUCCESS, manager->unregisterCallback(&late));
    proceed.set_value();
    ASSERT_TRUE(events.waitForCount(ManagerEvent::Removed, L"marker", 1));
    ASSERT_TRUE(events.waitForCount(ManagerEvent::Added, idOf(second), 1));
    ASSERT_TRUE(events.waitForCount(ManagerEvent::Removed, idOf(first), 1));
    flushWorker();
    EXPECT_TRUE(late.events().empty()) << "not even the arrival that was being delivered";
}

// A callback that unregisters itself does so inside its own delivery. The wait in
// unregisterCallback has to leave out the current thread, or it would wait for itself.
TEST_F(CallbackTest, CallbacksMayRegisterAndUnregisterFromInside)
{
    startManager();
    RecordingCallback once, added;
    once.onAdded = [&](IDevice*, const std::wstring&) {
        EXPECT_EQ(DM_RESULT_SUCCESS, manager->unregisterCallback(&once));
        EXPECT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&added));
    };
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&once));
    auto first = plug(device("first", 0xC056, kNewerInterface));
    ASSERT_TRUE(once.waitForCount(ManagerEvent::Added, idOf(first), 1));
    bus->unplug(first);
    // One removal task per subscriber: wait for the last one's.
    ASSERT_TRUE(added.waitForCount(ManagerEvent::Removed, idOf(first), 1));
    flushWorker();
    EXPECT_EQ(1u, once.events().size()) << "only the arrival it unregistered in";
    EXPECT_EQ(1u, added.count(ManagerEvent::Removed, idOf(first)));
    // added is a local and ends before the fixture's manager does, so it must be unsubscribed
    // here.
    manager->unregisterCallback(&added);
}

TEST_F(CallbackTest, UnregisteringWaitsForADeliveryInProgress)
{
    startManager();
    std::atomic<bool> unregistering{false};
    std::atomic<bool> finished{false};
    std::promise<void> inside;
    auto* slow = new RecordingCallback();
    slow->onAdded = [&](IDevice*, const std::wstring&) {
        inside.set_value();
        while (!unregistering)
            std::this_thread::yield();
        // Keeps the callback running after the main thread has set the flag, which gives
        // unregisterCallback time to start. If that call did not wait, finished would most likely
        // still be false at the check below.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    };
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(slow));
    plug(device("first", 0xC056, kNewerInterface));
    ASSERT_EQ(std::future_status::ready, inside.get_future().wait_for(kWatchdog));
    unregistering = true;
    EXPECT_EQ(DM_RESULT_SUCCESS, manager->unregisterCallback(slow));
    EXPECT_TRUE(finished) << "unregister returned while the callback was still running";
    delete slow; // safe once unregistering has returned
}

TEST_F(CallbackTest, HeldBackArrivals)
{
    startManager();
    auto& internal = impl();
    // Any serial of the product is held back by the key with an empty serial.
    internal.issueAPB(0xB001, L"");
    auto x = plug(device("x", 0xB001, kNewerInterface, 0, L"X"));
    flushNotifications();
    EXPECT_EQ(0u, events.count(ManagerEvent::Added, idOf(x)));
    // x is parked under the empty serial, so a cancel with its own serial "X" matches no entry.
    internal.cancelAPB(0xB001, L"X");
    flushWorker();
    EXPECT_EQ(0u, events.count(ManagerEvent::Added, idOf(x)));
    internal.cancelAPB(0xB001, L"");
    ASSERT_TRUE(events.waitForCount(ManagerEvent::Added, idOf(x), 1));

    // The exact serial is tried first.
    internal.issueAPB(0xB002, L"Y");
    internal.issueAPB(0xB002, nullptr);
    auto y = plug(device("y", 0xB002, kNewerInterface, 0, L"Y"));
    flushNotifications();
    // Takes away the empty-serial request but frees nothing, since y waits under "Y". When that
    // second key is cancelled too, no request is left that could park y again.
    internal.cancelAPB(0xB002, L"");
    flushWorker();
    EXPECT_EQ(0u, events.count(ManagerEvent::Added, idOf(y)));
    internal.cancelAPB(0xB002, L"Y");
    ASSERT_TRUE(events.waitForCount(ManagerEvent::Added, idOf(y), 1));

    // Two under one key come back together, each once; a removed one does not.
    internal.issueAPB(0xB003, L"");
    auto a = plug(device("a", 0xB003, kNewerInterface, 0, L"A"));
    auto b = plug(device("b", 0xB003, kNewerInterface, 0, L"B"));
    auto c = plug(device("c", 0xB003, kNewerInterface, 0, L"C"));
    flushNotifications();
    // An unplugged device has to leave the parked entries as well, or the cancel below would
    // announce c.
    bus->unplug(c);
    ASSERT_TRUE(events.waitForCount(ManagerEvent::Removed, idOf(c), 1));
    EXPECT_EQ(0u, c->openReaders()) << "its held-back reference went with it";
    internal.cancelAPB(0xB003, L"");
    ASSERT_TRUE(events.waitForCount(ManagerEvent::Added, idOf(a), 1));
    ASSERT_TRUE(events.waitForCount(ManagerEvent::Added, idOf(b), 1));
    flushWorker();
    EXPECT_EQ(1u, events.count(ManagerEvent::Added, idOf(a)));
    EXPECT_EQ(1u, events.count(ManagerEvent::Added, idOf(b)));
    EXPECT_EQ(0u, events.count(ManagerEvent::Added, idOf(c)));

    // Every reference is accounted for: unplugged devices close their readers.
    for (auto& model : {x, y, a, b}) {
        const std::wstring id = idOf(model);
        bus->unplug(model);
        ASSERT_TRUE(events.waitForCount(ManagerEvent::Removed, id, 1));
        EXPECT_EQ(0u, model->openReaders());
    }
}

// One open reader before the release shows that the parked reference keeps the device alive; zero
// afterwards shows that the manager gives that reference back when it ends.
TEST_F(CallbackTest, HeldBackDeviceStillParkedWhenTheManagerGoes)
{
    startManager();
    impl().issueAPB(0xB004, L"");
    auto parked = plug(device("parked", 0xB004, kNewerInterface));
    flushNotifications();
    EXPECT_EQ(1u, parked->openReaders());
    releaseManager();
    EXPECT_EQ(0u, parked->openReaders());
}

TEST_F(CallbackTest, CallControlOffRemovesEverythingAndOnAnnouncesAgain)
{
    // Both are plugged in before the start, so they are found as already present and the Added
    // count is still 0 when it is checked further down.
    auto a = plug(device("a", 0xC056, kNewerInterface));
    auto b = plug(device("b", 0xC057, kNewerInterface));
    startManager();
    ASSERT_EQ(2u, listedIds().size());

    // Switching off tells a removal of each of the two registered devices;
    // each attached device is detached as it ends.
    krvtest::ComponentLoggers loggers({"DeviceManager"});
    // Clears what the start logged, leaving only the trace of the switch.
    log.clear();
    manager->setCallControl(false);
    const std::string dm = "KRVDeviceCore::DeviceManager::", dev = "KRVDeviceCore::Device::";
    const auto traced = [](const std::string& function, std::vector<krvtest::CapturedRecord> inner = {}) {
        return krvtest::scopeLines("DeviceManager", function, std::move(inner));
    };
    // Nested as the calls are: the last reference goes inside notifyDeviceRemoved, so ~Device and
    // detach run within it. The block is expected twice, once for a and once for b.
    const auto removal = traced(dm + "notifyDeviceRemoved",
                                traced(dev + "Release", traced(dev + "~Device", traced(dev + "detach"))));
    EXPECT_EQ(coreLines({dm, dev}), traced(dm + "setCallControl", krvtest::joinLines({removal, removal})));
    ASSERT_TRUE(events.waitForCount(ManagerEvent::Removed, idOf(a), 1));
    ASSERT_TRUE(events.waitForCount(ManagerEvent::Removed, idOf(b), 1));
    EXPECT_TRUE(listedIds().empty());
    EXPECT_EQ(0u, a->openReaders());
    // Success for an id that no device has: with call control off, dropDevice returns before the
    // lookup. Switched on, an unknown id gives DM_RESULT_NOT_FOUND.
    EXPECT_EQ(DM_RESULT_SUCCESS, impl().dropDevice(nullptr, L"anything"));

    // Arrivals are dropped, raw USB ones too; other vendors and removals still come.
    auto c = plug(device("c", 0xC058, kNewerInterface));
    // The other vendor id, 0x1234, takes the mouse past the dropped arrivals and into the NonKrv
    // event.
    auto mouse = plug(device("mouse", 0x0042, kGenericDesktop, 0, L"", 0x1234));
    bus->unplug(c);
    flushNotifications(false);
    EXPECT_EQ(0u, events.count(ManagerEvent::Added));
    EXPECT_EQ(0u, generic.count(GenericEvent::Added));
    EXPECT_EQ(0u, generic.count(GenericEvent::Removed));
    EXPECT_EQ(1u, generic.count(GenericEvent::NonKrv, makeDeviceId(hidPath(mouse->config()))));
    EXPECT_EQ(1u, events.count(ManagerEvent::Removed, idOf(c)));
    impl().notifyDeviceAdded(nullptr, L"", L"dropped");
    flushWorker();
    EXPECT_EQ(0u, events.count(ManagerEvent::Added));

    manager->setCallControl(true);
    ASSERT_TRUE(events.waitForCount(ManagerEvent::Added, idOf(a), 1));
    ASSERT_TRUE(events.waitForCount(ManagerEvent::Added, idOf(b), 1));
    EXPECT_EQ(2u, events.count(ManagerEvent::Added));
}

TEST_F(CallbackTest, DropDeviceForgetsWithoutTelling)
{
    auto a = plug(device("a", 0xC056, kNewerInterface));
    startManager();
    IDevice* held = nullptr;
    const std::wstring path = hidPath(a->config());
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(path.c_str(), &held));
    // held is a reference besides the table's, so the drop cannot end the device.
    EXPECT_EQ(DM_RESULT_SUCCESS, impl().dropDevice(nullptr, idOf(a).c_str()));
    EXPECT_EQ(DM_RESULT_NOT_FOUND, impl().dropDevice(nullptr, idOf(a).c_str()));
    EXPECT_EQ(DM_RESULT_NOT_FOUND, impl().dropDevice(nullptr, nullptr));
    flushWorker();
    EXPECT_EQ(0u, events.count(ManagerEvent::Removed, idOf(a)));
    EXPECT_TRUE(held->isAttached()) << "the caller's reference keeps the device";
    IDevice* reopened = nullptr;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(path.c_str(), &reopened));
    // held is still alive here, so a different pointer proves a new object and not a reused
    // address.
    EXPECT_NE(held, reopened);
    reopened->Release();
    held->Release();
}

TEST_F(CallbackTest, NotifyDeviceAddedLeavesTheCallersReference)
{
    startManager();
    FakeDevice device;
    impl().notifyDeviceAdded(&device, L"", L"not-registered");
    flushWorker();
    // Nobody heard of it (it is not registered), and the caller's reference
    // is the caller's: only the manager's own came and went.
    EXPECT_EQ(0u, events.count(ManagerEvent::Added));
    EXPECT_EQ(1, device.references.load());

    impl().issueAPB(device.productId, L"");
    impl().notifyDeviceAdded(&device, L"", L"parked");
    impl().notifyDeviceAdded(&device, L"", L"parked");
    // 1 from the caller plus 1 for the parked entry; the second call with the id "parked" adds
    // nothing.
    EXPECT_EQ(2, device.references.load()) << "held back once, with a reference of its own";
    // The freed device is announced, but its id is not registered, so no callback hears of it and
    // the count falls back to 1.
    impl().cancelAPB(device.productId, L"");
    flushWorker();
    EXPECT_EQ(1, device.references.load());

    // With call control off the arrival is dropped, and the caller's
    // reference stays the caller's: nothing is released.
    impl().setCallControl(false);
    impl().notifyDeviceAdded(&device, L"", L"dropped");
    flushWorker();
    EXPECT_EQ(1, device.references.load());
    EXPECT_EQ(0u, events.count(ManagerEvent::Added));
    impl().setCallControl(true);
}

} // namespace
