// Restarts of the simulated bus against unplugging: a device taken away stays
// away, whatever restart it had asked for.

#include "sim/bus.h"
#include "testsupport/eventually.h"


#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Counts the bus's plug and unplug events of one device.
class EventCount {
public:
    EventCount(sim::Bus& bus, std::shared_ptr<sim::DeviceModel> device) : bus_(bus), device_(std::move(device))
    {
        id_ = bus_.addListener([this](const sim::BusEvent& event) {
            if (event.device != device_)
                return;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++(event.kind == sim::BusEvent::Kind::Plugged ? plugged_ : unplugged_);
            }
            changed_.notify_all();
        });
    }
    ~EventCount() { bus_.removeListener(id_); }
    int plugged() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return plugged_;
    }
    // The restart has taken the device away (the bound only ends a hang).
    bool waitUnplugged(int count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, krvtest::kHangBound, [&] { return unplugged_ >= count; });
    }

private:
    sim::Bus& bus_;
    std::shared_ptr<sim::DeviceModel> device_;
    sim::Bus::ListenerId id_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int plugged_ = 0;
    int unplugged_ = 0;
};

// The ids of the plugged devices, in order.
std::vector<std::string> plugged(const sim::Bus& bus)
{
    std::vector<std::string> ids;
    for (const auto& device : bus.devices())
        ids.push_back(device->id());
    return ids;
}

sim::DeviceConfig config(const std::string& id, uint16_t productId)
{
    sim::DeviceConfig c;
    c.id = id;
    c.productId = productId;
    return c;
}

struct RestartCase {
    const char* name;
    bool underWay;   // unplugged while the restart has the device away, else before it starts
    bool everything; // unplugAll, else unplug of the one device
};

class BusRestartTest : public ::testing::TestWithParam<RestartCase> {};

TEST_P(BusRestartTest, AnUnpluggedDeviceStaysAwayAndOtherRestartsStillRun)
{
    const RestartCase& c = GetParam();
    sim::Bus bus;
    auto device = bus.plug(config("restarting", 0x0101));
    EventCount events(bus, device);

    sim::Bus::Restart restart;
    // Far longer than any test runs: only the unplug, which cuts the wait
    // short, ends it (and comes first however slowly the machine runs).
    restart.leaveAfter = c.underWay ? 0ms : std::chrono::milliseconds(std::chrono::hours(1));
    restart.returnAfter = c.underWay ? std::chrono::milliseconds(std::chrono::hours(1)) : 0ms;
    bus.restartLater(*device, restart);
    if (c.underWay)
        ASSERT_TRUE(events.waitUnplugged(1));
    if (c.everything) {
        bus.unplugAll();
    } else {
        bus.unplug(device);
        // A restart asked for once the device is away does nothing.
        bus.restartLater(*device, {});
    }
    bus.waitForRestarts();
    EXPECT_TRUE(plugged(bus).empty());
    EXPECT_EQ(events.plugged(), 0);

    // A restart asked for by another device afterwards runs as ever.
    auto other = bus.plug(config("other", 0x0202));
    EventCount otherEvents(bus, other);
    bus.restartLater(*other, {});
    bus.waitForRestarts();
    EXPECT_EQ(otherEvents.plugged(), 1);
    EXPECT_EQ(plugged(bus), std::vector<std::string>{"other"});
}

INSTANTIATE_TEST_SUITE_P(Unplug, BusRestartTest,
                         ::testing::Values(RestartCase{"Pending", false, false}, RestartCase{"UnderWay", true, false},
                                           RestartCase{"PendingAll", false, true},
                                           RestartCase{"UnderWayAll", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BusRestart, UnpluggingOneDeviceKeepsTheRestartOfAnother)
{
    sim::Bus bus;
    auto first = bus.plug(config("first", 0x0101));
    auto second = bus.plug(config("second", 0x0202));
    EventCount secondEvents(bus, second);
    sim::Bus::Restart slow;
    slow.leaveAfter = 100ms;
    bus.restartLater(*first, slow);
    bus.restartLater(*second, {});
    bus.unplug(first);
    bus.waitForRestarts();
    EXPECT_EQ(secondEvents.plugged(), 1);
    EXPECT_EQ(plugged(bus), std::vector<std::string>{"second"});
}

// A device that restarts right after an answer leaves once the host has
// taken that answer, however late the host's reader comes to it: the answer
// is not lost with the device.
TEST(BusRestart, ADeviceLeavesOnceTheHostHasTakenItsLastAnswer)
{
    sim::Bus bus;
    auto device = bus.plug(config("answering", 0x0404));
    EventCount events(bus, device);
    auto queue = device->openInputQueue();
    device->pushInput({0x01, 0xAA});
    bus.restartLater(*device, {});
    // The reader comes late; the device is still there when it does.
    std::this_thread::sleep_for(100ms);
    EXPECT_NE(device->generation(), 0u);
    std::vector<uint8_t> report;
    EXPECT_EQ(queue->popFor(report, 0ms), sim::InputQueue::Wait::Report);
    EXPECT_EQ(report, (std::vector<uint8_t>{0x01, 0xAA}));
    // Waiting for the next report, the host has taken everything: the
    // device goes (and, restarting, comes back).
    EXPECT_EQ(queue->popFor(report, std::chrono::milliseconds(2 * sim::Bus::kAnswerTakenWaitMs)),
              sim::InputQueue::Wait::Gone);
    bus.waitForRestarts();
    EXPECT_EQ(events.plugged(), 1);
    device->closeInputQueue(queue);
}

// A device that asks for a restart once it finds itself unplugged, from its
// responder's thread.
class RestartWhenAway : public sim::Responder {
public:
    std::atomic<bool> running{false};
    void onReport(sim::DeviceModel& device, const sim::WriteRecord&) override
    {
        running = true;
        while (device.generation() != 0)
            std::this_thread::sleep_for(1ms);
        if (sim::Bus* bus = device.bus())
            bus->restartLater(device, {});
    }
};

// The bus holds the model's last reference: letting go of it waits for the
// responder, which is waiting for the bus.
TEST(BusRestart, UnpluggingTheLastOwnerWhileItsResponderAsksForARestart)
{
    sim::Bus bus;
    auto responder = std::make_shared<RestartWhenAway>();
    {
        auto device = bus.plug(config("leaving", 0x0303));
        device->setResponder(responder);
        ASSERT_EQ(device->receive(sim::Operation::Write, std::vector<uint8_t>{0x01}), 0u);
        while (!responder->running)
            std::this_thread::sleep_for(1ms);
    }
    bus.unplugAll();
    bus.waitForRestarts();
    EXPECT_TRUE(plugged(bus).empty());
}

// A listener that passes its events on to a thread of the host keeps the bus
// unsettled until that thread has taken them, quiet as the devices are.
TEST(BusSettled, WaitsUntilEveryListenerHasHandedItsEventsOn)
{
    sim::Bus bus;
    std::atomic<int> queued{0};
    const auto id = bus.addListener([&](const sim::BusEvent&) { ++queued; }, [&] { return queued == 0; });
    EXPECT_TRUE(bus.settled());
    auto device = bus.plug(config("announced", 0x0101));
    EXPECT_TRUE(bus.quiet());
    EXPECT_FALSE(bus.settled());
    queued = 0; // the host's thread took the arrival
    EXPECT_TRUE(bus.settled());
    bus.removeListener(id);
    bus.unplug(device);
    EXPECT_TRUE(bus.settled()) << "a removed listener is not asked";
}

} // namespace
