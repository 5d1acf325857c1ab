// Plug and unplug storms while callbacks run, register, unregister and call
// back into the manager: no deadlock (a watchdog ends the process instead of
// letting the test hang), no crash, and every device ends up released.

#include "devicecore/manager/device_id.h"
#include "devicecore/manager/device_manager.h"
#include "devicecore/manager/manager_test_support.h"
#include "krvdevicecore/logging.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

using namespace krvtest::manager;
using KRVDeviceCore::DeviceManager;

// Aborts the process when the work has not finished in time: a deadlock
// becomes a failed test instead of a hang.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_changed_.wait_for(lock, limit, [&] { return done_; })) {
                  std::fprintf(stderr, "watchdog: the storm did not finish in %lld s (deadlock?)\n",
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread thread_;
};

class StormTest : public ManagerTest {
protected:
    StormTest() { SetLogLevel(1); } // every record of the storm would only cost time
};

TEST_F(StormTest, PlugAndUnplugDuringCallbacks)
{
    Watchdog watchdog(std::chrono::seconds(90));
    constexpr int kDevices = 6;
    constexpr int kRounds = 40;
    std::vector<std::shared_ptr<sim::DeviceModel>> models;
    for (int i = 0; i < kDevices; ++i)
        models.push_back(bus->create(device("storm" + std::to_string(i), static_cast<uint16_t>(0xB100 + i),
                                            kNewerInterface, 0, L"S" + std::to_wstring(i))));
    plug(device("resident", 0xB1FF, kOlderInterface));
    startManager();

    // Callbacks that call back into the manager from the worker thread.
    RecordingCallback helper;
    std::atomic<int> lists{0};
    events.onAdded = [&](IDevice* device, const std::wstring&) {
        IDeviceGroup* group = nullptr;
        if (manager->getDevices(&group) == DM_RESULT_SUCCESS) {
            while (IDevice* d = group->next())
                d->Release();
            group->Release();
        }
        ++lists;
        if (manager->registerCallback(&helper) != DM_RESULT_SUCCESS)
            manager->unregisterCallback(&helper);
        device->getProductID();
    };
    events.onRemoved = [&](const std::wstring&) { manager->unregisterCallback(&helper); };

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            for (int round = 0; round < kRounds; ++round) {
                auto& model = models[static_cast<size_t>(2 * t + static_cast<int>(random() % 2))];
                bus->plug(model);
                // Now and then long enough for the arrival to be handled
                // while the device is still there.
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 10000));
                bus->unplug(model);
                if (random() % 2)
                    bus->plug(model);
            }
        });
    }
    std::thread lister([&] {
        while (!stop) {
            IDeviceGroup* group = nullptr;
            if (manager->getDevices(&group) == DM_RESULT_SUCCESS) {
                while (IDevice* d = group->next()) {
                    d->isAttached();
                    d->Release();
                }
                group->Release();
            }
        }
    });
    std::thread subscriber([&] {
        while (!stop) {
            RecordingCallback passing;
            RecordingGenericCallback passingGeneric;
            manager->registerCallback(&passing);
            manager->registerCallback(&passingGeneric);
            std::this_thread::yield();
            manager->unregisterCallback(&passingGeneric);
            manager->unregisterCallback(&passing); // then it goes out of scope
        }
    });
    std::thread holdBack([&] {
        auto& internal = impl();
        while (!stop) {
            internal.issueAPB(0xB100, L"");
            std::this_thread::yield();
            internal.cancelAPB(0xB100, L"");
        }
    });
    std::thread power([&] {
        for (int i = 0; i < 5 && !stop; ++i) {
            DeviceManager::HandleHidDeviceNotification(2, L"");
            DeviceManager::HandleHidDeviceNotification(3, L"");
        }
    });
    for (auto& thread : threads)
        thread.join();
    stop = true;
    for (std::thread* thread : {&lister, &subscriber, &holdBack, &power})
        thread->join();

    // Once quiet, an arrival still runs the calling-back callback.
    for (auto& model : models)
        bus->unplug(model);
    const std::wstring lastId = KRVDeviceCore::makeDeviceId(hidPath(models[1]->config()));
    const size_t before = events.count(ManagerEvent::Added, lastId);
    bus->plug(models[1]);
    EXPECT_TRUE(events.waitForCount(ManagerEvent::Added, lastId, before + 1));
    bus->unplug(models[1]);
    flushNotifications();
    events.onAdded = nullptr;
    events.onRemoved = nullptr;
    manager->unregisterCallback(&helper);
    EXPECT_GT(lists.load(), 0);

    // Every reference came back: with the manager gone, no device holds a reader.
    releaseManager();
    for (auto& model : models)
        EXPECT_EQ(0u, model->openReaders()) << model->id();
}

} // namespace
