#pragma once

// The simulated HID backend: the interfaces of the devices plugged into a
// simulated bus (sim/), one interface per top-level collection of a device's
// report descriptor, with the same paths, errors and report handling as the
// Linux backend.

#include "platform/hid/hid_backend.h"
#include "sim/bus.h"

#include <memory>

namespace platform::hid {

class SimBackend : public Backend {
public:
    explicit SimBackend(std::shared_ptr<sim::Bus> bus);

    std::vector<InterfaceInfo> enumerate(const Guid& interfaceClass) override;
    std::unique_ptr<Connection> open(const std::wstring& path, uint32_t& error) override;
    std::unique_ptr<notify::DeviceMonitor> openMonitor(const Guid& interfaceClass, uint32_t& error) override;
    // The bus's lock of each device model (the daemon's, for a bus that
    // mirrors one): it stays with the model when it re-enumerates.
    DeviceLockResult lockDevices(const std::vector<std::wstring>& paths) override;

    sim::Bus& bus() { return *bus_; }

    // The interface paths a device shows in a class (none when its
    // descriptor cannot be parsed).
    static std::vector<std::wstring> interfacePaths(const sim::DeviceConfig& device, const Guid& interfaceClass);

private:
    std::shared_ptr<sim::Bus> bus_;
};

// The bus behind the active backend when that is the simulated one, else null.
std::shared_ptr<sim::Bus> activeSimulatedBus();

namespace testhooks {
// Makes a fresh simulated bus the process's backend for its lifetime.
class ScopedSimBus {
public:
    ScopedSimBus() : bus_(std::make_shared<sim::Bus>()) { setBackend(std::make_shared<SimBackend>(bus_)); }
    ~ScopedSimBus() { setBackend(nullptr); }
    ScopedSimBus(const ScopedSimBus&) = delete;
    ScopedSimBus& operator=(const ScopedSimBus&) = delete;

    sim::Bus& bus() { return *bus_; }
    sim::Bus* operator->() { return bus_.get(); }

private:
    std::shared_ptr<sim::Bus> bus_;
};
} // namespace testhooks

} // namespace platform::hid
