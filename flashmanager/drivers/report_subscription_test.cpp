// A driver's report subscription handed over from one subscription to the
// next: the new one receives before the old one ends, and a report reaches
// one of them, once.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "flashmanager/client/client_test_doubles.h"
#include "flashmanager/drivers/report_subscription.h"
#include "testsupport/joining_thread.h"

namespace {

using flashmanager::drivers::ReportSubscription;
using krvtest::client::FakeDevice;

// Counts the reports it gets by their first byte.
class CountingReceiver : public IReportDataCallback {
public:
    void onReportData(std::vector<uint8_t> report, std::wstring) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_[report.empty() ? -1 : report[0]];
    }
    int count(int first) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = counts_.find(first);
        return it == counts_.end() ? 0 : it->second;
    }
    int total() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int sum = 0;
        for (const auto& [first, count] : counts_)
            sum += count;
        return sum;
    }

private:
    mutable std::mutex mutex_;
    std::map<int, int> counts_;
};

void deliverReport(FakeDevice& device, uint8_t first)
{
    InputReportRecord record{};
    record.length = 2;
    record.data[0] = first;
    device.deliver(record);
}

struct HookReset {
    ~HookReset() { flashmanager::drivers::testhooks::setHandOverHook(nullptr); }
};

struct HandOverCase {
    const char* name;
    bool sameDevice;
    bool sameReceiver;
};

class ReportSubscriptionHandOver : public testing::TestWithParam<HandOverCase> {};

// A report on either device while the hand-over is under way reaches one
// receiver once; afterwards the new device's reports reach the new receiver
// and the old device's reach no one.
TEST_P(ReportSubscriptionHandOver, AReportDuringTheHandOverArrivesOnce)
{
    const HandOverCase& c = GetParam();
    FakeDevice first;
    FakeDevice second;
    FakeDevice& next = c.sameDevice ? first : second;
    CountingReceiver oldReceiver;
    CountingReceiver otherReceiver;
    CountingReceiver& newReceiver = c.sameReceiver ? oldReceiver : otherReceiver;
    const auto received = [&](int report) {
        return oldReceiver.count(report) + (c.sameReceiver ? 0 : otherReceiver.count(report));
    };

    HookReset reset;
    ReportSubscription subscription;
    subscription.begin(DeviceEvents(&first), &oldReceiver);
    int handOvers = 0;
    flashmanager::drivers::testhooks::setHandOverHook([&] {
        ++handOvers;
        deliverReport(first, 1);
        if (!c.sameDevice)
            deliverReport(second, 2);
    });
    subscription.begin(DeviceEvents(&next), &newReceiver);
    EXPECT_EQ(handOvers, 1);
    EXPECT_EQ(received(1), 1);
    EXPECT_EQ(received(2), c.sameDevice ? 0 : 1);

    deliverReport(next, 3);
    EXPECT_EQ(newReceiver.count(3), 1);
    EXPECT_EQ(received(3), 1);
    if (!c.sameDevice) {
        deliverReport(first, 4);
        EXPECT_EQ(received(4), 0);
        EXPECT_EQ(first.registrations, 0);
    }
    EXPECT_EQ(next.registrations, 1);

    subscription.end();
    deliverReport(next, 5);
    EXPECT_EQ(received(5), 0);
    EXPECT_EQ(next.registrations, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportSubscriptionHandOver,
                         testing::Values(HandOverCase{"SameDeviceSameReceiver", true, true},
                                         HandOverCase{"SameDeviceOtherReceiver", true, false},
                                         HandOverCase{"OtherDeviceSameReceiver", false, true},
                                         HandOverCase{"OtherDeviceOtherReceiver", false, false}),
                         [](const testing::TestParamInfo<HandOverCase>& info) { return info.param.name; });

// Reports stream in on the reader thread while the subscription is handed
// over again and again, between two receivers and through new DeviceEvents
// of the same device: every report arrives exactly once. The reader sends
// its reports in rounds and starts a round only once the main thread has
// handed over again since the last: the two threads overlap however the
// machine runs them.
TEST(ReportSubscriptionHandOverThreads, ReportsStreamingDuringHandOversArriveOnceEach)
{
    FakeDevice device;
    CountingReceiver a;
    CountingReceiver b;
    ReportSubscription subscription;
    subscription.begin(DeviceEvents(&device), &a);

    constexpr int kRounds = 40;
    constexpr int kReports = 4000;
    std::mutex mutex;
    std::condition_variable changed;
    int handOvers = 0;
    bool done = false;
    krvtest::JoiningThread reader([&] {
        for (int n = 0; n < kReports; ++n) {
            if (n % (kReports / kRounds) == 0) {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return handOvers > n / (kReports / kRounds); });
            }
            deliverReport(device, uint8_t(n % 200));
        }
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    });
    for (int next = 0;; ++next) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (done)
                break;
        }
        subscription.begin(DeviceEvents(&device), next % 3 == 0 ? &a : &b);
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++handOvers;
        }
        changed.notify_all();
    }
    reader.join();
    subscription.end();

    EXPECT_GE(handOvers, kRounds);
    EXPECT_EQ(a.total() + b.total(), kReports);
    int wrong = 0; // reports lost or delivered twice
    for (int first = 0; first < 200; ++first)
        wrong += std::abs(a.count(first) + b.count(first) - kReports / 200);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(device.registrations, 0);
}

} // namespace
