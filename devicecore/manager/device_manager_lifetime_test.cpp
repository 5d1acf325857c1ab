// The manager's life as a host application leads it: released from inside
// its own callbacks (on the worker and on the notifier threads), callbacks
// that throw, and a device asked for by its path in other case.

#include "devicecore/manager/device_id.h"
#include "devicecore/manager/device_manager.h"
#include "devicecore/manager/manager_test_support.h"
#include "krvdevicecore/device_manager_hold.h"
#include "krvdevicecore/logging.h"
#include "testsupport/joining_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace {

using namespace krvtest::manager;
using KRVDeviceCore::DeviceManager;
using KRVDeviceCore::makeDeviceId;

// Releases the manager from the first call of the chosen kind.
class ReleasingGenericCallback : public IGenericDeviceCallback {
public:
    ReleasingGenericCallback(IDeviceManager* manager, GenericEvent::Kind kind) : manager_(manager), kind_(kind) {}

    void onGenericDeviceAdded(void*, const wchar_t*) override { maybeRelease(GenericEvent::Added); }
    void onGenericDeviceRemoved(const wchar_t*) override { maybeRelease(GenericEvent::Removed); }
    void onSystemSuspending() override { maybeRelease(GenericEvent::Suspending); }
    void onSystemResuming() override {}
    void onNonKrvDeviceAdded(const wchar_t*) override { maybeRelease(GenericEvent::NonKrv); }

    // Set by whoever takes the release on; `returned` once Release has returned.
    std::atomic<bool> released{false};
    std::atomic<bool> returned{false};

    void release()
    {
        manager_->Release();
        returned = true;
    }

private:
    void maybeRelease(GenericEvent::Kind kind)
    {
        if (kind == kind_ && !released.exchange(true))
            release();
    }

    IDeviceManager* manager_;
    GenericEvent::Kind kind_;
};

// Hands the device back, then fails as a careless host might.
class ThrowingCallback : public IDeviceManagerCallback {
public:
    void onDeviceAdded(IDevice* device, const wchar_t*, const wchar_t*) override
    {
        device->Release();
        ++calls;
        throw std::runtime_error("host callback failed");
    }
    void onDeviceRemoved(const wchar_t*, const wchar_t*) override {}
    void onSystemSuspending() override {}
    void onSystemResuming() override {}

    std::atomic<int> calls{0};
};

bool waitUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class LifetimeTest : public ManagerTest {
protected:
    // The manager is released by a callback: the fixture must not release it again.
    IDeviceManager* handOver()
    {
        IDeviceManager* handed = manager;
        manager = nullptr;
        return handed;
    }
};

// The first of two callbacks releases the manager from its onDeviceAdded on
// the worker thread: the delivery to the second is dropped and nothing touches
// the manager once it is gone.
TEST_F(LifetimeTest, ReleaseFromOnDeviceAddedWithTwoCallbacksRegistered)
{
    startManager();
    RecordingCallback second;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&second));
    IDeviceManager* released = handOver();
    std::atomic<bool> done{false};
    events.onAdded = [&](IDevice*, const std::wstring&) {
        if (!done.exchange(true))
            released->Release();
    };
    auto model = plug(device("first", 0xC056, kNewerInterface));
    ASSERT_TRUE(events.waitForCount(ManagerEvent::Added, makeDeviceId(hidPath(model->config())), 1));
    DeviceManager::waitForReleasesForTests();
    EXPECT_TRUE(second.events().empty()) << "no callback after Release";
    EXPECT_TRUE(waitUntil([&] { return model->openReaders() == 0; }));

    // A new manager starts afresh and finds the device.
    events.onAdded = nullptr;
    startManager();
    EXPECT_EQ(1u, listedIds().size());
}

// Release from a callback that a notifier thread runs: the notifier is not
// destroyed on its own thread.
TEST_F(LifetimeTest, ReleaseFromNotifierThreadCallbacks)
{
    const struct {
        const char* name;
        GenericEvent::Kind kind;
        bool unplug;
        uint16_t vendorId;
    } cases[] = {
        {"non-Korvane arrival", GenericEvent::NonKrv, false, 0x1209},
        {"generic arrival", GenericEvent::Added, false, 0x047F},
        {"generic removal", GenericEvent::Removed, true, 0x047F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startManager();
        ReleasingGenericCallback releasing(manager, c.kind);
        ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&releasing));
        handOver();
        auto model = plug(device(std::string("notified-") + c.name, 0xC056, kNewerInterface, 0, L"N1", c.vendorId));
        if (c.unplug)
            bus->unplug(model);
        EXPECT_TRUE(waitUntil([&] { return releasing.returned.load(); }));
        DeviceManager::waitForReleasesForTests();
        if (!c.unplug)
            bus->unplug(model);
    }
}

// Managers released from inside their callbacks while devices come and go:
// the worker and both notifiers, again and again.
TEST_F(LifetimeTest, ReleaseFromCallbacksDuringPlugStorms)
{
    SetLogLevel(1); // every record of the storm would only cost time
    std::vector<std::shared_ptr<sim::DeviceModel>> models;
    for (int i = 0; i < 4; ++i)
        models.push_back(bus->create(device("storm" + std::to_string(i), static_cast<uint16_t>(0xB100 + i),
                                            kNewerInterface, 0, L"S" + std::to_wstring(i),
                                            i == 3 ? 0x1209 : 0x047F)));
    std::atomic<bool> stop{false};
    krvtest::JoiningThread plugger(
        [&] {
            std::mt19937 random(7);
            while (!stop) {
                auto& model = models[random() % models.size()];
                bus->plug(model);
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
                bus->unplug(model);
            }
        },
        [&] { stop = true; });
    const GenericEvent::Kind kinds[] = {GenericEvent::Added, GenericEvent::Removed, GenericEvent::NonKrv};
    for (int round = 0; round < 12; ++round) {
        startManager();
        IDeviceManager* current = manager;
        ReleasingGenericCallback generic(current, kinds[round % 3]);
        RecordingCallback worker;
        worker.onAdded = [&](IDevice*, const std::wstring&) {
            if (!generic.released.exchange(true))
                generic.release();
        };
        if (round % 2 == 0) {
            ASSERT_EQ(DM_RESULT_SUCCESS, current->registerCallback(&worker));
        }
        ASSERT_EQ(DM_RESULT_SUCCESS, current->registerCallback(&generic));
        handOver();
        ASSERT_TRUE(waitUntil([&] { return generic.returned.load(); }));
        DeviceManager::waitForReleasesForTests();
    }
    plugger.join();
}

// A host callback that throws on the worker thread loses its own call only:
// the worker goes on with the next notification.
TEST_F(LifetimeTest, ACallbackThatThrowsDoesNotEndTheWorker)
{
    startManager();
    ThrowingCallback throwing;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&throwing));
    auto first = plug(device("first", 0xC056, kNewerInterface));
    auto second = plug(device("second", 0xC057, kNewerInterface, 0, L"SN-2"));
    EXPECT_TRUE(events.waitForCount(ManagerEvent::Added, makeDeviceId(hidPath(second->config())), 1));
    EXPECT_TRUE(waitUntil([&] { return throwing.calls.load() == 2; }));
    EXPECT_TRUE(log.contains("host callback failed"));
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->unregisterCallback(&throwing));
}

// Paths are compared lower-cased: a path in other case names the same device.
TEST_F(LifetimeTest, PathInOtherCaseGivesTheSameDevice)
{
    auto model = plug(device("cased", 0xC056, kNewerInterface));
    startManager();
    std::wstring path = hidPath(model->config());
    IDevice* lower = nullptr;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(path.c_str(), &lower));
    for (auto& c : path)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    IDevice* upper = nullptr;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(path.c_str(), &upper));
    EXPECT_EQ(lower, upper);
    EXPECT_EQ(1u, model->openReaders());
    EXPECT_EQ(1u, listedIds().size());
    lower->Release();
    upper->Release();
}

// The manager's notifier threads running in this process.
size_t notifierThreads()
{
    size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name == "HIDWindow" ? 1 : 0;
    }
    return count;
}

// Holds of two libraries share one manager; the last one given back ends it
// with its threads. A stale hold given back later is ignored.
TEST_F(LifetimeTest, TheLastHoldGivenBackEndsAManagerOnlyHoldsTook)
{
    IDeviceManager* first = nullptr;
    IDeviceManager* second = nullptr;
    ASSERT_EQ(0, KRVDeviceCore::holdDeviceManager(&first));
    ASSERT_EQ(0, KRVDeviceCore::holdDeviceManager(&second));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(notifierThreads(), 1u);
    KRVDeviceCore::releaseDeviceManagerHold(first);
    EXPECT_EQ(notifierThreads(), 1u);
    KRVDeviceCore::releaseDeviceManagerHold(second);
    EXPECT_EQ(notifierThreads(), 0u);
    KRVDeviceCore::releaseDeviceManagerHold(second);
    EXPECT_EQ(KRVDeviceCore::holdDeviceManager(nullptr), DM_RESULT_INVALID_ARGUMENT);
}

// A manager the host took through getDeviceManager stays the host's: holds
// given back leave it running, and the host's Release ends it.
TEST_F(LifetimeTest, HoldsGivenBackLeaveTheHostsManagerRunning)
{
    startManager();
    IDeviceManager* held = nullptr;
    ASSERT_EQ(0, KRVDeviceCore::holdDeviceManager(&held));
    EXPECT_EQ(held, manager);
    KRVDeviceCore::releaseDeviceManagerHold(held);
    EXPECT_EQ(notifierThreads(), 1u);
    IDeviceManager* again = nullptr;
    ASSERT_EQ(0, getDeviceManager(&again));
    EXPECT_EQ(again, manager);
    releaseManager();
    EXPECT_EQ(notifierThreads(), 0u);
}

} // namespace
