/*
 * Plugs and unplugs simulated devices at random while other threads push input, open interfaces,
 * write to them and read from them, then checks that all views of what is present agree. The track
 * callback folds arrivals and removals into the global presence set, guarded by its mutex. After
 * the storm the workers are joined and one more device is plugged, whose arrival ends the wait.
 * The set, the notifier's HasArrived and hidal_get_all_paths are then compared.
 */
#include "devicecore/hid/device_notification.h"
#include "devicecore/hid/device_paths.h"
#include "devicecore/hid/hidal_access.h"
#include "devicecore/hid/hidal_device.h"
#include "devicecore/hid/report_reader.h"

#include "platform/hid/sim_backend.h"
#include "sim/descriptors.h"
#include "testsupport/eventually.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <set>

namespace {

using namespace std::chrono_literals;

// The paths the callback was told are present: arrivals add, removals take away.
struct Presence {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::wstring> present;
    std::wstring sentinel;
    bool sentinelArrived = false;
} presence;

// Kind 0 is an arrival, and anything else is taken as a removal. It is a plain function without a
// context argument, so its state has to be global. The flag changes under the mutex the waiting
// test holds while checking it, so the wake-up cannot be lost.
extern "C" void track(int kind, const wchar_t* path)
{
    std::lock_guard<std::mutex> lock(presence.mutex);
    if (kind == 0)
        presence.present.insert(path);
    else
        presence.present.erase(path);
    if (path == presence.sentinel && kind == 0) {
        presence.sentinelArrived = true;
        presence.changed.notify_all();
    }
}

class CountingCallback : public IReportReaderCallback {
public:
    // Atomic because the three reader threads share one callback object.
    std::atomic<size_t> reports{0};
    int OnReportDataReceived(InputReportRecord* record) override
    {
        ++reports;
        return 0;
    }
};

TEST(HotPlugStorm, EndsWithTheRightPathsWhileReadersRun)
{
    {
        // The state is global and outlives the test, so a repeated run in the same process has to
        // start from an empty set.
        std::lock_guard<std::mutex> lock(presence.mutex);
        presence.present.clear();
        presence.sentinel.clear();
        presence.sentinelArrived = false;
    }
    platform::hid::testhooks::ScopedSimBus bus;
    const std::vector<uint8_t>* descriptors[] = {&sim::descriptors::kVendorHeadset, &sim::descriptors::kTwoCollections};
    std::vector<std::shared_ptr<sim::DeviceModel>> devices;
    for (int i = 0; i < 6; ++i) {
        sim::DeviceConfig c;
        c.id = "device" + std::to_string(i);
        c.productId = static_cast<uint16_t>(0xC050 + i);
        c.descriptor = *descriptors[i % 2];
        c.installed = i != 5;  // one device is never installed
        devices.push_back(bus->create(c));
    }

    KRVHID::DeviceNotification notifier(L"HIDWindow", platform::hid::kHidInterfaceClass);
    ASSERT_EQ(notifier.Init(), 0);
    // Registered before the storm starts, because the set is built from events alone and a missed
    // one would leave it wrong.
    ASSERT_EQ(notifier.Register(track), 0u);

    std::atomic<bool> stop{false};
    // Input reports for whoever reads.
    std::thread pusher([&] {
        uint8_t n = 0;
        while (!stop) {
            for (auto& d : devices) {
                d->pushInput({0x01, n});
                d->pushInput({0x03, n, n});
            }
            ++n;
            std::this_thread::sleep_for(100us);
        }
    });
    // Readers that come and go on whatever interface is there, and writers.
    std::vector<std::thread> readers;
    CountingCallback callback;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&, r] {
            // A fixed seed for each thread makes its choices repeatable, though the interleaving
            // of the threads still varies.
            std::mt19937 random(100 + r);
            while (!stop) {
                auto paths = KRVHID::hidal_get_all_paths();
                if (paths.empty())
                    continue;
                const auto& path = paths[random() % paths.size()];
                // The device may be unplugged between the listing and the open, so a failed open
                // is normal here and the loop just tries again. For the same reason the result of
                // the write is not checked.
                if (KRVHID::HIDAL_Device* device = KRVHID::hidal_open(path.c_str())) {
                    const uint8_t report[] = {0x01, 0x02};
                    KRVHID::hidal_write_output(device, report, 2);
                    ReportReader reader(path, device->caps.inputReportByteLength);
                    reader.Start(&callback);
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
                    reader.Stop();
                    KRVHID::hidal_close(device);
                }
            }
        });
    // The storm: random plugs and unplugs from two threads.
    std::vector<std::thread> storms;
    for (int s = 0; s < 2; ++s)
        storms.emplace_back([&, s] {
            std::mt19937 random(7 + s);
            for (int i = 0; i < 200; ++i) {
                // A device may be plugged twice in a row or unplugged while absent, so those
                // repeats are exercised too.
                auto& d = devices[random() % devices.size()];
                if (random() % 2)
                    bus->plug(d);
                else
                    bus->unplug(d);
                if (random() % 8 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
            }
        });
    for (auto& t : storms)
        t.join();
    // Set only after both storm threads are done, so that readers and input keep running through
    // the whole storm.
    stop = true;
    for (auto& t : readers)
        t.join();
    pusher.join();

    // A last arrival: once it is told, every earlier event has been handled.
    sim::DeviceConfig last;
    last.id = "sentinel";
    last.productId = 0x0001;
    last.descriptor = sim::descriptors::kVendorHeadset;
    {
        // The sentinel path must be known before the plug below. Otherwise its arrival could pass
        // unrecognised and the wait would run into its time limit.
        std::lock_guard<std::mutex> lock(presence.mutex);
        presence.sentinel = platform::hid::SimBackend::interfacePaths(last, platform::hid::kHidInterfaceClass).at(0);
    }
    bus->plug(last);
    {
        std::unique_lock<std::mutex> lock(presence.mutex);
        ASSERT_TRUE(presence.changed.wait_for(lock, krvtest::kHangBound, [] { return presence.sentinelArrived; }));
    }

    // Contains the sentinel as well, since it is still plugged, and so does the set it is compared
    // with.
    std::set<std::wstring> expected;
    for (auto& path : KRVHID::hidal_get_all_paths())
        expected.insert(path);
    for (auto& d : devices) {
        const auto paths = platform::hid::SimBackend::interfacePaths(d->config(), platform::hid::kHidInterfaceClass);
        // The device that is not installed counts as absent here even if the storm left it
        // plugged.
        const bool plugged = d->generation() != 0 && d->config().installed;
        for (auto& path : paths) {
            EXPECT_EQ(notifier.HasArrived(path.c_str()), plugged);
            EXPECT_EQ(expected.count(path) != 0, plugged);
        }
    }
    notifier.Unregister(track);
    std::lock_guard<std::mutex> lock(presence.mutex);
    EXPECT_EQ(presence.present, expected);
}

} // namespace
