#pragma once

// A rig for running an update driver against device models on the simulated
// bus through the real device manager of libKRVDeviceCore.so: the product
// folders with a Devices.config for the given product ids, the bus, the
// device manager, virtual time for the drivers' waits (moving on by itself so
// that a silent device's time-outs come within real fractions of a second),
// and the manager's sequence of calls on a driver.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flashmanager/drivers/time_seam.h"
#include "flashmanager/manager/dfu_configuration.h"
#include "flashmanager/manager/dfu_rules.h"
#include "flashmanager/manager/update_test_support.h"
#include "krvdevicecore/idevice_manager.h"
#include "platform/hid/sim_backend.h"

namespace krvtest::drivers {

class SimDriverRig {
public:
    // `products`: the ids the device manager is to attach (vendor page 0xFFA0).
    explicit SimDriverRig(const std::vector<uint16_t>& products);
    ~SimDriverRig();

    std::shared_ptr<sim::Bus> bus() { return bus_; }
    flashmanager::drivers::VirtualTimeSeam& time() { return *time_; }
    // Waits (real time) until the device manager has announced `count` arrivals in all.
    bool waitArrivals(int count);
    // Waits (real time) until the device manager hands out the device (vendor 0x047F).
    bool waitDevice(uint16_t pid);
    // Waits (real time) until the device manager no longer hands out the device.
    bool waitDeviceGone(uint16_t pid);
    // The one rig of a test program (the device manager is one per process).
    static SimDriverRig& shared(const std::vector<uint16_t>& products);
    // Writes the file and runs the driver as the manager does.
    // `filename`: the component's file name (its extension can matter to a driver).
    bool run(const std::string& driver, uint16_t pid, const std::vector<uint8_t>& file,
             const flashmanager::DFUConfiguration& configuration = {}, const std::string& filename = "firmware.bin");
    std::vector<std::pair<int, std::string>> reports();
    std::vector<std::string> errors();
    // The percentages of the progress reports, in order.
    std::vector<uint32_t> percentages();
    const std::filesystem::path& root() const { return root_; }

private:
    class Arrivals;
    std::filesystem::path root_;
    std::optional<std::string> savedTmp_;
    std::shared_ptr<sim::Bus> bus_;
    IDeviceManager* manager_ = nullptr;
    std::unique_ptr<Arrivals> arrivals_;
    std::shared_ptr<flashmanager::drivers::VirtualTimeSeam> time_;
    std::atomic<bool> ticking_{true};
    std::thread ticker_;
    std::unique_ptr<krvtest::update::RecordingSink> sink_ = std::make_unique<krvtest::update::RecordingSink>();
};

} // namespace krvtest::drivers
