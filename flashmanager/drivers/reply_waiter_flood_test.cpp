// A device that sends reports faster than the worker reads them: every reply
// the worker copies out is one whole report, and the last one stays.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "flashmanager/client/client_test_doubles.h"
#include "flashmanager/drivers/driver_test_kit.h"

namespace {

using krvtest::client::FakeDevice;
using krvtest::drivers::ProbeDFU;

TEST(ReplyWaiterFlood, WorkerSeesOnlyWholeReportsAndKeepsTheLatest)
{
    FakeDevice device;
    device.addRef();
    Device wrapper(&device);
    ProbeDFU probe({}, {}, "");
    probe.subscription.begin(wrapper.getDeviceEvents(), &probe);
    probe.replies.arm();

    constexpr int kReports = 20000;
    // Report n: length 2 + n % 120, every byte n % 251.
    std::thread reader([&] {
        InputReportRecord record{};
        for (int n = 0; n < kReports; ++n) {
            record.length = 2 + n % 120;
            std::memset(record.data, n % 251, record.length);
            device.deliver(record);
        }
    });
    int mixed = 0;
    for (int reads = 0; reads < kReports; ++reads) {
        const auto reply = probe.replies.reply();
        if (reply.empty())
            continue;
        const uint8_t fill = reply[0];
        for (uint8_t byte : reply)
            mixed += byte != fill;
    }
    reader.join();
    EXPECT_EQ(mixed, 0);
    const int last = kReports - 1;
    EXPECT_EQ(probe.replies.reply(), std::vector<uint8_t>(2 + last % 120, static_cast<uint8_t>(last % 251)));
    probe.subscription.end();
    EXPECT_EQ(device.registrations, 0);
}

} // namespace
