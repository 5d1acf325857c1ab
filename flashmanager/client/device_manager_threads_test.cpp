// Two threads list devices at once with opposite device filters: each gets
// the list of its own filter, and the host's filter setting stays as the
// host set it.

#include "flashmanager/client/device_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

#include "flashmanager/client/client_test_doubles.h"

namespace {

using krvtest::client::FakeDevice;
using krvtest::client::RecordingManager;

// A list handed out by the manager below; only counts, so that two threads
// may use two lists at once.
class PlainGroup : public IDeviceGroup {
public:
    explicit PlainGroup(std::vector<IDevice*> devices) : devices_(std::move(devices)) {}
    void Release() override { delete this; }
    IDevice* next() override { return cursor_ < devices_.size() ? devices_[cursor_++] : nullptr; }
    uint32_t count() override { return static_cast<uint32_t>(devices_.size() - cursor_); }

private:
    std::vector<IDevice*> devices_;
    size_t cursor_ = 0;
};

constexpr uint16_t kSupported = 0xC056;
constexpr uint16_t kUnsupported = 0x0620;

// Lists a supported headset, and beside it an unsupported device when the
// filter in effect is off: the manager's own setting for the calls of
// IDeviceManager, the request's for the per-request lists. The first two
// list calls wait for each other, so the two threads are inside a list call
// at the same time at least once, however the machine schedules them.
class FilterSensitiveManager : public RecordingManager {
public:
    using RecordingManager::getDevices;
    std::atomic<bool> hostFilter{true};
    std::atomic<int> filterChanges{0};

    DMResult getDevices(IDeviceGroup** out) override { return list(std::nullopt, out); }
    DMResult getDevices(unsigned int, unsigned int, IDeviceGroup** out) override { return list(std::nullopt, out); }
    DMResult getDevicesFiltered(bool filter, IDeviceGroup** out) override { return list(filter, out); }
    DMResult getDevicesFiltered(unsigned int, unsigned int, bool filter, IDeviceGroup** out) override
    {
        return list(filter, out);
    }
    DMResult setDeviceFilterEnabled(bool enabled) override
    {
        ++filterChanges;
        hostFilter = enabled;
        return DMResult(0);
    }
    bool getDeviceFilterEnabled() override { return hostFilter; }

private:
    DMResult list(std::optional<bool> filter, IDeviceGroup** out)
    {
        if (firstCalls_.fetch_sub(1) > 0)
            bothInside_.arrive_and_wait();
        const bool on = filter ? *filter : hostFilter.load();
        supported_.addRef();
        std::vector<IDevice*> devices{&supported_};
        if (!on) {
            unsupported_.addRef();
            devices.push_back(&unsupported_);
        }
        *out = new PlainGroup(std::move(devices));
        return DMResult(0);
    }

    FakeDevice supported_{kSupported};
    FakeDevice unsupported_{kUnsupported};
    std::atomic<int> firstCalls_{2};
    std::latch bothInside_{2};
};

bool rightList(std::vector<Device>& devices, bool filter)
{
    if (devices.size() != (filter ? 1u : 2u) || devices[0].getProductID() != kSupported)
        return false;
    return filter || devices[1].getProductID() == kUnsupported;
}

// The host's filter is on; the other thread lists with it off, by both
// overloads in turn (the one by ids always lists with the filter off).
TEST(ClientDeviceManagerThreads, OppositeFiltersAtOnceEachGetTheirOwnList)
{
    constexpr int kCalls = 50000;
    FilterSensitiveManager manager;
    DeviceManager client(&manager);
    std::latch start(2);
    std::atomic<int> wrong[2] = {0, 0};
    auto ask = [&](bool filter) {
        DeviceManager copy = client;
        start.arrive_and_wait();
        for (int i = 0; i < kCalls; ++i) {
            auto devices = !filter && i % 2 ? copy.getDevices(0x047F, kSupported) : copy.getDevices(filter);
            if (!rightList(devices, filter))
                ++wrong[filter];
        }
    };
    std::thread on(ask, true);
    std::thread off(ask, false);
    on.join();
    off.join();
    EXPECT_EQ(0, wrong[true].load()) << "wrong lists of " << kCalls << " with the filter on";
    EXPECT_EQ(0, wrong[false].load()) << "wrong lists of " << kCalls << " with the filter off";
    EXPECT_TRUE(manager.hostFilter.load()) << "the host's filter was left off";
    EXPECT_EQ(0, manager.filterChanges.load());
}

} // namespace
