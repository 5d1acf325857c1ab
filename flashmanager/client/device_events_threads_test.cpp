// A subscriber freed right after its unsubscribe while the device's reader
// thread keeps delivering: no delivery may reach it afterwards.

#include "flashmanager/client/device_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "flashmanager/client/client_test_doubles.h"

namespace {

using krvtest::client::FakeDevice;

class Counter : public IReportDataCallback {
public:
    std::atomic<int> reports{0};
    void onReportData(std::vector<uint8_t> report, std::wstring) override
    {
        if (!report.empty())
            ++reports;
    }
};

TEST(ClientDeviceEventsThreads, UnsubscribeAndFreeWhileReportsFlow)
{
    FakeDevice device;
    DeviceEvents events(&device);
    Counter staying;
    events.subscribe(&staying);

    std::atomic<bool> stop{false};
    std::thread reader([&] {
        InputReportRecord record{};
        record.length = 3;
        record.data[0] = 0x01;
        while (!stop)
            device.deliver(record);
    });
    for (int round = 0; round < 200; ++round) {
        auto leaving = std::make_unique<Counter>();
        events.subscribe(leaving.get());
        while (leaving->reports == 0)
            std::this_thread::yield();
        events.unsubscribe(leaving.get());
        leaving.reset(); // ASan/TSan catch a delivery that still reaches it
    }
    // The last subscriber leaving ends the registration under traffic too.
    events.unsubscribe(&staying);
    EXPECT_EQ(device.registrations, 0);
    stop = true;
    reader.join();
    EXPECT_GT(staying.reports, 0);
}

} // namespace
