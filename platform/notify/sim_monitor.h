#pragma once

// Arrival and removal of simulated interfaces, from the simulated bus.

#include "platform/hid/guid.h"
#include "platform/notify/device_monitor.h"
#include "sim/bus.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace platform::notify {

class SimMonitor : public DeviceMonitor {
public:
    SimMonitor(std::shared_ptr<sim::Bus> bus, const hid::Guid& interfaceClass);
    ~SimMonitor() override;

    uint32_t subscribe() override;
    bool next(DeviceEvent& event) override;
    void close() override;
    const void* handle() const override { return this; }

private:
    void onBusEvent(const sim::BusEvent& event);
    // Every event taken by the reader, which is back in next() (or closed).
    bool handedOn();

    std::shared_ptr<sim::Bus> bus_;
    const hid::Guid interfaceClass_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<DeviceEvent> events_;
    bool closed_ = false;
    bool subscribed_ = false;
    int waiting_ = 0; // readers blocked in next()
    sim::Bus::ListenerId listener_ = 0;
};

} // namespace platform::notify
