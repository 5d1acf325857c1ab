/*
 * Turns events of the simulated bus into DeviceEvents for a reader blocked in next(). The bus
 * calls onBusEvent(), which queues them under mutex_ and wakes the reader, and it can ask
 * handedOn() whether the reader has finished with them. The callbacks hold a bare `this`, so the
 * destructor unregisters them.
 */
#include "platform/notify/sim_monitor.h"

#include "platform/hid/sim_backend.h"

namespace platform::notify {

SimMonitor::SimMonitor(std::shared_ptr<sim::Bus> bus, const hid::Guid& interfaceClass)
    : bus_(std::move(bus)), interfaceClass_(interfaceClass)
{
}

SimMonitor::~SimMonitor()
{
    // The flag is copied and the lock released before calling the bus: both callbacks take mutex_,
    // and holding it here could deadlock with one of them.
    bool subscribed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        subscribed = subscribed_;
    }
    if (subscribed)
        bus_->removeListener(listener_);
}

uint32_t SimMonitor::subscribe()
{
    bus_->waitUntilSubscriptionsAllowed();
    const auto id =
        bus_->addListener([this](const sim::BusEvent& event) { onBusEvent(event); }, [this] { return handedOn(); });
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = id;
    subscribed_ = true;
    return 0;
}

bool SimMonitor::next(DeviceEvent& event)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Counted under the lock that wait() gives up, so handedOn() sees a reader here only while it
    // is really waiting.
    ++waiting_;
    changed_.wait(lock, [&] { return closed_ || !events_.empty(); });
    --waiting_;
    // Closing wins over queued events, which are then not delivered.
    if (closed_)
        return false;
    event = std::move(events_.front());
    events_.pop_front();
    return true;
}

void SimMonitor::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool SimMonitor::handedOn()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty queue is not enough, since the reader may still be working on the last event; its
    // return to next() shows that it is done.
    return closed_ || (events_.empty() && waiting_ > 0);
}

void SimMonitor::onBusEvent(const sim::BusEvent& busEvent)
{
    std::vector<DeviceEvent> events;
    if (busEvent.kind == sim::BusEvent::Kind::Power) {
        events.push_back({DeviceEvent::Kind::Power, {}, busEvent.powerCode});
    } else {
        const auto kind = busEvent.kind == sim::BusEvent::Kind::Plugged ? DeviceEvent::Kind::Arrival
                                                                        : DeviceEvent::Kind::Removal;
        // One device may show several matching interfaces, or none, and gives one event for each.
        for (auto& path : hid::SimBackend::interfacePaths(busEvent.config, interfaceClass_))
            events.push_back({kind, path, 0});
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& event : events)
            events_.push_back(std::move(event));
    }
    changed_.notify_all();
}

} // namespace platform::notify
