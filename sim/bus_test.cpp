// Restarts of the simulated bus against unplugging, plugging and
// re-enumeration: a device taken away stays away, whatever restart it had
// asked for, and one away in its restart comes back by it.

#include "sim/bus.h"
#include "testsupport/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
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

// What a host knows of the bus: each device as its last arrival announced it,
// until its removal.
class HostView {
public:
    explicit HostView(sim::Bus& bus) : bus_(bus)
    {
        id_ = bus_.addListener([this](const sim::BusEvent& event) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (event.kind == sim::BusEvent::Kind::Plugged)
                listed_[event.device.get()] = event.config;
            else if (event.kind == sim::BusEvent::Kind::Unplugged)
                listed_.erase(event.device.get());
        });
    }
    ~HostView() { bus_.removeListener(id_); }
    std::optional<sim::DeviceConfig> listed(const sim::DeviceModel& device) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = listed_.find(&device);
        return it == listed_.end() ? std::nullopt : std::optional<sim::DeviceConfig>(it->second);
    }

private:
    sim::Bus& bus_;
    sim::Bus::ListenerId id_ = 0;
    mutable std::mutex mutex_;
    std::map<const sim::DeviceModel*, sim::DeviceConfig> listed_;
};

// Holds a restart's return until opened, at the latest when it goes out of
// scope (before the bus, whose end waits for the restart).
class ReturnGate {
public:
    ~ReturnGate() { open(); }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->open = true;
        }
        state_->changed.notify_all();
    }
    std::function<void()> waiter() const
    {
        return [state = state_] {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->changed.wait(lock, [&] { return state->open; });
        };
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A device away in a restart that brings it back under a new identity (as a
// boot loader's reset does) is not on the bus to be plugged or re-enumerated:
// it comes back by its restart, announced under the identity it then has, and
// a host lists it as it is.
TEST(BusRestart, ADevicePluggedOrReenumeratedWhileAwayInItsRestartIsListedAsItComesBack)
{
    enum class Act { Plug, ReenumerateSameId, ReenumerateOtherId, ReenumerateOtherIdentity };
    const struct {
        const char* name;
        Act act;
    } cases[] = {
        {"plugged", Act::Plug},
        {"re-enumerated with the product id it left with", Act::ReenumerateSameId},
        {"re-enumerated with another product id", Act::ReenumerateOtherId},
        {"re-enumerated with another identity", Act::ReenumerateOtherIdentity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Bus bus;
        HostView host(bus);
        auto before = config("restarting", 0x0101);
        before.version = 0x0100;
        auto device = bus.plug(before);
        EventCount events(bus, device);
        ReturnGate gate;

        auto after = config("restarting", 0x0B0B);
        after.version = 0x0200;
        sim::Bus::Restart restart;
        restart.beforeReturn = [wait = gate.waiter(), after](sim::DeviceModel& d) {
            wait();
            d.setIdentity(after);
        };
        bus.restartLater(*device, restart);
        ASSERT_TRUE(events.waitUnplugged(1));
        switch (c.act) {
        case Act::Plug:
            bus.plug(device);
            break;
        case Act::ReenumerateSameId:
            bus.reenumerate(device, uint16_t(0x0101));
            break;
        case Act::ReenumerateOtherId:
            bus.reenumerate(device, uint16_t(0x0C0C));
            break;
        case Act::ReenumerateOtherIdentity:
            bus.reenumerate(device, config("restarting", 0x0D0D));
            break;
        }
        gate.open();
        bus.waitForRestarts();

        EXPECT_EQ(plugged(bus), std::vector<std::string>{"restarting"});
        EXPECT_EQ(events.plugged(), 1) << "one arrival: the restart's";
        const auto listed = host.listed(*device);
        ASSERT_TRUE(listed.has_value());
        EXPECT_EQ(listed->productId, 0x0B0B);
        EXPECT_EQ(listed->version, 0x0200);
        EXPECT_EQ(device->config().productId, listed->productId);
        EXPECT_EQ(device->config().version, listed->version);
    }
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
